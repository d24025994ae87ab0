// SPDX-License-Identifier: MIT
#include "player/Transport.h"

#include "discinfo/Msf.h"
#include "platform/Dispatcher.h"
#include "platform/PeriodicTimer.h"
#include "player/CardPacer.h"
#include "stream/CdReader.h"
#include "stream/RingBuffer.h"
#include "stream/WaveOutput.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace player {

namespace {

constexpr uint32_t kStarted = stream::PlayState::Playing | stream::PlayState::Paused;
constexpr int64_t kSamplesPerFrame = 588; // 44100 / 75
// How often a start looks at the filling queue. Only while a run is being
// prepared or let go: a running play is followed from its played buffers.
constexpr int kTickMs = 20;

} // namespace

Transport::Transport(platform::audio::WaveOutBackend* backend) : chain_(backend) {
    stream::WaveOutput& out = chain_.waveOutput();
    out.setDelivery(platform::Delivery::OwnThread);
    // Boundaries are sample offsets: the position is taken in samples.
    out.setTimeFormat(stream::TimeFormat::Samples);
    out.onStop = [this](void*) { onOutputStopped(); };
    tickPosted_ = std::make_shared<std::atomic<bool>>(false);
    // A played buffer that reaches the next track has the track heard looked
    // at at once, so a boundary is announced within a buffer of being heard;
    // the others cost a comparison.
    nextBoundary_ = std::make_shared<std::atomic<int64_t>>(INT64_MAX);
    out.onPlayed = [request = tickRequest(), next = nextBoundary_](int64_t played) {
        if (played >= next->load()) request();
    };
    // A start goes on as soon as the queue is full, not at the next tick.
    chain_.ringBuffer().onFillQueueEnd = [request = tickRequest()](void*) { request(); };
}

Transport::~Transport() {
    stopTicking();
    pacer_.reset();
    onTrackStarting = nullptr;
    onTrackStarted = nullptr;
    onTrackStopped = nullptr;
    onStartFailed = nullptr;
    onSeeked = nullptr;
    const bool closed = close(3000);
    // Called on this thread only: nothing calls it once this returns.
    chain_.waveOutput().onStop = nullptr;
    if (closed) {
        // The output's played-buffer thread and the queue's fill have ended
        // with the close: nothing calls these hooks any more.
        chain_.waveOutput().onPlayed = nullptr;
        chain_.ringBuffer().onFillQueueEnd = nullptr;
    } else {
        // A played-buffer handler still runs (a card or a drive that hangs)
        // and may call the hooks at any moment: they stay, and since they
        // hold only what they share and a token that this transport's end
        // expires, they are safe to call after it. The chain's own end
        // stops those threads.
        platform::handleException(std::make_exception_ptr(
            std::runtime_error(std::string("WaveOutClose:\n\r") +
                               stream::StreamError::text(stream::StreamError::CloseFailed))));
    }
    try {
        if (chain_.cdReader().deviceIsOpen()) chain_.cdReader().closeDevice();
    } catch (const std::exception&) {
    }
}

int Transport::trackCount() const {
    return chain_.cdReader().trackCount();
}

bool Transport::isAudio(int track) const {
    return track >= 0 && track < trackCount() && chain_.cdReader().track(track).isAudio != 0;
}

int32_t Transport::trackStartFrame(int track) const {
    return discinfo::msfToFrames(chain_.cdReader().track(track).startMsf) - 150;
}

int32_t Transport::trackEndFrame(int track) const {
    // The table keeps a track's frame count - 1.
    return trackStartFrame(track) +
           discinfo::msfToFrames(chain_.cdReader().track(track).lengthMsf) + 1;
}

int64_t Transport::trackLengthMs(int track) const {
    if (track < 0 || track >= trackCount()) return 0;
    return int64_t(trackEndFrame(track) - trackStartFrame(track)) * 1000 / 75;
}

int Transport::lastPlayable() const {
    const int count = trackCount();
    return lastTrack_ >= 0 && lastTrack_ < count ? lastTrack_ : count - 1;
}

bool Transport::started() const {
    return (chain_.waveOutput().state() & kStarted) != 0;
}

bool Transport::paused() const {
    // A play's pause holds through its jumps, whatever the output does
    // between two runs.
    if (active_) return paused_;
    return (chain_.waveOutput().state() & stream::PlayState::Paused) != 0;
}

Transport::State Transport::state() const {
    if (!active_ && !started()) return State::Stopped;
    if (active_ && paused_) return State::Paused;
    if (changePending_) return State::Changing;
    if (stopRequested_ && started()) return State::Stopping;
    if (!active_) return State::Stopped;
    if (paused_) return State::Paused;
    if (phase_ != Phase::Running) return State::Starting;
    return State::Playing;
}

