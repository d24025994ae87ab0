// SPDX-License-Identifier: MIT
// A periodic timer of millisecond resolution whose ticks reach the handler in
// one of three ways: posted to the main thread (Delivery::MainThread, at most 10 ticks
// pending, so a busy main thread loses ticks rather than piling them up), on
// a timer thread of its own, optionally handed to the main thread (Delivery::OwnThread),
// or right on the timer's clock thread (Delivery::BackendThread).
#pragma once

#include "platform/Delivery.h"
#include "platform/PeriodicTimer.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/TimerClock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace platform {

class TickTimerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TickTimer;
using NotifyEvent = std::function<void(void* sender)>;

// Properties, handler assignment and destruction: main thread. Every change of
// enabled, interval, the handler, the delivery or the clock tears the timer
// down and builds it anew. The handler runs on the main thread in Delivery::MainThread and in
// Delivery::OwnThread with Synchronize; on the timer's threads otherwise.
class TickTimer {
  public:
    TickTimer();
    // Virtual since doTimer() is: a subclass is destroyed through the base.
    virtual ~TickTimer();
    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool v);
    int interval() const { return interval_; } // milliseconds
    void setInterval(int ms);
    Delivery delivery() const { return delivery_; }
    void setDelivery(Delivery m);
    ThreadPriority priority() const { return priority_; }
    void setPriority(ThreadPriority p) { priority_ = p; }
    bool synchronize() const { return synchronize_; }
    void setSynchronize(bool s) { synchronize_ = s; }
    bool waitForTerminate() const { return waitForTerminate_; }
    void setWaitForTerminate(bool w) { waitForTerminate_ = w; }
    void setOnTimer(NotifyEvent handler);
    bool hasOnTimer() const { return static_cast<bool>(onTimer_); }
    // The clock the ticks fall due on: the monotonic clock unless a test
    // gives a ManualClock, which must then outlive the timer.
    void setClock(TimerClock& clock);

    // The form loader's protocol: property changes while loading do not
    // start anything; loaded() then applies them once.
    void beginLoading() { loading_ = true; }
    void loaded();

    bool running() const { return running_; }

    // The tick action: runs the handler when one is set and the timer is enabled.
    virtual void doTimer();

  private:
    struct Shared;
    class TimerThread;

    void updateTimer();
    void stopTimer();
    void deliverTick(); // on the thread that delivers the tick

    std::atomic<bool> enabled_{true};
    int interval_ = 1000;
    Delivery delivery_ = Delivery::MainThread;
    ThreadPriority priority_ = ThreadPriority::Normal;
    bool synchronize_ = true;
    bool waitForTerminate_ = false;
    NotifyEvent onTimer_;
    bool loading_ = false;
    bool running_ = false;
    bool destroying_ = false;

    std::shared_ptr<Shared> shared_; // state shared with posted ticks and the thread
    PeriodicTimer clock_;
};

} // namespace platform
