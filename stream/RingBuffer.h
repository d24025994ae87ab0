// SPDX-License-Identifier: MIT
// The ring buffer: a queue of data blocks between a slow, bursty source (the
// CD reader) and the wave output. Its own thread fills the queue from the
// Input in chunks of up to 64 KiB whenever it has fallen to half; the first
// read after a start waits for a full queue (up to timeOut); an empty queue
// plays silence (or repeats the last entry) instead of ending the stream; the
// source's end travels as a flag on the last entry to moreBuffers.
#pragma once

#include "platform/Sync.h"
#include "stream/WaveOutput.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace stream {

class RingBufferError : public StreamError {
  public:
    using StreamError::StreamError;
};

enum class QueueMode { None, Read, Write, Duplex };

class RingBuffer;

// Fills (QueueMode::Read) or flushes (QueueMode::Write) the queue at time-critical priority.
class FillThread : public StreamThread {
  public:
    explicit FillThread(RingBuffer* owner);
    ~FillThread() override;

  protected:
    void execute() override;

  private:
    RingBuffer* ring_;
};

// Threads: properties and the life-cycle operations are main-thread calls.
// pull (QueueMode::Read/QueueMode::Duplex) runs on the wave output's played-buffer
// thread; it never waits once the queue is primed. The Input's pull
// runs on FillThread. onFillQueue/onFillQueueEnd/onFlushQueue/
// onFlushQueueEnd fire on FillThread, onEmpty on the reading thread,
// onOverlow on the writing thread. All entries are allocated at Open.
class RingBuffer : public StreamComponent {
  public:
    RingBuffer();
    ~RingBuffer() override;

    bool publishesInput() const override { return true; }
    bool publishesOutput() const override { return true; }

    // ---- Properties (main thread) ----
    void setBufferSize(int32_t bytes) override; // >= 32; message 60 while open
    int32_t numBuffers() const { return numBuffers_; }
    void setNumBuffers(int32_t n); // <= 1 ignored; message 60 while open
    QueueMode queueMode() const { return queueMode_; }
    void setQueueMode(QueueMode m); // message 60 while open
    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool v) { enabled_ = v; }
    bool waitIfFull() const { return waitIfFull_.load(); }
    void setWaitIfFull(bool v) { waitIfFull_ = v; }
    bool loopIfEmpty() const { return loopIfEmpty_.load(); }
    void setLoopIfEmpty(bool v) { loopIfEmpty_ = v; }
    int32_t timeOut() const { return timeOut_.load(); } // milliseconds
    void setTimeOut(int32_t ms) { timeOut_ = ms; }

    NotifyEvent onOverlow, onEmpty, onFillQueue, onFillQueueEnd, onFlushQueue, onFlushQueueEnd;

    virtual void doOverflow();
    virtual void doEmpty();
    virtual void doFillQueue();
    virtual void doFillQueueEnd();
    virtual void doFlushQueue();
    virtual void doFlushQueueEnd();

    void open() override;
    void close() override;
    void start() override;
    void stop() override;
    void reset() override;
    void push(AudioBlock* hdr) override;
    void pull(AudioBlock* hdr, bool& moreBuffers) override;

    // Main thread, after the chain has started: fills the queue at once, on
    // the queue's thread, and lets the first read take what is queued rather
    // than wait for a full queue. The owner waits for filling() to turn false
    // (without blocking its thread) before it starts the output.
    void prime();
    // A fill (or flush) is under way on the queue's thread.
    bool filling() const;
    // Main thread. Ends a fill after the read in progress, without waiting
    // for it: a source that takes seconds for one read (a drive spinning up)
    // never holds up the caller. filling() tells when it has ended; start()
    // lets fills run again.
    void cancelFill() { stopped_ = true; }

    // ---- State (any thread; for displays and tests) ----
    int32_t count() const;
    int64_t bytesQueued() const;
    bool queueOpened() const { return queueOpened_.load(); }
    bool threadFailed() const { return threadFailed_.load(); }

  private:
    friend class FillThread;

    struct Entry {
        char* data;
        int32_t size;
        uint32_t user;
        uint32_t flags; // bit 0: the stream ends here; bit 1: loop point
    };
    enum : uint32_t { kEndFlag = 1, kLoopPointFlag = 2 };

    struct LoopCopy {
        int32_t looping = 0;
        uint32_t loopCount = 0;
        uint32_t loopsRemaining = 0;
        int32_t loopPoint = 0;
    };

    void openQueue();
    void closeQueue();
    void haltQueue();
    void stopQueue();
    void resetQueueState();
    void startThread();
    void stopThread();
    void waitIdle(bool force);
    void readEntry(char* data, int32_t& size, uint32_t& user, uint32_t& flags);
    int32_t writeQueue(const char* data, int32_t size, uint32_t flags);
    void writeEntry(const char* data, int32_t size, uint32_t user, uint32_t flags);
    void fillQueue();
    void flushQueue();
    // Ends a fill or a flush however it leaves: the work mark drops and
    // whoever waits for the queue thread is woken.
    struct WorkDone {
        RingBuffer& r;
        ~WorkDone();
    };
    int64_t freeSpace() const { return int64_t(realSize_) * (numBuffers_ - count_); }
    void fire(const NotifyEvent& e) {
        if (e) e(this);
    }

    int32_t numBuffers_ = 20;
    QueueMode queueMode_ = QueueMode::None;
    std::atomic<bool> enabled_{true}, waitIfFull_{false}, loopIfEmpty_{false};
    std::atomic<int32_t> timeOut_{10000};

    mutable std::recursive_mutex lock_; // the queue's critical section
    std::vector<std::unique_ptr<char[]>> entryMem_;
    std::vector<Entry*> entries_;
    int32_t realSize_ = 0; // bytes per entry while open
    int32_t count_ = 0;
    int64_t bytesQueued_ = 0;
    int32_t writeIndex_ = 0, readIndex_ = 0, lastReadIndex_ = 0;
    std::atomic<bool> primed_{false}, stopped_{false}, queueOpened_{false};
    LoopCopy loop_;
    OutputBlock* transfer_ = nullptr;
    int32_t readSize_ = 0, writeSize_ = 0;

    std::unique_ptr<FillThread> thread_;
    std::atomic<bool> threadFailed_{false};
    std::unique_ptr<platform::Event> ready_, work_, done_, terminate_;
};

} // namespace stream
