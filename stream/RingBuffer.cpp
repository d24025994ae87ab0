// SPDX-License-Identifier: MIT
#include "stream/RingBuffer.h"

#include "platform/Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace stream {

namespace {

constexpr int kThreadWaitMs = 5000;
constexpr int32_t kChunk = 65536;

void sleep1() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string threadError() {
    return std::string("RingBuffer:\n\r") + StreamError::text(StreamError::ThreadNotCreated);
}

} // namespace

// ---- FillThread ------------------------------------------------------

FillThread::FillThread(RingBuffer* owner) : StreamThread(owner), ring_(owner) {
    setName("opal-ring");
    setPriority(platform::ThreadPriority::TimeCritical);
}

FillThread::~FillThread() {
    waitFor();
}

// Sleeps on the wake counter until the reader (or prime, or a writer in
// QueueMode::Write) asks for work or the main thread for the end.
void FillThread::execute() {
    RingBuffer& r = *ring_;
    uint32_t seen = r.wake_.load(std::memory_order_acquire);
    r.ready_.set();
    for (;;) {
        r.wake_.wait(seen, std::memory_order_acquire);
        seen = r.wake_.load(std::memory_order_acquire);
        if (r.terminate_.load()) break;
        if (!r.work_.load(std::memory_order_acquire)) continue;
        try {
            if (r.queueMode_ == QueueMode::Read)
                r.fillQueue();
            else
                r.flushQueue();
        } catch (...) {
            // The source failed: take the queue out of service (reads deliver
            // nothing from now on, so the wave output stops with its own
            // message), wake whoever waits for the fill, and report. The
            // memory is released by close on the main thread, which also
            // joins this thread; the counters stay, as a reader may be
            // between them.
            {
                std::lock_guard l(r.idleMutex_);
                r.queueOpened_ = false;
                r.threadFailed_ = true;
            }
            r.idle_.notify_all();
            platform::handleException(std::current_exception());
            break;
        }
    }
    r.ready_.set();
}

// ---- RingBuffer -------------------------------------------------------

RingBuffer::RingBuffer() = default;

RingBuffer::~RingBuffer() {
    destroying_ = true;
    closeQueue();
    destroyLinks();
}

void RingBuffer::setBufferSize(int32_t bytes) {
    if (queueOpened_ || opened_) throw RingBufferError(StreamError::ChangedWhileOpen);
    StreamComponent::setBufferSize(std::max(bytes, 32));
}

void RingBuffer::setNumBuffers(int32_t n) {
    if (queueOpened_ || opened_) throw RingBufferError(StreamError::ChangedWhileOpen);
    if (n > 1) numBuffers_ = n;
}

void RingBuffer::setQueueMode(QueueMode m) {
    if (queueOpened_ || opened_) throw RingBufferError(StreamError::ChangedWhileOpen);
    queueMode_ = m;
}

void RingBuffer::doOverflow() {
    fire(onOverflow);
}
void RingBuffer::doEmpty() {
    fire(onEmpty);
}
void RingBuffer::doFillQueue() {
    fire(onFillQueue);
}
void RingBuffer::doFillQueueEnd() {
    fire(onFillQueueEnd);
}
void RingBuffer::doFlushQueue() {
    fire(onFlushQueue);
}
void RingBuffer::doFlushQueueEnd() {
    fire(onFlushQueueEnd);
}

int32_t RingBuffer::count() const {
    return static_cast<int32_t>(indices_.count());
}

