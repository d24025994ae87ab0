// SPDX-License-Identifier: MIT
#include "platform/ManualClock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {

// One lock and one condition for the clock and all its waiters: tests have a
// handful of them, and advance() has to see them all at once.
struct ManualClock::State {
    std::mutex m;
    std::condition_variable cv;
    Duration now{0};
    std::vector<ManualWaiter*> waiters;

    bool settled() const; // every waiter waits for a deadline still to come
};

class ManualClock::ManualWaiter : public TimerClock::Waiter {
  public:
    explicit ManualWaiter(std::shared_ptr<State> s) : s_(std::move(s)) {
        std::lock_guard lk(s_->m);
        s_->waiters.push_back(this);
    }
    ~ManualWaiter() override {
        {
            std::lock_guard lk(s_->m);
            std::erase(s_->waiters, this);
        }
        s_->cv.notify_all();
    }

    Duration now() const override {
        std::lock_guard lk(s_->m);
        return s_->now;
    }

    bool waitUntil(Duration deadline) override {
        std::unique_lock lk(s_->m);
        waiting_ = true;
        deadline_ = deadline;
        s_->cv.notify_all(); // advance() may be waiting for this waiter to settle
        s_->cv.wait(lk, [&] { return woken_ || s_->now >= deadline_; });
        waiting_ = false;
        const bool byWake = woken_;
        woken_ = false;
        return !byWake;
    }

    void wake() override {
        {
            std::lock_guard lk(s_->m);
            woken_ = true;
        }
        s_->cv.notify_all();
    }

    // State::m held.
    bool settled(Duration now) const { return waiting_ && !woken_ && deadline_ > now; }
    Duration deadline() const { return deadline_; }

  private:
    std::shared_ptr<State> s_;
    bool waiting_ = false;
    bool woken_ = false;
    Duration deadline_{0};
};

bool ManualClock::State::settled() const {
    return std::all_of(waiters.begin(), waiters.end(),
                       [&](const ManualWaiter* w) { return w->settled(now); });
}

ManualClock::ManualClock() : state_(std::make_shared<State>()) {}

ManualClock::~ManualClock() = default;

TimerClock::Duration ManualClock::now() const {
    std::lock_guard lk(state_->m);
    return state_->now;
}

std::shared_ptr<TimerClock::Waiter> ManualClock::newWaiter() {
    return std::make_shared<ManualWaiter>(state_);
}

void ManualClock::advance(Duration d) {
    State& s = *state_;
    std::unique_lock lk(s.m);
    const Duration target = s.now + std::max(d, Duration{0});
    for (;;) {
        s.cv.wait(lk, [&] { return s.settled(); });
        Duration next = kNever;
        for (const ManualWaiter* w : s.waiters)
            next = std::min(next, w->deadline());
        if (next > target) break;
        s.now = next;
        s.cv.notify_all();
    }
    s.now = target;
}

} // namespace platform
