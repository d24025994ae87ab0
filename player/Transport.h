// SPDX-License-Identifier: MIT
// Plays a disc on the player's chain: the transport behind the player model
// (the main window's buttons, MPRIS, opal-cli play).
//
// A play is one run of the wave output from its first track to its last: the
// reader reads on across track boundaries and the equalizer filters on, so
// nothing is lost or inserted between tracks. Only a data track breaks a run
// (it is never played): the play goes on with a new run after it. A jump
// (next, previous, a track picked, a seek) drops what is queued and starts a
// new run where it lands.
//
// A run starts without blocking: the chain is opened and the ring buffer
// fills on its own thread while the caller's thread goes on; the output
// starts once the queue is full (or the source has ended). The track the
// listener hears is followed from the output's played position, so a track
// change is announced when its first frame is heard, not when it is read.
//
// Threads: everything here is main-thread only (the thread the process's
// dispatcher runs on). The chain's threads report back through that
// dispatcher, so the owner keeps processing it while a play is under way.
// The transport's own timer looks at the queue only while a run starts or is
// let go; a running or paused play wakes it through its played buffers and
// the output's stop alone.
#pragma once

#include "player/PlayerChain.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class PeriodicTimer;
}
namespace platform::audio {
class VirtualCard;
}

namespace player {

class CardPacer;

class Transport {
  public:
    enum class State {
        Stopped,  // no play
        Starting, // a run is being prepared: the queue fills, nothing heard yet
        Playing,  // a track is heard
        Paused,   // a run is started (or starting) and paused
        Changing, // a jump: the running output stops so that a new run starts
        Stopping, // the running output stops and the play ends
    };

    // backend: the card to play on (not owned, outlives the transport); null
    // plays on the back-end the environment chooses. Throws CdReaderError
    // when the CD library cannot be loaded.
    explicit Transport(platform::audio::WaveOutBackend* backend = nullptr);
    // Closes the output without reporting to the handlers. An output that
    // does not close in time is reported to the application's error handler
    // and left to the chain's own end.
    ~Transport();

    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    PlayerChain& chain() { return chain_; }
    const PlayerChain& chain() const { return chain_; }

    // ---- Commands ----
    // Starts a play from the current track unless one is under way.
    void play();
    // Plays track (0-based) from its start, now: a running play jumps there.
    void playTrack(int track);
    // Plays track from ms milliseconds into it (clamped to the track).
    void playFrom(int track, int64_t ms);
    // The following or preceding track: during a play it jumps there, while
    // stopped only the current track moves. Nothing at either end.
    void next();
    void previous();
    // Pause holds the position until resume: every run the play starts
    // meanwhile (a jump, a seek, the next run after a data track) starts
    // paused where it lands.
    void pause();
    void resume();
    // Moves to ms milliseconds into the track heard (clamped to it), frame
    // for frame; a paused play stays paused. Returns false while stopped.
    bool seek(int64_t ms);
    // Ends the play; the current track returns to the first. A run still
    // starting is let go without waiting for the drive: its queue is closed
    // once the read in progress has ended.
    void stop();
    // An error from one of the chain's threads: kept, and the play ends.
    // Returns whether it ended a play.
    bool fail(const std::string& message);
    // Ends the play without starting anything and waits, processing the
    // dispatcher, until the output is closed (at most ms milliseconds).
    // Returns whether it is.
    bool close(int ms);
    // Waits (processing the dispatcher) until the output is closed, at most
    // ms milliseconds. Returns whether it is.
    bool waitClosed(int ms);

    // ---- What is played ----
    // The track (0-based) heard, or that play starts from.
    int currentTrack() const { return currentTrack_; }
    // Selects the track play starts from (a new disc: 0). While stopped.
    void setCurrentTrack(int track) { currentTrack_ = track; }
    // The play ends after this track; -1 (the default) plays to the end of
    // the disc.
    void setLastTrack(int track) { lastTrack_ = track; }
    int lastTrack() const { return lastTrack_; }
    // Tracks on the disc the reader has read (-1: none read).
    int trackCount() const;
    // A track's whole length in milliseconds (0 for a track not on the disc).
    int64_t trackLengthMs(int track) const;
    // Milliseconds heard of the current track (0 while stopped).
    int64_t positionMs();

