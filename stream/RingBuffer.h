// SPDX-License-Identifier: MIT
// The ring buffer: a queue of data blocks between a slow, bursty source (the
// CD reader) and the wave output. Its own thread fills the queue from the
// Input in chunks of up to 64 KiB whenever it has fallen to half; the first
// read after a start waits for a full queue (up to TimeOut); an empty queue
// plays silence (or repeats the last entry) instead of ending the stream; the
// source's end travels as a flag on the last entry to MoreBuffers.
#pragma once

#include "platform/Sync.h"
#include "stream/WaveOutput.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class EMMBufferError : public EMMDSPError {
public:
    using EMMDSPError::EMMDSPError;
};

enum TMMQueueMode { qmNone, qmRead, qmWrite, qmDuplex };

class TMMRingBuffer;

// Fills (qmRead) or flushes (qmWrite) the queue at time-critical priority.
class TMMQueueThread : public TMMDSPThread {
public:
    explicit TMMQueueThread(TMMRingBuffer* owner);
    ~TMMQueueThread() override;

protected:
    void execute() override;

private:
    TMMRingBuffer* FRing;
};

// Threads: properties and the life-cycle operations are main-thread calls.
// BufferLoad (qmRead/qmDuplex) runs on the wave output's played-buffer
// thread; it never waits once the queue is primed. The Input's BufferLoad
// runs on TMMQueueThread. OnFillQueue/OnFillQueueEnd/OnFlushQueue/
// OnFlushQueueEnd fire on TMMQueueThread, OnEmpty on the reading thread,
// OnOverlow on the writing thread. All entries are allocated at Open.
class TMMRingBuffer : public TMMDSPComponent {
public:
    TMMRingBuffer();
    ~TMMRingBuffer() override;

    bool PublishesInput() const override { return true; }
    bool PublishesOutput() const override { return true; }

    // ---- Properties (main thread) ----
    void SetBufferSize(int32_t bytes) override; // >= 32; message 60 while open
    int32_t NumBuffers() const { return FNumBuffers; }
    void SetNumBuffers(int32_t n); // <= 1 ignored; message 60 while open
    TMMQueueMode QueueMode() const { return FQueueMode; }
    void SetQueueMode(TMMQueueMode m); // message 60 while open
    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool v) { FEnabled = v; }
    bool WaitIfFull() const { return FWaitIfFull.load(); }
    void SetWaitIfFull(bool v) { FWaitIfFull = v; }
    bool LoopIfEmpty() const { return FLoopIfEmpty.load(); }
    void SetLoopIfEmpty(bool v) { FLoopIfEmpty = v; }
    int32_t TimeOut() const { return FTimeOut.load(); } // milliseconds
    void SetTimeOut(int32_t ms) { FTimeOut = ms; }

    TNotifyEvent OnOverlow, OnEmpty, OnFillQueue, OnFillQueueEnd, OnFlushQueue, OnFlushQueueEnd;

    virtual void DoOverflow();
    virtual void DoEmpty();
    virtual void DoFillQueue();
    virtual void DoFillQueueEnd();
    virtual void DoFlushQueue();
    virtual void DoFlushQueueEnd();

    void Open() override;
    void Close() override;
    void Start() override;
    void Stop() override;
    void Reset() override;
    void BufferReady(PWaveHdr hdr) override;
    void BufferLoad(PWaveHdr hdr, bool& moreBuffers) override;

    // ---- State (any thread; for displays and tests) ----
    int32_t Count() const;
    int64_t BytesQueued() const;
    bool QueueOpened() const { return FQueueOpened.load(); }
    bool ThreadFailed() const { return FThreadFailed.load(); }

private:
    friend class TMMQueueThread;

    struct Entry {
        char* Data;
        int32_t Size;
        uint32_t User;
        uint32_t Flags; // bit 0: the stream ends here; bit 1: loop point
    };
    enum : uint32_t { efEnd = 1, efLoopPoint = 2 };

    struct LoopCopy {
        int32_t Looping = 0;
        uint32_t LoopCount = 0;
        uint32_t LoopsRemaining = 0;
        int32_t LoopPoint = 0;
    };

    void OpenQueue();
    void CloseQueue();
    void HaltQueue();
    void StopQueue();
    void ResetQueueState();
    void StartThread();
    void StopThread();
    void WaitIdle(bool force);
    void ReadEntry(char* data, int32_t& size, uint32_t& user, uint32_t& flags);
    int32_t WriteQueue(const char* data, int32_t size, uint32_t flags);
    void WriteEntry(const char* data, int32_t size, uint32_t user, uint32_t flags);
    void FillQueue();
    void FlushQueue();
    // Ends a fill or a flush however it leaves: the work mark drops and
    // whoever waits for the queue thread is woken.
    struct WorkDone {
        TMMRingBuffer& r;
        ~WorkDone();
    };
    int64_t FreeSpace() const { return int64_t(FRealSize) * (FNumBuffers - FCount); }
    void Fire(const TNotifyEvent& e) {
        if (e) e(this);
    }

    int32_t FNumBuffers = 20;
    TMMQueueMode FQueueMode = qmNone;
    std::atomic<bool> FEnabled{true}, FWaitIfFull{false}, FLoopIfEmpty{false};
    std::atomic<int32_t> FTimeOut{10000};

    mutable std::recursive_mutex FLock; // the queue's critical section
    std::vector<std::unique_ptr<char[]>> FEntryMem;
    std::vector<Entry*> FEntries;
    int32_t FRealSize = 0; // bytes per entry while open
    int32_t FCount = 0;
    int64_t FBytesQueued = 0;
    int32_t FWriteIndex = 0, FReadIndex = 0, FLastReadIndex = 0;
    std::atomic<bool> FPrimed{false}, FStopped{false}, FQueueOpened{false};
    LoopCopy FLoop;
    TMMWaveBlock* FTransfer = nullptr;
    int32_t FReadSize = 0, FWriteSize = 0;

    std::unique_ptr<TMMQueueThread> FThread;
    std::atomic<bool> FThreadFailed{false};
    std::unique_ptr<platform::Event> FReady, FWork, FDone, FTerminate;
};
