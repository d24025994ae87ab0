// SPDX-License-Identifier: MIT
// The time that timers and paced devices run on, and the waits for it. The
// product runs on the monotonic clock; tests put a ManualClock in its place
// and move time on themselves, so nothing they check depends on how fast the
// machine happens to be.
#pragma once

#include <chrono>
#include <memory>

namespace platform {

class TimerClock {
  public:
    using Duration = std::chrono::nanoseconds; // since the clock's own epoch
    // A deadline that never comes: wait until woken.
    static constexpr Duration kNever = Duration::max();

    // One thread's waits on the clock. waitUntil from that thread only; now()
    // and wake() from any thread.
    class Waiter {
      public:
        virtual ~Waiter() = default;
        virtual Duration now() const = 0;
        // Blocks until now() >= deadline (true) or until wake() (false).
        virtual bool waitUntil(Duration deadline) = 0;
        // Ends the wait in progress, or the next one when none is: a wake
        // nobody waits for is remembered once.
        virtual void wake() = 0;
    };

    virtual ~TimerClock() = default;
    // Any thread.
    virtual Duration now() const = 0;
    // A waiter for one thread. Make it before starting that thread and let it
    // go when the thread ends: a ManualClock counts a waiter that is not
    // waiting as busy, and waits for it before it moves time on.
    virtual std::shared_ptr<Waiter> newWaiter() = 0;

    // The process's CLOCK_MONOTONIC, the clock of every timer by default.
    static TimerClock& monotonic();
};

} // namespace platform
