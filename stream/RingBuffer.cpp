// SPDX-License-Identifier: MIT
#include "stream/RingBuffer.h"

#include "platform/Dispatcher.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int kThreadWaitMs = 5000;
constexpr int32_t kChunk = 65536;

void Sleep1() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

std::string ThreadError() { return std::string("RingBuffer:\n\r") + MMErrorText(88); }

} // namespace

// ---- TMMQueueThread ------------------------------------------------------

TMMQueueThread::TMMQueueThread(TMMRingBuffer* owner) : TMMDSPThread(owner), FRing(owner) {
    setPriority(platform::ThreadPriority::TimeCritical);
}

TMMQueueThread::~TMMQueueThread() { waitFor(); }

void TMMQueueThread::execute() {
    TMMRingBuffer& r = *FRing;
    r.FReady->set();
    for (;;) {
        r.FWork->wait();
        if (r.FTerminate->isSet()) break;
        try {
            if (r.FQueueMode == qmRead)
                r.FillQueue();
            else
                r.FlushQueue();
        } catch (...) {
            // The source failed: wake a waiting reader, take the queue out of
            // service (reads deliver nothing from now on, so the wave output
            // stops with its own message) and report. The memory is released
            // by Close on the main thread, which also joins this thread.
            {
                std::lock_guard l(r.FLock);
                r.FQueueOpened = false;
                r.ResetQueueState();
                r.FThreadFailed = true;
                r.FWork->reset();
                r.FDone->set();
            }
            platform::handleException(std::current_exception());
            break;
        }
    }
    r.FReady->set();
}

// ---- TMMRingBuffer -------------------------------------------------------

TMMRingBuffer::TMMRingBuffer() {
    FReady = std::make_unique<platform::Event>(false);
    FWork = std::make_unique<platform::Event>(true);
    FDone = std::make_unique<platform::Event>(false);
    FTerminate = std::make_unique<platform::Event>(false);
}

TMMRingBuffer::~TMMRingBuffer() {
    FDestroying = true;
    CloseQueue();
    DestroyLinks();
}

void TMMRingBuffer::SetBufferSize(int32_t bytes) {
    if (FQueueOpened || FOpened) throw EMMBufferError(MMErrorText(60));
    TMMDSPComponent::SetBufferSize(std::max(bytes, 32));
}

void TMMRingBuffer::SetNumBuffers(int32_t n) {
    if (FQueueOpened || FOpened) throw EMMBufferError(MMErrorText(60));
    if (n > 1) FNumBuffers = n;
}

void TMMRingBuffer::SetQueueMode(TMMQueueMode m) {
    if (FQueueOpened || FOpened) throw EMMBufferError(MMErrorText(60));
    FQueueMode = m;
}

void TMMRingBuffer::DoOverflow() { Fire(OnOverlow); }
void TMMRingBuffer::DoEmpty() { Fire(OnEmpty); }
void TMMRingBuffer::DoFillQueue() { Fire(OnFillQueue); }
void TMMRingBuffer::DoFillQueueEnd() { Fire(OnFillQueueEnd); }
void TMMRingBuffer::DoFlushQueue() { Fire(OnFlushQueue); }
void TMMRingBuffer::DoFlushQueueEnd() { Fire(OnFlushQueueEnd); }

int32_t TMMRingBuffer::Count() const {
    std::lock_guard l(FLock);
    return FCount;
}

int64_t TMMRingBuffer::BytesQueued() const {
    std::lock_guard l(FLock);
    return FBytesQueued;
}

void TMMRingBuffer::Open() {
    TMMDSPComponent::Open();
    OpenQueue();
}

void TMMRingBuffer::Close() {
    CloseQueue();
    TMMDSPComponent::Close();
}

void TMMRingBuffer::Start() {
    FStopped = false;
    TMMDSPComponent::Start();
}

// Stop and Reset both end the queue's work: the next read primes again and
// no repeat copy of the last entry survives.
void TMMRingBuffer::HaltQueue() {
    FPrimed = false;
    FStopped = true;
    {
        std::lock_guard l(FLock);
        FLoop = LoopCopy{};
    }
    StopQueue();
}

void TMMRingBuffer::Stop() {
    HaltQueue();
    TMMDSPComponent::Stop();
}

void TMMRingBuffer::Reset() {
    HaltQueue();
    {
        std::lock_guard l(FLock);
        ResetQueueState();
    }
    FStopped = false;
}

void TMMRingBuffer::ResetQueueState() {
    FCount = 0;
    FBytesQueued = 0;
    FWriteIndex = FReadIndex = FLastReadIndex = 0;
    FPrimed = false;
}

