// SPDX-License-Identifier: MIT
#include "cli/PlayChain.h"

#include "eq/Equalizer.h"
#include "platform/Dispatcher.h"
#include "platform/audio/VirtualCard.h"
#include "player/PlayerChain.h"
#include "stream/CdReader.h"
#include "stream/PreAmp.h"
#include "stream/RingBuffer.h"
#include "stream/VisualFeed.h"
#include "stream/WaveOutput.h"

#include <pthread.h>

#include <chrono>
#include <ctime>
#include <exception>

namespace cli {

PlayChain::PlayChain(platform::audio::WaveOutBackend* backend) {
    cdReader_ = std::make_unique<stream::CdReader>();
    ringBuffer_ = std::make_unique<stream::RingBuffer>();
    volume_ = std::make_unique<stream::PreAmp>();
    eq_ = std::make_unique<eq::Equalizer>();
    waveOut_ = std::make_unique<stream::WaveOutput>(backend);
    connector_ = std::make_unique<stream::VisualFeed>();

    player::setUpPlayerChain(*cdReader_, *ringBuffer_, *volume_, *eq_, *waveOut_, *connector_);
    waveOut_->setDelivery(platform::Delivery::OwnThread);
    waveOut_->onStart = [this](void*) {
        if (onTrackStart && current_ >= 0) onTrackStart(current_);
    };
    waveOut_->onStop = [this](void*) { onOutputStopped(); };
    waveOut_->onBufferFilled = [this](stream::StreamComponent*, stream::AudioBlock* hdr) {
        loadedBytes_ += hdr->length;
        ++writes_;
    };
}

PlayChain::~PlayChain() {
    paceQuit_ = true;
    if (pacer_.joinable()) pacer_.join();
    stopRequested_ = true;
    waveOut_->onStart = nullptr;
    waveOut_->onStop = nullptr;
    waveOut_->closeDevice();
    waitClosed(3000);
    try {
        if (cdReader_->deviceIsOpen()) cdReader_->closeDevice();
    } catch (const std::exception&) {
    }
    // Tail first, while every link is still alive.
    connector_.reset();
    waveOut_.reset();
    eq_.reset();
    volume_.reset();
    ringBuffer_.reset();
    cdReader_.reset();
}

bool PlayChain::running() const {
    return active_;
}

void PlayChain::play(std::vector<int> tracks) {
    tracks_ = std::move(tracks);
    next_ = 0;
    completed_ = 0;
    stopRequested_ = false;
    active_ = true;
    startNext();
}

void PlayChain::startNext() {
    const int count = cdReader_->trackCount();
    while (next_ < tracks_.size() && (tracks_[next_] < 0 || tracks_[next_] >= count ||
                                      cdReader_->track(tracks_[next_]).isAudio == 0))
        ++next_;
    if (next_ >= tracks_.size() || stopRequested_) {
        current_ = -1;
        active_ = false;
        return;
    }
    current_ = tracks_[next_++];
    const TocTrack track = cdReader_->track(current_);
    starting_ = true;
    try {
        cdReader_->setRange(track.startMsf, track.lengthMsf);
        writes_ = 0;
        loadedBytes_ = 0;
        trackBytes_ = int64_t(cdReader_->endFrame() - cdReader_->startFrame()) * 2352;
        stopDuringStart_ = false;
        waveOut_->startDevice();
        starting_ = false;
    } catch (const std::exception& e) {
        starting_ = false;
        errors_.emplace_back(e.what());
        stopRequested_ = true;
        waveOut_->closeDevice();
        current_ = -1;
        active_ = false;
        return;
    }
    if (stopDuringStart_) onOutputStopped();
}

void PlayChain::onOutputStopped() {
    // A start that fails closes the device on its way out, which reports a
    // stop: the failed start itself ends the play. A stop that a successful
    // start let through is taken up once the start has returned.
    if (starting_) {
        stopDuringStart_ = true;
        return;
    }
    waveOut_->closeDevice();
    const int track = current_;
    if (!stopRequested_) ++completed_;
    if (onTrackStop && track >= 0) onTrackStop(track);
    if (stopRequested_) {
        current_ = -1;
        active_ = false;
        return;
    }
    startNext();
}

void PlayChain::stop() {
    stopRequested_ = true;
    if (waveOut_->state() & (stream::PlayState::Playing | stream::PlayState::Paused)) {
        waveOut_->stopDevice();
    } else {
        waveOut_->closeDevice();
        current_ = -1;
        active_ = false;
    }
}

void PlayChain::fail(const std::string& message) {
    errors_.push_back(message);
    if (active_) stop();
}

bool PlayChain::waitClosed(int ms) {
    auto& d = platform::mainDispatcher();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (waveOut_->state() != stream::PlayState::Closed) {
        if (std::chrono::steady_clock::now() >= until) return false;
        d.waitAndProcess(10);
        // A close deferred to a running buffer handler is finished by the
        // stop that handler posts; ask again once that has run.
        if (waveOut_->state() != stream::PlayState::Closed &&
            !(waveOut_->state() & (stream::PlayState::Playing | stream::PlayState::Paused)))
            waveOut_->closeDevice();
    }
    return true;
}

void PlayChain::paceCard(platform::audio::VirtualCard& card) {
    if (pacer_.joinable()) return;
    // Properties are main-thread reads: take them here for the thread.
    const int64_t bufferFrames = waveOut_->bufferSize() / 4;
    const int64_t deviceBuffers = waveOut_->numBuffers();
    pacer_ = std::thread([this, &card, bufferFrames, deviceBuffers] {
        paceLoop(card, bufferFrames, deviceBuffers);
    });
}

double PlayChain::pacerCpuSeconds() const {
    if (!pacer_.joinable()) return 0;
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(const_cast<std::thread&>(pacer_).native_handle(), &id) != 0 ||
        clock_gettime(id, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void PlayChain::paceLoop(platform::audio::VirtualCard& card, int64_t bufferFrames,
                         int64_t deviceBuffers) {
    int session = -1;
    uint64_t base = 0;
    while (!paceQuit_) {
        const uint32_t state = waveOut_->state();
        if (!(state & stream::PlayState::Playing) || (state & stream::PlayState::Paused) ||
            !card.deviceOpen()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        // Only this thread moves the clock, so nothing of a new run has been
        // played when it first sees the run's device.
        const uint64_t before = card.playedFrames();
        if (card.openCount() != session) {
            session = card.openCount();
            base = before;
        }
        // Loaded plus queued can only fall short of what the ring buffer
        // has taken in (a load between the two counts), never exceed it.
        const bool sourceDone = loadedBytes_ + ringBuffer_->bytesQueued() >= trackBytes_;
        if (sourceDone) {
            card.advance(uint64_t(8 * bufferFrames));
        } else {
            // Until the last bytes are queued every buffer is full, and each
            // one the card has played is refilled from the queue: refills not
            // yet made still have to find their entries there (the played
            // buffer's handler may run later, on another thread).
            const int64_t played = int64_t(before - base) / bufferFrames;
            const int64_t owed = played - (writes_ - deviceBuffers);
            const int64_t k = std::min<int64_t>(8, ringBuffer_->count() - owed - 1);
            if (k >= 1) card.advance(uint64_t(k * bufferFrames));
        }
        if (card.playedFrames() == before)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace cli
