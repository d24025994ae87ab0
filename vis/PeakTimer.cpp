// SPDX-License-Identifier: MIT
#include "vis/PeakTimer.h"

#include <algorithm>

namespace vis {

PeakTimer::PeakTimer(platform::TimerClock& clock) {
    timer_.setClock(clock);
}

PeakTimer::~PeakTimer() {
    timer_.stop();
}

PeakTimer& PeakTimer::shared() {
    static PeakTimer timer;
    return timer;
}

void PeakTimer::attach(PeakClient* client) {
    bool first = false;
    {
        std::lock_guard l(lock_);
        if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) return;
        clients_.reserve(8);
        clients_.push_back(client);
        first = clients_.size() == 1;
    }
    if (first && !timer_.running()) timer_.start(kPeriodMs, [this] { tick(); });
}

void PeakTimer::detach(PeakClient* client) {
    bool last = false;
    {
        std::lock_guard l(lock_);
        auto it = std::find(clients_.begin(), clients_.end(), client);
        if (it == clients_.end()) return;
        clients_.erase(it);
        last = clients_.empty();
    }
    // Outside the lock: stopping waits for a tick in progress, which takes it.
    if (last) timer_.stop();
}

bool PeakTimer::attached(const PeakClient* client) const {
    std::lock_guard l(lock_);
    return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

void PeakTimer::tick() {
    std::lock_guard l(lock_);
    for (PeakClient* c : clients_)
        c->peakTick();
}

} // namespace vis
