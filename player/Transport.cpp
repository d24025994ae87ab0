// SPDX-License-Identifier: MIT
#include "player/Transport.h"

#include "platform/Dispatcher.h"
#include "player/CardPacer.h"
#include "stream/CdReader.h"
#include "stream/WaveOutput.h"

#include <chrono>
#include <exception>

namespace player {

namespace {

constexpr uint32_t kStarted = stream::PlayState::Playing | stream::PlayState::Paused;

} // namespace

Transport::Transport(platform::audio::WaveOutBackend* backend) : chain_(backend) {
    stream::WaveOutput& out = chain_.waveOutput();
    out.setDelivery(platform::Delivery::OwnThread);
    out.onStart = [this](void*) {
        if (onTrackStarted) onTrackStarted(runningTrack_);
    };
    out.onStop = [this](void*) { onOutputStopped(); };
}

Transport::~Transport() {
    pacer_.reset();
    onTrackStarting = nullptr;
    onTrackStarted = nullptr;
    onTrackStopped = nullptr;
    onStartFailed = nullptr;
    close(3000);
    chain_.waveOutput().onStart = nullptr;
    chain_.waveOutput().onStop = nullptr;
    try {
        if (chain_.cdReader().deviceIsOpen()) chain_.cdReader().closeDevice();
    } catch (const std::exception&) {
    }
}

int Transport::trackCount() const {
    return chain_.cdReader().trackCount();
}

bool Transport::started() const {
    return (chain_.waveOutput().state() & kStarted) != 0;
}

bool Transport::paused() const {
    return (chain_.waveOutput().state() & stream::PlayState::Paused) != 0;
}

Transport::State Transport::state() const {
    if (!started()) return State::Stopped;
    if (changePending_) return State::Changing;
    if (stopRequested_) return State::Stopping;
    if (paused()) return State::Paused;
    return State::Playing;
}

void Transport::play() {
    if (!active_) playTrack(currentTrack_);
}

void Transport::playTrack(int track) {
    currentTrack_ = track;
    active_ = true;
    // A running track, or one still stopping from a stop just asked for:
    // start over once its stop has come.
    if (started()) {
        changeTrack();
        return;
    }
    stopRequested_ = false;
    changePending_ = false;
    completed_ = 0;
    startTrack(track);
}

void Transport::next() {
    if (currentTrack_ >= trackCount() - 1) return;
    ++currentTrack_;
    if (started()) changeTrack();
}

void Transport::previous() {
    if (currentTrack_ <= 0) return;
    --currentTrack_;
    if (!started()) return;
    // Data tracks are passed over forwards when a track starts; going back,
    // pass them over backwards, or previous would only restart the track.
    const stream::CdReader& reader = chain_.cdReader();
    while (currentTrack_ > 0 && reader.track(currentTrack_).isAudio == 0)
        --currentTrack_;
    changeTrack();
}

void Transport::changeTrack() {
    changePending_ = true;
    stopRequested_ = false;
    chain_.waveOutput().stopDevice();
}

void Transport::pause() {
    if (started() && !paused()) chain_.waveOutput().pauseDevice();
}

void Transport::resume() {
    if (paused()) chain_.waveOutput().restartDevice();
}

void Transport::stop() {
    endPlay();
    if (started()) {
        chain_.waveOutput().stopDevice();
    } else {
        chain_.waveOutput().closeDevice();
        if (onTrackStopped) onTrackStopped(runningTrack_);
    }
}

void Transport::fail(const std::string& message) {
    errors_.push_back(message);
    if (active_ || started()) stop();
}

bool Transport::close(int ms) {
    closing_ = true;
    endPlay();
    chain_.waveOutput().closeDevice();
    const bool closed = waitClosed(ms);
    closing_ = false;
    return closed;
}

bool Transport::waitClosed(int ms) {
    stream::WaveOutput& out = chain_.waveOutput();
    auto& d = platform::mainDispatcher();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.state() != stream::PlayState::Closed) {
        if (std::chrono::steady_clock::now() >= until) return false;
        d.waitAndProcess(10);
        // A close deferred to a running buffer handler is finished by the
        // stop that handler posts; ask again once that has run.
        if (out.state() != stream::PlayState::Closed && !(out.state() & kStarted))
            out.closeDevice();
    }
    return true;
}

void Transport::startTrack(int track) {
    stream::CdReader& reader = chain_.cdReader();
    const int count = reader.trackCount();
    const int last = lastTrack_ >= 0 && lastTrack_ < count ? lastTrack_ : count - 1;
    // Data tracks are never played.
    while (track >= 0 && track <= last && reader.track(track).isAudio == 0)
        ++track;
    if (track < 0 || track > last) {
        endPlay();
        return;
    }
    currentTrack_ = track;
    runningTrack_ = track;
    const TocTrack t = reader.track(track);
    starting_ = true;
    stopDuringStart_ = false;
    try {
        reader.setRange(t.startMsf, t.lengthMsf);
        if (pacer_) pacer_->beginTrack(int64_t(reader.endFrame() - reader.startFrame()) * 2352);
        if (onTrackStarting) onTrackStarting(track);
        chain_.waveOutput().startDevice();
        starting_ = false;
    } catch (const std::exception& e) {
        starting_ = false;
        const std::string message = e.what();
        errors_.push_back(message);
        stopRequested_ = true;
        changePending_ = false;
        active_ = false;
        chain_.waveOutput().closeDevice();
        if (onStartFailed) onStartFailed(message);
        return;
    }
    // A stop that a successful start let through is taken up now.
    if (stopDuringStart_) onOutputStopped();
}

void Transport::endPlay() {
    currentTrack_ = 0;
    active_ = false;
    stopRequested_ = true;
    changePending_ = false;
}

void Transport::onOutputStopped() {
    // A start that fails closes the device on its way out, which reports a
    // stop: the failed start itself ends the play.
    if (starting_) {
        stopDuringStart_ = true;
        return;
    }
    chain_.waveOutput().closeDevice();
    if (closing_) return;
    const int track = runningTrack_;
    if (changePending_) {
        changePending_ = false;
        startTrack(currentTrack_);
    } else if (!stopRequested_) {
        ++completed_;
        startTrack(currentTrack_ + 1);
    }
    if (onTrackStopped) onTrackStopped(track);
}

void Transport::paceCard(platform::audio::VirtualCard& card) {
    if (!pacer_) pacer_ = std::make_unique<CardPacer>(chain_, card);
}

double Transport::pacerCpuSeconds() const {
    return pacer_ ? pacer_->cpuSeconds() : 0.0;
}

} // namespace player
