// SPDX-License-Identifier: MIT
#include "platform/PeriodicTimer.h"

#include <chrono>
#include <condition_variable>

namespace platform {

// Shared with the timer thread, so that a timer stopped from its own callback
// can return at once and let its thread finish on its own.
struct PeriodicTimer::State {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread::id threadId;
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
    // std::condition_variable waits on CLOCK_MONOTONIC for steady_clock
    // deadlines, so waiting for an absolute deadline is the same as
    // clock_nanosleep(TIMER_ABSTIME) but can be woken at once by stop().
    std::thread t([st, periodMs] {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::milliseconds(periodMs);
        auto next = clock::now() + period;
        std::unique_lock<std::mutex> lk(st->m);
        st->threadId = std::this_thread::get_id();
        for (;;) {
            if (st->cv.wait_until(lk, next, [&] { return st->stop; })) return;
            lk.unlock();
            st->cb();
            lk.lock();
            if (st->stop) return;
            next += period;
            const auto now = clock::now();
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
    {
        std::lock_guard<std::mutex> lk(state_->m);
        state_->stop = true;
    }
    state_->cv.notify_all();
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
