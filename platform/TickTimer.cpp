// SPDX-License-Identifier: MIT
#include "platform/TickTimer.h"

#include "platform/Dispatcher.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace platform {

namespace {
constexpr int kMaxPendingTicks = 10;
constexpr int kThreadWaitMs = 5000;

std::string threadError() {
    return std::string("HiTimer:\n\r") + "Could not create thread";
}
} // namespace

// Everything a tick needs that may outlive a particular timer run: posted
// ticks and a timer thread that is still finishing hold it, so they never
// reach into a component that has gone or moved on to a new run.
struct TickTimer::Shared {
    std::atomic<TickTimer*> owner{nullptr};
    std::atomic<uint32_t> generation{0}; // bumped when a run ends: stale ticks are ignored
    std::atomic<int> pending{0};         // Delivery::MainThread: posted, not yet handled ticks
    // Delivery::OwnThread
    Event tick{false};
    Event ready{false};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> inSync{false};
    std::atomic<std::thread::id> threadId{};

    // Runs the owner's handler for a tick of run gen, unless that run is
    // over; a handler's exception goes to the application's handler and the
    // timer runs on.
    void fire(uint32_t gen) {
        auto* o = owner.load();
        if (generation.load() != gen || !o) return;
        try {
            o->doTimer();
        } catch (...) {
            handleException(std::current_exception());
        }
    }
};

class TickTimer::TimerThread : public platform::Thread {
  public:
    TimerThread(std::shared_ptr<Shared> shared, bool synchronize)
        : shared_(std::move(shared)), sync_(synchronize) {
        setName("opal-timer");
    }

  protected:
    void execute() override {
        auto s = shared_;
        s->threadId = std::this_thread::get_id();
        s->ready.set();
        try {
            while (!terminated() && !s->stopRequest) {
                s->tick.wait();
                if (terminated() || s->stopRequest) break;
                if (sync_) {
                    s->inSync = true;
                    struct Clear {
                        Shared* s;
                        ~Clear() { s->inSync = false; }
                    } clear{s.get()};
                    synchronize([s] {
                        if (!s->stopRequest)
                            if (auto* o = s->owner.load()) o->doTimer();
                    });
                } else if (auto* o = s->owner.load()) {
                    o->doTimer();
                }
            }
        } catch (...) {
            // The loop ends; the application's handler shows why.
            handleException(std::current_exception());
        }
        s->ready.set();
    }

  private:
    std::shared_ptr<Shared> shared_;
    bool sync_;
};

TickTimer::TickTimer() = default;

TickTimer::~TickTimer() {
    destroying_ = true;
    onTimer_ = nullptr;
    enabled_ = false;
    stopTimer();
}

void TickTimer::setEnabled(bool v) {
    if (v == enabled_.load()) return;
    enabled_ = v;
    updateTimer();
}

void TickTimer::setInterval(int ms) {
    if (ms == interval_) return;
    interval_ = ms;
    updateTimer();
}

void TickTimer::setDelivery(Delivery m) {
    // Every mode is offered here: the clock thread is an ordinary thread, so
    // a handler on it is no more restricted than one on a thread of our own.
    if (m == delivery_) return;
    delivery_ = m;
    updateTimer();
}

void TickTimer::setOnTimer(NotifyEvent handler) {
    onTimer_ = std::move(handler);
    updateTimer();
}

void TickTimer::setClock(TimerClock& clock) {
    if (&clock == &clock_.clock()) return;
    clock_.setClock(clock);
    updateTimer();
}

void TickTimer::loaded() {
    loading_ = false;
    updateTimer();
}

void TickTimer::doTimer() {
    if (onTimer_ && enabled_.load()) onTimer_(this);
}

void TickTimer::stopTimer() {
    if (!shared_) return;
    auto s = shared_;
    shared_.reset();
    // 1. The timer thread, if any: ask it to end and wake it.
    s->stopRequest = true;
    s->tick.set();
    // 2. The clock. From a handler on the clock thread this returns at once.
    clock_.stop();
    // Ticks already posted to the main thread belong to an ended run.
    s->generation++;
    s->pending = 0;
    if (delivery_ == Delivery::OwnThread && running_) {
        // Wait for the thread when asked to, and always when going away (it
        // may be inside the handler); never from the handler's own thread,
        // and never while the thread waits for the main thread to run a tick.
        const bool mustWait = waitForTerminate_ || destroying_;
        if (mustWait && s->threadId.load() != std::this_thread::get_id()) {
            auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadWaitMs);
            while (!s->ready.wait(5)) {
                if (s->inSync && mainDispatcher().isMainThread()) break;
                if (std::chrono::steady_clock::now() >= deadline) break;
            }
        }
    }
    s->owner = nullptr;
    running_ = false;
}

void TickTimer::updateTimer() {
    if (loading_) return;
    stopTimer();
    if (interval_ == 0 || !enabled_.load() || !onTimer_) return;

    auto s = std::make_shared<Shared>();
    s->owner = this;
    const uint32_t gen = s->generation.load();

    if (delivery_ == Delivery::OwnThread) {
        TimerThread* t = nullptr;
        try {
            t = new TimerThread(s, synchronize_);
            t->setPriority(priority_);
            t->setFreeOnTerminate(true);
            t->resume();
        } catch (...) {
            delete t;
            throw TickTimerError(threadError());
        }
        if (!s->ready.wait(kThreadWaitMs)) {
            s->stopRequest = true;
            s->tick.set();
            throw TickTimerError(threadError());
        }
    }

    std::function<void()> onClock;
    switch (delivery_) {
    case Delivery::MainThread:
        onClock = [s, gen] {
            if (s->pending.load() >= kMaxPendingTicks) return; // dropped
            s->pending++;
            mainDispatcher().post([s, gen] {
                s->fire(gen);
                if (s->generation.load() == gen) s->pending--;
            });
        };
        break;
    case Delivery::OwnThread:
        onClock = [s] { s->tick.set(); };
        break;
    case Delivery::BackendThread:
        onClock = [s, gen] { s->fire(gen); };
        break;
    }

    shared_ = s;
    running_ = true;
    try {
        clock_.start(interval_, std::move(onClock));
    } catch (const std::system_error&) {
        stopTimer();
        throw TickTimerError("Not enough timers available");
    }
}

} // namespace platform
