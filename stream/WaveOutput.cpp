// SPDX-License-Identifier: MIT
#include "stream/WaveOutput.h"

#include "platform/Dispatcher.h"

#include <cstring>
#include <exception>
#include <new>
#include <thread>

namespace stream {

using namespace platform::audio;

namespace {

constexpr int kWaitRounds = 500; // x 10 ms for device notifications and buffers
constexpr int kThreadWaitMs = 5000;

std::string prefixed(const char* prefix, const std::string& text) {
    return std::string(prefix) + "\n\r" + text;
}

} // namespace

// ---- Blocks --------------------------------------------------------------

OutputBlock* allocOutputBlock(uint32_t dataBytes) {
    void* mem = ::operator new(sizeof(OutputBlock) + dataBytes, std::nothrow);
    if (!mem) return nullptr;
    std::memset(mem, 0, sizeof(OutputBlock) + dataBytes);
    auto* b = new (mem) OutputBlock{};
    b->header.data = b->data();
    b->header.capacity = dataBytes;
    b->deviceBuffer.user = b;
    return b;
}

void freeOutputBlock(OutputBlock* block) {
    if (!block) return;
    block->~OutputBlock();
    ::operator delete(block);
}

OutputBlock* asOutputBlock(AudioBlock* hdr) {
    if (!hdr) return nullptr;
    auto* b = reinterpret_cast<OutputBlock*>(hdr);
    return hdr->data == b->data() ? b : nullptr;
}

// ---- Thread --------------------------------------------------------------

OutputThread::OutputThread(WaveOutput* owner) : StreamThread(owner), waveOut_(owner), runs_(512) {
    setName("opal-out");
    setPriority(platform::ThreadPriority::TimeCritical);
    queue_.reset(static_cast<uint32_t>(runs_.size()));
}

OutputThread::~OutputThread() {
    requestTerminate();
    waitFor();
}

void OutputThread::wakeUp() {
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

bool OutputThread::post(uint32_t run) {
    if (queue_.full()) return false;
    runs_[queue_.writeSlot()] = run;
    queue_.commitWrite();
    wakeUp();
    return true;
}

void OutputThread::requestTerminate() {
    terminate_ = true;
    wakeUp();
}

void OutputThread::execute() {
    uint32_t seen = wake_.load(std::memory_order_acquire);
    ready.set();
    while (!terminate_.load()) {
        if (queue_.empty()) {
            // Sleeps until post or requestTerminate bumps the counter; a bump
            // after the load above is never missed.
            wake_.wait(seen, std::memory_order_acquire);
            seen = wake_.load(std::memory_order_acquire);
            continue;
        }
        const uint32_t run = runs_[queue_.readSlot()];
        queue_.commitRead();
        waveOut_->handleBufferDone(run);
    }
    ready.set();
}

// ---- WaveOutput ----------------------------------------------------------

WaveOutput::WaveOutput(platform::audio::WaveOutBackend* backend)
    : backend_(backend ? *backend : currentBackend()) {
    numDevs_ = backend_.deviceCount();
    setDeviceId(0);
}

WaveOutput::~WaveOutput() {
    destroying_ = true;
    if (device_ || opened_) closeDevice();
    stopThread();
    destroyLinks();
}

int32_t WaveOutput::bufferSize() const {
    return StreamComponent::bufferSize();
}

void WaveOutput::setBufferSize(int32_t bytes) {
    if (opened_) error(StreamError::text(StreamError::ChangedWhileOpen));
    StreamComponent::setBufferSize(std::max(bytes, 32));
}

void WaveOutput::setNumBuffers(int32_t n) {
    if (n <= 1) return;
    if (opened_) error(StreamError::text(StreamError::ChangedWhileOpen));
    numBuffers_ = std::min(n, 500);
}

void WaveOutput::setDeviceId(DeviceId id) {
    if (opened_) error(StreamError::text(StreamError::ChangedWhileOpen));
    productName_ = StreamError::text(StreamError::NoOutputDevice);
    driverVersion_ = 0;
    if (numDevs_ > 0 && id >= MapperId && id < numDevs_) {
        platform::audio::WaveOutCaps caps;
        if (backend_.caps(id, caps) == platform::audio::AudioError::None) {
            productName_ = caps.name;
            driverVersion_ = caps.driverVersion;
        }
    }
    deviceId_ = (id < MapperId || id >= numDevs_) ? InvalidId : id;
}

void WaveOutput::setDelivery(platform::Delivery m) {
    if (m == delivery_) return;
    if (opened_) error(StreamError::text(StreamError::ChangedWhileOpen));
    delivery_ = m;
}

void WaveOutput::setLooping(bool v) {
    if (v == looping_) return;
    looping_ = v;
    loopsRemaining_ = loopCount_;
}

void WaveOutput::setLoopCount(uint16_t v) {
    if (v == loopCount_) return;
    loopCount_ = v;
    loopsRemaining_ = v;
}

std::string WaveOutput::deviceName(DeviceId n, platform::audio::WaveOutBackend* backend) {
    platform::audio::WaveOutBackend& b = backend ? *backend : currentBackend();
    if (n < MapperId || n >= b.deviceCount()) return "";
    platform::audio::WaveOutCaps caps;
    if (b.caps(n, caps) != platform::audio::AudioError::None) return "";
    return caps.name;
}

void WaveOutput::error(const std::string& msg) {
    fire(onError);
    throw WaveOutputError(msg);
}

std::string WaveOutput::deviceError(const char* prefix, platform::audio::AudioResult code) {
    std::string text = backend_.errorText(code);
    if (text.size() > 255) text.resize(255);
    return prefixed(prefix, text.empty() ? StreamError::text(StreamError::UnknownError) : text);
}

void WaveOutput::deviceFail(const char* prefix, platform::audio::AudioResult code) {
    std::string msg = deviceError(prefix, code);
    error(msg);
    throw WaveOutputError(msg); // in case an override of Error returns
}

void WaveOutput::changeFormat(const WaveFormat* format) {
    if (format != this->format()) closeDevice();
    ChainDriver::changeFormat(format);
}

bool WaveOutput::canPlayFormat(DeviceId id, const WaveFormat* f) {
    if (id >= numDevs_ || id < MapperId || !f) return false;
    platform::audio::PcmFormat pf{f->sampleRate, f->channels, f->bitsPerSample};
    if (f->formatTag != kPcmFormatTag) return false; // the device layer plays PCM only
    if (backend_.queryFormat(id, pf) != platform::audio::AudioError::None) return false;
    platform::audio::WaveOutCaps caps;
    if (backend_.caps(id, caps) != platform::audio::AudioError::None) return false;
    uint16_t rate = static_cast<uint16_t>(f->sampleRate);
    int band = rate >= 8000 && rate <= 11025    ? 0
               : rate >= 11026 && rate <= 22050 ? 1
               : rate >= 22051 && rate <= 48000 ? 2
                                                : -1;
    if (band < 0 || (f->channels != 1 && f->channels != 2) ||
        (f->bitsPerSample != 8 && f->bitsPerSample != 16))
        return true;
    int bit = (f->channels == 2 ? 1 : 0) + (f->bitsPerSample == 16 ? 2 : 0);
    return (caps.formats & (1u << (band * 4 + bit))) != 0;
}

bool WaveOutput::waitState(uint32_t flag) {
    for (int i = 0; i < kWaitRounds && !(state_.load() & flag); ++i)
        delayMs(10, false);
    return (state_.load() & flag) != 0;
}

void WaveOutput::openDevice() {
    if (numDevs_ == 0) error(StreamError::text(StreamError::NoOutputDevice));
    if (deviceId_ == InvalidId) error(StreamError::text(StreamError::InvalidDeviceId));
    if (!format()) error(prefixed("WaveOutOpen:", StreamError::text(StreamError::InvalidFormat)));
    if (state_.load() & PlayState::Opened) closeDevice();
    if ((state_.load() & PlayState::Opened) || closing_) return;
    closing_ = false;
    flow_ = flowWord(runOf(flow_.load()), 0, RunPhase::Idle);
    try {
        if (!canPlayFormat(deviceId_, format()))
            error(prefixed("WaveOutOpen:", StreamError::text(StreamError::CannotPlayFormat)));
        device_.reset();
        closeAfterStop_ = false;
        ChainDriver::open();
        if (delivery_ == platform::Delivery::OwnThread) startThread();
        const WaveFormat* f = format();
        platform::audio::PcmFormat pf{f->sampleRate, f->channels, f->bitsPerSample};
        uint32_t session = ++session_;
        std::unique_ptr<platform::audio::WaveOutStream> dev;
        platform::audio::AudioResult r = backend_.open(
            deviceId_, pf,
            [this, session](platform::audio::WaveOutMsg m, platform::audio::WaveOutBuffer* b) {
                deviceCallback(session, m, b);
            },
            dev);
        if (r != platform::audio::AudioError::None) deviceFail("WaveOutOpen:", r);
        device_ = std::move(dev);
        if (!waitState(PlayState::Opened))
            error(prefixed("WaveOutOpen:", StreamError::text(StreamError::OpenFailed)));
        fire(onOpen);
    } catch (...) {
        fire(onError);
        state_ = PlayState::Opened;
        closeDevice();
        state_ = PlayState::Closed;
        throw;
    }
}

void WaveOutput::startDevice() {
    if (!(state_.load() & PlayState::Opened)) openDevice();
    if (!(state_.load() & PlayState::Opened) || (state_.load() & PlayState::Playing)) return;
    try {
        positionBase_ = 0;
        lastDevicePos_ = 0;
        wrapCount_ = 0;
        wrapValue_ = 0;
        loopPos_ = 0;
        loopsRemaining_ = loopCount_;
        nextIndex_ = 0;
        outstanding_ = 0;
        unhandled_ = 0;
        // Main thread, Idle -> Playing: a new run. No handler of this
        // output is inside bufferDone now (the last stop waited for them);
        // buffer-dones and stop requests still on their way from a former
        // run carry its number and are void.
        flow_ = flowWord(runOf(flow_.load()) + 1, 0, RunPhase::Playing);
        if (platform::audio::AudioResult r = device_->pause()) deviceFail("WaveOutPause:", r);
        ChainDriver::start();
        queued_ = 0;
        uint32_t size = static_cast<uint32_t>(bufferSize());
        for (int i = 0; i < numBuffers_ && runPhase() == RunPhase::Playing; ++i) {
            if (static_cast<int>(blocks_.size()) <= i) {
                OutputBlock* b = allocOutputBlock(size);
                if (!b) error(StreamError::text(StreamError::NoHeaderMemory));
                blocks_.push_back(b);
            }
            OutputBlock* b = blocks_[i];
            device_->prepare(&b->deviceBuffer);
            if (loadBuffer(b) <= 0) break;
            writeBuffer(b);
            ++queued_;
        }
        state_ |= PlayState::Playing;
        if (startPaused_) state_ |= PlayState::Paused;
        beginPlayback();
    } catch (...) {
        fire(onError);
        state_ |= PlayState::Playing;
        closeDevice();
        state_ = PlayState::Closed;
        movePhase({RunPhase::Playing, RunPhase::Draining}, RunPhase::Idle);
        throw;
    }
}

bool WaveOutput::movePhase(std::initializer_list<RunPhase> from, RunPhase to) {
    uint64_t w = flow_.load();
    for (;;) {
        bool match = false;
        for (RunPhase p : from)
            match |= phaseOf(w) == p;
        if (!match) return false;
        if (flow_.compare_exchange_weak(w, flowWord(runOf(w), handlersOf(w), to))) return true;
    }
}

void WaveOutput::startChain() {
    if (!(state_.load() & PlayState::Opened)) openDevice();
    if (!(state_.load() & PlayState::Opened) || (state_.load() & PlayState::Playing)) return;
    try {
        chainStarted_ = true;
        ChainDriver::start();
    } catch (...) {
        fire(onError);
        closeDevice();
        throw;
    }
}

void WaveOutput::startDevicePaused() {
    startPaused_ = true;
    try {
        startDevice();
    } catch (...) {
        startPaused_ = false;
        throw;
    }
    startPaused_ = false;
}

void WaveOutput::beginPlayback() {
    if (queued_ < 1) {
        ChainDriver::stop();
        try {
            error(prefixed("WaveOutStart:", StreamError::text(StreamError::StartFailed)));
        } catch (...) {
            closeDevice();
            throw;
        }
    }
    if (!(state_.load() & PlayState::Paused)) {
        if (platform::audio::AudioResult r = device_->restart()) deviceFail("WaveOutRestart:", r);
    }
    fire(onStart);
}

int32_t WaveOutput::loadBuffer(OutputBlock* block) {
    bool more = false;
    pull(&block->header, more);
    int32_t n = static_cast<int32_t>(block->header.length);
    // The loading thread, Playing -> Draining: the source has ended (or gave
    // nothing). This buffer is still written; no later one is refilled.
    if (!more || n <= 0) movePhase({RunPhase::Playing}, RunPhase::Draining);
    return n;
}

void WaveOutput::pull(AudioBlock* hdr, bool& moreBuffers) {
    hdr->capacity = static_cast<uint32_t>(bufferSize());
    hdr->length = 0;
    OutputBlock* block = asOutputBlock(hdr);
    if (block) {
        block->loopFlag = looping_ ? -1 : 0;
        if (looping_) {
            block->loopCount = loopCount_;
            block->loopsRemaining = loopsRemaining_;
            block->loopPoint = 0;
        }
    }
    ChainDriver::pull(hdr, moreBuffers);
    hdr->capacity = hdr->length;
    if (block && looping_) loopsRemaining_ = block->loopsRemaining;
}

void WaveOutput::writeBuffer(OutputBlock* block) {
    if (onBufferFilled) onBufferFilled(this, &block->header);
    if (!handed(runPhase())) return; // a stop has begun: the device takes nothing more
    block->header.flags = (block->header.flags | 0x2u) & ~0x1u;
    block->deviceBuffer.data = block->header.data;
    block->deviceBuffer.bytes = block->header.capacity;
    // Counted before the write: the card may return the buffer at once.
    ++outstanding_;
    if (platform::audio::AudioResult r = device_->write(&block->deviceBuffer)) {
        --outstanding_;
        deviceFail("WaveOutWrite:", r);
    }
    block->header.length = block->header.capacity;
}

void WaveOutput::deviceCallback(uint32_t session, platform::audio::WaveOutMsg msg,
                                platform::audio::WaveOutBuffer*) {
    switch (msg) {
    case platform::audio::WaveOutMsg::OpenDone:
        state_ = PlayState::Opened;
        return;
    case platform::audio::WaveOutMsg::CloseDone:
        state_ = PlayState::Closed;
        return;
    case platform::audio::WaveOutMsg::BufferDone:
        break;
    }
    if (session != session_.load()) return; // a device of an earlier open
    const uint64_t flow = flow_.load();
    if (!handed(phaseOf(flow))) {
        // Handed back by a reset or during a stop: counted, not played on.
        --outstanding_;
        return;
    }
    // Counted as waiting for its handler before it leaves the device's
    // count, so that the end-of-stream test in bufferDone never sees both
    // at zero while a returned buffer has not been handed on yet.
    ++unhandled_;
    --outstanding_;
    const uint32_t run = runOf(flow);
    switch (delivery_) {
    case platform::Delivery::MainThread: {
        std::weak_ptr<int> alive = alive_;
        platform::mainDispatcher().post([this, alive, run] {
            if (!alive.expired()) handleBufferDone(run);
        });
        break;
    }
    case platform::Delivery::BackendThread:
        handleBufferDone(run);
        break;
    case platform::Delivery::OwnThread:
        if (thread_) thread_->post(run);
        break;
    }
}

void WaveOutput::handleBufferDone(uint32_t run) {
    try {
        bufferDone(run);
    } catch (...) {
        // Played buffers are handled away from the main thread; the close
        // and the report go there. Any phase -> Stopping, so that nothing
        // more is refilled or written meanwhile.
        movePhase({RunPhase::Playing, RunPhase::Draining, RunPhase::StopRequested},
                  RunPhase::Stopping);
        platform::handleException(std::current_exception());
        postToMain(run, &WaveOutput::closeAfterFailure);
    }
}

void WaveOutput::bufferDone(uint32_t run) {
    // Enter: only a handler of the current run, while buffers are handed on,
    // counts itself in; the same compare-and-swap that a stop uses to see
    // whether a handler is inside.
    uint64_t w = flow_.load();
    do {
        if (runOf(w) != run || !handed(phaseOf(w))) return;
    } while (!flow_.compare_exchange_weak(w, flowWord(run, handlersOf(w) + 1, phaseOf(w))));
    --unhandled_;
    if (!(state_.load() & PlayState::Playing)) {
        if (platform::audio::AudioResult r = leaveHandler()) deviceFail("WaveOutPause:", r);
        return;
    }

    std::exception_ptr failure;
    try {
        OutputBlock* block = blocks_[nextIndex_];
        nextIndex_ = (nextIndex_ + 1) % queued_;
        block->nextHeader = &blocks_[nextIndex_]->header;
        ChainDriver::push(&block->header);

        int64_t pos = devicePosition();
        if (pos < lastDevicePos_) {
            wrapValue_ = lastDevicePos_.load() | 0xFFFFF;
            ++wrapCount_;
        }
        lastDevicePos_ = pos;
        if (onPlayed) onPlayed(runSamples(pos));

        if (runPhase() == RunPhase::Playing) {
            if (looping_ && block->loopPoint != 0) {
                loopPos_ = pos;
                block->loopPoint = 0;
                fire(onLooping);
            }
            // The back-ends set Done before they notify, and handlers run
            // one per notification in the order of the writes, so this block
            // is the device's no more. A back-end that broke that would
            // have its buffer written twice over: refuse instead.
            if (!(block->deviceBuffer.flags.load() & platform::audio::BufferFlag::Done))
                error(StreamError::text(StreamError::FillFailed));
            const int32_t n = loadBuffer(block);
            const RunPhase after = runPhase();
            if (n <= 0 && handed(after)) error(StreamError::text(StreamError::FillFailed));
            if (n > 0) writeBuffer(block);
        }
    } catch (const WaveOutputError&) {
        failure = std::current_exception();
    } catch (...) {
        fire(onError);
        failure = std::current_exception();
    }
    const platform::audio::AudioResult r = leaveHandler();
    if (failure) std::rethrow_exception(failure);
    if (r) deviceFail("WaveOutPause:", r);
}

platform::audio::AudioResult WaveOutput::leaveHandler() {
    uint64_t w = flow_.load();
    bool stop = false;
    for (;;) {
        const uint32_t handlers = handlersOf(w) - 1;
        RunPhase p = phaseOf(w);
        stop = false;
        if (handlers == 0) {
            // The last handler out: StopRequested -> Stopping finishes the
            // stop the main thread asked for while we ran; Playing or
            // Draining -> Stopping ends a stream the device holds nothing
            // more of (no buffer out, none returned and waiting for its
            // handler). Either way the stop itself runs on the main thread.
            if (p == RunPhase::StopRequested ||
                (handed(p) && outstanding_.load() <= 0 && unhandled_.load() <= 0)) {
                p = RunPhase::Stopping;
                stop = true;
            }
        }
        if (flow_.compare_exchange_weak(w, flowWord(runOf(w), handlers, p))) break;
    }
    if (!stop) return platform::audio::AudioError::None;
    platform::audio::AudioResult r = device_->pause();
    postToMain(runOf(w), &WaveOutput::stopFromMessage);
    return r;
}

void WaveOutput::postToMain(uint32_t run, void (WaveOutput::*op)()) {
    std::weak_ptr<int> alive = alive_;
    platform::mainDispatcher().post([this, alive, run, op] {
        if (alive.expired() || run != runOf(flow_.load())) return;
        try {
            (this->*op)();
        } catch (...) {
            platform::handleException(std::current_exception());
        }
    });
}

void WaveOutput::stopFromMessage() {
    stopDevice();
}

void WaveOutput::closeAfterFailure() {
    closeDevice();
}

int64_t WaveOutput::runSamples(int64_t devicePos) const {
    return wrapCount_.load() * wrapValue_.load() + positionBase_.load() + devicePos -
           loopPos_.load();
}

uint32_t WaveOutput::devicePosition() {
    uint32_t samples = 0;
    if (!device_) return 0;
    if (platform::audio::AudioResult r = device_->position(samples))
        deviceFail("WaveOutGetPosition:", r);
    return samples;
}

void WaveOutput::pauseDevice() {
    if (!(state_.load() & PlayState::Opened)) openDevice();
    if (!(state_.load() & PlayState::Opened) || (state_.load() & PlayState::Paused)) return;
    try {
        bool resetNow = false;
        if (state_.load() & PlayState::Playing) {
            if (platform::audio::AudioResult r = device_->pause()) deviceFail("WaveOutPause:", r);
            state_ |= PlayState::Paused;
            if (sharedChain()) {
                positionBase_ += devicePosition();
                // Main thread, Playing -> Flushing: the reset below hands
                // every buffer back, and none of them is to be played on.
                resetNow = movePhase({RunPhase::Playing, RunPhase::Draining}, RunPhase::Flushing);
            }
        }
        if (resetNow) {
            platform::audio::AudioResult r = device_->reset();
            if (r > 0) deviceFail("WaveOutReset:", r);
            nextIndex_ = 0;
            outstanding_ = 0;
        }
        state_ |= PlayState::Paused;
        ChainDriver::pause();
        fire(onPause);
    } catch (...) {
        fire(onError);
        closeDevice();
        throw;
    }
}

void WaveOutput::restartDevice() {
    uint32_t s = state_.load();
    if (!(s & PlayState::Playing) || !(s & PlayState::Paused)) return;
    try {
        // Main thread, Flushing -> Playing: the pause's reset is over.
        movePhase({RunPhase::Flushing}, RunPhase::Playing);
        if (platform::audio::AudioResult r = device_->restart()) deviceFail("WaveOutRestart:", r);
        state_ &= ~PlayState::Paused;
        ChainDriver::restart();
        fire(onRestart);
    } catch (...) {
        fire(onError);
        closeDevice();
        throw;
    }
}

void WaveOutput::stopDevice() {
    if (!(state_.load() & (PlayState::Playing | PlayState::Paused))) return;
    try {
        // Main thread: a handler inside bufferDone finishes the stop itself
        // (StopRequested); otherwise it begins here (Stopping). Either way
        // no buffer is refilled or handed on from now.
        uint64_t w = flow_.load();
        for (;;) {
            RunPhase p = phaseOf(w);
            if (p == RunPhase::Idle) break;
            if (p != RunPhase::Stopping)
                p = handlersOf(w) > 0 ? RunPhase::StopRequested : RunPhase::Stopping;
            if (flow_.compare_exchange_weak(w, flowWord(runOf(w), handlersOf(w), p))) break;
        }
        wrapCount_ = 0;
        wrapValue_ = 0;
        if (device_) {
            platform::audio::AudioResult r = device_->reset();
            if (r > 0) deviceFail("WaveOutReset:", r);
        }
        finishStop();
    } catch (...) {
        fire(onError);
        closeDevice();
        throw;
    }
}

void WaveOutput::finishStop() {
    if (!(state_.load() & (PlayState::Playing | PlayState::Paused))) return;
    // StopRequested: the handler that leaves last moves to Stopping and
    // posts the stop here again; it completes then.
    if (runPhase() == RunPhase::StopRequested) return;
    state_ &= ~(PlayState::Playing | PlayState::Paused);
    // The reset has handed every buffer back through the callback (the
    // back-ends do so before reset returns); only a hung card keeps them,
    // and then the wait is bounded.
    for (int i = 0; i < kWaitRounds && outstanding_.load() > 0; ++i)
        delayMs(10, false);
    chainStarted_ = false;
    ChainDriver::stop();
    for (OutputBlock* b : blocks_) {
        if (device_ && (b->deviceBuffer.flags.load() & platform::audio::BufferFlag::Prepared)) {
            b->deviceBuffer.flags |= platform::audio::BufferFlag::Done;
            device_->unprepare(&b->deviceBuffer);
        }
        freeOutputBlock(b);
    }
    blocks_.clear();
    queued_ = 0;
    outstanding_ = 0;
    nextIndex_ = 0;
    // Main thread, Stopping -> Idle: the run is over.
    movePhase({RunPhase::Stopping, RunPhase::Playing, RunPhase::Draining, RunPhase::Flushing},
              RunPhase::Idle);
    if (!destroying_) fire(onStop);
    if (closeAfterStop_) closeDevice();
}

void WaveOutput::closeDevice() {
    if (!(state_.load() & PlayState::Opened) && !device_ && !opened_) return;
    if (closing_ && !closeAfterStop_) return;
    try {
        closing_ = true;
        if (state_.load() & (PlayState::Playing | PlayState::Paused)) stopDevice();
        // A chain started for reading ahead that never played is stopped
        // as a played one is, so that its sources start afresh next time.
        if (chainStarted_) {
            chainStarted_ = false;
            try {
                ChainDriver::stop();
            } catch (const std::exception&) {
                // A drive that fails to end its copy still closes below.
            }
        }
        if (state_.load() & (PlayState::Playing | PlayState::Paused)) {
            // A handler finishes the stop (StopRequested); the close follows
            // it, from finishStop.
            closeAfterStop_ = true;
            return;
        }
        closeAfterStop_ = false;
        bool notified = true;
        if (device_) {
            platform::audio::AudioResult r = device_->close();
            if (r != platform::audio::AudioError::None) {
                // Buffers still queued (a card that never returned them):
                // flush and try once more before giving up.
                device_->reset();
                r = device_->close();
            }
            if (r != platform::audio::AudioError::None) {
                closing_ = false;
                state_ = PlayState::Opened;
                ChainDriver::close();
                stopThread();
                deviceFail("WaveOutClose:", r);
            }
            notified = waitState(PlayState::Closed);
            wrapCount_ = 0;
            wrapValue_ = 0;
        } else {
            state_ = PlayState::Closed;
        }
        state_ = PlayState::Closed;
        ChainDriver::close();
        stopThread();
        device_.reset();
        ++session_; // anything still posted for this open is void
        closing_ = false;
        if (!destroying_) fire(onClose);
        if (!notified)
            error(prefixed("WaveOutClose:", StreamError::text(StreamError::CloseFailed)));
    } catch (...) {
        closing_ = false;
    }
}

void WaveOutput::startThread() {
    try {
        thread_ = std::make_unique<OutputThread>(this);
        thread_->resume();
    } catch (...) {
        thread_.reset();
        error(prefixed("WaveOut:", StreamError::text(StreamError::ThreadNotCreated)));
    }
    if (!thread_->ready.wait(kThreadWaitMs)) {
        thread_.reset();
        error(prefixed("WaveOut:", StreamError::text(StreamError::ThreadNotCreated)));
    }
}

void WaveOutput::stopThread() {
    if (!thread_) return;
    thread_->requestTerminate();
    thread_->ready.wait(kThreadWaitMs);
    thread_.reset(); // joins
}

int64_t WaveOutput::position() {
    const WaveFormat* f = format();
    if (!(state_.load() & PlayState::Opened) || !f || closing_) return 0;
    const auto samples = static_cast<double>(runSamples(devicePosition()));
    auto s = static_cast<int64_t>(static_cast<int32_t>(static_cast<int64_t>(samples)));
    switch (timeFormat_) {
    case TimeFormat::Milliseconds:
        return samplesToMilliseconds(f, s);
    case TimeFormat::Bytes:
        return samplesToBytes(f, s);
    case TimeFormat::Samples:
        return s;
    }
    return s;
}

} // namespace stream