    // ---- State ----
    State state() const;
    // A play is under way: a run starts or plays.
    bool active() const { return active_; }
    // The output runs, playing or paused.
    bool started() const;
    // A run is being prepared and has not started the output yet.
    bool starting() const { return phase_ == Phase::Priming && active_; }
    bool paused() const;
    // Tracks heard to their end since the last start from rest.
    int completedTracks() const { return completed_; }
    // Failed starts and errors passed to fail(), oldest first.
    const std::vector<std::string>& errors() const { return errors_; }

    // ---- Events (main thread) ----
    // A run is about to be prepared from track: after play, a jump or the
    // next run after a data track.
    std::function<void(int track)> onTrackStarting;
    // The first frame of track is heard: at the start of a run and at every
    // track boundary within it.
    std::function<void(int track)> onTrackStarted;
    // The play has ended (track: the one last heard or started). Also after
    // stop() while nothing runs.
    std::function<void(int track)> onTrackStopped;
    // A run could not be started: the play has ended.
    std::function<void(const std::string& message)> onStartFailed;
    // A seek has moved the play to ms milliseconds into the current track.
    std::function<void(int64_t ms)> onSeeked;

    // Plays card, a virtual card on the Manual clock that this transport
    // plays on, as fast as the ring buffer keeps ahead of it (see CardPacer).
    // Call once; the pacing ends with the transport.
    void paceCard(platform::audio::VirtualCard& card);
    // CPU time the pacing thread has used so far, in seconds.
    double pacerCpuSeconds() const;
    // The transport's timer runs: only while a run starts or is let go.
    bool ticking() const;

  private:
    enum class Phase {
        Idle,       // no run
        Priming,    // the chain is open and the queue fills
        Cancelling, // a start given up: the queue's fill ends, then it closes
        Running,    // the output plays the run
    };

    // Starts a run from the first audio track from track on, offsetFrames
    // into it, paused or playing once the queue is full; or ends the play.
    void startRun(int track, int32_t offsetFrames, bool paused);
    // The queue is ready: the output starts.
    void beginOutput();
    void startFailed(const std::string& message);
    // Jumps to track, offsetFrames into it.
    void jump(int track, int32_t offsetFrames);
    // The play is over: nothing further starts, and play would begin again
    // at the first track.
    void endPlay();
    void onOutputStopped();
    // Announces every track whose first frame has been heard.
    void followPosition();
    // Runs on the main thread when a played buffer reaches a boundary, the
    // queue's fill ends, or the start's timer fires.
    void tick();
    void watchQueue();
    // A call, for any thread, that has tick run on the main thread soon.
    std::function<void()> tickRequest();
    void startTicking();
    void stopTicking();
    // A track's first frame and its end, as frame addresses.
    int32_t trackStartFrame(int track) const;
    int32_t trackEndFrame(int track) const;
    bool isAudio(int track) const;
    int lastPlayable() const;

    PlayerChain chain_;
    std::unique_ptr<CardPacer> pacer_;
    std::unique_ptr<platform::PeriodicTimer> ticker_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<std::atomic<bool>> tickPosted_;

    Phase phase_ = Phase::Idle;
    std::chrono::steady_clock::time_point primeSince_;
    // The play is paused: the user's pause, held across runs until resume.
    bool paused_ = false;
    // The run being prepared starts its output paused.
    bool runPaused_ = false;
    int currentTrack_ = 0;
    int lastTrack_ = -1;
    int completed_ = 0;
    bool active_ = false;
    bool stopRequested_ = false;
    bool changePending_ = false;
    int pendingTrack_ = 0;
    int32_t pendingOffset_ = 0;
    bool inStart_ = false;
    bool stopDuringStart_ = false;
    bool closing_ = false;
    // The run: its tracks in order and where each begins, in samples from
    // the run's first frame (the first track's is 0).
    int runFirst_ = 0;
    int runLast_ = -1;
    int32_t runOffset_ = 0; // frames of the first track left out (a seek)
    std::vector<int64_t> boundaries_;
    int heard_ = -1; // index into boundaries_ of the track heard
    // Where the next track begins (samples into the run), for the played-
    // buffer thread: only a buffer that reaches it asks for a tick.
    std::shared_ptr<std::atomic<int64_t>> nextBoundary_;
    void setNextBoundary();
    std::vector<std::string> errors_;
};

} // namespace player