void TMMRingBuffer::OpenQueue() {
    if (FQueueOpened || FThread) return;
    FRealSize = GetBufferSize();
    FReadSize = FWriteSize = std::max((kChunk / FRealSize) * FRealSize, FRealSize);
    if (FRealSize >= 1) {
        FEntryMem.reserve(FNumBuffers);
        for (int32_t i = 0; i < FNumBuffers; ++i) {
            auto mem = std::make_unique<char[]>(sizeof(Entry) + FRealSize);
            auto* e = reinterpret_cast<Entry*>(mem.get());
            *e = Entry{mem.get() + sizeof(Entry), 0, 0, 0};
            FEntries.push_back(e);
            FEntryMem.push_back(std::move(mem));
        }
    }
    if (FQueueMode != qmNone) FTransfer = AllocWaveBlock(std::max(kChunk, FRealSize));
    {
        std::lock_guard l(FLock);
        ResetQueueState();
        FLoop = LoopCopy{};
    }
    FThreadFailed = false;
    if (FQueueMode == qmRead || FQueueMode == qmWrite) {
        try {
            StartThread();
        } catch (...) {
            CloseQueue();
            throw;
        }
    }
    FQueueOpened = true;
    FStopped = false;
}

void TMMRingBuffer::StartThread() {
    FReady->reset();
    FWork->reset();
    FDone->reset();
    FTerminate->reset();
    try {
        FThread = std::make_unique<TMMQueueThread>(this);
        FThread->resume();
    } catch (...) {
        FThread.reset();
        throw EMMBufferError(ThreadError());
    }
    if (!FReady->wait(kThreadWaitMs)) {
        FTerminate->set();
        FWork->set();
        FThread.reset();
        throw EMMBufferError(ThreadError());
    }
}

void TMMRingBuffer::StopThread() {
    if (!FThread) return;
    if (!FThreadFailed) {
        WaitIdle(false);
        FTerminate->set();
        FWork->set();
        FReady->wait(kThreadWaitMs);
    }
    FThread.reset(); // joins
}

void TMMRingBuffer::CloseQueue() {
    if (!FQueueOpened && !FThread && FEntries.empty() && !FTransfer) return;
    FStopped = true;
    StopQueue();
    FQueueOpened = false;
    StopThread();
    std::lock_guard l(FLock);
    FEntries.clear();
    FEntryMem.clear();
    FreeWaveBlock(FTransfer);
    FTransfer = nullptr;
    ResetQueueState();
}

void TMMRingBuffer::StopQueue() {
    if (!FQueueOpened) return;
    if (FQueueMode == qmRead || FQueueMode == qmWrite) {
        WaitIdle(false);
        if (FQueueMode == qmWrite) {
            FlushQueue();
            WaitIdle(false);
        }
    }
    std::lock_guard l(FLock);
    ResetQueueState();
}

void TMMRingBuffer::WaitIdle(bool force) {
    if (FQueueMode != qmRead && FQueueMode != qmWrite) return;
    bool busy;
    {
        std::lock_guard l(FLock);
        busy = FWork->isSet();
    }
    if ((force || busy) && FThread && !FThreadFailed) FDone->wait();
    FDone->reset();
}

void TMMRingBuffer::BufferLoad(PWaveHdr hdr, bool& moreBuffers) {
    if (FQueueMode != qmRead && FQueueMode != qmDuplex) {
        TMMDSPComponent::BufferLoad(hdr, moreBuffers);
        return;
    }
    if (!FQueueOpened) return;
    if (!FEnabled && BytesQueued() == 0 && FQueueMode != qmDuplex) {
        TMMDSPComponent::BufferLoad(hdr, moreBuffers);
        return;
    }
    TMMWaveBlock* block = AsWaveBlock(hdr);
    int32_t flag = block ? block->LoopFlag : 0;
    {
        std::lock_guard l(FLock);
        if ((flag != 0) != (FLoop.Looping != 0)) {
            FLoop.Looping = flag;
            if (flag) {
                FLoop.LoopCount = block->LoopCount;
                FLoop.LoopsRemaining = block->LoopsRemaining;
                FLoop.LoopPoint = 0;
            }
        }
    }
    hdr->dwBytesRecorded = hdr->dwBufferLength;
    int32_t size = static_cast<int32_t>(hdr->dwBufferLength);
    uint32_t user = 0, flags = 0;
    ReadEntry(hdr->lpData, size, user, flags);
    hdr->dwBytesRecorded = static_cast<uint32_t>(size);
    hdr->dwUser = user;
    if (block) block->LoopPoint = (flags & efLoopPoint) ? -1 : 0;
    moreBuffers = FQueueMode == qmDuplex ? true : !(flags & efEnd);
}

