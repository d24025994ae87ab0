// SPDX-License-Identifier: MIT
// The wave output: plays the stream on a sound card of the wave-out device
// layer, drives open/start/pause/restart/stop/close down its chain, keeps a
// ring of device buffers queued and refills each one as soon as the card
// returns it, reports the position, and pushes every played buffer on to its
// Output (the stream connector).
#pragma once

#include "platform/Sync.h"
#include "platform/audio/WaveOutDevice.h"
#include "stream/ChainDriver.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace stream {

using NotifyEvent = std::function<void(void* sender)>;

class WaveOutputError : public StreamError {
  public:
    using StreamError::StreamError;
};

using DeviceId = int32_t;
inline constexpr DeviceId MapperId = -1;
inline constexpr DeviceId InvalidId = -2;

enum class TimeFormat { Milliseconds, Bytes, Samples };

// Playback state flags.
struct PlayState {
    enum : uint32_t { Closed = 1, Opened = 2, Playing = 4, Paused = 8 };
};

// One buffer block of the wave output: its stream header, the device's view
// of it, the link to the block played next and the loop fields, with the
// sample data directly behind it (header.data == data()). The ring buffer's
// transfer block has the same layout.
struct OutputBlock {
    AudioBlock header;
    platform::audio::WaveOutBuffer deviceBuffer;
    AudioBlock* nextHeader;  // set before a played block is handed on
    int32_t loopFlag;        // -1 when looping, else 0; written before each load
    uint32_t loopCount;      // written before each load when looping
    uint32_t loopsRemaining; // the source may decrement it
    int32_t loopPoint;       // the source sets it non-zero at the loop point

    char* data() { return reinterpret_cast<char*>(this) + sizeof(OutputBlock); }
};

// A zero-filled block with dataBytes of data; freeOutputBlock releases it.
OutputBlock* allocOutputBlock(uint32_t dataBytes);
void freeOutputBlock(OutputBlock* block);
// The block that hdr heads, or nullptr for a plain header (one whose data
// does not directly follow a block).
OutputBlock* asOutputBlock(AudioBlock* hdr);

class WaveOutput;

// Handles played buffers in Delivery::OwnThread mode, at time-critical priority. The
// device's callback hands it each buffer-done; nothing is allocated per buffer.
class OutputThread : public StreamThread {
  public:
    explicit OutputThread(WaveOutput* owner);
    ~OutputThread() override;

    // Any thread. False when the queue is full (cannot happen with at most
    // 500 buffers).
    bool post(uint32_t run);
    // Asks the thread to end; it signals Ready on the way out.
    void requestTerminate();

    platform::Event ready{false};

  protected:
    void execute() override;

  private:
    WaveOutput* waveOut_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<uint32_t> ring_; // runs of pending buffer-dones
    size_t head_ = 0, count_ = 0;
    bool terminate_ = false;
};

// Threads: every public operation, property and the On... events except
// onBufferFilled, onPush, onPull and onLooping are main-thread
// calls; onStart, onStop (also at the end of the stream), onPause, onRestart,
// onOpen and onClose fire on the main thread. Played buffers are handled (and
// refilled through the whole chain) on the thread delivery chooses: the
// main thread (Delivery::MainThread), the device back-end's thread (Delivery::BackendThread) or
// OutputThread (Delivery::OwnThread). Device waits are bounded (500 x 10 ms for
// notifications and outstanding buffers, 5000 ms for the thread).
class WaveOutput : public ChainDriver {
  public:
    // backend: the card to play on (not owned); nullptr = the process's
    // current back-end. The number of devices is asked here, once.
    explicit WaveOutput(platform::audio::WaveOutBackend* backend = nullptr);
    ~WaveOutput() override;

    bool publishesInput() const override { return true; }
    bool publishesOutput() const override { return true; }

    // ---- Properties (main thread) ----
    int32_t bufferSize() const override;
    void setBufferSize(int32_t bytes) override; // >= 32; message 60 while open
    int32_t numBuffers() const { return numBuffers_; }
    void setNumBuffers(int32_t n); // <= 1 ignored, > 500 becomes 500
    DeviceId deviceId() const { return deviceId_; }
    void setDeviceId(DeviceId id);
    const std::string& productName() const { return productName_; }
    uint32_t driverVersion() const { return driverVersion_; }
    TimeFormat timeFormat() const { return timeFormat_; }
    void setTimeFormat(TimeFormat f) { timeFormat_ = f; }
    platform::Delivery delivery() const { return delivery_; }
    // All three modes are offered on this platform: the back-ends' callbacks
    // run on an ordinary thread, not at interrupt time.
    void setDelivery(platform::Delivery m);
    bool looping() const { return looping_; }
    void setLooping(bool v);
    uint16_t loopCount() const { return loopCount_; }
    void setLoopCount(uint16_t v);
    int numDevs() const { return numDevs_; }
    uint32_t state() const { return state_.load(); }

