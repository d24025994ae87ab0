// SPDX-License-Identifier: MIT
#include "stream/WaveOutput.h"

#include "platform/Dispatcher.h"

#include <cstring>
#include <new>
#include <thread>

using namespace platform::audio;

namespace {

constexpr int kWaitRounds = 500; // x 10 ms for device notifications and buffers
constexpr int kThreadWaitMs = 5000;
constexpr int kDonePolls = 65000;

std::string Prefixed(const char* prefix, const std::string& text) {
    return std::string(prefix) + "\n\r" + text;
}

std::string Msg(int n) { return MMErrorText(n); }

} // namespace

// ---- Blocks --------------------------------------------------------------

TMMWaveBlock* AllocWaveBlock(uint32_t dataBytes) {
    void* mem = ::operator new(sizeof(TMMWaveBlock) + dataBytes, std::nothrow);
    if (!mem) return nullptr;
    std::memset(mem, 0, sizeof(TMMWaveBlock) + dataBytes);
    auto* b = new (mem) TMMWaveBlock{};
    b->Header.lpData = b->Data();
    b->Header.dwBufferLength = dataBytes;
    b->Device.user = b;
    return b;
}

void FreeWaveBlock(TMMWaveBlock* block) {
    if (!block) return;
    block->~TMMWaveBlock();
    ::operator delete(block);
}

TMMWaveBlock* AsWaveBlock(PWaveHdr hdr) {
    if (!hdr) return nullptr;
    auto* b = reinterpret_cast<TMMWaveBlock*>(hdr);
    return hdr->lpData == b->Data() ? b : nullptr;
}

// ---- Thread --------------------------------------------------------------

TMMWaveOutThread::TMMWaveOutThread(TMMWaveOut* owner)
    : TMMDSPThread(owner), FWaveOut(owner), FRing(512) {
    setPriority(platform::ThreadPriority::TimeCritical);
}

TMMWaveOutThread::~TMMWaveOutThread() {
    RequestTerminate();
    waitFor();
}

bool TMMWaveOutThread::Post(uint32_t run) {
    {
        std::lock_guard l(FMutex);
        if (FCount == FRing.size()) return false;
        FRing[(FHead + FCount) % FRing.size()] = run;
        ++FCount;
    }
    FWake.notify_one();
    return true;
}

void TMMWaveOutThread::RequestTerminate() {
    {
        std::lock_guard l(FMutex);
        FTerminate = true;
    }
    FWake.notify_one();
}

void TMMWaveOutThread::execute() {
    Ready.set();
    for (;;) {
        uint32_t run;
        {
            std::unique_lock l(FMutex);
            FWake.wait(l, [&] { return FTerminate || FCount > 0; });
            if (FTerminate) break;
            run = FRing[FHead];
            FHead = (FHead + 1) % FRing.size();
            --FCount;
        }
        FWaveOut->HandleBufferDone(run);
    }
    Ready.set();
}

// ---- TMMWaveOut ----------------------------------------------------------

TMMWaveOut::TMMWaveOut(WaveOutBackend* backend)
    : FBackend(backend ? *backend : currentBackend()) {
    FNumDevs = FBackend.deviceCount();
    SetDeviceID(0);
}

TMMWaveOut::~TMMWaveOut() {
    FDestroying = true;
    if (FDevice || FOpened) CloseDevice();
    StopThread();
    DestroyLinks();
}

int32_t TMMWaveOut::GetBufferSize() const { return TMMDSPComponent::GetBufferSize(); }

void TMMWaveOut::SetBufferSize(int32_t bytes) {
    if (FOpened) Error(Msg(60));
    TMMDSPComponent::SetBufferSize(std::max(bytes, 32));
}

void TMMWaveOut::SetNumBuffers(int32_t n) {
    if (n <= 1) return;
    if (FOpened) Error(Msg(60));
    FNumBuffers = std::min(n, 500);
}

