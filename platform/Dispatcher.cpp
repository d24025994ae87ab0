// SPDX-License-Identifier: MIT
#include "platform/LoopDispatcher.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>

namespace platform {

namespace {
// Constructed during static initialisation, i.e. on the process's main thread.
LoopDispatcher gDefault;
std::atomic<Dispatcher*> gCurrent{nullptr};
} // namespace

void Dispatcher::send(std::function<void()> fn) {
    if (isMainThread()) {
        fn();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    post([fn = std::move(fn), done]() {
        try {
            fn();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    result.get();
}

Dispatcher& mainDispatcher() {
    Dispatcher* d = gCurrent.load(std::memory_order_acquire);
    return d ? *d : gDefault;
}

void setMainDispatcher(Dispatcher* d) {
    gCurrent.store(d, std::memory_order_release);
}

namespace {
std::mutex gHandlerMutex;
ExceptionHandler gHandler;

void runHandler(const std::string& message) {
    ExceptionHandler h;
    {
        std::lock_guard<std::mutex> lock(gHandlerMutex);
        h = gHandler;
    }
    if (h)
        h(message);
    else
        std::fprintf(stderr, "opal: %s\n", message.c_str());
}
} // namespace

void setExceptionHandler(ExceptionHandler handler) {
    std::lock_guard<std::mutex> lock(gHandlerMutex);
    gHandler = std::move(handler);
}

void handleException(const std::exception_ptr& e) {
    if (!e) return;
    std::string message;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        message = ex.what();
    } catch (...) {
        message = "unknown error";
    }
    Dispatcher& d = mainDispatcher();
    if (d.isMainThread())
        runHandler(message);
    else
        d.post([message] { runHandler(message); });
}

LoopDispatcher::LoopDispatcher() : mainId_(std::this_thread::get_id()) {}

LoopDispatcher::~LoopDispatcher() = default;

void LoopDispatcher::bindToCurrentThread() {
    mainId_ = std::this_thread::get_id();
}

bool LoopDispatcher::isMainThread() const {
    return std::this_thread::get_id() == mainId_.load();
}

void LoopDispatcher::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    wake_.notify_all();
}

int LoopDispatcher::processPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(queue_);
    }
    int n = 0;
    for (auto& fn : batch) {
        fn();
        ++n;
    }
    return n;
}

void LoopDispatcher::waitAndProcess(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        processPending();
        if (terminating_) return;
        // A call that posts itself again (a refresh loop) must not hold the
        // wait beyond its deadline.
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!queue_.empty()) continue;
        if (wake_.wait_until(lock, deadline,
                             [this] { return !queue_.empty() || terminating_.load(); }))
            continue;
        return;
    }
}

void LoopDispatcher::run() {
    quit_ = false;
    while (!quit_) {
        processPending();
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty() || quit_.load(); });
    }
    processPending();
}

void LoopDispatcher::quit() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

} // namespace platform
