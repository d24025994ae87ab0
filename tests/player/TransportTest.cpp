// SPDX-License-Identifier: MIT
// The transport's state as a disc plays: a simulated drive at the head, the
// virtual card on its Manual clock at the tail, and the test moving that
// clock.
#include "player/Transport.h"

#include "platform/Dispatcher.h"
#include "platform/audio/VirtualCard.h"
#include "stream/CdReader.h"
#include "stream/WaveOutput.h"
#include "tests/support/CddaTestSupport.h"
#include "tests/support/PlaybackHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace player;
using platform::audio::VirtualCard;
using State = Transport::State;

namespace {

// Four one-second tracks, the third a data track.
libqpxdae::DiscLayout fourTracks() {
    libqpxdae::DiscLayout l;
    l.starts = {150, 225, 300, 375};
    l.leadout = 450;
    l.data = {false, false, true, false};
    return l;
}

VirtualCard::Config manualCard() {
    VirtualCard::Config c;
    c.speed = VirtualCard::Speed::Manual;
    return c;
}

class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stream::CdReader& reader = transport.chain().cdReader();
        reader.setDeviceId(drive);
        reader.openDevice();
        ASSERT_TRUE(reader.readToc());
        transport.onTrackStarted = [this](int t) {
            started.push_back(t);
            heardAt.push_back(card.playedFrames());
        };
        transport.onTrackStopped = [this](int t) { stopped.push_back(t); };
        transport.onStartFailed = [this](const std::string& m) { failures.push_back(m); };
    }

    // Puts another disc in the drive.
    void load(const libqpxdae::DiscLayout& layout) {
        ASSERT_EQ(cddatest::lib().simCommand(drive, cddatest::discCommand(layout).c_str()), 0);
        ASSERT_TRUE(transport.chain().cdReader().readToc());
    }

    // Lets the card play until cond holds (false after a generous time).
    bool playUntil(const std::function<bool()>& cond) {
        return playtest::pumpUntil([&] {
            if (cond()) return true;
            card.advanceMs(50);
            return false;
        });
    }
    bool playing(int track) const {
        return transport.state() == State::Playing && transport.currentTrack() == track;
    }
    // Starts are not waited for: the queue fills while the loop runs.
    bool startsPlaying(int track) {
        return playtest::pumpUntil([&] { return playing(track); });
    }
    void sim(const char* command) { ASSERT_EQ(cddatest::lib().simCommand(drive, command), 0); }
    // The frame address of the first frame the card played from byte at on.
    int32_t frameHeardAt(uint64_t at) const {
        const std::vector<char> rec = card.recorded();
        if (rec.size() < at + 2352) return -1;
        return cddatest::stampOf(reinterpret_cast<const uint8_t*>(rec.data()) + at);
    }

    playtest::ErrorCatcher errors;
    // Before the transport: its reader lists the drives when it is made.
    const int32_t drive = cddatest::addSimDrive(fourTracks());
    VirtualCard card{manualCard()};
    Transport transport{&card};
    std::vector<int> started, stopped;
    std::vector<uint64_t> heardAt; // the card's played frames at each announcement
    std::vector<std::string> failures;
};

} // namespace

