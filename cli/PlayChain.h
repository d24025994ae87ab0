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
// running() is true.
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

namespace stream {
class CdReader;
class RingBuffer;
class PreAmp;
class WaveOutput;
class VisualFeed;
} // namespace stream
namespace eq {
class Equalizer;
}

namespace cli {

class PlayChain {
  public:
    // backend: the card to play on (not owned, outlives the chain). Loads the
    // CD library: throws CdReaderError when it cannot.
    explicit PlayChain(platform::audio::WaveOutBackend* backend);
    ~PlayChain();

    PlayChain(const PlayChain&) = delete;
    PlayChain& operator=(const PlayChain&) = delete;

    stream::CdReader& cdReader() { return *cdReader_; }
    stream::RingBuffer& ringBuffer() { return *ringBuffer_; }
    stream::PreAmp& preAmp() { return *volume_; }
    eq::Equalizer& equalizer() { return *eq_; }
    stream::WaveOutput& waveOutput() { return *waveOut_; }
    stream::VisualFeed& visualFeed() { return *connector_; }

    // Plays the tracks (0-based indices of the table of contents the reader
    // holds) in order; data tracks among them are skipped. Returns at once:
    // the first track is started here, the next ones from the stop
    // notification. A start that fails ends the play with an error.
    void play(std::vector<int> tracks);
    // Ends the play: the running track stops, no further track starts.
    void stop();
    // An error from one of the chain's threads: the play ends with it.
    void fail(const std::string& message);

    // A track is starting or playing, or a stop has not completed yet.
    bool running() const;
    // Track (0-based) now playing, or -1.
    int currentTrack() const { return current_; }
    // Tracks that reached their end (not stopped, not failed).
    int completedTracks() const { return completed_; }
    const std::vector<std::string>& errors() const { return errors_; }

    // Fired on the main thread when a track's run has started (after the
    // wave output's onStart) and when it has stopped.
    std::function<void(int track)> onTrackStart;
    std::function<void(int track)> onTrackStop;

    // Waits (processing the dispatcher) until the wave output is closed,
    // at most ms milliseconds. Returns whether it is.
    bool waitClosed(int ms);

    // Plays card, a virtual card on the Manual clock that this chain plays
    // on, as fast as the ring buffer keeps ahead of it. A card that simply
    // played every buffer the moment it was written would drain the ring
    // buffer faster than its thread refills it, and the ring buffer answers
    // an empty queue with silence; so the clock only moves on by as many
    // buffers as the queue holds entries for refilling them, and runs free
    // once the track's last bytes are queued. Call once, before Play; the
    // pacing thread ends with the chain.
    void paceCard(platform::audio::VirtualCard& card);
    // CPU time the pacing thread has used so far, in seconds (benchmarks
    // leave the harness's share out of the chain's).
    double pacerCpuSeconds() const;

  private:
    void startNext();
    void onOutputStopped();
    void paceLoop(platform::audio::VirtualCard& card, int64_t bufferFrames, int64_t deviceBuffers);

    std::unique_ptr<stream::CdReader> cdReader_;
    std::unique_ptr<stream::RingBuffer> ringBuffer_;
    std::unique_ptr<stream::PreAmp> volume_;
    std::unique_ptr<eq::Equalizer> eq_;
    std::unique_ptr<stream::WaveOutput> waveOut_;
    std::unique_ptr<stream::VisualFeed> connector_;

    std::vector<int> tracks_;
    size_t next_ = 0;
    int current_ = -1;
    int completed_ = 0;
    bool active_ = false;
    bool starting_ = false;
    bool stopDuringStart_ = false;
    bool stopRequested_ = false;
    std::vector<std::string> errors_;

    // Counted on the played-buffer threads for the pacing, reset before
    // each start (when no device is open).
    std::atomic<int64_t> writes_{0}, loadedBytes_{0}, trackBytes_{0};
    std::atomic<bool> paceQuit_{false};
    std::thread pacer_;
};

} // namespace cli
