// SPDX-License-Identifier: MIT
#include "platform/PeriodicTimer.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;

using namespace platform;

// Ticks keep coming until stop(); after stop() returns none is delivered.
TEST(PeriodicTimer, TicksUntilStopped) {
    PeriodicTimer t;
    std::atomic<int> ticks{0};
    Event three(true);
    t.start(1, [&] {
        if (++ticks >= 3) three.set();
    });
    EXPECT_TRUE(t.running());
    ASSERT_TRUE(three.wait(10000));
    t.stop();
    EXPECT_FALSE(t.running());
    const int after = ticks.load();
    Event never(false);
    never.wait(30);
    EXPECT_EQ(ticks.load(), after);
}

// Stopping from inside the callback returns at once and no further tick is
// delivered; the timer can then be started again.
TEST(PeriodicTimer, StopFromItsOwnCallback) {
    PeriodicTimer t;
    std::atomic<int> ticks{0};
    Event stopped(true);
    t.start(1, [&] {
        ticks++;
        t.stop();
        stopped.set();
    });
    ASSERT_TRUE(stopped.wait(10000));
    Event never(false);
    never.wait(30);
    EXPECT_EQ(ticks.load(), 1);

    Event again(true);
    t.start(1, [&] { again.set(); });
    EXPECT_TRUE(again.wait(10000));
    t.stop();
}
