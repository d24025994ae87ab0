// SPDX-License-Identifier: MIT
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace platform {

// The main thread's call queue. Stream threads, timer threads and back-end
// callbacks use it to run code on the main thread; the Qt program installs its
// event loop behind this interface, engine tests and the CLI use LoopDispatcher.
class Dispatcher {
  public:
    virtual ~Dispatcher() = default;

    // Any thread. Queues fn for the main thread and returns at once.
    virtual void post(std::function<void()> fn) = 0;

    // Any thread. Runs fn on the main thread and waits for it; on the main
    // thread itself fn runs directly. An exception fn throws is rethrown here.
    // Blocks for as long as the main thread takes to get to it. Built on
    // post() and isMainThread(), so every dispatcher shares it.
    void send(std::function<void()> fn);

    virtual bool isMainThread() const = 0;

    // Main thread only. Runs every call queued so far; returns how many ran.
    virtual int processPending() = 0;

    // Main thread only. Waits up to ms milliseconds, running queued calls as
    // they arrive; returns early when the application is terminating.
    virtual void waitAndProcess(int ms) = 0;

    virtual bool terminating() const { return false; }
};

// The dispatcher in force. Until a program installs its own, a LoopDispatcher
// bound to the thread that started the process.
Dispatcher& mainDispatcher();

// Installs d (not owned; must outlive its use). nullptr restores the default.
void setMainDispatcher(Dispatcher* d);

// The application's general error handler: shows an exception's message and
// lets the program run on. Any thread: the handler always runs on the main
// thread (posted when called from elsewhere). The default writes to stderr;
// the window installs one that shows a message box.
using ExceptionHandler = std::function<void(const std::string& message)>;
void setExceptionHandler(ExceptionHandler handler);
void handleException(const std::exception_ptr& e);

} // namespace platform
