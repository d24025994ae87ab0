// SPDX-License-Identifier: MIT
#include "platform/TickTimer.h"

#include "platform/LoopDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs the main thread's queue until pred holds or a generous limit passes.
template <typename Pred> bool pumpUntil(Pred pred, std::chrono::milliseconds limit = 10000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::mainDispatcher().waitAndProcess(2);
    }
    return true;
}

} // namespace

TEST(HiTimer, NothingRunsWithoutIntervalOrHandler) {
    TMMHiTimer t;
    EXPECT_FALSE(t.Running()); // no handler yet
    t.SetInterval(0);
    t.SetOnTimer([](void*) {});
    EXPECT_FALSE(t.Running());
    t.SetEnabled(false);
    t.SetEnabled(true);
    EXPECT_FALSE(t.Running());
    t.SetInterval(5);
    EXPECT_TRUE(t.Running());
}

// Window mode: a main thread that is busy for a while gets at most ten ticks
// afterwards, not one per period missed.
TEST(HiTimer, WindowModeKeepsAtMostTenTicksPending) {
    platform::mainDispatcher().processPending();
    TMMHiTimer t;
    std::atomic<int> ticks{0};
    t.SetInterval(1);
    t.SetOnTimer([&](void*) { ticks++; });
    std::this_thread::sleep_for(300ms); // the main thread is "blocked"
    t.SetEnabled(false); // ends the run; what is queued belongs to it
    EXPECT_EQ(ticks.load(), 0);
    platform::mainDispatcher().processPending();
    EXPECT_EQ(ticks.load(), 0); // stale ticks of a stopped timer are ignored

    t.SetEnabled(true);
    std::this_thread::sleep_for(300ms);
    platform::mainDispatcher().processPending();
    EXPECT_GE(ticks.load(), 1);
    EXPECT_LE(ticks.load(), 10);
}

// Disabling the timer inside its handler in window mode: the handler is not
// called again, although more ticks were queued.
TEST(HiTimer, DisablingInsideTheHandlerStopsIt) {
    TMMHiTimer t;
    int calls = 0;
    t.SetInterval(1);
    t.SetOnTimer([&](void*) {
        ++calls;
        t.SetEnabled(false);
    });
    std::this_thread::sleep_for(50ms); // let several ticks queue up
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
    platform::mainDispatcher().waitAndProcess(50);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(t.Running());
}

// Thread mode with Synchronize runs the handler on the main thread; without
// it, on the timer's own thread. Changing Interval restarts the timer.
TEST(HiTimer, ThreadModeDeliversOnTheRightThread) {
    const auto mainId = std::this_thread::get_id();
    TMMHiTimer t;
    t.BeginLoading();
    t.SetCallBackMode(platform::Delivery::OwnThread);
    t.SetInterval(2);
    std::atomic<int> onMain{0}, elsewhere{0};
    t.SetOnTimer([&](void*) { (std::this_thread::get_id() == mainId ? onMain : elsewhere)++; });
    EXPECT_FALSE(t.Running()); // loading: nothing started yet
    t.Loaded();
    ASSERT_TRUE(pumpUntil([&] { return onMain >= 3; }));
    EXPECT_EQ(elsewhere.load(), 0);

    t.SetSynchronize(false);
    t.SetInterval(3); // rebuilds with the new settings
    onMain = 0;
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(pumpUntil([&] { return elsewhere >= 3; }));
    t.SetEnabled(false);
    platform::mainDispatcher().processPending();
    EXPECT_EQ(onMain.load(), 0);
}

// Stopping a synchronised thread-mode timer from its own handler neither
// deadlocks nor calls the handler again; WaitForTerminate makes a stop from
// outside wait for the thread.
TEST(HiTimer, ThreadModeStopFromHandlerAndWaitForTerminate) {
    TMMHiTimer t;
    t.SetCallBackMode(platform::Delivery::OwnThread);
    t.SetWaitForTerminate(true);
    t.SetInterval(1);
    int calls = 0;
    t.SetOnTimer([&](void*) {
        ++calls;
        t.SetEnabled(false);
    });
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }));
    platform::mainDispatcher().waitAndProcess(30);
    EXPECT_EQ(calls, 1);

    std::atomic<int> n{0};
    t.SetSynchronize(false);
    t.SetOnTimer([&](void*) { n++; });
    t.SetEnabled(true);
    ASSERT_TRUE(pumpUntil([&] { return n > 0; }));
    t.SetEnabled(false);
    const int after = n.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(n.load(), after);
}

// Callback mode runs on the clock's thread; a handler that throws reaches
// the application's error handler and the timer keeps running.
TEST(HiTimer, CallbackModeAndExceptionsKeepTheTimerRunning) {
    std::atomic<int> errors{0};
    platform::setExceptionHandler([&](const std::string& m) {
        if (m == "tick failed") errors++;
    });
    const auto mainId = std::this_thread::get_id();
    TMMHiTimer t;
    t.SetCallBackMode(platform::Delivery::BackendThread);
    t.SetInterval(1);
    std::atomic<int> calls{0};
    std::atomic<bool> offMain{true};
    t.SetOnTimer([&](void*) {
        if (std::this_thread::get_id() == mainId) offMain = false;
        calls++;
        throw std::runtime_error("tick failed");
    });
    ASSERT_TRUE(pumpUntil([&] { return errors >= 3; }));
    t.SetEnabled(false);
    EXPECT_TRUE(offMain);
    EXPECT_GE(calls.load(), 3);
    platform::mainDispatcher().processPending();
    platform::setExceptionHandler(nullptr);
}
