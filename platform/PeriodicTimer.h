// SPDX-License-Identifier: MIT
#pragma once

#include "platform/TimerClock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// Calls a function every periodMs milliseconds on a thread of its own. Ticks
// are scheduled on absolute deadlines of its clock (CLOCK_MONOTONIC unless
// setClock says otherwise), so the period does not drift with the time the
// callback takes; a callback that overruns one or more periods makes the
// timer skip the missed ticks rather than fire them in a burst.
class PeriodicTimer {
  public:
    using Callback = std::function<void()>;

    PeriodicTimer() = default;
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // The clock of the runs that start from now on; it must outlive them
    // (tests pass a ManualClock). Not while start() or stop() run.
    void setClock(TimerClock& clock) { clock_ = &clock; }
    TimerClock& clock() const { return *clock_; }

    // Stops a running timer first. The first tick falls due one period after
    // this call. Throws std::system_error when the thread cannot be created.
    // periodMs >= 1.
    void start(int periodMs, Callback cb);

    // Stops the timer. From the timer's own callback it only marks the timer
    // stopped (no further tick is delivered) and the thread ends by itself;
    // from any other thread it also waits for a tick in progress to finish.
    void stop();

    bool running() const { return running_.load(); }

  private:
    struct State;
    TimerClock* clock_ = &TimerClock::monotonic();
    std::shared_ptr<State> state_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
};

} // namespace platform