void TMMWaveOut::SetDeviceID(TMMDeviceId id) {
    if (FOpened) Error(Msg(60));
    FProductName = Msg(161);
    FDriverVersion = 0;
    if (FNumDevs > 0 && id >= ::MapperId && id < FNumDevs) {
        WaveOutCaps caps;
        if (FBackend.caps(id, caps) == MMSYSERR_NOERROR) {
            FProductName = caps.name;
            FDriverVersion = caps.driverVersion;
        }
    }
    FDeviceID = (id < ::MapperId || id >= FNumDevs) ? InvalidId : id;
}

void TMMWaveOut::SetCallBackMode(platform::Delivery m) {
    if (m == FCallBackMode) return;
    if (FOpened) Error(Msg(60));
    FCallBackMode = m;
}

void TMMWaveOut::SetLooping(bool v) {
    if (v == FLooping) return;
    FLooping = v;
    FLoopsRemaining = FLoopCount;
}

void TMMWaveOut::SetLoopCount(uint16_t v) {
    if (v == FLoopCount) return;
    FLoopCount = v;
    FLoopsRemaining = v;
}

std::string TMMWaveOut::DeviceName(TMMDeviceId n, WaveOutBackend* backend) {
    WaveOutBackend& b = backend ? *backend : currentBackend();
    if (n < ::MapperId || n >= b.deviceCount()) return "";
    WaveOutCaps caps;
    if (b.caps(n, caps) != MMSYSERR_NOERROR) return "";
    return caps.name;
}

void TMMWaveOut::Error(const std::string& msg) {
    Fire(OnError);
    throw EMMWaveOutError(msg);
}

std::string TMMWaveOut::DeviceError(const char* prefix, MMResult code) {
    std::string text = FBackend.errorText(code);
    if (text.size() > 255) text.resize(255);
    return Prefixed(prefix, text.empty() ? Msg(86) : text);
}

void TMMWaveOut::DeviceFail(const char* prefix, MMResult code) {
    std::string msg = DeviceError(prefix, code);
    Error(msg);
    throw EMMWaveOutError(msg); // in case an override of Error returns
}

void TMMWaveOut::ChangePWaveFormat(const WAVEFORMATEX* format) {
    if (format != GetPWaveFormat()) CloseDevice();
    TMMCustomSoundComponent::ChangePWaveFormat(format);
}

bool TMMWaveOut::CanPlayFormat(TMMDeviceId id, const WAVEFORMATEX* f) {
    if (id >= FNumDevs || id < ::MapperId || !f) return false;
    PcmFormat pf{f->nSamplesPerSec, f->nChannels, f->wBitsPerSample};
    if (f->wFormatTag != WAVE_FORMAT_PCM) return false; // the device layer plays PCM only
    if (FBackend.queryFormat(id, pf) != MMSYSERR_NOERROR) return false;
    WaveOutCaps caps;
    if (FBackend.caps(id, caps) != MMSYSERR_NOERROR) return false;
    uint16_t rate = static_cast<uint16_t>(f->nSamplesPerSec);
    int band = rate >= 8000 && rate <= 11025    ? 0
               : rate >= 11026 && rate <= 22050 ? 1
               : rate >= 22051 && rate <= 48000 ? 2
                                                : -1;
    if (band < 0 || (f->nChannels != 1 && f->nChannels != 2) ||
        (f->wBitsPerSample != 8 && f->wBitsPerSample != 16))
        return true;
    int bit = (f->nChannels == 2 ? 1 : 0) + (f->wBitsPerSample == 16 ? 2 : 0);
    return (caps.formats & (1u << (band * 4 + bit))) != 0;
}

bool TMMWaveOut::WaitState(uint32_t flag) {
    for (int i = 0; i < kWaitRounds && !(FState.load() & flag); ++i) DelayMs(10, false);
    return (FState.load() & flag) != 0;
}

