// SPDX-License-Identifier: MIT
#include "platform/TimerClock.h"

#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;
using Duration = TimerClock::Duration;

// Each waiter has its own mutex and flag, so a wake() reaches only the thread waiting on this
// waiter.
class MonotonicWaiter : public TimerClock::Waiter {
  public:
    Duration now() const override { return SteadyClock::now().time_since_epoch(); }

    // std::condition_variable waits on CLOCK_MONOTONIC for steady_clock
    // deadlines, so waiting for an absolute deadline is the same as
    // clock_nanosleep(TIMER_ABSTIME), but wake() can end it at once.
    bool waitUntil(Duration deadline) override {
        std::unique_lock lk(m_);
        const auto woken = [&] { return woken_; };
        // The predicate form of wait_until returns woken_ at the end, so byWake is false only when
        // the deadline passed unwoken; a kNever wait ends only by wake().
        bool byWake = true;
        if (deadline == TimerClock::kNever)
            cv_.wait(lk, woken);
        else
            byWake =
                cv_.wait_until(lk,
                               SteadyClock::time_point(
                                   std::chrono::duration_cast<SteadyClock::duration>(deadline)),
                               woken);
        // Clearing the flag uses the wake up; one that came before the wait satisfied the
        // predicate at once, so it counts once.
        woken_ = false;
        return !byWake;
    }

    void wake() override {
        {
            std::lock_guard lk(m_);
            woken_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = false;
};

class MonotonicClock : public TimerClock {
  public:
    Duration now() const override { return SteadyClock::now().time_since_epoch(); }
    std::shared_ptr<Waiter> newWaiter() override { return std::make_shared<MonotonicWaiter>(); }
};

} // namespace

TimerClock& TimerClock::monotonic() {
    // A function-local static, built once on the first call even when threads race, and shared by
    // every caller.
    static MonotonicClock clock;
    return clock;
}

} // namespace platform
