// SPDX-License-Identifier: MIT
#include "stream/RingBuffer.h"

#include "platform/Dispatcher.h"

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

void FillThread::execute() {
    RingBuffer& r = *ring_;
    r.ready_->set();
    for (;;) {
        r.work_->wait();
        if (r.terminate_->isSet()) break;
        try {
            if (r.queueMode_ == QueueMode::Read)
                r.fillQueue();
            else
                r.flushQueue();
        } catch (...) {
            // The source failed: wake a waiting reader, take the queue out of
            // service (reads deliver nothing from now on, so the wave output
            // stops with its own message) and report. The memory is released
            // by Close on the main thread, which also joins this thread.
            {
                std::lock_guard l(r.lock_);
                r.queueOpened_ = false;
                r.resetQueueState();
                r.threadFailed_ = true;
                r.work_->reset();
                r.done_->set();
            }
            platform::handleException(std::current_exception());
            break;
        }
    }
    r.ready_->set();
}

// ---- RingBuffer -------------------------------------------------------

RingBuffer::RingBuffer() {
    ready_ = std::make_unique<platform::Event>(false);
    work_ = std::make_unique<platform::Event>(true);
    done_ = std::make_unique<platform::Event>(false);
    terminate_ = std::make_unique<platform::Event>(false);
}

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
    fire(onOverlow);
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
    std::lock_guard l(lock_);
    return count_;
}

int64_t RingBuffer::bytesQueued() const {
    std::lock_guard l(lock_);
    return bytesQueued_;
}

void RingBuffer::prime() {
    if (!queueOpened_ || queueMode_ != QueueMode::Read || !enabled_) return;
    std::lock_guard l(lock_);
    if (!work_->isSet()) {
        done_->reset();
        work_->set();
    }
    primed_ = true;
}

bool RingBuffer::filling() const {
    std::lock_guard l(lock_);
    return work_->isSet() && !threadFailed_;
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

// Stop and Reset both end the queue's work: the next read primes again and
// no repeat copy of the last entry survives.
void RingBuffer::haltQueue() {
    primed_ = false;
    stopped_ = true;
    {
        std::lock_guard l(lock_);
        loop_ = LoopCopy{};
    }
    stopQueue();
}

void RingBuffer::stop() {
    haltQueue();
    StreamComponent::stop();
}

void RingBuffer::reset() {
    haltQueue();
    {
        std::lock_guard l(lock_);
        resetQueueState();
    }
    stopped_ = false;
}

void RingBuffer::resetQueueState() {
    count_ = 0;
    bytesQueued_ = 0;
    writeIndex_ = readIndex_ = lastReadIndex_ = 0;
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
    }
    if (queueMode_ != QueueMode::None) transfer_ = allocOutputBlock(std::max(kChunk, realSize_));
    {
        std::lock_guard l(lock_);
        resetQueueState();
        loop_ = LoopCopy{};
    }
    threadFailed_ = false;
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
    ready_->reset();
    work_->reset();
    done_->reset();
    terminate_->reset();
    try {
        thread_ = std::make_unique<FillThread>(this);
        thread_->resume();
    } catch (...) {
        thread_.reset();
        throw RingBufferError(threadError());
    }
    if (!ready_->wait(kThreadWaitMs)) {
        terminate_->set();
        work_->set();
        thread_.reset();
        throw RingBufferError(threadError());
    }
}

void RingBuffer::stopThread() {
    if (!thread_) return;
    if (!threadFailed_) {
        waitIdle(false);
        terminate_->set();
        work_->set();
        ready_->wait(kThreadWaitMs);
    }
    thread_.reset(); // joins
}

void RingBuffer::closeQueue() {
    if (!queueOpened_ && !thread_ && entries_.empty() && !transfer_) return;
    stopped_ = true;
    stopQueue();
    queueOpened_ = false;
    stopThread();
    std::lock_guard l(lock_);
    entries_.clear();
    entryMem_.clear();
    freeOutputBlock(transfer_);
    transfer_ = nullptr;
    resetQueueState();
}

void RingBuffer::stopQueue() {
    if (!queueOpened_) return;
    if (queueMode_ == QueueMode::Read || queueMode_ == QueueMode::Write) {
        waitIdle(false);
        if (queueMode_ == QueueMode::Write) {
            flushQueue();
            waitIdle(false);
        }
    }
    std::lock_guard l(lock_);
    resetQueueState();
}