void TMMWaveOut::OpenDevice() {
    if (FNumDevs == 0) Error(Msg(161));
    if (FDeviceID == InvalidId) Error(Msg(61));
    if (!GetPWaveFormat()) Error(Prefixed("WaveOutOpen:", Msg(89)));
    if (FState.load() & wosOpened) CloseDevice();
    if ((FState.load() & wosOpened) || FClosing) return;
    FClosing = false;
    FResetting = false;
    FStopping = false;
    try {
        if (!CanPlayFormat(FDeviceID, GetPWaveFormat())) Error(Prefixed("WaveOutOpen:", Msg(70)));
        FDevice.reset();
        FCloseDeferred = false;
        TMMCustomSoundComponent::Open();
        if (FCallBackMode == platform::Delivery::OwnThread) StartThread();
        const WAVEFORMATEX* f = GetPWaveFormat();
        PcmFormat pf{f->nSamplesPerSec, f->nChannels, f->wBitsPerSample};
        uint32_t session = ++FSession;
        std::unique_ptr<WaveOutStream> dev;
        MMResult r = FBackend.open(
            FDeviceID, pf,
            [this, session](WaveOutMsg m, WaveOutBuffer* b) { DeviceCallback(session, m, b); }, dev);
        if (r != MMSYSERR_NOERROR) DeviceFail("WaveOutOpen:", r);
        FDevice = std::move(dev);
        if (!WaitState(wosOpened)) Error(Prefixed("WaveOutOpen:", Msg(162)));
        Fire(OnOpen);
    } catch (...) {
        Fire(OnError);
        FState = wosOpened;
        CloseDevice();
        FState = wosClosed;
        throw;
    }
}

void TMMWaveOut::StartDevice() {
    if (!(FState.load() & wosOpened)) OpenDevice();
    if (!(FState.load() & wosOpened) || (FState.load() & wosPlaying)) return;
    try {
        FPositionBase = 0;
        FLastDevicePos = 0;
        FWrapCount = 0;
        FWrapValue = 0;
        FLoopPos = 0;
        FLoopsRemaining = FLoopCount;
        FInCallback = 0;
        FStopPending = false;
        FResetting = false;
        FStopping = false;
        FNextIndex = 0;
        FOutstanding = 0;
        {
            // Buffer-dones and stop requests still on their way from a
            // former run are void; BufferDone tells them apart under this
            // lock.
            std::lock_guard l(FLock);
            FUnhandled = 0;
            ++FRun;
        }
        if (MMResult r = FDevice->pause()) DeviceFail("WaveOutPause:", r);
        TMMCustomSoundComponent::Start();
        FMoreBuffers = true;
        FQueued = 0;
        uint32_t size = static_cast<uint32_t>(GetBufferSize());
        for (int i = 0; i < FNumBuffers && FMoreBuffers; ++i) {
            if (static_cast<int>(FBlocks.size()) <= i) {
                TMMWaveBlock* b = AllocWaveBlock(size);
                if (!b) Error(Msg(64));
                FBlocks.push_back(b);
            }
            TMMWaveBlock* b = FBlocks[i];
            FDevice->prepare(&b->Device);
            if (LoadBuffer(b) <= 0) break;
            WriteBuffer(b);
            ++FQueued;
        }
        FState |= wosPlaying;
        BeginPlayback();
    } catch (...) {
        Fire(OnError);
        FState |= wosPlaying;
        CloseDevice();
        FState = wosClosed;
        throw;
    }
}

void TMMWaveOut::BeginPlayback() {
    if (FQueued < 1) {
        TMMCustomSoundComponent::Stop();
        try {
            Error(Prefixed("WaveOutStart:", Msg(80)));
        } catch (...) {
            CloseDevice();
            throw;
        }
    }
    if (!(FState.load() & wosPaused)) {
        if (MMResult r = FDevice->restart()) DeviceFail("WaveOutRestart:", r);
    }
    Fire(OnStart);
}

int32_t TMMWaveOut::LoadBuffer(TMMWaveBlock* block) {
    bool more = false;
    BufferLoad(&block->Header, more);
    int32_t n = static_cast<int32_t>(block->Header.dwBytesRecorded);
    FMoreBuffers = more && n > 0;
    return n;
}