// A play is one run of the output for the audio tracks that follow one
// another; a data track is passed over with a new run after it. Each track
// is announced once its first frame has been played, not when it is read.
TEST_F(TransportTest, PlaysTheDiscInOneRunPerStretchOfAudioTracks) {
    EXPECT_EQ(transport.state(), State::Stopped);
    transport.play();
    EXPECT_TRUE(transport.active());
    ASSERT_TRUE(startsPlaying(0));
    ASSERT_TRUE(playUntil([&] { return playing(1); }));
    ASSERT_TRUE(playUntil([&] { return playing(3); }));
    ASSERT_TRUE(playUntil([&] { return !transport.active(); }));
    EXPECT_EQ(transport.state(), State::Stopped);
    EXPECT_EQ(transport.currentTrack(), 0);
    EXPECT_EQ(transport.completedTracks(), 3);
    EXPECT_EQ(started, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(stopped, (std::vector<int>{3}));
    EXPECT_EQ(card.openCount(), 2);
    ASSERT_EQ(heardAt.size(), 3u);
    EXPECT_GE(heardAt[1], 75u * 588u); // track 1 begins one second in
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(errors.count(), 0u) << errors.all();
}

// A last track ends the play after it; the selection is where play starts.
TEST_F(TransportTest, PlaysFromTheCurrentTrackUpToTheLastTrack) {
    transport.setCurrentTrack(1);
    transport.setLastTrack(1);
    transport.play();
    ASSERT_TRUE(startsPlaying(1));
    ASSERT_TRUE(playUntil([&] { return !transport.active(); }));
    EXPECT_EQ(started, (std::vector<int>{1}));
    EXPECT_EQ(transport.completedTracks(), 1);
}

// While stopped, next and previous only move the selection; during a play
// they jump (a data track is passed over in the direction of travel), and
// the play goes on from the new track. Nothing happens at either end.
TEST_F(TransportTest, NextAndPreviousMoveTheSelectionOrJump) {
    transport.previous();
    EXPECT_EQ(transport.currentTrack(), 0);
    transport.next();
    EXPECT_EQ(transport.currentTrack(), 1);
    EXPECT_EQ(transport.state(), State::Stopped);
    EXPECT_EQ(card.openCount(), 0);

    transport.play();
    ASSERT_TRUE(startsPlaying(1));
    transport.next();
    ASSERT_TRUE(startsPlaying(3));
    transport.next();
    EXPECT_TRUE(playing(3));
    transport.previous();
    ASSERT_TRUE(startsPlaying(1));
    transport.playTrack(0);
    ASSERT_TRUE(startsPlaying(0));
    // A jump starts the new track from its first frame.
    EXPECT_EQ(frameHeardAt(card.recordedBytes()), -1);
    const uint64_t at = card.recordedBytes();
    card.advanceMs(50);
    EXPECT_EQ(frameHeardAt(at), 0);
    ASSERT_TRUE(playUntil([&] { return playing(1); }));
    // Tracks jumped from did not reach their end.
    EXPECT_EQ(transport.completedTracks(), 1);
}

// Seek moves within the track heard, frame for frame, from playing and from
// paused; a paused play stays paused until resumed.
TEST_F(TransportTest, SeekIsFrameAccurateAndKeepsAPause) {
    transport.playTrack(1);
    ASSERT_TRUE(startsPlaying(1));
    card.advanceMs(200);
    ASSERT_TRUE(transport.seek(500));
    ASSERT_TRUE(startsPlaying(1));
    EXPECT_EQ(transport.positionMs(), 37 * 1000 / 75);
    uint64_t at = card.recordedBytes();
    card.advanceMs(50);
    EXPECT_EQ(frameHeardAt(at), 75 + 37); // 500 ms = 37.5 frames into track 1
    ASSERT_TRUE(playtest::pumpUntil([&] { return transport.positionMs() >= 500; }));

    transport.pause();
    ASSERT_TRUE(transport.seek(250));
    ASSERT_TRUE(playtest::pumpUntil([&] { return transport.started(); }));
    EXPECT_EQ(transport.state(), State::Paused);
    at = card.recordedBytes();
    card.advanceMs(200);
    playtest::pump(20);
    EXPECT_EQ(card.recordedBytes(), at);
    transport.resume();
    card.advanceMs(50);
    EXPECT_EQ(frameHeardAt(at), 75 + 18);
    EXPECT_EQ(transport.currentTrack(), 1);
    EXPECT_EQ(started, (std::vector<int>{1, 1, 1}));

    transport.stop();
    EXPECT_FALSE(transport.seek(100));
}

// Stop, playing or paused: the output closes, the play ends at the first
// track and nothing further starts.
TEST_F(TransportTest, StopEndsThePlayFromPlayingAndFromPaused) {
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        stopped.clear();
        transport.playTrack(1);
        ASSERT_TRUE(startsPlaying(1));
        if (paused) {
            transport.pause();
            EXPECT_EQ(transport.state(), State::Paused);
        }
        transport.stop();
        EXPECT_FALSE(transport.active());
        ASSERT_TRUE(playtest::pumpUntil([&] { return transport.state() == State::Stopped; }));
        EXPECT_TRUE(transport.waitClosed(5000));
        EXPECT_EQ(transport.currentTrack(), 0);
        EXPECT_EQ(stopped, (std::vector<int>{1}));
        EXPECT_EQ(transport.completedTracks(), 0);
        card.advanceMs(2000);
        playtest::pump(20);
        EXPECT_EQ(transport.state(), State::Stopped);
    }
}