void RingBuffer::waitIdle(bool force) {
    if (queueMode_ != QueueMode::Read && queueMode_ != QueueMode::Write) return;
    bool busy;
    {
        std::lock_guard l(lock_);
        busy = work_->isSet();
    }
    if ((force || busy) && thread_ && !threadFailed_) done_->wait();
    done_->reset();
}

void RingBuffer::pull(AudioBlock* hdr, bool& moreBuffers) {
    if (queueMode_ != QueueMode::Read && queueMode_ != QueueMode::Duplex) {
        StreamComponent::pull(hdr, moreBuffers);
        return;
    }
    if (!queueOpened_) return;
    if (!enabled_ && bytesQueued() == 0 && queueMode_ != QueueMode::Duplex) {
        StreamComponent::pull(hdr, moreBuffers);
        return;
    }
    OutputBlock* block = asOutputBlock(hdr);
    int32_t flag = block ? block->loopFlag : 0;
    {
        std::lock_guard l(lock_);
        if ((flag != 0) != (loop_.looping != 0)) {
            loop_.looping = flag;
            if (flag) {
                loop_.loopCount = block->loopCount;
                loop_.loopsRemaining = block->loopsRemaining;
                loop_.loopPoint = 0;
            }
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

void RingBuffer::readEntry(char* data, int32_t& size, uint32_t& user, uint32_t& flags) {
    user = flags = 0;
    if (!queueOpened_ || !data || size <= 0) {
        size = 0;
        return;
    }
    const int32_t half = numBuffers_ / 2;
    std::unique_lock l(lock_);
    if (enabled_ && queueMode_ == QueueMode::Read && count_ < half && !work_->isSet()) {
        done_->reset();
        work_->set();
        l.unlock();
        if (!primed_) {
            // The first read waits for a full queue, so that playback starts
            // with the whole reserve in hand.
            bool done = done_->wait(timeOut_.load());
            if (!done || count() == 0 || !queueOpened_) {
                size = 0;
                return;
            }
            primed_ = true;
        }
        l.lock();
    } else if (queueMode_ == QueueMode::Duplex && !primed_) {
        std::memcpy(data, transfer_->data(), std::min<int32_t>(size, readSize_));
        if (count_ > half) primed_ = true;
        return;
    }
    if (!queueOpened_) {
        size = 0;
        return;
    }
    if (count_ == 0) {
        Entry* last = entries_.empty() ? nullptr : entries_[lastReadIndex_];
        l.unlock();
        doEmpty();
        const WaveFormat* f = format();
        bool pcm = f && f->formatTag == kPcmFormatTag;
        if ((loopIfEmpty_ || !pcm) && last) {
            // The emptied entry keeps its bytes until the writer reuses the
            // slot, which it does under the lock.
            l.lock();
            size = std::min(last->size, size);
            if (size > 0) std::memcpy(data, last->data, size);
            user = last->user;
            flags = last->flags;
        } else {
            std::memset(data, f && f->bitsPerSample == 8 ? 128 : 0, size);
        }
        return;
    }
    Entry* e = entries_[readIndex_];
    const int32_t held = e->size;
    l.unlock();
    // Only this reader touches the data of the entry at readIndex_, and the
    // writer never writes into a counted slot, so the copy needs no lock.
    // Its Flags are another matter: a fill that finds its source silent
    // marks the newest entry (possibly this one) as the end, so they are
    // read under the lock, after the copy.
    int32_t n = std::min(held, size);
    std::memcpy(data, e->data, n);
    size = n;
    l.lock();
    user = e->user;
    flags = e->flags;
    if (e->size > n) {
        std::memmove(e->data, e->data + n, e->size - n);
        e->size -= n;
        flags &= ~uint32_t(kEndFlag); // the end is with the rest of the entry
    } else {
        lastReadIndex_ = readIndex_;
        readIndex_ = (readIndex_ + 1) % numBuffers_;
        --count_;
    }
    bytesQueued_ -= n;
}

int32_t RingBuffer::writeQueue(const char* data, int32_t size, uint32_t flags) {
    int32_t written = 0;
    while (size > 0) {
        {
            std::lock_guard l(lock_);
            if (count_ >= numBuffers_) break;
        }
        int32_t n = std::min(size, realSize_);
        writeEntry(data, n, 0, size - n == 0 ? flags : 0);
        data += n;
        size -= n;
        written += n;
    }
    return written;
}

void RingBuffer::writeEntry(const char* data, int32_t size, uint32_t user, uint32_t flags) {
    if (!queueOpened_ || !enabled_ || entries_.empty()) return;
    bool full;
    {
        std::lock_guard l(lock_);
        full = count_ >= numBuffers_;
    }
    if (full && !waitIfFull_) {
        doOverflow();
        return;
    }
    if (!data || size == 0) return;
    std::unique_lock l(lock_);
    size = std::min(size, realSize_);
    if (queueMode_ == QueueMode::Write) {
        if (count_ + 1 >= numBuffers_ / 2 && !work_->isSet()) {
            done_->reset();
            work_->set();
        }
        if (waitIfFull_) {
            l.unlock();
            while (queueOpened_ && count() >= numBuffers_)
                sleep1();
            l.lock();
            if (!queueOpened_) return;
        }
    }
    Entry* e = entries_[writeIndex_];
    std::memcpy(e->data, data, size);
    e->size = size;
    e->user = user;
    e->flags = flags;
    writeIndex_ = (writeIndex_ + 1) % numBuffers_;
    ++count_;
    bytesQueued_ += size;
}

RingBuffer::WorkDone::~WorkDone() {
    std::lock_guard l(r.lock_);
    r.work_->reset();
    r.done_->set();
}

void RingBuffer::fillQueue() {
    WorkDone done{*this};

    {
        std::lock_guard l(lock_);
        if (!queueOpened_ || freeSpace() <= 0) return;
    }
    doFillQueue();
    for (;;) {
        int64_t free;
        {
            std::lock_guard l(lock_);
            free = freeSpace();
        }
        if (free <= 0 || stopped_) break;
        AudioBlock& h = transfer_->header;
        h.data = transfer_->data();
        h.capacity = static_cast<uint32_t>(std::min<int64_t>(free, readSize_));
        h.length = 0;
        {
            std::lock_guard l(lock_);
            transfer_->loopFlag = loop_.looping;
            transfer_->loopCount = loop_.loopCount;
            transfer_->loopsRemaining = loop_.loopsRemaining;
            transfer_->loopPoint = loop_.loopPoint;
        }
        bool more = false;
        StreamComponent::pull(&h, more);
        sleep1();
        if (h.length == 0) {
            // The source has ended without saying so with its last data: the
            // end goes on the newest queued entry. With nothing queued the
            // stream must still end, so an empty end entry is queued.
            std::lock_guard l(lock_);
            if (count_ > 0) {
                entries_[(writeIndex_ + numBuffers_ - 1) % numBuffers_]->flags |= kEndFlag;
            } else if (!entries_.empty() && primed_) {
                Entry* e = entries_[writeIndex_];
                const WaveFormat* f = format();
                int32_t n = f && f->blockAlign ? f->blockAlign : 1;
                std::memset(e->data, f && f->bitsPerSample == 8 ? 128 : 0, n);
                e->size = n;
                e->user = 0;
                e->flags = kEndFlag;
                writeIndex_ = (writeIndex_ + 1) % numBuffers_;
                ++count_;
                bytesQueued_ += n;
            }
            break;
        }
        uint32_t flags = more ? 0u : uint32_t(kEndFlag);
        {
            std::lock_guard l(lock_);
            loop_.looping = transfer_->loopFlag;
            loop_.loopCount = transfer_->loopCount;
            loop_.loopsRemaining = transfer_->loopsRemaining;
            if (transfer_->loopPoint != 0) flags |= kLoopPointFlag;
            loop_.loopPoint = 0;
        }
        writeQueue(h.data, static_cast<int32_t>(h.length), flags);
        if (!more || stopped_) break;
        sleep1();
    }
    doFillQueueEnd();
}

void RingBuffer::flushQueue() {
    WorkDone done{*this};

    if (!queueOpened_ || bytesQueued() <= 0) return;
    doFlushQueue();
    while (bytesQueued() > 0) {
        int32_t want = static_cast<int32_t>(std::min<int64_t>(bytesQueued(), writeSize_));
        int32_t got = 0;
        while (got < want) {
            int32_t n = want - got;
            uint32_t user, flags;
            {
                std::lock_guard l(lock_);
                if (count_ == 0) break;
            }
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