void TMMWaveOut::BufferLoad(PWaveHdr hdr, bool& moreBuffers) {
    hdr->dwBufferLength = static_cast<uint32_t>(GetBufferSize());
    hdr->dwBytesRecorded = 0;
    TMMWaveBlock* block = AsWaveBlock(hdr);
    if (block) {
        block->LoopFlag = FLooping ? -1 : 0;
        if (FLooping) {
            block->LoopCount = FLoopCount;
            block->LoopsRemaining = FLoopsRemaining;
            block->LoopPoint = 0;
        }
    }
    TMMCustomSoundComponent::BufferLoad(hdr, moreBuffers);
    hdr->dwBufferLength = hdr->dwBytesRecorded;
    if (block && FLooping) FLoopsRemaining = block->LoopsRemaining;
}

void TMMWaveOut::WriteBuffer(TMMWaveBlock* block) {
    if (OnBufferFilled) OnBufferFilled(this, &block->Header);
    if (FStopping) return;
    block->Header.dwFlags = (block->Header.dwFlags | 0x2u) & ~0x1u;
    block->Device.data = block->Header.lpData;
    block->Device.bytes = block->Header.dwBufferLength;
    // Counted before the write: the card may return the buffer at once.
    ++FOutstanding;
    if (MMResult r = FDevice->write(&block->Device)) {
        --FOutstanding;
        DeviceFail("WaveOutWrite:", r);
    }
    block->Header.dwBytesRecorded = block->Header.dwBufferLength;
}

void TMMWaveOut::DeviceCallback(uint32_t session, WaveOutMsg msg, WaveOutBuffer*) {
    switch (msg) {
    case WaveOutMsg::OpenDone:
        FState = wosOpened;
        return;
    case WaveOutMsg::CloseDone:
        FState = wosClosed;
        return;
    case WaveOutMsg::BufferDone:
        break;
    }
    if (session != FSession.load()) return; // a device of an earlier open
    if (FResetting || FStopping) {
        int left = --FOutstanding;
        if (FResetting && left <= 0) FResetting = false;
        return;
    }
    // Counted as waiting for its handler before it leaves the device's
    // count, so that the end-of-stream test in BufferDone never sees both
    // at zero while a returned buffer has not been handed on yet.
    ++FUnhandled;
    --FOutstanding;
    const uint32_t run = FRun.load();
    switch (FCallBackMode) {
    case platform::Delivery::MainThread: {
        std::weak_ptr<int> alive = FAlive;
        platform::mainDispatcher().post([this, alive, run] {
            if (!alive.expired()) HandleBufferDone(run);
        });
        break;
    }
    case platform::Delivery::BackendThread:
        HandleBufferDone(run);
        break;
    case platform::Delivery::OwnThread:
        if (FThread) FThread->Post(run);
        break;
    }
}

void TMMWaveOut::HandleBufferDone(uint32_t run) {
    try {
        BufferDone(run);
    } catch (...) {
        // Played buffers are handled away from the main thread; the close
        // and the report go there.
        FStopping = true;
        platform::handleException(std::current_exception());
        PostToMain(run, &TMMWaveOut::CloseAfterFailure);
    }
}