int64_t Transport::positionMs() {
    if (!active_) return 0;
    if (changePending_) return int64_t(pendingOffset_) * 1000 / 75;
    if (phase_ != Phase::Running || heard_ < 0) return int64_t(runOffset_) * 1000 / 75;
    const int64_t samples = chain_.waveOutput().position() - boundaries_[size_t(heard_)];
    const int64_t offset = heard_ == 0 ? int64_t(runOffset_) * kSamplesPerFrame : 0;
    return std::clamp<int64_t>((samples + offset) * 1000 / 44100, 0,
                               trackLengthMs(runFirst_ + heard_));
}

// ---- Commands ------------------------------------------------------------

void Transport::play() {
    if (!active_) playTrack(currentTrack_);
}

void Transport::playTrack(int track) {
    playFrom(track, 0);
}

void Transport::playFrom(int track, int64_t ms) {
    if (track < 0 || track >= trackCount()) return;
    const int32_t frames = trackEndFrame(track) - trackStartFrame(track);
    const auto offset = static_cast<int32_t>(std::clamp<int64_t>(ms * 75 / 1000, 0, frames - 1));
    currentTrack_ = track;
    if (active_ || started() || phase_ != Phase::Idle) {
        active_ = true;
        jump(track, offset);
        return;
    }
    active_ = true;
    stopRequested_ = false;
    changePending_ = false;
    paused_ = false;
    completed_ = 0;
    startRun(track, offset, false);
}

void Transport::next() {
    if (currentTrack_ >= trackCount() - 1) return;
    ++currentTrack_;
    if (active_) jump(currentTrack_, 0);
}

void Transport::previous() {
    if (currentTrack_ <= 0) return;
    --currentTrack_;
    if (!active_) return;
    // Data tracks are passed over forwards when a run starts; going back,
    // pass them over backwards, or previous would only restart the track.
    while (currentTrack_ > 0 && !isAudio(currentTrack_))
        --currentTrack_;
    jump(currentTrack_, 0);
}

bool Transport::seek(int64_t ms) {
    if (!active_ || stopRequested_) return false;
    const int track = changePending_ ? pendingTrack_ : currentTrack_;
    if (!isAudio(track)) return false;
    const int32_t frames = trackEndFrame(track) - trackStartFrame(track);
    const auto offset = static_cast<int32_t>(std::clamp<int64_t>(ms * 75 / 1000, 0, frames - 1));
    jump(track, offset);
    if (onSeeked) onSeeked(int64_t(offset) * 1000 / 75);
    return true;
}

void Transport::jump(int track, int32_t offsetFrames) {
    currentTrack_ = track;
    pendingTrack_ = track;
    pendingOffset_ = offsetFrames;
    stopRequested_ = false;
    if (phase_ == Phase::Priming) {
        // The queue may be waiting for a slow drive: let the fill end by
        // itself and start over once it has.
        chain_.ringBuffer().cancelFill();
        phase_ = Phase::Cancelling;
        changePending_ = true;
        return;
    }
    if (phase_ == Phase::Cancelling || started()) {
        changePending_ = true;
        if (started()) chain_.waveOutput().stopDevice();
        return;
    }
    changePending_ = false;
    startRun(track, offsetFrames, paused_);
}

void Transport::pause() {
    if (!active_) return;
    paused_ = true;
    if (phase_ == Phase::Priming) runPaused_ = true;
    // An output stopping for a jump is not paused: the run after it starts so.
    if (phase_ != Phase::Running || changePending_) return;
    if (started() && !(chain_.waveOutput().state() & stream::PlayState::Paused))
        chain_.waveOutput().pauseDevice();
}

void Transport::resume() {
    if (!active_) return;
    paused_ = false;
    if (phase_ == Phase::Priming) runPaused_ = false;
    if (phase_ != Phase::Running || changePending_) return;
    if (started() && (chain_.waveOutput().state() & stream::PlayState::Paused))
        chain_.waveOutput().restartDevice();
}

void Transport::stop() {
    const int track = currentTrack_;
    endPlay();
    if (phase_ == Phase::Priming) {
        chain_.ringBuffer().cancelFill();
        phase_ = Phase::Cancelling;
    }
    if (started()) {
        chain_.waveOutput().stopDevice();
        return;
    }
    if (phase_ != Phase::Cancelling) {
        chain_.waveOutput().closeDevice();
        phase_ = Phase::Idle;
    }
    if (onTrackStopped) onTrackStopped(track);
}

bool Transport::fail(const std::string& message) {
    errors_.push_back(message);
    if (!active_ && !started()) return false;
    stop();
    return true;
}

