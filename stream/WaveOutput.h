// SPDX-License-Identifier: MIT
// The wave output: plays the stream on a sound card of the wave-out device
// layer, drives open/start/pause/restart/stop/close down its chain, keeps a
// ring of device buffers queued and refills each one as soon as the card
// returns it, reports the position, and pushes every played buffer on to its
// Output (the stream connector).
#pragma once

#include "platform/Sync.h"
#include "platform/audio/WaveOutDevice.h"
#include "stream/StreamComponent.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using TNotifyEvent = std::function<void(void* sender)>;

class EMMWaveOutError : public EMMDSPError {
public:
    using EMMDSPError::EMMDSPError;
};

using TMMDeviceId = int32_t;
inline constexpr TMMDeviceId MapperId = -1;
inline constexpr TMMDeviceId InvalidId = -2;

enum TMMTimeFormats { tfMillisecond, tfByte, tfSample };

// Playback state flags.
enum : uint32_t { wosClosed = 1, wosOpened = 2, wosPlaying = 4, wosPaused = 8 };

// One buffer block of the wave output: its stream header, the device's view
// of it, the link to the block played next and the loop fields, with the
// sample data directly behind it (Header.lpData == Data()). The ring buffer's
// transfer block has the same layout.
struct TMMWaveBlock {
    WAVEHDR Header;
    platform::audio::WaveOutBuffer Device;
    PWaveHdr NextHeader;     // set before a played block is handed on
    int32_t LoopFlag;        // -1 when looping, else 0; written before each load
    uint32_t LoopCount;      // written before each load when looping
    uint32_t LoopsRemaining; // the source may decrement it
    int32_t LoopPoint;       // the source sets it non-zero at the loop point

    char* Data() { return reinterpret_cast<char*>(this) + sizeof(TMMWaveBlock); }
};

// A zero-filled block with dataBytes of data; FreeWaveBlock releases it.
TMMWaveBlock* AllocWaveBlock(uint32_t dataBytes);
void FreeWaveBlock(TMMWaveBlock* block);
// The block that hdr heads, or nullptr for a plain header (one whose data
// does not directly follow a block).
TMMWaveBlock* AsWaveBlock(PWaveHdr hdr);

class TMMWaveOut;

// Handles played buffers in Delivery::OwnThread mode, at time-critical priority. The
// device's callback hands it each buffer-done; nothing is allocated per buffer.
class TMMWaveOutThread : public TMMDSPThread {
public:
    explicit TMMWaveOutThread(TMMWaveOut* owner);
    ~TMMWaveOutThread() override;

    // Any thread. False when the queue is full (cannot happen with at most
    // 500 buffers).
    bool Post(uint32_t run);
    // Asks the thread to end; it signals Ready on the way out.
    void RequestTerminate();

    platform::Event Ready{false};

protected:
    void execute() override;

private:
    TMMWaveOut* FWaveOut;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::vector<uint32_t> FRing; // runs of pending buffer-dones
    size_t FHead = 0, FCount = 0;
    bool FTerminate = false;
};

// Threads: every public operation, property and the On... events except
// OnBufferFilled, OnBufferReady, OnBufferLoad and OnLooping are main-thread
// calls; OnStart, OnStop (also at the end of the stream), OnPause, OnRestart,
// OnOpen and OnClose fire on the main thread. Played buffers are handled (and
// refilled through the whole chain) on the thread CallBackMode chooses: the
// main thread (Delivery::MainThread), the device back-end's thread (Delivery::BackendThread) or
// TMMWaveOutThread (Delivery::OwnThread). Device waits are bounded (500 x 10 ms for
// notifications and outstanding buffers, 5000 ms for the thread).
class TMMWaveOut : public TMMCustomSoundComponent {
public:
    // backend: the card to play on (not owned); nullptr = the process's
    // current back-end. The number of devices is asked here, once.
    explicit TMMWaveOut(platform::audio::WaveOutBackend* backend = nullptr);
    ~TMMWaveOut() override;

    bool PublishesInput() const override { return true; }
    bool PublishesOutput() const override { return true; }

    // ---- Properties (main thread) ----
    int32_t GetBufferSize() const override;
    void SetBufferSize(int32_t bytes) override; // >= 32; message 60 while open
    int32_t NumBuffers() const { return FNumBuffers; }
    void SetNumBuffers(int32_t n); // <= 1 ignored, > 500 becomes 500
    TMMDeviceId DeviceID() const { return FDeviceID; }
    void SetDeviceID(TMMDeviceId id);
    const std::string& ProductName() const { return FProductName; }
    uint32_t DriverVersion() const { return FDriverVersion; }
    TMMTimeFormats TimeFormat() const { return FTimeFormat; }
    void SetTimeFormat(TMMTimeFormats f) { FTimeFormat = f; }
    platform::Delivery CallBackMode() const { return FCallBackMode; }
    // All three modes are offered on this platform: the back-ends' callbacks
    // run on an ordinary thread, not at interrupt time.
    void SetCallBackMode(platform::Delivery m);
    bool Looping() const { return FLooping; }
    void SetLooping(bool v);
    uint16_t LoopCount() const { return FLoopCount; }
    void SetLoopCount(uint16_t v);
    bool ShowHourGlass = true; // no busy cursor outside the window; kept for the form
    int NumDevs() const { return FNumDevs; }
    uint32_t State() const { return FState.load(); }

