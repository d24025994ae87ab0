// SPDX-License-Identifier: MIT
// The ring buffer: a queue of data blocks between a slow, bursty source (the
// CD reader) and the wave output. Its own thread fills the queue from the
// Input in chunks of up to 64 KiB whenever it has fallen to half; the first
// read after a start waits for a full queue (up to timeOut); an empty queue
// plays silence (or repeats the last entry) instead of ending the stream; the
// source's end travels as a flag on the last entry to moreBuffers.
#pragma once

#include "platform/Sync.h"
#include "stream/QueueIndices.h"
#include "stream/WaveOutput.h"

#include <atomic>
#include <condition_variable>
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

// Who calls what:
// - The main thread sets the properties and runs the life-cycle operations
//   (open, close, start, stop, reset, prime, cancelFill). stop, reset and
//   close wait for a fill in progress to end; they run while nothing pulls
//   (the wave output stops its chain only once the card's thread has left
//   its buffer handler).
// - pull runs on the thread that services the wave output: the sound card's
//   callback thread, the output's own thread or the main thread. After
//   priming it takes no lock, allocates nothing and never waits; it wakes the
//   fill thread through an atomic counter when the queue falls below half.
// - FillThread runs the Input's pull (the CD reader, which may block for
//   seconds) and is the queue's only writer in QueueMode::Read.
// The queue itself is QueueIndices: one writer, one reader, two counters.
// Everything around it (priming, the end mark, silence when empty, the
// events) is the policy of this class.
class RingBuffer : public StreamComponent {
  public:
    RingBuffer();
    ~RingBuffer() override;

    bool publishesInput() const override { return true; }
    bool publishesOutput() const override { return true; }