bool Transport::close(int ms) {
    closing_ = true;
    endPlay();
    if (phase_ == Phase::Priming || phase_ == Phase::Cancelling) chain_.ringBuffer().cancelFill();
    phase_ = Phase::Idle;
    // Closing the queue waits for a read in progress: the owner is going.
    chain_.waveOutput().closeDevice();
    const bool closed = waitClosed(ms);
    closing_ = false;
    return closed;
}

bool Transport::waitClosed(int ms) {
    stream::WaveOutput& out = chain_.waveOutput();
    auto& d = platform::mainDispatcher();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.state() != stream::PlayState::Closed || phase_ != Phase::Idle) {
        if (std::chrono::steady_clock::now() >= until) return false;
        d.waitAndProcess(10);
        // A close deferred to a running buffer handler is finished by the
        // stop that handler posts; ask again once that has run.
        if (phase_ == Phase::Idle && out.state() != stream::PlayState::Closed &&
            !(out.state() & kStarted))
            out.closeDevice();
    }
    return true;
}

// ---- Runs ----------------------------------------------------------------

void Transport::startRun(int track, int32_t offsetFrames, bool paused) {
    const int last = lastPlayable();
    // Data tracks are never played.
    while (track >= 0 && track <= last && !isAudio(track)) {
        ++track;
        offsetFrames = 0;
    }
    if (track < 0 || track > last) {
        const int heard = currentTrack_;
        endPlay();
        phase_ = Phase::Idle;
        if (onTrackStopped) onTrackStopped(heard);
        return;
    }
    int end = track;
    while (end + 1 <= last && isAudio(end + 1))
        ++end;
    currentTrack_ = track;
    runFirst_ = track;
    runLast_ = end;
    runOffset_ = offsetFrames;
    runPaused_ = paused;
    heard_ = -1;
    nextBoundary_->store(INT64_MAX);
    const int32_t first = trackStartFrame(track) + offsetFrames;
    boundaries_.clear();
    for (int t = track; t <= end; ++t)
        boundaries_.push_back(
            std::max<int64_t>(0, int64_t(trackStartFrame(t) - first) * kSamplesPerFrame));
    inStart_ = true;
    stopDuringStart_ = false;
    try {
        stream::CdReader& reader = chain_.cdReader();
        reader.setFrameRange(first, trackEndFrame(end));
        if (pacer_) pacer_->beginRun(int64_t(reader.endFrame() - reader.startFrame()) * 2352);
        if (onTrackStarting) onTrackStarting(track);
        chain_.waveOutput().startChain();
        chain_.ringBuffer().prime();
        inStart_ = false;
    } catch (const std::exception& e) {
        inStart_ = false;
        startFailed(e.what());
        return;
    }
    phase_ = Phase::Priming;
    primeSince_ = std::chrono::steady_clock::now();
    startTicking();
}

void Transport::beginOutput() {
    stream::WaveOutput& out = chain_.waveOutput();
    inStart_ = true;
    stopDuringStart_ = false;
    try {
        if (runPaused_)
            out.startDevicePaused();
        else
            out.startDevice();
        inStart_ = false;
    } catch (const std::exception& e) {
        inStart_ = false;
        startFailed(e.what());
        return;
    }
    phase_ = Phase::Running;
    runPaused_ = false;
    // A stop that a successful start let through is taken up now.
    if (stopDuringStart_) {
        onOutputStopped();
        return;
    }
    followPosition();
}

void Transport::startFailed(const std::string& message) {
    if (!message.empty()) errors_.push_back(message);
    const int track = currentTrack_;
    endPlay();
    phase_ = Phase::Idle;
    chain_.waveOutput().closeDevice();
    currentTrack_ = track;
    if (onStartFailed) onStartFailed(message);
}

void Transport::endPlay() {
    currentTrack_ = 0;
    active_ = false;
    stopRequested_ = true;
    changePending_ = false;
    paused_ = false;
    runPaused_ = false;
}

void Transport::setNextBoundary() {
    const size_t next = size_t(heard_ + 1);
    nextBoundary_->store(phase_ == Phase::Running && next < boundaries_.size() ? boundaries_[next]
                                                                               : INT64_MAX);
}

void Transport::followPosition() {
    if (phase_ != Phase::Running || !started() || boundaries_.empty()) return;
    const int64_t played = chain_.waveOutput().position();
    int reached = heard_ < 0 ? 0 : heard_;
    while (reached + 1 < int(boundaries_.size()) && played >= boundaries_[size_t(reached) + 1])
        ++reached;
    while (heard_ < reached || heard_ < 0) {
        if (heard_ >= 0) ++completed_;
        ++heard_;
        currentTrack_ = runFirst_ + heard_;
        setNextBoundary();
        if (onTrackStarted) onTrackStarted(currentTrack_);
        if (phase_ != Phase::Running || heard_ < 0) return; // a handler moved the play
    }
}