void TMMWaveOut::BufferDone(uint32_t run) {
    {
        std::lock_guard l(FLock);
        if (run != FRun.load()) return; // a buffer of an earlier run
        --FUnhandled;
        if (!(FState.load() & wosPlaying) || FResetting || FStopping) return;
        ++FInCallback;
    }
    std::exception_ptr failure;
    try {
        TMMWaveBlock* block = FBlocks[FNextIndex];
        FNextIndex = (FNextIndex + 1) % FQueued;
        block->NextHeader = &FBlocks[FNextIndex]->Header;
        TMMCustomSoundComponent::BufferReady(&block->Header);

        int64_t pos = DevicePosition();
        if (pos < FLastDevicePos) {
            FWrapValue = FLastDevicePos.load() | 0xFFFFF;
            ++FWrapCount;
        }
        FLastDevicePos = pos;

        if (FMoreBuffers && !FStopPending) {
            if (FLooping && block->LoopPoint != 0) {
                {
                    std::lock_guard l(FLock);
                    FLoopPos = pos;
                    block->LoopPoint = 0;
                }
                Fire(OnLooping);
            }
            for (int i = 0; i < kDonePolls && !(block->Device.flags.load() & WHDR_DONE); ++i)
                std::this_thread::yield();
            if (LoadBuffer(block) <= 0 && !FStopPending) Error(Msg(81));
            if (!FStopPending) WriteBuffer(block);
        }
    } catch (const EMMWaveOutError&) {
        failure = std::current_exception();
    } catch (...) {
        Fire(OnError);
        failure = std::current_exception();
    }
    bool stop = false;
    {
        std::lock_guard l(FLock);
        // The stream has ended once the device holds nothing and no
        // returned buffer waits for its handler.
        if (--FInCallback == 0 &&
            (FStopPending || (FOutstanding.load() <= 0 && FUnhandled.load() <= 0))) {
            FStopping = true;
            stop = true;
        }
    }
    if (stop) {
        MMResult r = FDevice->pause();
        PostToMain(FRun.load(), &TMMWaveOut::StopFromMessage);
        if (r && !failure) DeviceFail("WaveOutPause:", r);
    }
    if (failure) std::rethrow_exception(failure);
}

void TMMWaveOut::PostToMain(uint32_t run, void (TMMWaveOut::*op)()) {
    std::weak_ptr<int> alive = FAlive;
    platform::mainDispatcher().post([this, alive, run, op] {
        if (alive.expired() || run != FRun.load()) return;
        try {
            (this->*op)();
        } catch (...) {
            platform::handleException(std::current_exception());
        }
    });
}

void TMMWaveOut::StopFromMessage() { StopDevice(); }

void TMMWaveOut::CloseAfterFailure() { CloseDevice(); }

uint32_t TMMWaveOut::DevicePosition() {
    uint32_t samples = 0;
    if (!FDevice) return 0;
    if (MMResult r = FDevice->position(samples)) DeviceFail("WaveOutGetPosition:", r);
    return samples;
}

void TMMWaveOut::PauseDevice() {
    if (!(FState.load() & wosOpened)) OpenDevice();
    if (!(FState.load() & wosOpened) || (FState.load() & wosPaused)) return;
    try {
        bool resetNow = false;
        if (FState.load() & wosPlaying) {
            std::lock_guard l(FLock);
            if (MMResult r = FDevice->pause()) DeviceFail("WaveOutPause:", r);
            FState |= wosPaused;
            if (SharedChain()) {
                FPositionBase += DevicePosition();
                FResetting = true;
                resetNow = true;
            }
        }
        if (resetNow) {
            // Outside the lock: the reset hands buffers back through the
            // callback, which may be waiting for that lock.
            MMResult r = FDevice->reset();
            if (r > 0) DeviceFail("WaveOutReset:", r);
            FNextIndex = 0;
            FOutstanding = 0;
        }
        FState |= wosPaused;
        TMMCustomSoundComponent::Pause();
        Fire(OnPause);
    } catch (...) {
        Fire(OnError);
        CloseDevice();
        throw;
    }
}

void TMMWaveOut::RestartDevice() {
    uint32_t s = FState.load();
    if (!(s & wosPlaying) || !(s & wosPaused)) return;
    try {
        FResetting = false;
        if (MMResult r = FDevice->restart()) DeviceFail("WaveOutRestart:", r);
        FState &= ~wosPaused;
        TMMCustomSoundComponent::Restart();
        Fire(OnRestart);
    } catch (...) {
        Fire(OnError);
        CloseDevice();
        throw;
    }
}

void TMMWaveOut::StopDevice() {
    if (!(FState.load() & (wosPlaying | wosPaused))) return;
    try {
        {
            std::lock_guard l(FLock);
            FStopping = true;
            FResetting = true;
            FWrapCount = 0;
            FWrapValue = 0;
        }
        if (FDevice) {
            MMResult r = FDevice->reset();
            if (r > 0) DeviceFail("WaveOutReset:", r);
        }
        FinishStop();
    } catch (...) {
        Fire(OnError);
        CloseDevice();
        throw;
    }
}

