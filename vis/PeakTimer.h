// SPDX-License-Identifier: MIT
// The one 25 ms timer that lets the held peaks of every meter and analyser
// fall. It ticks on a thread of its own while at least one client is
// attached; tests give it a ManualClock and move time on themselves.
#pragma once

#include "platform/PeriodicTimer.h"

#include <mutex>
#include <vector>

namespace vis {

class PeakClient {
  public:
    // On the timer's thread, under the timer's lock: must not attach or
    // detach, and should take only the client's own lock.
    virtual void peakTick() = 0;

  protected:
    ~PeakClient() = default;
};

class PeakTimer {
  public:
    static constexpr int kPeriodMs = 25;

    explicit PeakTimer(platform::TimerClock& clock = platform::TimerClock::monotonic());
    ~PeakTimer();
    PeakTimer(const PeakTimer&) = delete;
    PeakTimer& operator=(const PeakTimer&) = delete;

    // The program's timer, on the monotonic clock.
    static PeakTimer& shared();

    // Main thread. attach starts the timer with the first client; detach
    // stops it with the last, and once detach returns no tick reaches the
    // client any more. Attaching twice counts once.
    void attach(PeakClient* client);
    void detach(PeakClient* client);
    bool attached(const PeakClient* client) const;
    bool running() const { return timer_.running(); }

  private:
    void tick();

    mutable std::mutex lock_;
    std::vector<PeakClient*> clients_;
    platform::PeriodicTimer timer_;
};

} // namespace vis
