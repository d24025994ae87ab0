// SPDX-License-Identifier: MIT
#include "platform/TickTimer.h"

#include "platform/LoopDispatcher.h"
#include "platform/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace platform;

namespace {

using namespace std::chrono_literals;

// Runs the main thread's queue until pred holds or a generous limit passes:
// for ticks that another thread hands on after the clock has moved.
template <typename Pred> bool pumpUntil(Pred pred, std::chrono::milliseconds limit = 10000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::mainDispatcher().waitAndProcess(2);
    }
    return true;
}

} // namespace

TEST(TickTimer, NothingRunsWithoutIntervalOrHandler) {
    TickTimer t;
    EXPECT_FALSE(t.running()); // no handler yet
    t.setInterval(0);
    t.setOnTimer([](void*) {});
    EXPECT_FALSE(t.running());
    t.setEnabled(false);
    t.setEnabled(true);
    EXPECT_FALSE(t.running());
    t.setInterval(5);
    EXPECT_TRUE(t.running());
}

// Window mode: a main thread that is busy for a while gets at most ten ticks
// afterwards, not one per period missed; once it has caught up, ticks flow
// again.
TEST(TickTimer, WindowModeKeepsAtMostTenTicksPending) {
    platform::mainDispatcher().processPending();
    ManualClock clock;
    TickTimer t;
    t.setClock(clock);
    std::atomic<int> ticks{0};
    t.setInterval(1);
    t.setOnTimer([&](void*) { ticks++; });
    clock.advance(300ms); // the main thread is "blocked" for 300 periods
    t.setEnabled(false);  // ends the run; what is queued belongs to it
    EXPECT_EQ(ticks.load(), 0);
    platform::mainDispatcher().processPending();
    EXPECT_EQ(ticks.load(), 0); // stale ticks of a stopped timer are ignored

    t.setEnabled(true);
    clock.advance(300ms);
    platform::mainDispatcher().processPending();
    EXPECT_EQ(ticks.load(), 10);
    clock.advance(3ms);
    platform::mainDispatcher().processPending();
    EXPECT_EQ(ticks.load(), 13);
}

// Disabling the timer inside its handler in window mode: the handler is not
// called again, although more ticks were queued.
TEST(TickTimer, DisablingInsideTheHandlerStopsIt) {
    ManualClock clock;
    TickTimer t;
    t.setClock(clock);
    int calls = 0;
    t.setInterval(1);
    t.setOnTimer([&](void*) {
        ++calls;
        t.setEnabled(false);
    });
    clock.advance(50ms); // several ticks queue up
    platform::mainDispatcher().processPending();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(t.running());
    clock.advance(50ms);
    platform::mainDispatcher().processPending();
    EXPECT_EQ(calls, 1);
}

// Thread mode with Synchronize runs the handler on the main thread; without
// it, on the timer's own thread. Changing Interval restarts the timer on the
// new period.
TEST(TickTimer, ThreadModeDeliversOnTheRightThread) {
    const auto mainId = std::this_thread::get_id();
    ManualClock clock;
    TickTimer t;
    t.beginLoading();
    t.setClock(clock);
    t.setDelivery(platform::Delivery::OwnThread);
    t.setInterval(2);
    std::atomic<int> onMain{0}, elsewhere{0};
    t.setOnTimer([&](void*) { (std::this_thread::get_id() == mainId ? onMain : elsewhere)++; });
    EXPECT_FALSE(t.running()); // loading: nothing started yet
    t.loaded();
    for (int i = 1; i <= 3; ++i) {
        clock.advance(1ms);
        platform::mainDispatcher().processPending();
        EXPECT_EQ(onMain.load(), i - 1); // half a period: no tick
        clock.advance(1ms);
        ASSERT_TRUE(pumpUntil([&] { return onMain == i; }));
    }
    EXPECT_EQ(elsewhere.load(), 0);

    t.setSynchronize(false);
    t.setInterval(3); // rebuilds with the new settings
    onMain = 0;
    for (int i = 1; i <= 3; ++i) {
        clock.advance(2ms);
        EXPECT_EQ(elsewhere.load(), i - 1);
        clock.advance(1ms);
        ASSERT_TRUE(pumpUntil([&] { return elsewhere == i; }));
    }
    t.setEnabled(false);
    platform::mainDispatcher().processPending();
    EXPECT_EQ(onMain.load(), 0);
}

// Stopping a synchronised thread-mode timer from its own handler neither
// deadlocks nor calls the handler again; waitForTerminate makes a stop from
// outside wait for the thread.
TEST(TickTimer, ThreadModeStopFromHandlerAndWaitForTerminate) {
    ManualClock clock;
    TickTimer t;
    t.setClock(clock);
    t.setDelivery(platform::Delivery::OwnThread);
    t.setWaitForTerminate(true);
    t.setInterval(1);
    int calls = 0;
    t.setOnTimer([&](void*) {
        ++calls;
        t.setEnabled(false);
    });
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
    clock.advance(30ms);
    platform::mainDispatcher().processPending();
    EXPECT_EQ(calls, 1);

    std::atomic<int> n{0};
    t.setSynchronize(false);
    t.setOnTimer([&](void*) { n++; });
    t.setEnabled(true);
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return n > 0; }));
    t.setEnabled(false);
    const int after = n.load();
    clock.advance(20ms);
    EXPECT_EQ(n.load(), after);
}

// Callback mode runs on the clock's thread, once per period; a handler that
// throws reaches the application's error handler and the timer keeps running.
TEST(TickTimer, CallbackModeAndExceptionsKeepTheTimerRunning) {
    std::atomic<int> errors{0};
    platform::setExceptionHandler([&](const std::string& m) {
        if (m == "tick failed") errors++;
    });
    const auto mainId = std::this_thread::get_id();
    ManualClock clock;
    TickTimer t;
    t.setClock(clock);
    t.setDelivery(platform::Delivery::BackendThread);
    t.setInterval(1);
    std::atomic<int> calls{0};
    std::atomic<bool> offMain{true};
    t.setOnTimer([&](void*) {
        if (std::this_thread::get_id() == mainId) offMain = false;
        calls++;
        throw std::runtime_error("tick failed");
    });
    clock.advance(3ms);
    EXPECT_EQ(calls.load(), 3);
    platform::mainDispatcher().processPending();
    EXPECT_EQ(errors.load(), 3);
    t.setEnabled(false);
    EXPECT_TRUE(offMain);
    platform::setExceptionHandler(nullptr);
}
