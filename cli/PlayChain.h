// SPDX-License-Identifier: MIT
// The player's stream chain without the window: CD reader -> ring buffer ->
// pre-amp -> equalizer -> wave output -> connector, set up as the main
// window sets it up, and played track by track as the window plays them
// (each track its own run of the wave output; the stop notification starts
// the next). opal-cli play, the end-to-end tests and the playback benchmark
// share it.
//
// Threads: everything here is main-thread only (the thread the process's
// dispatcher runs on). The chain's own threads report back through that
// dispatcher, so the owner must keep processing it (waitAndProcess) while
// Running() is true.
#pragma once

#include "platform/audio/WaveOutDevice.h"
#include "stream/StreamComponent.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform::audio {
class VirtualCard;
}

class TMMCDReader;
class TMMRingBuffer;
class TMMVolume;
class TMMEqualizer;
class TMMWaveOut;
class TMMConnector;

namespace cli {

class PlayChain {
  public:
    // backend: the card to play on (not owned, outlives the chain). Loads the
    // CD library: throws EMMCDDAError when it cannot.
    explicit PlayChain(platform::audio::WaveOutBackend* backend);
    ~PlayChain();

    PlayChain(const PlayChain&) = delete;
    PlayChain& operator=(const PlayChain&) = delete;

    TMMCDReader& CDReader() { return *FCDReader; }
    TMMRingBuffer& RingBuffer() { return *FRingBuffer; }
    TMMVolume& MMVolume1() { return *FVolume; }
    TMMEqualizer& Eq() { return *FEq; }
    TMMWaveOut& WaveOut() { return *FWaveOut; }
    TMMConnector& MMConnector1() { return *FConnector; }

    // Plays the tracks (0-based indices of the table of contents the reader
    // holds) in order; data tracks among them are skipped. Returns at once:
    // the first track is started here, the next ones from the stop
    // notification. A start that fails ends the play with an error.
    void Play(std::vector<int> tracks);
    // Ends the play: the running track stops, no further track starts.
    void Stop();
    // An error from one of the chain's threads: the play ends with it.
    void Fail(const std::string& message);

    // A track is starting or playing, or a stop has not completed yet.
    bool Running() const;
    // Track (0-based) now playing, or -1.
    int CurrentTrack() const { return FCurrent; }
    // Tracks that reached their end (not stopped, not failed).
    int CompletedTracks() const { return FCompleted; }
    const std::vector<std::string>& Errors() const { return FErrors; }

    // Fired on the main thread when a track's run has started (after the
    // wave output's OnStart) and when it has stopped.
    std::function<void(int track)> OnTrackStart;
    std::function<void(int track)> OnTrackStop;

    // Waits (processing the dispatcher) until the wave output is closed,
    // at most ms milliseconds. Returns whether it is.
    bool WaitClosed(int ms);

    // Plays card, a virtual card on the Manual clock that this chain plays
    // on, as fast as the ring buffer keeps ahead of it. A card that simply
    // played every buffer the moment it was written would drain the ring
    // buffer faster than its thread refills it, and the ring buffer answers
    // an empty queue with silence; so the clock only moves on by as many
    // buffers as the queue holds entries for refilling them, and runs free
    // once the track's last bytes are queued. Call once, before Play; the
    // pacing thread ends with the chain.
    void PaceCard(platform::audio::VirtualCard& card);
    // CPU time the pacing thread has used so far, in seconds (benchmarks
    // leave the harness's share out of the chain's).
    double PacerCpuSeconds() const;

  private:
    void StartNext();
    void WaveOutStop();
    void PaceLoop(platform::audio::VirtualCard& card, int64_t bufferFrames, int64_t deviceBuffers);

    std::unique_ptr<TMMCDReader> FCDReader;
    std::unique_ptr<TMMRingBuffer> FRingBuffer;
    std::unique_ptr<TMMVolume> FVolume;
    std::unique_ptr<TMMEqualizer> FEq;
    std::unique_ptr<TMMWaveOut> FWaveOut;
    std::unique_ptr<TMMConnector> FConnector;

    std::vector<int> FTracks;
    size_t FNext = 0;
    int FCurrent = -1;
    int FCompleted = 0;
    bool FActive = false;
    bool FStarting = false;
    bool FStopDuringStart = false;
    bool FStopRequested = false;
    std::vector<std::string> FErrors;

    // Counted on the played-buffer threads for the pacing, reset before
    // each start (when no device is open).
    std::atomic<int64_t> FWrites{0}, FLoadedBytes{0}, FTrackBytes{0};
    std::atomic<bool> FPaceQuit{false};
    std::thread FPacer;
};

} // namespace cli
