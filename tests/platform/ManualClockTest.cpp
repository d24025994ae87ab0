// SPDX-License-Identifier: MIT
#include "platform/ManualClock.h"

#include "platform/PeriodicTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

using namespace platform;
using namespace std::chrono_literals;

// One advance across the deadlines of two timers runs their ticks in time
// order, each at its own time, not all at the advance's end.
TEST(ManualClock, AdvanceRunsDueTicksInTimeOrder) {
    ManualClock clock;
    std::mutex m;
    std::string seen;
    const auto mark = [&](const char* who) {
        std::lock_guard lk(m);
        seen += who + std::to_string(clock.now() / 1ms) + " ";
    };
    PeriodicTimer a, b;
    a.setClock(clock);
    b.setClock(clock);
    a.start(3, [&] { mark("a"); });
    b.start(5, [&] { mark("b"); });
    clock.advance(13ms);
    EXPECT_EQ(clock.now(), 13ms);
    a.stop();
    b.stop();
    EXPECT_EQ(seen, "a3 b5 a6 a9 b10 a12 ");
}

// A wake with nobody waiting is kept for the next wait, once; a deadline
// already passed ends a wait at once.
TEST(ManualClock, WaiterWakeIsRememberedOnce) {
    ManualClock clock;
    auto w = clock.newWaiter();
    w->wake();
    EXPECT_FALSE(w->waitUntil(TimerClock::kNever));
    EXPECT_TRUE(w->waitUntil(0ms));
}