void TMMRingBuffer::ReadEntry(char* data, int32_t& size, uint32_t& user, uint32_t& flags) {
    user = flags = 0;
    if (!FQueueOpened || !data || size <= 0) {
        size = 0;
        return;
    }
    const int32_t half = FNumBuffers / 2;
    std::unique_lock l(FLock);
    if (FEnabled && FQueueMode == qmRead && FCount < half && !FWork->isSet()) {
        FDone->reset();
        FWork->set();
        l.unlock();
        if (!FPrimed) {
            // The first read waits for a full queue, so that playback starts
            // with the whole reserve in hand.
            bool done = FDone->wait(FTimeOut.load());
            if (!done || Count() == 0 || !FQueueOpened) {
                size = 0;
                return;
            }
            FPrimed = true;
        }
        l.lock();
    } else if (FQueueMode == qmDuplex && !FPrimed) {
        std::memcpy(data, FTransfer->Data(), std::min<int32_t>(size, FReadSize));
        if (FCount > half) FPrimed = true;
        return;
    }
    if (!FQueueOpened) {
        size = 0;
        return;
    }
    if (FCount == 0) {
        Entry* last = FEntries.empty() ? nullptr : FEntries[FLastReadIndex];
        l.unlock();
        DoEmpty();
        const WAVEFORMATEX* f = GetPWaveFormat();
        bool pcm = f && f->wFormatTag == WAVE_FORMAT_PCM;
        if ((FLoopIfEmpty || !pcm) && last) {
            // The emptied entry keeps its bytes until the writer reuses the
            // slot, which it does under the lock.
            l.lock();
            size = std::min(last->Size, size);
            if (size > 0) std::memcpy(data, last->Data, size);
            user = last->User;
            flags = last->Flags;
        } else {
            std::memset(data, f && f->wBitsPerSample == 8 ? 128 : 0, size);
        }
        return;
    }
    Entry* e = FEntries[FReadIndex];
    const int32_t held = e->Size;
    l.unlock();
    // Only this reader touches the data of the entry at ReadIndex, and the
    // writer never writes into a counted slot, so the copy needs no lock.
    // Its Flags are another matter: a fill that finds its source silent
    // marks the newest entry (possibly this one) as the end, so they are
    // read under the lock, after the copy.
    int32_t n = std::min(held, size);
    std::memcpy(data, e->Data, n);
    size = n;
    l.lock();
    user = e->User;
    flags = e->Flags;
    if (e->Size > n) {
        std::memmove(e->Data, e->Data + n, e->Size - n);
        e->Size -= n;
        flags &= ~uint32_t(efEnd); // the end is with the rest of the entry
    } else {
        FLastReadIndex = FReadIndex;
        FReadIndex = (FReadIndex + 1) % FNumBuffers;
        --FCount;
    }
    FBytesQueued -= n;
}

int32_t TMMRingBuffer::WriteQueue(const char* data, int32_t size, uint32_t flags) {
    int32_t written = 0;
    while (size > 0) {
        {
            std::lock_guard l(FLock);
            if (FCount >= FNumBuffers) break;
        }
        int32_t n = std::min(size, FRealSize);
        WriteEntry(data, n, 0, size - n == 0 ? flags : 0);
        data += n;
        size -= n;
        written += n;
    }
    return written;
}

void TMMRingBuffer::WriteEntry(const char* data, int32_t size, uint32_t user, uint32_t flags) {
    if (!FQueueOpened || !FEnabled || FEntries.empty()) return;
    bool full;
    {
        std::lock_guard l(FLock);
        full = FCount >= FNumBuffers;
    }
    if (full && !FWaitIfFull) {
        DoOverflow();
        return;
    }
    if (!data || size == 0) return;
    std::unique_lock l(FLock);
    size = std::min(size, FRealSize);
    if (FQueueMode == qmWrite) {
        if (FCount + 1 >= FNumBuffers / 2 && !FWork->isSet()) {
            FDone->reset();
            FWork->set();
        }
        if (FWaitIfFull) {
            l.unlock();
            while (FQueueOpened && Count() >= FNumBuffers) Sleep1();
            l.lock();
            if (!FQueueOpened) return;
        }
    }
    Entry* e = FEntries[FWriteIndex];
    std::memcpy(e->Data, data, size);
    e->Size = size;
    e->User = user;
    e->Flags = flags;
    FWriteIndex = (FWriteIndex + 1) % FNumBuffers;
    ++FCount;
    FBytesQueued += size;
}

