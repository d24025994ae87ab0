// SPDX-License-Identifier: MIT
// The stream connector: the last component of the chain. It keeps a copy of
// the buffer being heard (the wave output pushes every played buffer into it)
// and, on Trigger, hands the level meters and spectrum analysers the next
// piece of that buffer, never ahead of the playing clock.
#pragma once

#include "stream/WaveOutput.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace stream {

class VisualFeedError : public StreamError {
  public:
    using StreamError::StreamError;
};

class VisualFeed;

// What the connector needs of a visual component. All calls come on the main
// thread in the program (from Refresh), except that a component detaching
// itself must also do so from the main thread.
class Visual {
  public:
    Visual() = default;
    Visual(const Visual&) = delete;
    Visual& operator=(const Visual&) = delete;
    // Clears every connector slot that holds this component.
    virtual ~Visual();

    // The format of the data to come; may refuse a non-PCM one by raising.
    virtual void setFormat(const WaveFormat* format) = 0;
    // Bytes one update reads.
    virtual int32_t dataSize() const = 0;
    // Clears the display (a meter's reset, an analyser's refresh).
    virtual void resetData() = 0;
    // Nothing on the display would move with more silence: no level, no
    // peak left to fall (or the display is off). Main thread.
    virtual bool settled() { return true; }

  private:
    friend class VisualFeed;
    std::vector<VisualFeed*> connectors_;
};

class LevelVisual : public Visual {
  public:
    // Reads exactly dataSize() bytes from data.
    virtual void processLevelData(const void* data) = 0;
};

class SpectrumVisual : public Visual {
  public:
    // Reads exactly dataSize() bytes from data.
    virtual void processSpectrumData(const void* data) = 0;
};

// Threads: properties, slots, Trigger's refresh and the life-cycle operations
// are main-thread calls. push/pull (Store) run on the wave
// output's played-buffer thread and take only the connector's lock for one
// copy of at most bufferSize() bytes. Trigger from another thread is posted to
// the main thread; at most one such request is pending. While paused (with
// realTime) the displays are re-armed with silence every buffer period by the
// refreshes themselves: nothing of the connector wakes while nobody triggers
// it.
class VisualFeed : public StreamComponent {
  public:
    VisualFeed();
    ~VisualFeed() override;

    bool publishesInput() const override { return true; }
    bool publishesOutput() const override { return true; }

    // ---- Properties (main thread) ----
    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool v);
    bool autoTrigger() const { return autoTrigger_.load(); }
    void setAutoTrigger(bool v);
    bool synchronize() const { return synchronize_.load(); }
    void setSynchronize(bool v) { synchronize_ = v; }
    int32_t speed() const { return speed_; }
    void setSpeed(int32_t v); // clamped to 1 .. 5000
    bool realTime() const { return realTime_; }
    void setRealTime(bool v); // refused while open

    LevelVisual* level1() const { return level_[0]; }
    LevelVisual* level2() const { return level_[1]; }
    void setLevel1(LevelVisual* v) { setLevelSlot(0, v); }
    void setLevel2(LevelVisual* v) { setLevelSlot(1, v); }
    // i = 1 .. 4
    SpectrumVisual* spectrum(int i) const { return spectrum_[i - 1]; }
    void setSpectrum(int i, SpectrumVisual* v);

    NotifyEvent onTrigger; // after every refresh, on the refreshing thread

    // The playing clock in microseconds (default: the monotonic clock).
    // Tests inject their own. Main thread, while not started.
    void setClock(std::function<int64_t()> clock);
    int64_t nowMicroseconds() const;

    // ---- Operations ----
    void changeFormat(const WaveFormat* format) override;
    void start() override;
    void pause() override;
    void restart() override;
    void stop() override;
    void reset() override;
    // On the played-buffer thread, possibly the card's. Not wholly
    // callback-safe: it takes the feed's lock for one copy, and the main
    // thread holds that lock for at most one copy of its own.
    void push(AudioBlock* hdr) override;
    void pull(AudioBlock* hdr, bool& moreBuffers) override;
    // Any thread: advance the displays by at most one step.
    virtual void trigger();

    // State, for tests and diagnostics.
    bool active() const { return active_.load(); }
    bool paused() const { return paused_.load(); }
    int pending() const { return pending_.load(); }
    int32_t dataLength() const;
    // Every connected display has settled (see Visual::settled). Main thread.
    bool displaysSettled() const;

  private:
    friend class Visual;
    enum Kind { kLevel, kSpectrum, kKinds };

    void setLevelSlot(int i, LevelVisual* v);
    void attach(Visual* v);
    void detach(Visual* v);
    void notification(Visual* gone);
    bool hasVisuals(Kind k) const;
    void setupVisuals();
    void resetVisuals();
    void clearRefreshFlags();
    void rearmKinds();
    void store(AudioBlock* hdr);
    void refresh();
    void postActivate();
    void activate();
    void selfDrivenTick();
    void startPauseSilence();
    void stopPauseSilence();
    // While paused: a buffer period since the last re-arm has passed, so the
    // displays are handed the next buffer of silence.
    void rearmPauseSilence();
    bool canRefresh() const;

    std::atomic<bool> enabled_{true}, autoTrigger_{true}, synchronize_{true};
    int32_t speed_ = 5000;
    bool realTime_ = true;
    std::array<LevelVisual*, 2> level_{};
    std::array<SpectrumVisual*, 4> spectrum_{};

    mutable std::mutex lock_; // currentData_, dataLength_, the kinds' flags and offsets
    std::vector<char> currentData_;
    // Main thread: the pieces handed to the visuals, copied out of currentData_.
    std::array<std::vector<char>, kKinds> pieceCopies_;
    int32_t dataLength_ = 0;
    std::atomic<int64_t> timestamp_{0};
    struct KindState {
        bool refresh = false;
        int32_t offset = 0;
    };
    std::array<KindState, kKinds> kinds_{};
    WaveFormat effectiveFormat_{};
    bool haveFormat_ = false;
    std::atomic<bool> isPcm_{false};
    char silenceValue_ = 0;
    std::atomic<bool> connStarted_{false}, active_{false}, paused_{false};
    std::atomic<int> pending_{0};
    std::atomic<bool> selfDriven_{false};
    // Paused: the playing clock's time (microseconds) at which the displays
    // next receive a buffer of silence, and the buffer period. Main thread.
    int64_t pauseRearmAt_ = 0;
    int64_t pausePeriodUs_ = 0;
    std::function<int64_t()> clock_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace stream
