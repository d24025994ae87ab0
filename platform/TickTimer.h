// SPDX-License-Identifier: MIT
// A periodic timer of millisecond resolution whose ticks reach the handler in
// one of three ways: posted to the main thread (Delivery::MainThread, at most 10 ticks
// pending, so a busy main thread loses ticks rather than piling them up), on
// a timer thread of its own, optionally handed to the main thread (Delivery::OwnThread),
// or right on the timer's clock thread (Delivery::BackendThread).
#pragma once

#include "platform/PeriodicTimer.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Delivery.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

class EMMHiTimerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TMMHiTimer;
using TNotifyEvent = std::function<void(void* sender)>;

// Properties, handler assignment and destruction: main thread. Every change of
// Enabled, Interval, OnTimer or CallBackMode tears the timer down and builds
// it anew. The handler runs on the main thread in Delivery::MainThread and in Delivery::OwnThread
// with Synchronize; on the timer's threads otherwise.
class TMMHiTimer {
public:
    TMMHiTimer();
    ~TMMHiTimer();
    TMMHiTimer(const TMMHiTimer&) = delete;
    TMMHiTimer& operator=(const TMMHiTimer&) = delete;

    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool v);
    int Interval() const { return FInterval; } // milliseconds
    void SetInterval(int ms);
    platform::Delivery CallBackMode() const { return FCallBackMode; }
    void SetCallBackMode(platform::Delivery m);
    platform::ThreadPriority Priority() const { return FPriority; }
    void SetPriority(platform::ThreadPriority p) { FPriority = p; }
    bool Synchronize() const { return FSynchronize; }
    void SetSynchronize(bool s) { FSynchronize = s; }
    bool WaitForTerminate() const { return FWaitForTerminate; }
    void SetWaitForTerminate(bool w) { FWaitForTerminate = w; }
    void SetOnTimer(TNotifyEvent handler);
    bool HasOnTimer() const { return static_cast<bool>(FOnTimer); }

    // The form loader's protocol: property changes while loading do not
    // start anything; Loaded() then applies them once.
    void BeginLoading() { FLoading = true; }
    void Loaded();

    bool Running() const { return FRunning; }

    // The tick action: runs OnTimer when assigned and Enabled.
    virtual void DoTimer();

private:
    struct Shared;
    class TMMTimerThread;

    void UpdateTimer();
    void StopTimer();
    void DeliverTick(); // on the thread that delivers the tick

    std::atomic<bool> FEnabled{true};
    int FInterval = 1000;
    platform::Delivery FCallBackMode = platform::Delivery::MainThread;
    platform::ThreadPriority FPriority = platform::ThreadPriority::Normal;
    bool FSynchronize = true;
    bool FWaitForTerminate = false;
    TNotifyEvent FOnTimer;
    bool FLoading = false;
    bool FRunning = false;
    bool FDestroying = false;

    std::shared_ptr<Shared> FShared; // state shared with posted ticks and the thread
    platform::PeriodicTimer FClock;
};
