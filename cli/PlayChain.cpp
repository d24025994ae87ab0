// SPDX-License-Identifier: MIT
#include "cli/PlayChain.h"

#include "eq/Equalizer.h"
#include "player/PlayerChain.h"
#include "platform/Dispatcher.h"
#include "platform/audio/VirtualCard.h"
#include "stream/CdReader.h"
#include "stream/VisualFeed.h"
#include "stream/RingBuffer.h"
#include "stream/PreAmp.h"
#include "stream/WaveOutput.h"

#include <pthread.h>

#include <chrono>
#include <ctime>
#include <exception>

namespace cli {

PlayChain::PlayChain(platform::audio::WaveOutBackend* backend) {
    FCDReader = std::make_unique<TMMCDReader>();
    FRingBuffer = std::make_unique<TMMRingBuffer>();
    FVolume = std::make_unique<TMMVolume>();
    FEq = std::make_unique<TMMEqualizer>();
    FWaveOut = std::make_unique<TMMWaveOut>(backend);
    FConnector = std::make_unique<TMMConnector>();

    SetUpPlayerChain(*FCDReader, *FRingBuffer, *FVolume, *FEq, *FWaveOut, *FConnector);
    FWaveOut->SetCallBackMode(platform::Delivery::OwnThread);
    FWaveOut->OnStart = [this](void*) {
        if (OnTrackStart && FCurrent >= 0) OnTrackStart(FCurrent);
    };
    FWaveOut->OnStop = [this](void*) { WaveOutStop(); };
    FWaveOut->OnBufferFilled = [this](TMMDSPComponent*, PWaveHdr hdr) {
        FLoadedBytes += hdr->dwBytesRecorded;
        ++FWrites;
    };
}

PlayChain::~PlayChain() {
    FPaceQuit = true;
    if (FPacer.joinable()) FPacer.join();
    FStopRequested = true;
    FWaveOut->OnStart = nullptr;
    FWaveOut->OnStop = nullptr;
    FWaveOut->CloseDevice();
    WaitClosed(3000);
    try {
        if (FCDReader->DeviceIsOpen()) FCDReader->CloseDevice();
    } catch (const std::exception&) {
    }
    // Tail first, while every link is still alive.
    FConnector.reset();
    FWaveOut.reset();
    FEq.reset();
    FVolume.reset();
    FRingBuffer.reset();
    FCDReader.reset();
}

bool PlayChain::Running() const {
    return FActive;
}

void PlayChain::Play(std::vector<int> tracks) {
    FTracks = std::move(tracks);
    FNext = 0;
    FCompleted = 0;
    FStopRequested = false;
    FActive = true;
    StartNext();
}

void PlayChain::StartNext() {
    const int count = FCDReader->TrackCount();
    while (FNext < FTracks.size() && (FTracks[FNext] < 0 || FTracks[FNext] >= count ||
                                      FCDReader->GetTrack(FTracks[FNext]).IsAudio == 0))
        ++FNext;
    if (FNext >= FTracks.size() || FStopRequested) {
        FCurrent = -1;
        FActive = false;
        return;
    }
    FCurrent = FTracks[FNext++];
    const TMMCDTrack track = FCDReader->GetTrack(FCurrent);
    FStarting = true;
    try {
        FCDReader->SetRange(track.StartMSF, track.LengthMSF);
        FWrites = 0;
        FLoadedBytes = 0;
        FTrackBytes = int64_t(FCDReader->EndFrame() - FCDReader->StartFrame()) * 2352;
        FStopDuringStart = false;
        FWaveOut->StartDevice();
        FStarting = false;
    } catch (const std::exception& e) {
        FStarting = false;
        FErrors.emplace_back(e.what());
        FStopRequested = true;
        FWaveOut->CloseDevice();
        FCurrent = -1;
        FActive = false;
        return;
    }
    if (FStopDuringStart) WaveOutStop();
}

void PlayChain::WaveOutStop() {
    // A start that fails closes the device on its way out, which reports a
    // stop: the failed start itself ends the play. A stop that a successful
    // start let through is taken up once the start has returned.
    if (FStarting) {
        FStopDuringStart = true;
        return;
    }
    FWaveOut->CloseDevice();
    const int track = FCurrent;
    if (!FStopRequested) ++FCompleted;
    if (OnTrackStop && track >= 0) OnTrackStop(track);
    if (FStopRequested) {
        FCurrent = -1;
        FActive = false;
        return;
    }
    StartNext();
}

void PlayChain::Stop() {
    FStopRequested = true;
    if (FWaveOut->State() & (wosPlaying | wosPaused)) {
        FWaveOut->StopDevice();
    } else {
        FWaveOut->CloseDevice();
        FCurrent = -1;
        FActive = false;
    }
}

void PlayChain::Fail(const std::string& message) {
    FErrors.push_back(message);
    if (FActive) Stop();
}

bool PlayChain::WaitClosed(int ms) {
    auto& d = platform::mainDispatcher();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (FWaveOut->State() != wosClosed) {
        if (std::chrono::steady_clock::now() >= until) return false;
        d.waitAndProcess(10);
        // A close deferred to a running buffer handler is finished by the
        // stop that handler posts; ask again once that has run.
        if (FWaveOut->State() != wosClosed && !(FWaveOut->State() & (wosPlaying | wosPaused)))
            FWaveOut->CloseDevice();
    }
    return true;
}

void PlayChain::PaceCard(platform::audio::VirtualCard& card) {
    if (FPacer.joinable()) return;
    // Properties are main-thread reads: take them here for the thread.
    const int64_t bufferFrames = FWaveOut->GetBufferSize() / 4;
    const int64_t deviceBuffers = FWaveOut->NumBuffers();
    FPacer = std::thread([this, &card, bufferFrames, deviceBuffers] {
        PaceLoop(card, bufferFrames, deviceBuffers);
    });
}

double PlayChain::PacerCpuSeconds() const {
    if (!FPacer.joinable()) return 0;
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(const_cast<std::thread&>(FPacer).native_handle(), &id) != 0 ||
        clock_gettime(id, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void PlayChain::PaceLoop(platform::audio::VirtualCard& card, int64_t bufferFrames,
                         int64_t deviceBuffers) {
    int session = -1;
    uint64_t base = 0;
    while (!FPaceQuit) {
        const uint32_t state = FWaveOut->State();
        if (!(state & wosPlaying) || (state & wosPaused) || !card.deviceOpen()) {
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
        const bool sourceDone = FLoadedBytes + FRingBuffer->BytesQueued() >= FTrackBytes;
        if (sourceDone) {
            card.advance(uint64_t(8 * bufferFrames));
        } else {
            // Until the last bytes are queued every buffer is full, and each
            // one the card has played is refilled from the queue: refills not
            // yet made still have to find their entries there (the played
            // buffer's handler may run later, on another thread).
            const int64_t played = int64_t(before - base) / bufferFrames;
            const int64_t owed = played - (FWrites - deviceBuffers);
            const int64_t k = std::min<int64_t>(8, FRingBuffer->Count() - owed - 1);
            if (k >= 1) card.advance(uint64_t(k * bufferFrames));
        }
        if (card.playedFrames() == before)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace cli
