// SPDX-License-Identifier: MIT
// The stream connector: the last component of the chain. It keeps a copy of
// the buffer being heard (the wave output pushes every played buffer into it)
// and, on Trigger, hands the level meters and spectrum analysers the next
// piece of that buffer, never ahead of the playing clock.
#pragma once

#include "platform/PeriodicTimer.h"
#include "stream/WaveOutput.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class EMMConnectorError : public EMMDSPError {
public:
    using EMMDSPError::EMMDSPError;
};

enum TMMTriggerMode { tmNone, tmUpFlank, tmDownFlank };

class TMMConnector;

// What the connector needs of a visual component. All calls come on the main
// thread in the program (from Refresh), except that a component detaching
// itself must also do so from the main thread.
class TMMConnectorVisual {
public:
    TMMConnectorVisual() = default;
    TMMConnectorVisual(const TMMConnectorVisual&) = delete;
    TMMConnectorVisual& operator=(const TMMConnectorVisual&) = delete;
    // Clears every connector slot that holds this component.
    virtual ~TMMConnectorVisual();

    // The format of the data to come; may refuse a non-PCM one by raising.
    virtual void SetPWaveFormat(const WAVEFORMATEX* format) = 0;
    // Bytes one update reads.
    virtual int32_t DataSize() const = 0;
    // Clears the display (a meter's reset, an analyser's refresh).
    virtual void ResetData() = 0;

private:
    friend class TMMConnector;
    std::vector<TMMConnector*> FConnectors;
};

class TMMLevelVisual : public TMMConnectorVisual {
public:
    // Reads exactly DataSize() bytes from data.
    virtual void ProcessLevelData(const void* data) = 0;
};

class TMMSpectrumVisual : public TMMConnectorVisual {
public:
    // Reads exactly DataSize() bytes from data.
    virtual void ProcessSpectrumData(const void* data) = 0;
};

// Threads: properties, slots, Trigger's refresh and the life-cycle operations
// are main-thread calls. BufferReady/BufferLoad (Store) run on the wave
// output's played-buffer thread and take only the connector's lock for one
// copy of at most BufferSize bytes. Trigger from another thread is posted to
// the main thread; at most one such request is pending. While paused (with
// RealTime) a periodic timer re-arms the displays with silence every buffer
// period, on the timer's own thread.
class TMMConnector : public TMMDSPComponent {
public:
    TMMConnector();
    ~TMMConnector() override;

    bool PublishesInput() const override { return true; }
    bool PublishesOutput() const override { return true; }

    // ---- Properties (main thread) ----
    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool v);
    bool AutoConvert = true; // no compressed streams here: nothing to convert
    bool AutoTrigger() const { return FAutoTrigger.load(); }
    void SetAutoTrigger(bool v);
    bool Synchronize() const { return FSynchronize.load(); }
    void SetSynchronize(bool v) { FSynchronize = v; }
    int32_t Speed() const { return FSpeed; }
    void SetSpeed(int32_t v); // clamped to 1 .. 5000
    TMMTriggerMode TriggerMode = tmNone; // oscilloscope slots only (none here)
    int32_t TriggerLevel = 0;
    bool RefreshOnStop = true;
    bool RealTime() const { return FRealTime; }
    void SetRealTime(bool v); // message 60 while open
    static bool EnterIdle;    // kept for the form; the main loop has no idle hook here

    TMMLevelVisual* Level1() const { return FLevel[0]; }
    TMMLevelVisual* Level2() const { return FLevel[1]; }
    void SetLevel1(TMMLevelVisual* v) { SetLevelSlot(0, v); }
    void SetLevel2(TMMLevelVisual* v) { SetLevelSlot(1, v); }
    // i = 1 .. 4
    TMMSpectrumVisual* Spectrum(int i) const { return FSpectrum[i - 1]; }
    void SetSpectrum(int i, TMMSpectrumVisual* v);

    TNotifyEvent OnTrigger; // after every refresh, on the refreshing thread

    // The playing clock in microseconds (default: the monotonic clock).
    // Tests inject their own. Main thread, while not started.
    void SetClock(std::function<int64_t()> clock);
    int64_t NowMicroseconds() const;

    // ---- Operations ----
    void ChangePWaveFormat(const WAVEFORMATEX* format) override;
    void Start() override;
    void Pause() override;
    void Restart() override;
    void Stop() override;
    void Reset() override;
    void BufferReady(PWaveHdr hdr) override;
    void BufferLoad(PWaveHdr hdr, bool& moreBuffers) override;
    // Any thread: advance the displays by at most one step.
    virtual void Trigger();

    // State, for tests and diagnostics.
    bool Active() const { return FActive.load(); }
    bool Paused() const { return FPaused.load(); }
    int Pending() const { return FPending.load(); }
    int32_t DataLength() const;

private:
    friend class TMMConnectorVisual;
    enum Kind { kLevel, kSpectrum, kKinds };

    void SetLevelSlot(int i, TMMLevelVisual* v);
    void Attach(TMMConnectorVisual* v);
    void Detach(TMMConnectorVisual* v);
    void Notification(TMMConnectorVisual* gone);
    bool HasVisuals(Kind k) const;
    void SetupVisuals();
    void ResetVisuals();
    void ClearRefreshFlags();
    void RearmKinds();
    void Store(PWaveHdr hdr);
    void Refresh();
    void PostActivate();
    void Activate();
    void SelfDrivenTick();
    void StartPauseTimer();
    void StopPauseTimer();
    bool CanRefresh() const;

    std::atomic<bool> FEnabled{true}, FAutoTrigger{true}, FSynchronize{true};
    int32_t FSpeed = 5000;
    bool FRealTime = true;
    std::array<TMMLevelVisual*, 2> FLevel{};
    std::array<TMMSpectrumVisual*, 4> FSpectrum{};

    mutable std::mutex FLock; // CurrentData, DataLength, the kinds' flags and offsets
    std::vector<char> FCurrentData;
    int32_t FDataLength = 0;
    std::atomic<int64_t> FTimestamp{0};
    struct KindState {
        bool Refresh = false;
        int32_t Offset = 0;
    };
    std::array<KindState, kKinds> FKinds{};
    WAVEFORMATEX FEffectiveFormat{};
    bool FHaveFormat = false;
    std::atomic<bool> FIsPCM{false};
    char FSilenceValue = 0;
    std::atomic<bool> FConnStarted{false}, FActive{false}, FPaused{false};
    std::atomic<int> FPending{0};
    std::atomic<bool> FSelfDriven{false};
    platform::PeriodicTimer FPauseTimer;
    std::function<int64_t()> FClock;
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
