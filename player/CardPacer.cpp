// SPDX-License-Identifier: MIT
#include "player/CardPacer.h"

#include "eq/Equalizer.h"
#include "platform/Thread.h"
#include "platform/audio/VirtualCard.h"
#include "player/PlayerChain.h"
#include "stream/RingBuffer.h"
#include "stream/WaveOutput.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace player {

CardPacer::CardPacer(PlayerChain& chain, platform::audio::VirtualCard& card)
    : chain_(chain), card_(card) {
    stream::WaveOutput& out = chain_.waveOutput();
    out.onBufferFilled = [this](stream::StreamComponent*, stream::AudioBlock* block) {
        loadedBytes_ += block->length;
        ++writes_;
    };
    // Properties are main-thread reads: take them here for the thread.
    const int64_t bufferFrames = out.bufferSize() / 4;
    const int64_t deviceBuffers = out.numBuffers();
    thread_ = std::thread([this, bufferFrames, deviceBuffers] {
        platform::setThreadName("opal-pacer");
        run(bufferFrames, deviceBuffers);
    });
}

CardPacer::~CardPacer() {
    quit_ = true;
    thread_.join();
    chain_.waveOutput().onBufferFilled = nullptr;
}

void CardPacer::beginRun(int64_t runBytes) {
    writes_ = 0;
    loadedBytes_ = 0;
    runBytes_ = runBytes;
}

double CardPacer::cpuSeconds() const {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &id) != 0 ||
        clock_gettime(id, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void CardPacer::run(int64_t bufferFrames, int64_t deviceBuffers) {
    const stream::WaveOutput& out = chain_.waveOutput();
    const stream::RingBuffer& ring = chain_.ringBuffer();
    int session = -1;
    uint64_t base = 0;
    while (!quit_) {
        const uint32_t state = out.state();
        if (!(state & stream::PlayState::Playing) || (state & stream::PlayState::Paused) ||
            !card_.deviceOpen()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        // Only this thread moves the clock, so nothing of a new run has been
        // played when it first sees the run's device.
        const uint64_t before = card_.playedFrames();
        if (card_.openCount() != session) {
            session = card_.openCount();
            base = before;
        }
        // Loaded plus held by the equalizer plus queued can only fall short
        // of what the ring buffer has taken in (a load between the counts),
        // never exceed it. The equalizer holds the end of a run until the
        // card has played what is in front of it.
        const bool sourceDone =
            loadedBytes_ + chain_.equalizer().heldBytes() + ring.bytesQueued() >= runBytes_;
        if (sourceDone) {
            card_.advance(uint64_t(8 * bufferFrames));
        } else {
            // Until the last bytes are queued every buffer is full, and each
            // one the card has played is refilled from the queue: refills not
            // yet made still have to find their entries there (the played
            // buffer's handler may run later, on another thread).
            const int64_t played = int64_t(before - base) / bufferFrames;
            const int64_t owed = played - (writes_ - deviceBuffers);
            const int64_t k = std::min<int64_t>(8, ring.count() - owed - 1);
            if (k >= 1) card_.advance(uint64_t(k * bufferFrames));
        }
        if (card_.playedFrames() == before)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace player
