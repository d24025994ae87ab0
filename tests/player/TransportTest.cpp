// SPDX-License-Identifier: MIT
// The transport's state as a disc plays track by track: a simulated drive at
// the head, the virtual card on its Manual clock at the tail, and the test
// moving that clock.
#include "player/Transport.h"

#include "platform/audio/VirtualCard.h"
#include "stream/CdReader.h"
#include "stream/WaveOutput.h"
#include "tests/support/CddaTestSupport.h"
#include "tests/support/PlaybackHarness.h"

#include <gtest/gtest.h>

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
        transport.onTrackStarted = [this](int t) { started.push_back(t); };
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

    playtest::ErrorCatcher errors;
    // Before the transport: its reader lists the drives when it is made.
    const int32_t drive = cddatest::addSimDrive(fourTracks());
    VirtualCard card{manualCard()};
    Transport transport{&card};
    std::vector<int> started, stopped;
    std::vector<std::string> failures;
};

} // namespace

// Play runs every audio track in turn, each its own run of the output, and
// comes to rest at the first track after the end of the disc.
TEST_F(TransportTest, PlaysTrackAfterTrackSkippingDataToTheEndOfTheDisc) {
    EXPECT_EQ(transport.state(), State::Stopped);
    transport.play();
    EXPECT_TRUE(transport.active());
    EXPECT_TRUE(playing(0));
    ASSERT_TRUE(playUntil([&] { return playing(1); }));
    ASSERT_TRUE(playUntil([&] { return playing(3); }));
    ASSERT_TRUE(playUntil([&] { return !transport.active(); }));
    EXPECT_EQ(transport.state(), State::Stopped);
    EXPECT_EQ(transport.currentTrack(), 0);
    EXPECT_EQ(transport.completedTracks(), 3);
    EXPECT_EQ(started, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(stopped, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(card.openCount(), 3);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(errors.count(), 0u) << errors.all();
}

// A last track ends the play after it; the selection is where play starts.
TEST_F(TransportTest, PlaysFromTheCurrentTrackUpToTheLastTrack) {
    transport.setCurrentTrack(1);
    transport.setLastTrack(1);
    transport.play();
    EXPECT_TRUE(playing(1));
    ASSERT_TRUE(playUntil([&] { return !transport.active(); }));
    EXPECT_EQ(started, (std::vector<int>{1}));
    EXPECT_EQ(transport.completedTracks(), 1);
}

// While stopped, next and previous only move the selection; while a track
// runs they replace it (a data track is passed over in the direction of
// travel), and the play goes on from the new track. Nothing happens at
// either end.
TEST_F(TransportTest, NextAndPreviousMoveTheSelectionOrReplaceTheRunningTrack) {
    transport.previous();
    EXPECT_EQ(transport.currentTrack(), 0);
    transport.next();
    EXPECT_EQ(transport.currentTrack(), 1);
    EXPECT_EQ(transport.state(), State::Stopped);
    EXPECT_EQ(card.openCount(), 0);

    transport.play();
    ASSERT_TRUE(playing(1));
    transport.next();
    ASSERT_TRUE(playtest::pumpUntil([&] { return playing(3); }));
    transport.next();
    EXPECT_TRUE(playing(3));
    transport.previous();
    ASSERT_TRUE(playtest::pumpUntil([&] { return playing(1); }));
    transport.playTrack(0);
    ASSERT_TRUE(playtest::pumpUntil([&] { return playing(0); }));
    ASSERT_TRUE(playUntil([&] { return playing(1); }));
    // Replaced tracks did not reach their end.
    EXPECT_EQ(transport.completedTracks(), 1);
}

// Stop, playing or paused: the output closes, the play ends at the first
// track and nothing further starts.
TEST_F(TransportTest, StopEndsThePlayFromPlayingAndFromPaused) {
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        stopped.clear();
        transport.playTrack(1);
        ASSERT_TRUE(playing(1));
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
    ASSERT_TRUE(playUntil([&] { return transport.chain().waveOutput().position() >= 300; }));
    transport.pause();
    EXPECT_EQ(transport.state(), State::Paused);
    EXPECT_TRUE(transport.paused());
    const int64_t at = transport.chain().waveOutput().position();
    for (int i = 0; i < 10; ++i)
        card.advanceMs(100);
    playtest::pump(20);
    EXPECT_EQ(transport.chain().waveOutput().position(), at);
    EXPECT_EQ(transport.currentTrack(), 0);
    transport.resume();
    EXPECT_TRUE(playing(0));
    ASSERT_TRUE(playUntil([&] { return playing(1); }));
    EXPECT_EQ(transport.completedTracks(), 1);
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
    ASSERT_TRUE(playing(0));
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
    EXPECT_TRUE(playing(0));
}

// An error from the chain's threads ends the play like a stop and is kept.
TEST_F(TransportTest, AFailureFromTheChainEndsThePlay) {
    transport.play();
    ASSERT_TRUE(playing(0));
    transport.fail("the drive went away");
    ASSERT_TRUE(playtest::pumpUntil([&] { return transport.state() == State::Stopped; }));
    EXPECT_FALSE(transport.active());
    EXPECT_EQ(transport.errors(), (std::vector<std::string>{"the drive went away"}));
    EXPECT_EQ(stopped, (std::vector<int>{0}));
}
