// SPDX-License-Identifier: MIT
#include "platform/PeriodicTimer.h"

#include "platform/ManualClock.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace platform;
using namespace std::chrono_literals;

// Ticks fall due one period after start and every period after that, on the
// timer's own thread; after stop() returns none is delivered.
TEST(PeriodicTimer, TicksEveryPeriodUntilStopped) {
    ManualClock clock;
    PeriodicTimer t;
    t.setClock(clock);
    std::atomic<int> ticks{0};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    t.start(5, [&] {
        if (std::this_thread::get_id() == caller) onCaller = true;
        ticks++;
    });
    EXPECT_TRUE(t.running());
    clock.advance(4ms);
    EXPECT_EQ(ticks.load(), 0);
    clock.advance(1ms);
    EXPECT_EQ(ticks.load(), 1);
    clock.advance(12ms); // 17 ms: due at 10 and 15
    EXPECT_EQ(ticks.load(), 3);
    clock.advance(3ms);
    EXPECT_EQ(ticks.load(), 4);
    EXPECT_FALSE(onCaller);

    t.stop();
    EXPECT_FALSE(t.running());
    clock.advance(100ms);
    EXPECT_EQ(ticks.load(), 4);
}

// Stopping from inside the callback returns at once and no further tick is
// delivered; the timer can then be started again.
TEST(PeriodicTimer, StopFromItsOwnCallback) {
    ManualClock clock;
    PeriodicTimer t;
    t.setClock(clock);
    std::atomic<int> ticks{0};
    Event stopped(true);
    t.start(1, [&] {
        ticks++;
        t.stop();
        stopped.set();
    });
    clock.advance(30ms);
    ASSERT_TRUE(stopped.wait(10000));
    EXPECT_EQ(ticks.load(), 1);
    EXPECT_FALSE(t.running());

    std::atomic<int> again{0};
    t.start(1, [&] { again++; });
    clock.advance(2ms);
    EXPECT_EQ(again.load(), 2);
    t.stop();
}

// The product's clock: without a test clock the timer ticks by itself on
// CLOCK_MONOTONIC.
TEST(PeriodicTimer, RunsOnTheMonotonicClockByDefault) {
    PeriodicTimer t;
    EXPECT_EQ(&t.clock(), &TimerClock::monotonic());
    std::atomic<int> ticks{0};
    Event three(true);
    t.start(1, [&] {
        if (++ticks == 3) three.set();
    });
    EXPECT_TRUE(three.wait(10000));
    t.stop();
}
