// SPDX-License-Identifier: MIT
// Track-by-track play of a disc on the player's chain: the transport behind
// the main window's buttons and opal-cli play. Each track is its own run of
// the wave output; the output's stop notification ends a run, and the
// transport then starts the next audio track, the track the user asked for,
// or nothing.
//
// Threads: everything here is main-thread only (the thread the process's
// dispatcher runs on). The chain's own threads report back through that
// dispatcher, so the owner keeps processing it while a play is under way.
#pragma once

#include "player/PlayerChain.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {
class VirtualCard;
}

namespace player {

class CardPacer;

class Transport {
  public:
    enum class State {
        Stopped,  // no run of the output
        Playing,  // a track plays
        Paused,   // a track is started and paused
        Changing, // the running track stops so that another one starts
        Stopping, // the running track stops and the play ends
    };

    // backend: the card to play on (not owned, outlives the transport); null
    // plays on the back-end the environment chooses. Throws CdReaderError
    // when the CD library cannot be loaded.
    explicit Transport(platform::audio::WaveOutBackend* backend = nullptr);
    // Closes the output without reporting to the handlers.
    ~Transport();

    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    PlayerChain& chain() { return chain_; }

    // ---- Commands ----
    // Starts the current track unless a play is under way; the disc then
    // plays on track after track.
    void play();
    // Plays track (0-based) now: a running track stops first, and the play
    // goes on from the new one.
    void playTrack(int track);
    // The following or preceding track: while a track runs it is replaced,
    // while stopped only the current track moves. Nothing at either end.
    void next();
    void previous();
    void pause();
    void resume();
    // Ends the play; the current track returns to the first.
    void stop();
    // An error from one of the chain's threads: kept, and the play ends.
    void fail(const std::string& message);
    // Ends the play without starting anything and waits, processing the
    // dispatcher, until the output is closed (at most ms milliseconds).
    // Returns whether it is.
    bool close(int ms);
    // Waits (processing the dispatcher) until the output is closed, at most
    // ms milliseconds. Returns whether it is.
    bool waitClosed(int ms);

    // ---- What is played ----
    // The track (0-based) that plays, or that play starts from.
    int currentTrack() const { return currentTrack_; }
    // Selects the track play starts from (a new disc: 0). While stopped.
    void setCurrentTrack(int track) { currentTrack_ = track; }
    // The play ends after this track; -1 (the default) plays to the end of
    // the disc.
    void setLastTrack(int track) { lastTrack_ = track; }
    int lastTrack() const { return lastTrack_; }
    // Tracks on the disc the reader has read (-1: none read).
    int trackCount() const;

    // ---- State ----
    State state() const;
    // A play is under way: a track runs, or one is about to start.
    bool active() const { return active_; }
    // The output runs, playing or paused.
    bool started() const;
    bool paused() const;
    // Tracks that reached their end since the last start from rest.
    int completedTracks() const { return completed_; }
    // Failed starts and errors passed to fail(), oldest first.
    const std::vector<std::string>& errors() const { return errors_; }

    // ---- Events (main thread) ----
    // A track is about to start: its range is set, the output not yet
    // started.
    std::function<void(int track)> onTrackStarting;
    // The output has started the track.
    std::function<void(int track)> onTrackStarted;
    // A track's run has ended (the output is closed) and the transport has
    // dealt with it: the next track runs, or the play has ended. Also after
    // stop() while nothing runs.
    std::function<void(int track)> onTrackStopped;
    // A track could not be started: the play has ended.
    std::function<void(const std::string& message)> onStartFailed;

    // Plays card, a virtual card on the Manual clock that this transport
    // plays on, as fast as the ring buffer keeps ahead of it (see CardPacer).
    // Call once; the pacing ends with the transport.
    void paceCard(platform::audio::VirtualCard& card);
    // CPU time the pacing thread has used so far, in seconds.
    double pacerCpuSeconds() const;

  private:
    // Starts the first audio track from track on, or ends the play.
    void startTrack(int track);
    // The play is over: nothing further starts, and play would begin again
    // at the first track.
    void endPlay();
    void onOutputStopped();
    // Stops the running track for a change to currentTrack_.
    void changeTrack();

    PlayerChain chain_;
    std::unique_ptr<CardPacer> pacer_;

    int currentTrack_ = 0;
    int runningTrack_ = 0; // the track of the output's run
    int lastTrack_ = -1;
    int completed_ = 0;
    bool active_ = false;
    bool stopRequested_ = false;
    bool changePending_ = false;
    bool starting_ = false;
    bool stopDuringStart_ = false;
    bool closing_ = false;
    std::vector<std::string> errors_;
};

} // namespace player