TMMRingBuffer::WorkDone::~WorkDone() {
    std::lock_guard l(r.FLock);
    r.FWork->reset();
    r.FDone->set();
}

void TMMRingBuffer::FillQueue() {
    WorkDone done{*this};

    {
        std::lock_guard l(FLock);
        if (!FQueueOpened || FreeSpace() <= 0) return;
    }
    DoFillQueue();
    for (;;) {
        int64_t free;
        {
            std::lock_guard l(FLock);
            free = FreeSpace();
        }
        if (free <= 0 || FStopped) break;
        WAVEHDR& h = FTransfer->Header;
        h.lpData = FTransfer->Data();
        h.dwBufferLength = static_cast<uint32_t>(std::min<int64_t>(free, FReadSize));
        h.dwBytesRecorded = 0;
        {
            std::lock_guard l(FLock);
            FTransfer->LoopFlag = FLoop.Looping;
            FTransfer->LoopCount = FLoop.LoopCount;
            FTransfer->LoopsRemaining = FLoop.LoopsRemaining;
            FTransfer->LoopPoint = FLoop.LoopPoint;
        }
        bool more = false;
        TMMDSPComponent::BufferLoad(&h, more);
        Sleep1();
        if (h.dwBytesRecorded == 0) {
            // The source has ended without saying so with its last data: the
            // end goes on the newest queued entry. With nothing queued the
            // stream must still end, so an empty end entry is queued.
            std::lock_guard l(FLock);
            if (FCount > 0) {
                FEntries[(FWriteIndex + FNumBuffers - 1) % FNumBuffers]->Flags |= efEnd;
            } else if (!FEntries.empty() && FPrimed) {
                Entry* e = FEntries[FWriteIndex];
                const WAVEFORMATEX* f = GetPWaveFormat();
                int32_t n = f && f->nBlockAlign ? f->nBlockAlign : 1;
                std::memset(e->Data, f && f->wBitsPerSample == 8 ? 128 : 0, n);
                e->Size = n;
                e->User = 0;
                e->Flags = efEnd;
                FWriteIndex = (FWriteIndex + 1) % FNumBuffers;
                ++FCount;
                FBytesQueued += n;
            }
            break;
        }
        uint32_t flags = more ? 0u : uint32_t(efEnd);
        {
            std::lock_guard l(FLock);
            FLoop.Looping = FTransfer->LoopFlag;
            FLoop.LoopCount = FTransfer->LoopCount;
            FLoop.LoopsRemaining = FTransfer->LoopsRemaining;
            if (FTransfer->LoopPoint != 0) flags |= efLoopPoint;
            FLoop.LoopPoint = 0;
        }
        WriteQueue(h.lpData, static_cast<int32_t>(h.dwBytesRecorded), flags);
        if (!more || FStopped) break;
        Sleep1();
    }
    DoFillQueueEnd();
}

void TMMRingBuffer::FlushQueue() {
    WorkDone done{*this};

    if (!FQueueOpened || BytesQueued() <= 0) return;
    DoFlushQueue();
    while (BytesQueued() > 0) {
        int32_t want = static_cast<int32_t>(std::min<int64_t>(BytesQueued(), FWriteSize));
        int32_t got = 0;
        while (got < want) {
            int32_t n = want - got;
            uint32_t user, flags;
            {
                std::lock_guard l(FLock);
                if (FCount == 0) break;
            }
            ReadEntry(FTransfer->Data() + got, n, user, flags);
            if (n <= 0) break;
            got += n;
        }
        if (got == 0) break;
        WAVEHDR& h = FTransfer->Header;
        h.lpData = FTransfer->Data();
        h.dwBytesRecorded = static_cast<uint32_t>(got);
        h.dwBufferLength = static_cast<uint32_t>(FWriteSize);
        TMMDSPComponent::BufferReady(&h);
        Sleep1();
    }
    DoFlushQueueEnd();
}

void TMMRingBuffer::BufferReady(PWaveHdr hdr) {
    if (FQueueMode == qmWrite || FQueueMode == qmDuplex) {
        if (hdr)
            WriteEntry(hdr->lpData, static_cast<int32_t>(hdr->dwBytesRecorded),
                       static_cast<uint32_t>(hdr->dwUser), 0);
        return;
    }
    TMMDSPComponent::BufferReady(hdr);
}