    // Name of device n (MapperId for the mapper); "" when out of range or
    // unreadable. backend nullptr = the current back-end.
    static std::string DeviceName(TMMDeviceId n, platform::audio::WaveOutBackend* backend = nullptr);

    // ---- Events ----
    TNotifyEvent OnError, OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose;
    TNotifyEvent OnLooping;      // on the played-buffer thread
    TMMBufferEvent OnBufferFilled; // on the thread that loaded the buffer

    // ---- Operations (main thread) ----
    [[noreturn]] virtual void Error(const std::string& msg);
    virtual void OpenDevice();
    virtual void CloseDevice(); // never raises
    virtual void StartDevice();
    virtual void PauseDevice();
    virtual void RestartDevice();
    virtual void StopDevice();

    // In TimeFormat units: 64-bit, and its low 32 bits.
    int64_t GetPosition();
    int32_t Position() { return static_cast<int32_t>(GetPosition()); }

    void Open() override { OpenDevice(); }
    void Close() override { CloseDevice(); }
    void Start() override { StartDevice(); }
    void Pause() override { PauseDevice(); }
    void Restart() override { RestartDevice(); }
    void Stop() override { StopDevice(); }
    void ChangePWaveFormat(const WAVEFORMATEX* format) override;
    // The pull, on the played-buffer thread (and the main thread at start).
    void BufferLoad(PWaveHdr hdr, bool& moreBuffers) override;
    // What is pushed into the wave output is ignored.
    void BufferReady(PWaveHdr) override {}

    // For tests and diagnostics.
    int Outstanding() const { return FOutstanding.load(); }
    int Queued() const { return FQueued; }
    int InCallback() const { return FInCallback.load(); }

private:
    friend class TMMWaveOutThread;

    bool CanPlayFormat(TMMDeviceId id, const WAVEFORMATEX* format);
    std::string DeviceError(const char* prefix, platform::audio::MMResult code);
    [[noreturn]] void DeviceFail(const char* prefix, platform::audio::MMResult code);
    void Fire(const TNotifyEvent& e) {
        if (e) e(this);
    }
    void DeviceCallback(uint32_t session, platform::audio::WaveOutMsg msg,
                        platform::audio::WaveOutBuffer* buffer);
    void HandleBufferDone(uint32_t run); // guards BufferDone; any thread
    void BufferDone(uint32_t run);
    int32_t LoadBuffer(TMMWaveBlock* block);
    void WriteBuffer(TMMWaveBlock* block);
    void BeginPlayback();
    void FinishStop();
    void PostToMain(uint32_t run, void (TMMWaveOut::*op)());
    void StopFromMessage();
    void CloseAfterFailure();
    void StartThread();
    void StopThread();
    uint32_t DevicePosition();
    bool WaitState(uint32_t flag);

    platform::audio::WaveOutBackend& FBackend;
    std::unique_ptr<platform::audio::WaveOutStream> FDevice;
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
    std::atomic<uint32_t> FSession{0}; // one per open
    std::atomic<uint32_t> FRun{0};     // one per StartDevice

    int32_t FNumBuffers = 10;
    TMMDeviceId FDeviceID = 0;
    std::string FProductName;
    uint32_t FDriverVersion = 0;
    TMMTimeFormats FTimeFormat = tfByte;
    platform::Delivery FCallBackMode = platform::Delivery::MainThread;
    bool FLooping = false;
    uint16_t FLoopCount = 0;
    int FNumDevs = 0;

    std::atomic<uint32_t> FState{wosClosed};
    std::vector<TMMWaveBlock*> FBlocks;
    int FQueued = 0;
    std::atomic<int> FOutstanding{0};
    std::atomic<int> FUnhandled{0}; // returned by the device, not yet through BufferDone
    int FNextIndex = 0;
    std::atomic<int> FInCallback{0};
    std::atomic<bool> FClosing{false}, FCloseDeferred{false}, FStopPending{false};
    std::atomic<bool> FStopping{false}, FResetting{false}, FMoreBuffers{false};
    std::atomic<bool> FThreadFailed{false};
    std::atomic<int64_t> FPositionBase{0}, FLastDevicePos{0}, FWrapCount{0}, FWrapValue{0};
    std::atomic<int64_t> FLoopPos{0};
    std::atomic<uint32_t> FLoopsRemaining{0};
    platform::CriticalSection FLock;
    std::unique_ptr<TMMWaveOutThread> FThread;
};
