// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dispatcher.h"

#include <atomic>

namespace app {

// The engine's main-thread dispatcher on Qt's event loop: posted calls are
// queued events of the application object, so they run in order with the
// user's input and the window's own events. Create it on the main thread
// once the QApplication exists; install() makes it the engine's dispatcher
// until it is destroyed.
class QtDispatcher : public platform::Dispatcher {
  public:
    QtDispatcher();
    ~QtDispatcher() override;
    QtDispatcher(const QtDispatcher&) = delete;
    QtDispatcher& operator=(const QtDispatcher&) = delete;

    void install();

    void post(std::function<void()> fn) override;
    bool isMainThread() const override;
    int processPending() override;
    // Runs a nested event loop that leaves out the user's input, so a click
    // cannot re-enter the handler that is waiting.
    void waitAndProcess(int ms) override;
    bool terminating() const override;

    // Set when the window closes: waits end early from then on.
    void setTerminating(bool t) { terminating_ = t; }

  private:
    std::atomic<int> ran_{0};
    std::atomic<bool> terminating_{false};
    bool installed_ = false;
};

} // namespace app