// Paused, the card plays nothing and the position stands; resumed, the
// track goes on and ends as usual.
TEST_F(TransportTest, PauseHoldsThePositionAndResumeGoesOn) {
    transport.play();
    ASSERT_TRUE(startsPlaying(0));
    ASSERT_TRUE(playUntil([&] { return transport.positionMs() >= 300; }));
    transport.pause();
    EXPECT_EQ(transport.state(), State::Paused);
    EXPECT_TRUE(transport.paused());
    const int64_t at = transport.positionMs();
    for (int i = 0; i < 10; ++i)
        card.advanceMs(100);
    playtest::pump(20);
    EXPECT_EQ(transport.positionMs(), at);
    EXPECT_EQ(transport.currentTrack(), 0);
    transport.resume();
    EXPECT_TRUE(playing(0));
    ASSERT_TRUE(playUntil([&] { return playing(1); }));
    EXPECT_EQ(transport.completedTracks(), 1);
}

// A start returns at once, whatever the drive takes: while its first read
// is held back the loop runs, the play is starting, pause and stop are
// taken at once, and the run that was let go closes once the read ends.
TEST_F(TransportTest, AStartNeverWaitsForTheDrive) {
    sim("delay 0 600000");
    transport.play();
    EXPECT_TRUE(transport.active());
    EXPECT_EQ(transport.state(), State::Starting);
    bool ran = false;
    platform::mainDispatcher().post([&] { ran = true; });
    ASSERT_TRUE(playtest::pumpUntil([&] { return ran; }));
    EXPECT_EQ(transport.state(), State::Starting);
    EXPECT_FALSE(transport.started());

    transport.pause();
    EXPECT_EQ(transport.state(), State::Paused);
    transport.stop();
    EXPECT_EQ(transport.state(), State::Stopped);
    EXPECT_FALSE(transport.active());
    EXPECT_EQ(stopped, (std::vector<int>{0}));
    EXPECT_FALSE(transport.waitClosed(50));
    sim("clear");
    EXPECT_TRUE(transport.waitClosed(10000));
    EXPECT_TRUE(started.empty());

    // A start held back and then released, paused on the way: the run
    // starts paused and plays from its first frame once resumed.
    sim("delay 0 600000");
    transport.play();
    transport.pause();
    sim("clear");
    ASSERT_TRUE(playtest::pumpUntil([&] { return transport.started(); })) << errors.all();
    EXPECT_EQ(transport.state(), State::Paused);
    card.advanceMs(100);
    playtest::pump(10);
    EXPECT_EQ(card.recordedBytes(), 0u);
    transport.resume();
    ASSERT_TRUE(startsPlaying(0));
    card.advanceMs(50);
    EXPECT_EQ(frameHeardAt(0), 0);
    EXPECT_TRUE(failures.empty());
}

// The transport's timer runs only while a start waits for the queue: a play
// is followed from its played buffers (the track change to 1 included), so
// nothing of the transport wakes while it plays, is paused or rests.
TEST_F(TransportTest, OnlyAStartKeepsTheTimerRunning) {
    EXPECT_FALSE(transport.ticking());
    sim("delay 0 600000");
    transport.play();
    EXPECT_TRUE(transport.ticking());
    sim("clear");
    ASSERT_TRUE(startsPlaying(0));
    EXPECT_FALSE(transport.ticking());
    ASSERT_TRUE(playUntil([&] { return playing(1) || transport.ticking(); }));
    EXPECT_FALSE(transport.ticking());
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
    transport.pause();
    card.advanceMs(200);
    playtest::pump(10);
    EXPECT_FALSE(transport.ticking());
    transport.stop();
    ASSERT_TRUE(transport.waitClosed(5000));
    EXPECT_FALSE(transport.ticking());
    EXPECT_EQ(stopped, (std::vector<int>{1}));
}

// Play from a data track at the end of the disc finds nothing to play; play
// right after a stop starts over from the first track.
TEST_F(TransportTest, PlayWithNothingLeftAndPlayRightAfterStop) {
    libqpxdae::DiscLayout l;
    l.starts = {150, 225, 300};
    l.leadout = 375;
    l.data = {false, false, true};
    load(l);
    transport.setCurrentTrack(2);
    transport.play();
    EXPECT_FALSE(transport.active());
    EXPECT_EQ(transport.state(), State::Stopped);
    EXPECT_EQ(transport.currentTrack(), 0);
    EXPECT_EQ(card.openCount(), 0);
    EXPECT_TRUE(transport.errors().empty());

    transport.play();
    ASSERT_TRUE(startsPlaying(0));
    transport.stop();
    transport.play();
    ASSERT_TRUE(playtest::pumpUntil([&] { return playing(0) && card.openCount() == 2; }));
    EXPECT_TRUE(transport.active());
}

