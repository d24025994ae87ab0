// SPDX-License-Identifier: MIT
// A clock for tests: time stands still until advance() moves it on, and every
// wait that falls due on the way ends in its turn.
#pragma once

#include "platform/TimerClock.h"

#include <memory>

namespace platform {

class ManualClock : public TimerClock {
  public:
    ManualClock();
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    Duration now() const override; // starts at 0
    std::shared_ptr<Waiter> newWaiter() override;

    // Moves time on by d in steps, from one waiter's deadline to the next:
    // at each step the waiters due wake, and the step waits until every
    // waiter of this clock waits again for a later deadline (or has gone)
    // before it takes the next. So when advance returns, every tick due by
    // then has run, in order, on its own thread. A thread woken here must not
    // wait for the thread that calls advance. Any thread but a waiter's.
    void advance(Duration d);

  private:
    struct State;
    class ManualWaiter;
    std::shared_ptr<State> state_; // shared with waiters that outlive the clock
};

} // namespace platform