void Transport::onOutputStopped() {
    // A start that fails closes the device on its way out, which reports a
    // stop: the failed start itself ends the play.
    if (inStart_) {
        stopDuringStart_ = true;
        return;
    }
    // Whether the run played to its end rather than being stopped, jumped
    // from or cut short by a failure of the queue.
    const bool ranOut = phase_ == Phase::Running && !stopRequested_ && !changePending_ &&
                        !chain_.ringBuffer().threadFailed();
    phase_ = Phase::Idle;
    nextBoundary_->store(INT64_MAX);
    // Closed before the tracks are announced: a handler may start a run.
    chain_.waveOutput().closeDevice();
    if (ranOut) {
        // Every track of the run has been heard by now, to its end.
        heard_ = std::max(heard_, 0);
        completed_ += int(boundaries_.size()) - heard_;
        while (heard_ + 1 < int(boundaries_.size())) {
            ++heard_;
            currentTrack_ = runFirst_ + heard_;
            if (onTrackStarted) onTrackStarted(currentTrack_);
            // A handler moved the play: a jump started its run, a stop
            // ended the play and said so.
            if (phase_ != Phase::Idle || !active_ || changePending_) return;
        }
    }
    const int track = runFirst_ + std::max(heard_, 0);
    if (closing_) return;
    if (changePending_) {
        changePending_ = false;
        startRun(pendingTrack_, pendingOffset_, paused_);
        return;
    }
    if (ranOut && active_) {
        // The play goes on after a data track, or ends here.
        startRun(runLast_ + 1, 0, paused_);
        return;
    }
    endPlay();
    if (onTrackStopped) onTrackStopped(track);
}

// ---- The tick --------------------------------------------------------------

std::function<void()> Transport::tickRequest() {
    std::weak_ptr<int> alive = alive_;
    std::shared_ptr<std::atomic<bool>> posted = tickPosted_;
    return [this, alive, posted] {
        // One tick waits at a time: a main thread that falls behind gets
        // one, not a backlog.
        if (posted->exchange(true)) return;
        platform::mainDispatcher().post([this, alive, posted] {
            posted->store(false);
            if (!alive.expired()) tick();
        });
    };
}

void Transport::startTicking() {
    if (!ticker_) ticker_ = std::make_unique<platform::PeriodicTimer>();
    if (!ticker_->running()) ticker_->start(kTickMs, tickRequest());
}

void Transport::stopTicking() {
    if (ticker_) ticker_->stop();
}

bool Transport::ticking() const {
    return ticker_ && ticker_->running();
}

void Transport::tick() {
    watchQueue();
    // Past the start, the played buffers and the output's stop drive the
    // play: nothing wakes while it plays, is paused or rests.
    if (phase_ != Phase::Priming && phase_ != Phase::Cancelling) stopTicking();
}

void Transport::watchQueue() {
    switch (phase_) {
    case Phase::Idle:
        return;
    case Phase::Running:
        followPosition();
        return;
    case Phase::Cancelling:
        if (chain_.ringBuffer().filling()) return;
        phase_ = Phase::Idle;
        chain_.waveOutput().closeDevice();
        if (changePending_) {
            changePending_ = false;
            startRun(pendingTrack_, pendingOffset_, paused_);
        }
        return;
    case Phase::Priming:
        break;
    }
    stream::RingBuffer& ring = chain_.ringBuffer();
    if (ring.threadFailed()) {
        // The queue's thread has reported its error on its own.
        startFailed("");
        return;
    }
    if (!ring.filling()) {
        if (ring.count() == 0) {
            startFailed(std::string("WaveOutStart:\n\r") +
                        stream::StreamError::text(stream::StreamError::StartFailed));
            return;
        }
        beginOutput();
        return;
    }
    // A drive that has not delivered a full queue within the ring's time
    // limit plays what it has, or the start fails as a silent one would.
    if (std::chrono::steady_clock::now() - primeSince_ >=
        std::chrono::milliseconds(ring.timeOut())) {
        if (ring.count() > 0) {
            beginOutput();
            return;
        }
        ring.cancelFill();
        const int track = currentTrack_;
        phase_ = Phase::Cancelling;
        endPlay();
        currentTrack_ = track;
        const std::string message = std::string("WaveOutStart:\n\r") +
                                    stream::StreamError::text(stream::StreamError::StartFailed);
        errors_.push_back(message);
        if (onStartFailed) onStartFailed(message);
    }
}

void Transport::paceCard(platform::audio::VirtualCard& card) {
    if (!pacer_) pacer_ = std::make_unique<CardPacer>(chain_, card);
}

double Transport::pacerCpuSeconds() const {
    return pacer_ ? pacer_->cpuSeconds() : 0.0;
}

} // namespace player
