// SPDX-License-Identifier: MIT
// The 25 ms peak timer that lets the held peaks of every meter and analyser
// fall: a count of ticks on a clock. A fallen peak only shows at the next
// measurement, so each meter and analyser applies the ticks that fell due
// since its last look when it measures (or when asked for its peak), which
// has exactly the effect of a timer thread ticking every 25 ms without
// waking anything 40 times a second. Tests give it a ManualClock and move
// time on themselves.
#pragma once

#include "platform/TimerClock.h"

#include <cstdint>

namespace vis {

class PeakTimer {
  public:
    static constexpr int kPeriodMs = 25;

    // The clock must outlive the timer; the first tick falls due one period
    // after construction.
    explicit PeakTimer(platform::TimerClock& clock = platform::TimerClock::monotonic());
    PeakTimer(const PeakTimer&) = delete;
    PeakTimer& operator=(const PeakTimer&) = delete;

    // The program's timer, on the monotonic clock.
    static PeakTimer& shared();

    // Ticks due since construction. Any thread.
    int64_t ticks() const;

  private:
    platform::TimerClock& clock_;
    platform::TimerClock::Duration start_;
};

// What a client keeps of the timer: the ticks it has applied. Running or
// not is the client's own state; a restart skips the ticks of the rest.
class PeakTicks {
  public:
    explicit PeakTicks(const PeakTimer& timer) : timer_(timer), applied_(timer.ticks()) {}
    // The ticks due since the last call (0 while stopped), at most `cap`.
    int take(bool running, int cap);

  private:
    const PeakTimer& timer_;
    int64_t applied_;
};

} // namespace vis