// Asks FillThread for a fill (or flush) unless one is already asked for.
// Callback-safe: a compare-and-swap and, when it wins, a counter bump and a
// futex wake; nothing here can wait.
void RingBuffer::requestWork() {
    bool idle = false;
    if (!work_.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return;
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

void RingBuffer::prime() {
    if (!queueOpened_ || queueMode_ != QueueMode::Read || !enabled_) return;
    requestWork();
    primed_ = true;
}

bool RingBuffer::filling() const {
    return work_.load(std::memory_order_acquire) && !threadFailed_;
}

void RingBuffer::open() {
    StreamComponent::open();
    openQueue();
}

void RingBuffer::close() {
    closeQueue();
    StreamComponent::close();
}

void RingBuffer::start() {
    stopped_ = false;
    StreamComponent::start();
}

void RingBuffer::clearLoop() {
    loopLooping_ = 0;
    loopCount_ = 0;
    loopsRemaining_ = 0;
    loopPoint_ = 0;
}

// Stop and Reset both end the queue's work: the next read primes again and
// no repeat copy of the last entry survives.
void RingBuffer::haltQueue() {
    primed_ = false;
    stopped_ = true;
    clearLoop();
    stopQueue();
}

void RingBuffer::stop() {
    haltQueue();
    StreamComponent::stop();
}

void RingBuffer::reset() {
    haltQueue();
    resetQueueState();
    stopped_ = false;
}

// Main thread, with FillThread idle and nobody pulling.
void RingBuffer::resetQueueState() {
    indices_.reset(static_cast<uint32_t>(std::max(numBuffers_, 1)));
    bytesQueued_ = 0;
    endAt_ = kNoEnd;
    repeatSize_ = 0;
    repeatUser_ = repeatFlags_ = 0;
    primed_ = false;
}

void RingBuffer::openQueue() {
    if (queueOpened_ || thread_) return;
    realSize_ = bufferSize();
    readSize_ = writeSize_ = std::max((kChunk / realSize_) * realSize_, realSize_);
    if (realSize_ >= 1) {
        entryMem_.reserve(numBuffers_);
        for (int32_t i = 0; i < numBuffers_; ++i) {
            auto mem = std::make_unique<char[]>(sizeof(Entry) + realSize_);
            auto* e = reinterpret_cast<Entry*>(mem.get());
            *e = Entry{mem.get() + sizeof(Entry), 0, 0, 0};
            entries_.push_back(e);
            entryMem_.push_back(std::move(mem));
        }
        repeat_ = std::make_unique<char[]>(realSize_);
    }
    if (queueMode_ != QueueMode::None) transfer_ = allocOutputBlock(std::max(kChunk, realSize_));
    resetQueueState();
    clearLoop();
    threadFailed_ = false;
    work_ = false;
    if (queueMode_ == QueueMode::Read || queueMode_ == QueueMode::Write) {
        try {
            startThread();
        } catch (...) {
            closeQueue();
            throw;
        }
    }
    queueOpened_ = true;
    stopped_ = false;
}

void RingBuffer::startThread() {
    ready_.reset();
    terminate_ = false;
    try {
        thread_ = std::make_unique<FillThread>(this);
        thread_->resume();
    } catch (...) {
        thread_.reset();
        throw RingBufferError(threadError());
    }
    if (!ready_.wait(kThreadWaitMs)) {
        terminate_ = true;
        wake_.fetch_add(1);
        wake_.notify_one();
        thread_.reset();
        throw RingBufferError(threadError());
    }
}

void RingBuffer::stopThread() {
    if (!thread_) return;
    if (!threadFailed_) {
        waitIdle();
        terminate_ = true;
        wake_.fetch_add(1, std::memory_order_release);
        wake_.notify_one();
        ready_.wait(kThreadWaitMs);
    }
    thread_.reset(); // joins
}

void RingBuffer::closeQueue() {
    if (!queueOpened_ && !thread_ && entries_.empty() && !transfer_) return;
    stopped_ = true;
    stopQueue();
    queueOpened_ = false;
    stopThread();
    entries_.clear();
    entryMem_.clear();
    repeat_.reset();
    freeOutputBlock(transfer_);
    transfer_ = nullptr;
    resetQueueState();
}

void RingBuffer::stopQueue() {
    if (!queueOpened_) return;
    if (queueMode_ == QueueMode::Read || queueMode_ == QueueMode::Write) {
        waitIdle();
        if (queueMode_ == QueueMode::Write) {
            // The rest goes out on this thread; FillThread is idle.
            work_ = true;
            flushQueue();
            waitIdle();
        }
    }
    resetQueueState();
}

// Main thread: until FillThread has ended the fill (or flush) in progress.
void RingBuffer::waitIdle() {
    if (queueMode_ != QueueMode::Read && queueMode_ != QueueMode::Write) return;
    if (!thread_ || threadFailed_) return;
    std::unique_lock l(idleMutex_);
    idle_.wait(l, [&] { return !work_.load(std::memory_order_acquire) || threadFailed_.load(); });
}

// Until a fill that ended after fillsBefore was read, or timeoutMs. True
// when one did.
bool RingBuffer::waitForFill(uint64_t fillsBefore, int timeoutMs) {
    std::unique_lock l(idleMutex_);
    return idle_.wait_for(l, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] {
        return fillsDone_.load(std::memory_order_acquire) != fillsBefore || threadFailed_.load();
    }) && !threadFailed_.load();
}

void RingBuffer::passThrough(AudioBlock* hdr, bool& moreBuffers) noexcept {
    try {
        StreamComponent::pull(hdr, moreBuffers);
    } catch (...) {
        if (hdr) hdr->length = 0;
        moreBuffers = false;
        platform::handleException(std::current_exception());
    }
}

void RingBuffer::pull(AudioBlock* hdr, bool& moreBuffers) noexcept {
    if (queueMode_ != QueueMode::Read && queueMode_ != QueueMode::Duplex) {
        passThrough(hdr, moreBuffers);
        return;
    }
    if (!queueOpened_ || !hdr) return;
    if (!enabled_ && bytesQueued() == 0 && queueMode_ != QueueMode::Duplex) {
        passThrough(hdr, moreBuffers);
        return;
    }
    OutputBlock* block = asOutputBlock(hdr);
    int32_t flag = block ? block->loopFlag : 0;
    if ((flag != 0) != (loopLooping_.load() != 0)) {
        loopLooping_ = flag;
        if (flag) {
            loopCount_ = block->loopCount;
            loopsRemaining_ = block->loopsRemaining;
            loopPoint_ = 0;
        }
    }
    hdr->length = hdr->capacity;
    int32_t size = static_cast<int32_t>(hdr->capacity);
    uint32_t user = 0, flags = 0;
    readEntry(hdr->data, size, user, flags);
    hdr->length = static_cast<uint32_t>(size);
    hdr->user = user;
    if (block) block->loopPoint = (flags & kLoopPointFlag) ? -1 : 0;
    moreBuffers = queueMode_ == QueueMode::Duplex ? true : !(flags & kEndFlag);
}

// The reader's side of the queue. Runs on the pulling thread in
// QueueMode::Read/Duplex and on FillThread (or the main thread at stop)
// when a flush empties the queue in QueueMode::Write.
void RingBuffer::readEntry(char* data, int32_t& size, uint32_t& user, uint32_t& flags) {
    user = flags = 0;
    if (!queueOpened_ || !data || size <= 0 || entries_.empty()) {
        size = 0;
        return;
    }
    const int32_t half = numBuffers_ / 2;
    if (queueMode_ == QueueMode::Read && enabled_ && count() < half &&
        !work_.load(std::memory_order_acquire)) {
        const uint64_t fillsBefore = fillsDone_.load(std::memory_order_acquire);
        requestWork();
        if (!primed_) {
            // The first read after a start that nobody primed waits for a
            // full queue, so that playback starts with the whole reserve in
            // hand. The wave output makes this read on the main thread.
            if (!waitForFill(fillsBefore, timeOut_.load()) || count() == 0 || !queueOpened_) {
                size = 0;
                return;
            }
            primed_ = true;
        }
    } else if (queueMode_ == QueueMode::Duplex && !primed_) {
        std::memcpy(data, transfer_->data(), std::min<int32_t>(size, readSize_));
        if (count() > half) primed_ = true;
        return;
    }
    if (!queueOpened_) {
        size = 0;
        return;
    }
    if (indices_.empty()) {
        deliverEmpty(data, size, user, flags);
        return;
    }
    // The entry at the read count is this reader's until commitRead: the
    // writer never touches a filled slot, so no lock is needed for any of it.
    Entry* e = entries_[indices_.readSlot()];
    const int32_t n = std::min(e->size, size);
    std::memcpy(data, e->data, static_cast<size_t>(n));
    size = n;
    user = e->user;
    flags = e->flags;
    if (e->size > n) {
        std::memmove(e->data, e->data + n, static_cast<size_t>(e->size - n));
        e->size -= n;
        flags &= ~uint32_t(kEndFlag); // the end is with the rest of the entry
    } else {
        const WaveFormat* f = format();
        if (loopIfEmpty_ || !(f && f->formatTag == kPcmFormatTag)) {
            std::memcpy(repeat_.get(), data, static_cast<size_t>(n));
            repeatSize_ = n;
            repeatUser_ = user;
            repeatFlags_ = flags;
        }
        indices_.commitRead();
        if (indices_.read() == endAt_.load(std::memory_order_acquire)) flags |= kEndFlag;
    }
    bytesQueued_.fetch_sub(n, std::memory_order_acq_rel);
}

// Nothing queued: the stream goes on with silence (or the last piece again),
// unless the source has fallen silent after everything was read, which ends
// it with one frame of silence.
void RingBuffer::deliverEmpty(char* data, int32_t& size, uint32_t& user, uint32_t& flags) {
    const WaveFormat* f = format();
    const char silence = f && f->bitsPerSample == 8 ? char(128) : char(0);
    if (primed_ && indices_.read() == endAt_.load(std::memory_order_acquire)) {
        size = std::min<int32_t>(size, f && f->blockAlign ? f->blockAlign : 1);
        std::memset(data, silence, static_cast<size_t>(size));
        flags = kEndFlag;
        return;
    }
    doEmpty();
    const bool pcm = f && f->formatTag == kPcmFormatTag;
    if ((loopIfEmpty_ || !pcm) && repeat_) {
        size = std::min(repeatSize_, size);
        if (size > 0) std::memcpy(data, repeat_.get(), static_cast<size_t>(size));
        user = repeatUser_;
        flags = repeatFlags_;
    } else {
        std::memset(data, silence, static_cast<size_t>(size));
    }
}

int32_t RingBuffer::writeQueue(const char* data, int32_t size, uint32_t flags) {
    int32_t written = 0;
    while (size > 0 && !indices_.full()) {
        int32_t n = std::min(size, realSize_);
        writeEntry(data, n, 0, size - n == 0 ? flags : 0);
        data += n;
        size -= n;
        written += n;
    }
    return written;
}

// The writer's side: FillThread in QueueMode::Read, the pushing thread in
// QueueMode::Write/Duplex.
void RingBuffer::writeEntry(const char* data, int32_t size, uint32_t user, uint32_t flags) {
    if (!queueOpened_ || !enabled_ || entries_.empty()) return;
    if (indices_.full() && !waitIfFull_) {
        doOverflow();
        return;
    }
    if (!data || size == 0) return;
    size = std::min(size, realSize_);
    const bool flushed = queueMode_ == QueueMode::Write;
    if (flushed && waitIfFull_) {
        // Only a pushing writer waits here, never the card's thread.
        while (queueOpened_ && indices_.full()) {
            requestWork();
            sleep1();
        }
        if (!queueOpened_) return;
    }
    Entry* e = entries_[indices_.writeSlot()];
    std::memcpy(e->data, data, static_cast<size_t>(size));
    e->size = size;
    e->user = user;
    e->flags = flags;
    bytesQueued_.fetch_add(size, std::memory_order_acq_rel);
    indices_.commitWrite();
    // Half full: the thread flushes, and finds this entry among the rest.
    if (flushed && count() >= numBuffers_ / 2) requestWork();
}

// FillThread: the source has ended without saying so with its last data.
// The end goes after the newest entry written; the reader sees it when its
// count reaches that one (or at once, when it has already read everything).
// Before the queue was ever read there is nothing to end: the priming read
// finds it empty and delivers nothing.
void RingBuffer::markEnd() {
    endAt_.store(indices_.written(), std::memory_order_release);
}

RingBuffer::WorkDone::~WorkDone() {
    {
        std::lock_guard l(r.idleMutex_);
        r.work_.store(false, std::memory_order_release);
        r.fillsDone_.fetch_add(1, std::memory_order_acq_rel);
    }
    r.idle_.notify_all();
}

// FillThread, QueueMode::Read: tops the queue up from the Input.
void RingBuffer::fillQueue() {
    WorkDone done{*this};

    if (!queueOpened_ || freeSpace() <= 0) return;
    doFillQueue();
    for (;;) {
        const int64_t free = freeSpace();
        if (free <= 0 || stopped_) break;
        AudioBlock& h = transfer_->header;
        h.data = transfer_->data();
        h.capacity = static_cast<uint32_t>(std::min<int64_t>(free, readSize_));
        h.length = 0;
        transfer_->loopFlag = loopLooping_.load();
        transfer_->loopCount = loopCount_.load();
        transfer_->loopsRemaining = loopsRemaining_.load();
        transfer_->loopPoint = loopPoint_.load();
        bool more = false;
        StreamComponent::pull(&h, more);
        sleep1();
        if (h.length == 0) {
            markEnd();
            break;
        }
        uint32_t flags = more ? 0u : uint32_t(kEndFlag);
        loopLooping_ = transfer_->loopFlag;
        loopCount_ = transfer_->loopCount;
        loopsRemaining_ = transfer_->loopsRemaining;
        if (transfer_->loopPoint != 0) flags |= kLoopPointFlag;
        loopPoint_ = 0;
        writeQueue(h.data, static_cast<int32_t>(h.length), flags);
        if (!more || stopped_) break;
        sleep1();
    }
    doFillQueueEnd();
}

// QueueMode::Write: empties the queue into the Output, on FillThread (or on
// the main thread at stop, with FillThread idle).
void RingBuffer::flushQueue() {
    WorkDone done{*this};

    if (!queueOpened_ || bytesQueued() <= 0) return;
    doFlushQueue();
    while (bytesQueued() > 0) {
        int32_t want = static_cast<int32_t>(std::min<int64_t>(bytesQueued(), writeSize_));
        int32_t got = 0;
        while (got < want && !indices_.empty()) {
            int32_t n = want - got;
            uint32_t user, flags;
            readEntry(transfer_->data() + got, n, user, flags);
            if (n <= 0) break;
            got += n;
        }
        if (got == 0) break;
        AudioBlock& h = transfer_->header;
        h.data = transfer_->data();
        h.length = static_cast<uint32_t>(got);
        h.capacity = static_cast<uint32_t>(writeSize_);
        StreamComponent::push(&h);
        sleep1();
    }
    doFlushQueueEnd();
}

void RingBuffer::push(AudioBlock* hdr) {
    if (queueMode_ == QueueMode::Write || queueMode_ == QueueMode::Duplex) {
        if (hdr)
            writeEntry(hdr->data, static_cast<int32_t>(hdr->length),
                       static_cast<uint32_t>(hdr->user), 0);
        return;
    }
    StreamComponent::push(hdr);
}

} // namespace stream