    // ---- Properties (main thread) ----
    void setBufferSize(int32_t bytes) override; // >= 32; refused while open
    int32_t numBuffers() const { return numBuffers_; }
    void setNumBuffers(int32_t n); // <= 1 ignored; refused while open
    QueueMode queueMode() const { return queueMode_; }
    void setQueueMode(QueueMode m); // refused while open
    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool v) { enabled_ = v; }
    bool waitIfFull() const { return waitIfFull_.load(); }
    void setWaitIfFull(bool v) { waitIfFull_ = v; }
    bool loopIfEmpty() const { return loopIfEmpty_.load(); }
    void setLoopIfEmpty(bool v) { loopIfEmpty_ = v; }
    int32_t timeOut() const { return timeOut_.load(); } // milliseconds
    void setTimeOut(int32_t ms) { timeOut_ = ms; }

    // onEmpty fires on the reading thread (callback-safe handlers only: it
    // may be the card's thread); onOverflow on the pushing thread; the fill
    // and flush pairs on FillThread.
    NotifyEvent onOverflow, onEmpty, onFillQueue, onFillQueueEnd, onFlushQueue, onFlushQueueEnd;

    virtual void doOverflow();
    virtual void doEmpty(); // callback-safe as far as onEmpty is
    virtual void doFillQueue();
    virtual void doFillQueueEnd();
    virtual void doFlushQueue();
    virtual void doFlushQueueEnd();

    void open() override;
    void close() override;
    void start() override;
    void stop() override;
    void reset() override;
    // Pushing thread. QueueMode::Write/Duplex queue what comes; the others
    // pass it on.
    void push(AudioBlock* hdr) override;
    // Callback-safe, may not block once primed. The first read after a start
    // that nobody primed waits for the fill it starts (up to timeOut); the
    // wave output makes that read from startDevice, on the main thread.
    // With the queue disabled and empty, or in QueueMode::None/Write, the
    // pull goes straight to the Input on the calling thread; an error there
    // goes to the application's handler and the buffer comes back empty.
    void pull(AudioBlock* hdr, bool& moreBuffers) noexcept override;

    // Main thread, after the chain has started: fills the queue at once, on
    // the queue's thread, and lets the first read take what is queued rather
    // than wait for a full queue. The owner waits for filling() to turn false
    // (without blocking its thread) before it starts the output.
    void prime();
    // A fill (or flush) is under way on the queue's thread. Any thread.
    bool filling() const;
    // Main thread. Ends a fill after the read in progress, without waiting
    // for it: a source that takes seconds for one read (a drive spinning up)
    // never holds up the caller. filling() tells when it has ended; start()
    // lets fills run again.
    void cancelFill() { stopped_ = true; }

    // ---- State (any thread, callback-safe; for displays, pacing and tests) ----
    // Entries filled, 0 .. numBuffers().
    int32_t count() const;
    int64_t bytesQueued() const { return bytesQueued_.load(std::memory_order_acquire); }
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
    static constexpr uint64_t kNoEnd = UINT64_MAX;

    void openQueue();
    void closeQueue();
    void haltQueue();
    void stopQueue();
    void resetQueueState();
    void clearLoop();
    void startThread();
    void stopThread();
    void requestWork();
    void waitIdle();
    bool waitForFill(uint64_t fillsBefore, int timeoutMs);
    void passThrough(AudioBlock* hdr, bool& moreBuffers) noexcept;
    void readEntry(char* data, int32_t& size, uint32_t& user, uint32_t& flags);
    void deliverEmpty(char* data, int32_t& size, uint32_t& user, uint32_t& flags);
    int32_t writeQueue(const char* data, int32_t size, uint32_t flags);
    void writeEntry(const char* data, int32_t size, uint32_t user, uint32_t flags);
    void markEnd();
    void fillQueue();
    void flushQueue();
    // Ends a fill or a flush however it leaves: the work mark drops and
    // whoever waits for the queue thread is woken.
    struct WorkDone {
        RingBuffer& r;
        ~WorkDone();
    };
    int64_t freeSpace() const { return int64_t(realSize_) * (numBuffers_ - count()); }
    void fire(const NotifyEvent& e) {
        if (e) e(this);
    }

    int32_t numBuffers_ = 20;
    QueueMode queueMode_ = QueueMode::None;
    std::atomic<bool> enabled_{true}, waitIfFull_{false}, loopIfEmpty_{false};
    std::atomic<int32_t> timeOut_{10000};

    // Made at open and freed at close, on the main thread, while neither
    // side runs. The entries between the two counts belong to the reader.
    std::vector<std::unique_ptr<char[]>> entryMem_;
    std::vector<Entry*> entries_;
    QueueIndices indices_;
    int32_t realSize_ = 0; // bytes per entry while open
    std::atomic<int64_t> bytesQueued_{0};
    // The written count after the source's last entry when the source fell
    // silent without saying it had ended (kNoEnd otherwise). The writer
    // cannot mark an entry the reader may already hold, so the reader
    // compares its own count with this one.
    std::atomic<uint64_t> endAt_{kNoEnd};
    // The last piece read, for loopIfEmpty and for formats other than PCM:
    // the entry it came from belongs to the writer again once read. The
    // reader's alone.
    std::unique_ptr<char[]> repeat_;
    int32_t repeatSize_ = 0;
    uint32_t repeatUser_ = 0, repeatFlags_ = 0;
    std::atomic<bool> primed_{false}, stopped_{false}, queueOpened_{false};
    // The wave output's loop bookkeeping as the reader last saw it, carried
    // to the source by the fill. Field by field: the program never loops,
    // and a loop count torn between two buffers is at worst one buffer late.
    std::atomic<int32_t> loopLooping_{0}, loopPoint_{0};
    std::atomic<uint32_t> loopCount_{0}, loopsRemaining_{0};
    OutputBlock* transfer_ = nullptr; // FillThread's (and a flush's) alone
    int32_t readSize_ = 0, writeSize_ = 0;

    // The hand-over between the reader and FillThread. work_ is taken by
    // whoever asks for a fill (compare-and-swap, so only one asks) and
    // dropped by FillThread when the fill ends; wake_ is bumped to wake the
    // thread (an atomic wait: no lock on the asking side). fillsDone_ counts
    // ended fills; idleMutex_ and idle_ let the main thread (and a priming
    // read) wait for one. The reader never takes idleMutex_ after priming.
    std::unique_ptr<FillThread> thread_;
    std::atomic<bool> threadFailed_{false}, terminate_{false}, work_{false};
    std::atomic<uint32_t> wake_{0};
    std::atomic<uint64_t> fillsDone_{0};
    std::mutex idleMutex_;
    std::condition_variable idle_;
    platform::Event ready_{false};
};

} // namespace stream
