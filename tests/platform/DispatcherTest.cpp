// SPDX-License-Identifier: MIT
#include "platform/LoopDispatcher.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace platform;

using namespace platform;

// Posted calls wait for the main thread and run there, in order.
TEST(LoopDispatcher, PostedCallsRunOnTheMainThreadInOrder) {
    LoopDispatcher d;
    std::vector<int> seen;
    std::thread t([&] {
        for (int i = 0; i < 5; ++i)
            d.post([&seen, i] { seen.push_back(i); });
    });
    t.join();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(d.processPending(), 5);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

// send() from another thread blocks until the main thread has run the call
// and carries its exception back; on the main thread it runs directly.
TEST(LoopDispatcher, SendWaitsForTheMainThreadAndRethrows) {
    LoopDispatcher d;
    std::atomic<bool> returned{false};
    std::thread::id ranOn;
    std::thread t([&] {
        d.send([&] { ranOn = std::this_thread::get_id(); });
        EXPECT_THROW(d.send([] { throw std::runtime_error("boom"); }), std::runtime_error);
        returned = true;
    });
    while (!returned)
        d.waitAndProcess(5);
    t.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    bool direct = false;
    d.send([&] { direct = true; });
    EXPECT_TRUE(direct);
}

// A wait that processes calls runs them as they arrive and ends early when
// the application is terminating.
TEST(LoopDispatcher, WaitAndProcessRunsCallsAndStopsWhenTerminating) {
    LoopDispatcher d;
    std::atomic<int> ran{0};
    std::thread t([&] {
        d.post([&] { ran++; });
        d.post([&] { d.setTerminating(true); });
    });
    d.waitAndProcess(60000); // would take a minute without the terminate
    t.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(d.terminating());
}

// A call that keeps posting itself (a display refresh) does not keep the
// wait from ending.
TEST(LoopDispatcher, WaitEndsWhileACallKeepsRepostingItself) {
    LoopDispatcher d;
    int ran = 0;
    std::function<void()> refresh = [&] {
        ++ran;
        d.post(refresh);
    };
    d.post(refresh);
    d.waitAndProcess(5); // would never return if the queue had to drain first
    EXPECT_GT(ran, 0);
}

TEST(Event, AutoResetReleasesOneWaitManualResetStays) {
    Event a(false);
    EXPECT_FALSE(a.wait(0));
    a.set();
    EXPECT_TRUE(a.wait(0));
    EXPECT_FALSE(a.wait(0)); // consumed

    Event m(true);
    m.set();
    EXPECT_TRUE(m.wait(0));
    EXPECT_TRUE(m.wait(0));
    m.reset();
    EXPECT_FALSE(m.wait(0));
}

namespace {
struct Probe : Thread {
    std::atomic<bool> sawTerminate{false};
    bool throwIt = false;
    Event go{true};
    void execute() override {
        if (throwIt) throw std::runtime_error("thread failed");
        go.wait();
        sawTerminate = terminated();
    }
    ~Probe() override { waitFor(); }
};
} // namespace

// Created suspended; terminate() is a request execute() sees; an exception
// that ends execute() is kept rather than escaping the thread. A time-critical
// request the process may not grant is no error.
TEST(Thread, LifecycleTerminateAndFatalException) {
    Probe p;
    EXPECT_FALSE(p.started());
    p.setPriority(ThreadPriority::TimeCritical);
    p.resume();
    p.terminate();
    p.go.set();
    p.waitFor();
    EXPECT_TRUE(p.sawTerminate);
    EXPECT_FALSE(p.fatalException());

    Probe q;
    q.throwIt = true;
    q.resume();
    q.waitFor();
    ASSERT_TRUE(q.fatalException());
    EXPECT_THROW(std::rethrow_exception(q.fatalException()), std::runtime_error);
}
