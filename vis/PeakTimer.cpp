// SPDX-License-Identifier: MIT
#include "vis/PeakTimer.h"

#include <algorithm>
#include <chrono>

namespace vis {

PeakTimer::PeakTimer(platform::TimerClock& clock) : clock_(clock), start_(clock.now()) {}

PeakTimer& PeakTimer::shared() {
    static PeakTimer timer;
    return timer;
}

int64_t PeakTimer::ticks() const {
    return (clock_.now() - start_) / std::chrono::milliseconds(kPeriodMs);
}

int PeakTicks::take(bool running, int cap) {
    const int64_t now = timer_.ticks();
    const int64_t due = now - applied_;
    applied_ = now;
    return running ? static_cast<int>(std::min<int64_t>(due, cap)) : 0;
}

} // namespace vis
