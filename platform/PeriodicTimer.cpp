// SPDX-License-Identifier: MIT
#include "platform/PeriodicTimer.h"

#include "platform/Thread.h"

#include <chrono>

namespace platform {

// Shared with the timer thread, so that a timer stopped from its own callback
// can return at once and let its thread finish on its own.
struct PeriodicTimer::State {
    std::atomic<bool> stop{false};
    std::shared_ptr<TimerClock::Waiter> waiter;
    Callback cb;
};

PeriodicTimer::~PeriodicTimer() {
    stop();
}

void PeriodicTimer::start(int periodMs, Callback cb) {
    stop();
    if (periodMs < 1) periodMs = 1;
    std::lock_guard<std::mutex> lock(mutex_);
    auto st = std::make_shared<State>();
    st->cb = std::move(cb);
    // Made here, before the thread: a manual clock then knows of the timer
    // before anything can move its time on.
    st->waiter = clock_->newWaiter();
    const TimerClock::Duration period = std::chrono::milliseconds(periodMs);
    const TimerClock::Duration first = st->waiter->now() + period;
    std::thread t([st, period, first] {
        setThreadName("opal-tick");
        TimerClock::Waiter& w = *st->waiter;
        auto next = first;
        for (;;) {
            if (!w.waitUntil(next) || st->stop) return; // only stop() wakes it
            st->cb();
            if (st->stop) return;
            next += period;
            const auto now = w.now();
            if (next <= now) {
                // Overran: skip the ticks that are already late.
                auto missed = (now - next) / period + 1;
                next += missed * period;
            }
        }
    });
    state_ = st;
    thread_ = std::move(t);
    running_ = true;
}

void PeriodicTimer::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_) return;
    state_->stop = true;
    state_->waiter->wake();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    state_.reset();
    running_ = false;
}

} // namespace platform
