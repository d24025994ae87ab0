// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

// A plain call queue run by whoever owns the main thread: engine tests, the
// CLI. Calls posted to it run only when the main thread processes them
// (processPending, waitAndProcess, run).
class LoopDispatcher : public Dispatcher {
  public:
    // Binds to the constructing thread.
    LoopDispatcher();
    ~LoopDispatcher() override;

    void post(std::function<void()> fn) override;
    bool isMainThread() const override;
    int processPending() override;
    void waitAndProcess(int ms) override;
    bool terminating() const override { return terminating_.load(); }

    // Makes the calling thread the main thread (tests that run the engine
    // from a thread of their own).
    void bindToCurrentThread();

    // Main thread: runs queued calls until quit() is called from any thread.
    void run();
    void quit();
    void setTerminating(bool t) {
        terminating_ = t;
        wake_.notify_all();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::atomic<std::thread::id> mainId_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> terminating_{false};
};

} // namespace platform