void TMMWaveOut::FinishStop() {
    if (!(FState.load() & (wosPlaying | wosPaused))) return;
    {
        std::lock_guard l(FLock);
        if (FInCallback.load() > 0) {
            // The running handler finishes the stop (it posts it when done).
            FStopPending = true;
            return;
        }
    }
    FState &= ~(wosPlaying | wosPaused);
    for (int i = 0; i < kWaitRounds && FOutstanding.load() > 0; ++i) DelayMs(10, false);
    TMMCustomSoundComponent::Stop();
    for (TMMWaveBlock* b : FBlocks) {
        if (FDevice && (b->Device.flags.load() & WHDR_PREPARED)) {
            for (int i = 0; i < kDonePolls && (b->Device.flags.load() & WHDR_INQUEUE); ++i)
                std::this_thread::yield();
            b->Device.flags |= WHDR_DONE;
            FDevice->unprepare(&b->Device);
        }
        FreeWaveBlock(b);
    }
    FBlocks.clear();
    FQueued = 0;
    FOutstanding = 0;
    FNextIndex = 0;
    FStopPending = false;
    if (!FDestroying) Fire(OnStop);
    if (FCloseDeferred) CloseDevice();
}

void TMMWaveOut::CloseDevice() {
    if (!(FState.load() & wosOpened) && !FDevice && !FOpened) return;
    if (FClosing && !FCloseDeferred) return;
    try {
        FClosing = true;
        if (FState.load() & (wosPlaying | wosPaused)) StopDevice();
        if (FStopPending) {
            FCloseDeferred = true;
            return;
        }
        FCloseDeferred = false;
        bool notified = true;
        if (FDevice) {
            MMResult r = FDevice->close();
            if (r != MMSYSERR_NOERROR) {
                // Buffers still queued (a card that never returned them):
                // flush and try once more before giving up.
                FDevice->reset();
                r = FDevice->close();
            }
            if (r != MMSYSERR_NOERROR) {
                FClosing = false;
                FState = wosOpened;
                TMMCustomSoundComponent::Close();
                StopThread();
                DeviceFail("WaveOutClose:", r);
            }
            notified = WaitState(wosClosed);
            FWrapCount = 0;
            FWrapValue = 0;
        } else {
            FState = wosClosed;
        }
        FState = wosClosed;
        TMMCustomSoundComponent::Close();
        StopThread();
        FDevice.reset();
        ++FSession; // anything still posted for this open is void
        FClosing = false;
        if (!FDestroying) Fire(OnClose);
        if (!notified) Error(Prefixed("WaveOutClose:", Msg(163)));
    } catch (...) {
        FClosing = false;
    }
}

void TMMWaveOut::StartThread() {
    FThreadFailed = false;
    try {
        FThread = std::make_unique<TMMWaveOutThread>(this);
        FThread->resume();
    } catch (...) {
        FThread.reset();
        Error(Prefixed("WaveOut:", Msg(88)));
    }
    if (!FThread->Ready.wait(kThreadWaitMs)) {
        FThread.reset();
        Error(Prefixed("WaveOut:", Msg(88)));
    }
}

void TMMWaveOut::StopThread() {
    if (!FThread) return;
    FThread->RequestTerminate();
    FThread->Ready.wait(kThreadWaitMs);
    FThread.reset(); // joins
}

int64_t TMMWaveOut::GetPosition() {
    const WAVEFORMATEX* f = GetPWaveFormat();
    if (!(FState.load() & wosOpened) || !f || FClosing) return 0;
    double samples = static_cast<double>(FWrapCount.load()) * static_cast<double>(FWrapValue.load()) +
                     static_cast<double>(FPositionBase.load()) +
                     static_cast<double>(DevicePosition()) - static_cast<double>(FLoopPos.load());
    auto s = static_cast<int64_t>(static_cast<int32_t>(static_cast<int64_t>(samples)));
    switch (FTimeFormat) {
    case tfMillisecond: return SamplesToMilliseconds(f, s);
    case tfByte: return SamplesToBytes(f, s);
    case tfSample: return s;
    }
    return s;
}
