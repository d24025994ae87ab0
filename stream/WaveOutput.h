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
#include "stream/QueueIndices.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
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

// Playback state flags, as the main thread sees the device.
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

// Where the current run of played buffers stands: the stop's state machine.
// Who moves it, and why, is told at each move in WaveOutput.cpp; in short:
//   Idle -> Playing            main, startDevice: a run begins
//   Playing -> Draining        the loading thread: the source said it ended
//   Playing/Draining -> Stopping
//                              main, stopDevice, no handler running; or the
//                              last handler, once nothing is left to play
//                              (it then posts the stop to the main thread)
//   Playing/Draining -> StopRequested
//                              main, stopDevice while a handler runs
//   StopRequested -> Stopping  the last handler to leave
//   Playing <-> Flushing       main: pause and restart of a shared chain
//   Stopping -> Idle           main, finishStop: the chain has stopped
// Only Playing and Draining let a played buffer through to a handler;
// only Playing refills it.
enum class RunPhase : uint8_t { Idle, Playing, Draining, StopRequested, Stopping, Flushing };

// Handles played buffers in Delivery::OwnThread mode, at time-critical
// priority. The device's callback hands it each buffer-done through a queue
// of one writer and one reader (QueueIndices), so the card's thread never
// waits for this one; nothing is allocated per buffer.
class OutputThread : public StreamThread {
  public:
    explicit OutputThread(WaveOutput* owner);
    ~OutputThread() override;

    // The device callback's thread (one at a time). Callback-safe, may not
    // block. False when the queue is full (cannot happen with at most 500
    // buffers).
    bool post(uint32_t run);
    // Main thread. Asks the thread to end; it signals Ready on the way out.
    void requestTerminate();

    platform::Event ready{false};

  protected:
    void execute() override;

  private:
    void wakeUp();

    WaveOutput* waveOut_;
    std::vector<uint32_t> runs_; // runs of pending buffer-dones
    QueueIndices queue_;
    std::atomic<uint32_t> wake_{0};
    std::atomic<bool> terminate_{false};
};

// Threads: every public operation, property and the On... events except
// onBufferFilled, onPlayed, onPush, onPull and onLooping are main-thread
// calls; onStart, onStop (also at the end of the stream), onPause, onRestart,
// onOpen and onClose fire on the main thread. Played buffers are handled (and
// refilled through the whole chain) on the thread delivery chooses: the main
// thread (Delivery::MainThread), the device back-end's thread, that is the
// sound card's (Delivery::BackendThread), or OutputThread
// (Delivery::OwnThread). That thread never waits for the main thread: a stop
// meets a running handler through RunPhase alone, and whichever side comes
// last finishes it on the main thread. The main thread's waits for the device
// are bounded (500 x 10 ms for notifications and outstanding buffers, 5000 ms
// for the thread).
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
    void setBufferSize(int32_t bytes) override; // >= 32; refused while open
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
    // Callback-safe, may not block (the Input's pull aside).
    void pull(AudioBlock* hdr, bool& moreBuffers) override;
    // What is pushed into the wave output is ignored.
    void push(AudioBlock*) override {}

    // For tests and diagnostics; any thread.
    int outstanding() const { return outstanding_.load(); }
    int queued() const { return queued_; }
    // Played-buffer handlers running now.
    int inCallback() const { return int(handlersOf(flow_.load())); }
    RunPhase runPhase() const { return phaseOf(flow_.load()); }

  private:
    friend class OutputThread;

    bool canPlayFormat(DeviceId id, const WaveFormat* format);
    std::string deviceError(const char* prefix, platform::audio::AudioResult code);
    [[noreturn]] void deviceFail(const char* prefix, platform::audio::AudioResult code);
    void fire(const NotifyEvent& e) {
        if (e) e(this);
    }
    // The device's notifications, on the back-end's thread. Callback-safe,
    // may not block.
    void deviceCallback(uint32_t session, platform::audio::WaveOutMsg msg,
                        platform::audio::WaveOutBuffer* buffer);
    // The played-buffer handler, on the thread delivery chooses (possibly
    // the card's). Callback-safe, may not block: it takes no lock; the main
    // thread's stop meets it through flow_ alone.
    void handleBufferDone(uint32_t run); // guards bufferDone
    void bufferDone(uint32_t run);
    // Pulls one buffer; false from the source moves Playing to Draining.
    // Callback-safe, may not block (the chain's pull aside).
    int32_t loadBuffer(OutputBlock* block);
    // Callback-safe, may not block.
    void writeBuffer(OutputBlock* block);
    // Ends a handler's turn: the last one out finishes a requested stop or
    // notices that the stream has ended, and then pauses the device (the
    // result of that) and posts the stop to the main thread.
    platform::audio::AudioResult leaveHandler();

    // flow_ packs the run (which startDevice it belongs to), the handlers
    // running and the phase into one word, so that a handler entering or
    // leaving and the main thread stopping decide on one consistent view
    // by compare-and-swap, and neither ever waits for the other.
    static RunPhase phaseOf(uint64_t w) { return RunPhase(w & 0xFF); }
    static uint32_t handlersOf(uint64_t w) { return uint32_t((w >> 8) & 0xFFFF); }
    static uint32_t runOf(uint64_t w) { return uint32_t(w >> 32); }
    static uint64_t flowWord(uint32_t run, uint32_t handlers, RunPhase p) {
        return (uint64_t(run) << 32) | (uint64_t(handlers & 0xFFFF) << 8) | uint64_t(p);
    }
    // Moves the phase from one of `from` to `to`; false when it was in none.
    bool movePhase(std::initializer_list<RunPhase> from, RunPhase to);
    static bool handed(RunPhase p) { return p == RunPhase::Playing || p == RunPhase::Draining; }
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
    std::atomic<uint64_t> flow_{flowWord(0, 0, RunPhase::Idle)};
    std::vector<OutputBlock*> blocks_;
    int queued_ = 0;
    std::atomic<int> outstanding_{0};
    std::atomic<int> unhandled_{0}; // returned by the device, not yet through bufferDone
    int nextIndex_ = 0;             // the handlers', one at a time
    // The main thread's own: closeDevice is under way (it must not run
    // twice over), and a close waits for a stop a handler will finish.
    bool closing_ = false;
    bool closeAfterStop_ = false;
    bool startPaused_ = false;
    bool chainStarted_ = false; // by startChain, not yet stopped
    std::atomic<int64_t> positionBase_{0}, lastDevicePos_{0}, wrapCount_{0}, wrapValue_{0};
    std::atomic<int64_t> loopPos_{0};
    std::atomic<uint32_t> loopsRemaining_{0};
    std::unique_ptr<OutputThread> thread_;
};

} // namespace stream