// A card that refuses to open: the start fails, the play ends with the
// card's message, and the next play works again.
TEST_F(TransportTest, AFailedStartEndsThePlay) {
    card.failOpen(platform::audio::AudioError::Allocated);
    transport.play();
    card.failOpen(0);
    EXPECT_FALSE(transport.active());
    EXPECT_EQ(transport.state(), State::Stopped);
    ASSERT_EQ(failures.size(), 1u);
    ASSERT_EQ(transport.errors(), failures);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(transport.chain().waveOutput().state(), uint32_t(stream::PlayState::Closed));

    transport.play();
    EXPECT_TRUE(startsPlaying(0));
}

// An error from the chain's threads ends the play like a stop and is kept.
TEST_F(TransportTest, AFailureFromTheChainEndsThePlay) {
    transport.play();
    ASSERT_TRUE(startsPlaying(0));
    EXPECT_TRUE(transport.fail("the drive went away"));
    ASSERT_TRUE(playtest::pumpUntil([&] { return transport.state() == State::Stopped; }));
    EXPECT_FALSE(transport.active());
    EXPECT_EQ(transport.errors(), (std::vector<std::string>{"the drive went away"}));
    EXPECT_EQ(stopped, (std::vector<int>{0}));
    EXPECT_FALSE(transport.fail("late"));
}

// The output reports the end of its run before the transport has followed
// the played position there (a main thread busy elsewhere): the tracks not
// yet announced are announced then. A listener that moves the play from
// inside one of those announcements is obeyed, once: a jump plays where it
// lands, a stop ends the play, and the old run announces nothing further.
TEST_F(TransportTest, AListenerMovingThePlayFromTheRunsLastAnnouncementsIsObeyed) {
    libqpxdae::DiscLayout l;
    l.starts = {150, 225, 300};
    l.leadout = 375;
    l.data = {false, false, false};
    load(l);
    const struct {
        const char* what;
        bool jump; // else a stop
        std::vector<int> started, stopped;
    } cases[] = {
        {"jump to the first track", true, {0, 1, 0}, {}},
        {"stop", false, {0, 1}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        started.clear();
        stopped.clear();
        bool moved = false;
        transport.onTrackStarted = [&](int t) {
            started.push_back(t);
            if (t != 1 || moved) return;
            moved = true;
            if (c.jump)
                transport.playTrack(0);
            else
                transport.stop();
        };
        transport.play();
        ASSERT_TRUE(startsPlaying(0));
        // Stands for the end of the run's stream, reported by the output.
        transport.chain().waveOutput().stopDevice();
        if (c.jump) {
            ASSERT_TRUE(startsPlaying(0));
            EXPECT_TRUE(transport.active());
            transport.stop();
            stopped.clear();
        }
        ASSERT_TRUE(transport.waitClosed(5000));
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(stopped, c.stopped);
        EXPECT_EQ(transport.state(), State::Stopped);
    }
    EXPECT_EQ(errors.count(), 0u) << errors.all();
}

// A transport that goes while a played-buffer handler hangs (a card or a
// drive that does not come back) cannot close its output: it says so, and
// the handler, still running in the hook when the transport has gone,
// finishes safely.
TEST_F(TransportTest, AnOutputThatWillNotCloseIsToldAndItsHookOutlivesTheTransport) {
    transport.chain().cdReader().closeDevice();
    auto doomed = std::make_unique<Transport>(&card);
    stream::CdReader& reader = doomed->chain().cdReader();
    reader.setDeviceId(drive);
    reader.openDevice();
    ASSERT_TRUE(reader.readToc());

    std::mutex mutex;
    std::condition_variable cv;
    bool inHook = false, release = false, hookDone = false;
    std::atomic<bool> hang{false};
    stream::WaveOutput& out = doomed->chain().waveOutput();
    out.onPlayed = [inner = out.onPlayed, &mutex, &cv, &inHook, &release, &hookDone,
                    &hang](int64_t played) {
        if (!hang.exchange(false)) return inner(played);
        std::unique_lock lock(mutex);
        inHook = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        lock.unlock();
        inner(played);
        lock.lock();
        hookDone = true;
        cv.notify_all();
    };
    std::vector<std::string> told;
    platform::setExceptionHandler([&](const std::string& message) {
        told.push_back(message);
        std::unique_lock lock(mutex);
        release = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return hookDone; });
    });

    doomed->play();
    ASSERT_TRUE(playtest::pumpUntil([&] { return doomed->state() == State::Playing; }));
    hang = true;
    card.advanceMs(100);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inHook; }));
    }
    doomed.reset();
    platform::setExceptionHandler(nullptr);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("WaveOutClose:", 0), 0u) << told[0];
    EXPECT_TRUE(hookDone);
}