    // Name of device n (MapperId for the mapper); "" when out of range or
    // unreadable. backend nullptr = the current back-end.
    static std::string deviceName(DeviceId n, platform::audio::WaveOutBackend* backend = nullptr);

    // ---- Events ----
    NotifyEvent onError, onOpen, onStart, onPause, onRestart, onStop, onClose;
    NotifyEvent onLooping; // on the played-buffer thread
    // After each played buffer, with the samples played since the start of
    // the run (position() in samples); on the played-buffer thread.
    std::function<void(int64_t playedSamples)> onPlayed;
    BlockEvent onBufferFilled; // on the thread that loaded the buffer

    // ---- Operations (main thread) ----
    [[noreturn]] virtual void error(const std::string& msg);
    virtual void openDevice();
    virtual void closeDevice(); // never raises
    virtual void startDevice();
    virtual void pauseDevice();
    virtual void restartDevice();
    virtual void stopDevice();
    // Opens the device if need be and starts the chain without playing, so
    // that sources can read ahead (a ring buffer's prime) while the caller
    // goes on; startDevice then plays.
    void startChain();
    // startDevice, with the device left paused on the first buffer:
    // restartDevice plays from there.
    void startDevicePaused();

    // In timeFormat units: 64-bit, and its low 32 bits.
    int64_t position();

    void open() override { openDevice(); }
    void close() override { closeDevice(); }
    void start() override { startDevice(); }
    void pause() override { pauseDevice(); }
    void restart() override { restartDevice(); }
    void stop() override { stopDevice(); }
    void changeFormat(const WaveFormat* format) override;
    // The pull, on the played-buffer thread (and the main thread at start).
    void pull(AudioBlock* hdr, bool& moreBuffers) override;
    // What is pushed into the wave output is ignored.
    void push(AudioBlock*) override {}

    // For tests and diagnostics.
    int outstanding() const { return outstanding_.load(); }
    int queued() const { return queued_; }
    int inCallback() const { return inCallback_.load(); }

  private:
    friend class OutputThread;

    bool canPlayFormat(DeviceId id, const WaveFormat* format);
    std::string deviceError(const char* prefix, platform::audio::AudioResult code);
    [[noreturn]] void deviceFail(const char* prefix, platform::audio::AudioResult code);
    void fire(const NotifyEvent& e) {
        if (e) e(this);
    }
    void deviceCallback(uint32_t session, platform::audio::WaveOutMsg msg,
                        platform::audio::WaveOutBuffer* buffer);
    void handleBufferDone(uint32_t run); // guards bufferDone; any thread
    void bufferDone(uint32_t run);
    int32_t loadBuffer(OutputBlock* block);
    void writeBuffer(OutputBlock* block);
    void beginPlayback();
    void finishStop();
    void postToMain(uint32_t run, void (WaveOutput::*op)());
    void stopFromMessage();
    void closeAfterFailure();
    void startThread();
    void stopThread();
    uint32_t devicePosition();
    // Samples played since the run's start, the device having played
    // devicePos samples since it was last reset.
    int64_t runSamples(int64_t devicePos) const;
    bool waitState(uint32_t flag);

    platform::audio::WaveOutBackend& backend_;
    std::unique_ptr<platform::audio::WaveOutStream> device_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::atomic<uint32_t> session_{0}; // one per open
    std::atomic<uint32_t> run_{0};     // one per startDevice

    int32_t numBuffers_ = 10;
    DeviceId deviceId_ = 0;
    std::string productName_;
    uint32_t driverVersion_ = 0;
    TimeFormat timeFormat_ = TimeFormat::Bytes;
    platform::Delivery delivery_ = platform::Delivery::MainThread;
    bool looping_ = false;
    uint16_t loopCount_ = 0;
    int numDevs_ = 0;

    std::atomic<uint32_t> state_{PlayState::Closed};
    std::vector<OutputBlock*> blocks_;
    int queued_ = 0;
    std::atomic<int> outstanding_{0};
    std::atomic<int> unhandled_{0}; // returned by the device, not yet through bufferDone
    int nextIndex_ = 0;
    std::atomic<int> inCallback_{0};
    std::atomic<bool> closing_{false}, closeDeferred_{false}, stopPending_{false};
    std::atomic<bool> stopping_{false}, resetting_{false}, moreBuffers_{false};
    std::atomic<bool> threadFailed_{false};
    bool startPaused_ = false;
    bool chainStarted_ = false; // by startChain, not yet stopped
    std::atomic<int64_t> positionBase_{0}, lastDevicePos_{0}, wrapCount_{0}, wrapValue_{0};
    std::atomic<int64_t> loopPos_{0};
    std::atomic<uint32_t> loopsRemaining_{0};
    platform::CriticalSection lock_;
    std::unique_ptr<OutputThread> thread_;
};

} // namespace stream
