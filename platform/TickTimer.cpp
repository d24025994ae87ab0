// SPDX-License-Identifier: MIT
#include "platform/TickTimer.h"

#include "platform/Dispatcher.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace {
constexpr int kMaxPendingTicks = 10;
constexpr int kThreadWaitMs = 5000;

std::string threadError() { return std::string("HiTimer:\n\r") + "Could not create thread"; }
} // namespace

// Everything a tick needs that may outlive a particular timer run: posted
// ticks and a timer thread that is still finishing hold it, so they never
// reach into a component that has gone or moved on to a new run.
struct TMMHiTimer::Shared {
    std::atomic<TMMHiTimer*> owner{nullptr};
    std::atomic<uint32_t> generation{0}; // bumped when a run ends: stale ticks are ignored
    std::atomic<int> pending{0};         // Delivery::MainThread: posted, not yet handled ticks
    // Delivery::OwnThread
    platform::Event tick{false};
    platform::Event ready{false};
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
            o->DoTimer();
        } catch (...) {
            platform::handleException(std::current_exception());
        }
    }
};

class TMMHiTimer::TMMTimerThread : public platform::Thread {
public:
    TMMTimerThread(std::shared_ptr<Shared> shared, bool synchronize)
        : FShared(std::move(shared)), FSync(synchronize) {}

protected:
    void execute() override {
        auto s = FShared;
        s->threadId = std::this_thread::get_id();
        s->ready.set();
        try {
            while (!terminated() && !s->stopRequest) {
                s->tick.wait();
                if (terminated() || s->stopRequest) break;
                if (FSync) {
                    s->inSync = true;
                    struct Clear {
                        Shared* s;
                        ~Clear() { s->inSync = false; }
                    } clear{s.get()};
                    synchronize([s] {
                        if (!s->stopRequest) 
                            if (auto* o = s->owner.load()) o->DoTimer();
                    });
                } else if (auto* o = s->owner.load()) {
                    o->DoTimer();
                }
            }
        } catch (...) {
            // The loop ends; the application's handler shows why.
            platform::handleException(std::current_exception());
        }
        s->ready.set();
    }

private:
    std::shared_ptr<Shared> FShared;
    bool FSync;
};

TMMHiTimer::TMMHiTimer() = default;

TMMHiTimer::~TMMHiTimer() {
    FDestroying = true;
    FOnTimer = nullptr;
    FEnabled = false;
    StopTimer();
}

void TMMHiTimer::SetEnabled(bool v) {
    if (v == FEnabled.load()) return;
    FEnabled = v;
    UpdateTimer();
}

void TMMHiTimer::SetInterval(int ms) {
    if (ms == FInterval) return;
    FInterval = ms;
    UpdateTimer();
}

void TMMHiTimer::SetCallBackMode(platform::Delivery m) {
    // Every mode is offered here: the clock thread is an ordinary thread, so
    // a handler on it is no more restricted than one on a thread of our own.
    if (m == FCallBackMode) return;
    FCallBackMode = m;
    UpdateTimer();
}

void TMMHiTimer::SetOnTimer(TNotifyEvent handler) {
    FOnTimer = std::move(handler);
    UpdateTimer();
}

void TMMHiTimer::Loaded() {
    FLoading = false;
    UpdateTimer();
}

void TMMHiTimer::DoTimer() {
    if (FOnTimer && FEnabled.load()) FOnTimer(this);
}

void TMMHiTimer::StopTimer() {
    if (!FShared) return;
    auto s = FShared;
    FShared.reset();
    // 1. The timer thread, if any: ask it to end and wake it.
    s->stopRequest = true;
    s->tick.set();
    // 2. The clock. From a handler on the clock thread this returns at once.
    FClock.stop();
    // Ticks already posted to the main thread belong to an ended run.
    s->generation++;
    s->pending = 0;
    if (FCallBackMode == platform::Delivery::OwnThread && FRunning) {
        // Wait for the thread when asked to, and always when going away (it
        // may be inside the handler); never from the handler's own thread,
        // and never while the thread waits for the main thread to run a tick.
        const bool mustWait = FWaitForTerminate || FDestroying;
        if (mustWait && s->threadId.load() != std::this_thread::get_id()) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadWaitMs);
            while (!s->ready.wait(5)) {
                if (s->inSync && platform::mainDispatcher().isMainThread()) break;
                if (std::chrono::steady_clock::now() >= deadline) break;
            }
        }
    }
    s->owner = nullptr;
    FRunning = false;
}

void TMMHiTimer::UpdateTimer() {
    if (FLoading) return;
    StopTimer();
    if (FInterval == 0 || !FEnabled.load() || !FOnTimer) return;

    auto s = std::make_shared<Shared>();
    s->owner = this;
    const uint32_t gen = s->generation.load();

    if (FCallBackMode == platform::Delivery::OwnThread) {
        TMMTimerThread* t = nullptr;
        try {
            t = new TMMTimerThread(s, FSynchronize);
            t->setPriority(FPriority);
            t->setFreeOnTerminate(true);
            t->resume();
        } catch (...) {
            delete t;
            throw EMMHiTimerError(threadError());
        }
        if (!s->ready.wait(kThreadWaitMs)) {
            s->stopRequest = true;
            s->tick.set();
            throw EMMHiTimerError(threadError());
        }
    }

    std::function<void()> onClock;
    switch (FCallBackMode) {
    case platform::Delivery::MainThread:
        onClock = [s, gen] {
            if (s->pending.load() >= kMaxPendingTicks) return; // dropped
            s->pending++;
            platform::mainDispatcher().post([s, gen] {
                s->fire(gen);
                if (s->generation.load() == gen) s->pending--;
            });
        };
        break;
    case platform::Delivery::OwnThread:
        onClock = [s] { s->tick.set(); };
        break;
    case platform::Delivery::BackendThread:
        onClock = [s, gen] { s->fire(gen); };
        break;
    }

    FShared = s;
    FRunning = true;
    try {
        FClock.start(FInterval, std::move(onClock));
    } catch (const std::system_error&) {
        StopTimer();
        throw EMMHiTimerError("Not enough timers available");
    }
}
