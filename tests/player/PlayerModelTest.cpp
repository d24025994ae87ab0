// SPDX-License-Identifier: MIT
// The player model without a window: the disc it reads, the titles it finds
// and what it tells its listeners when the chain fails.
#include "player/Player.h"

#include "discinfo/DiscInfoFile.h"
#include "mixer/AudioLine.h"
#include "mixer/MixerDevice.h"
#include "mixer/VolumeControl.h"
#include "platform/Dispatcher.h"
#include "platform/audio/VirtualCard.h"
#include "platform/mixer/VirtualMixer.h"
#include "stream/CdReader.h"
#include "tests/player/PlayerFixtures.h"
#include "tests/support/CddaTestSupport.h"
#include "tests/support/PlaybackHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace player;
using platform::audio::VirtualCard;
using playertest::manualCard;
using playertest::threeTracks;

namespace {

struct Heard : PlayerListener {
    std::vector<std::string> errors;
    int discs = 0;
    int titles = 0;
    int states = 0;
    int heardCount = 0; // trackHeard: a run's output has started
    std::vector<int> volumes;
    void trackHeard(int) override { ++heardCount; }
    void volumeChanged(int volume) override { volumes.push_back(volume); }
    void errorRaised(const std::string& message) override { errors.push_back(message); }
    void discChanged() override { ++discs; }
    void titlesChanged() override { ++titles; }
    void stateChanged() override { ++states; }
};

class PlayerModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("OPAL_DATA_DIR", data.path().c_str(), 1);
        player.chain().cdReader().setDeviceId(drive);
        player.addListener(&heard);
    }
    void TearDown() override { unsetenv("OPAL_DATA_DIR"); }
    void sim(const std::string& command) {
        ASSERT_EQ(cddatest::lib().simCommand(drive, command.c_str()), 0) << command;
    }
    // An error thrown on a thread of its own, as the chain's threads do.
    static void failOnAThread(const std::string& message) {
        std::thread([message] {
            platform::handleException(std::make_exception_ptr(std::runtime_error(message)));
        }).join();
    }

    cddatest::TempDir data;
    const int32_t drive = cddatest::addSimDrive(threeTracks());
    VirtualCard card{manualCard()};
    Player player{&card};
    Heard heard;
};

} // namespace

// What is in the drive, told by the tracks' flags: one audio track is an
// audio disc, only data tracks a data disc; an empty drive says why.
TEST_F(PlayerModelTest, TheDiscIsWhatItsTracksAre) {
    const struct {
        const char* command;
        Disc::Status status;
        size_t tracks;
        bool musicBrainz; // MusicBrainz leaves a last data track out
    } cases[] = {
        {"disc 150/3000", Disc::Status::Audio, 1, true},
        {"disc 150/3000 data=1", Disc::Status::DataOnly, 1, false},
        {"disc 150,3000/6000 data=2", Disc::Status::Audio, 2, false},
        {"disc 150,30000/60000 data=2", Disc::Status::Audio, 2, true},
        {"nodisc", Disc::Status::NoDisc, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        sim(c.command);
        EXPECT_EQ(player.reload(), c.status == Disc::Status::Audio);
        EXPECT_EQ(player.disc().status, c.status);
        EXPECT_EQ(player.disc().tracks.size(), c.tracks);
        EXPECT_EQ(player.disc().reason.empty(), c.status != Disc::Status::NoDisc);
        // What a lookup needs comes with the disc.
        const std::string& query = player.disc().cddbQuery;
        EXPECT_EQ(query.empty(), c.status == Disc::Status::NoDisc);
        EXPECT_EQ(query.substr(0, query.find(' ')), player.disc().id);
        EXPECT_EQ(player.disc().musicBrainzId.size(), c.musicBrainz ? 28u : 0u);
    }
    EXPECT_EQ(heard.discs, 5);
}

// Titles come from the disc's own information file; a file of another disc
// that shares the identifier is not taken; tracks beyond the file's titles
// keep none.
TEST_F(PlayerModelTest, TitlesFromTheDiscsOwnFile) {
    ASSERT_TRUE(player.reload());
    const Disc& disc = player.disc();
    discinfo::saveDiscInfo(disc.id, "Someone / Something", {"one", "two"}, "1 2 3");
    player.reloadTitles();
    EXPECT_FALSE(disc.hasTitles);
    EXPECT_EQ(disc.title, "");

    std::remove(discinfo::discInfoFileName(disc.id).c_str());
    discinfo::saveDiscInfo(disc.id, "Someone / Something", {"one", "two"}, disc.offsets);
    player.reloadTitles();
    EXPECT_TRUE(disc.fromInfoFile);
    EXPECT_EQ(disc.title, "Someone / Something");
    ASSERT_EQ(disc.tracks.size(), 3u);
    EXPECT_EQ(disc.tracks[0].title, "one");
    EXPECT_EQ(disc.tracks[1].title, "two");
    EXPECT_EQ(disc.tracks[2].title, "");
    EXPECT_EQ(disc.tracks[0].lengthMs, 1000);
    // New titles are not another disc.
    EXPECT_EQ(heard.titles, 2);
    EXPECT_EQ(heard.discs, 1);
}

// The poll's look at the drive: a disc read again only when one came, went
// or was swapped (through the open tray), at every look while it cannot be
// read, and never during a play; a disc taken up plays from its first track.
TEST_F(PlayerModelTest, WatchingReadsTheDriveWhenItsDiscChanges) {
    const struct {
        const char* command; // "" for a look without a change
        bool reloaded;
        Disc::Status status;
        size_t tracks;
    } steps[] = {
        {"", true, Disc::Status::Audio, 3}, // nothing read yet
        {"", false, Disc::Status::Audio, 3},
        {"nodisc", true, Disc::Status::NoDisc, 0},
        {"", false, Disc::Status::NoDisc, 0},
        {"disc 150,300/450", true, Disc::Status::Audio, 2},
        {"open", true, Disc::Status::NoDisc, 0},
        {"disc 150,225,300,375/450", true, Disc::Status::Audio, 4},
        {"open", true, Disc::Status::NoDisc, 0},
        // Two tracks starting at one frame: no drive reads such a table.
        {"disc 150,150/300", true, Disc::Status::Unreadable, 0},
        {"", true, Disc::Status::Unreadable, 0},
        {"disc 150,300/450 data=1", true, Disc::Status::Audio, 2},
        {"open", true, Disc::Status::NoDisc, 0},
        {"disc 150,150/300", true, Disc::Status::Unreadable, 0},
        {"nodisc", true, Disc::Status::NoDisc, 0},
        {"disc 150/3000 data=1", true, Disc::Status::DataOnly, 1},
        {"", false, Disc::Status::DataOnly, 1},
    };
    std::string lastId;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string("after \"") + step.command + "\"");
        if (*step.command) sim(step.command);
        player.transport().setCurrentTrack(1);
        const int before = heard.discs;
        EXPECT_EQ(player.watchDisc(), step.reloaded);
        EXPECT_EQ(heard.discs - before, step.reloaded ? 1 : 0);
        EXPECT_EQ(player.disc().status, step.status);
        EXPECT_EQ(player.disc().tracks.size(), step.tracks);
        EXPECT_FALSE(player.disc().driveUnavailable);
        if (step.reloaded && step.tracks > 1) {
            EXPECT_EQ(player.currentTrack(), 0);
            EXPECT_NE(player.disc().id, lastId);
            lastId = player.disc().id;
        }
    }

    // During a play the drive is left alone; after it the change is seen.
    sim("nodisc");
    ASSERT_TRUE(player.watchDisc());
    sim("disc 150,3000/6000");
    ASSERT_TRUE(player.watchDisc());
    player.play();
    ASSERT_TRUE(player.active());
    sim("open");
    EXPECT_FALSE(player.watchDisc());
    EXPECT_EQ(player.disc().status, Disc::Status::Audio);
    player.stop();
    ASSERT_TRUE(playtest::pumpUntil([&] { return player.state() == Transport::State::Stopped; }));
    // The output may still be closing the chain when the drive answers: the
    // change is then taken up at the next look.
    EXPECT_TRUE(playtest::pumpUntil([&] { return player.watchDisc(); }));
    EXPECT_EQ(player.disc().status, Disc::Status::NoDisc);
}

// A drive that cannot be opened is no disc, and says why; it is tried again
// at every look but announced once, and taken up when it opens.
TEST_F(PlayerModelTest, ADriveThatCannotBeOpenedIsTriedAgain) {
    sim("busy on");
    EXPECT_TRUE(player.watchDisc());
    EXPECT_EQ(player.disc().status, Disc::Status::NoDisc);
    EXPECT_TRUE(player.disc().driveUnavailable);
    EXPECT_FALSE(player.disc().reason.empty());
    for (int look = 0; look < 3; ++look)
        EXPECT_FALSE(player.watchDisc());
    EXPECT_EQ(heard.discs, 1);

    sim("busy off");
    EXPECT_TRUE(player.watchDisc());
    EXPECT_EQ(player.disc().status, Disc::Status::Audio);
    EXPECT_FALSE(player.disc().driveUnavailable);
    EXPECT_FALSE(player.watchDisc());

    // An empty drive that opens is no disc, and no longer unavailable.
    sim("busy on");
    DeviceSettings settings;
    settings.drive = drive;
    EXPECT_FALSE(player.applyDeviceSettings(settings));
    EXPECT_TRUE(player.watchDisc());
    EXPECT_TRUE(player.disc().driveUnavailable);
    sim("busy off");
    sim("nodisc");
    EXPECT_TRUE(player.watchDisc());
    EXPECT_EQ(player.disc().status, Disc::Status::NoDisc);
    EXPECT_FALSE(player.disc().driveUnavailable);
}

// An error on a chain thread ends the play and is told once: what follows
// from it (the output finding its queue gone) is kept, not told again. The
// next play's error is told again.
TEST_F(PlayerModelTest, AChainErrorEndsThePlayAndIsToldOnce) {
    ASSERT_TRUE(player.reload());
    player.play();
    ASSERT_TRUE(playtest::pumpUntil([&] { return player.transport().started(); }));
    failOnAThread("read error at 00:00.40");
    failOnAThread("the queue ran dry");
    ASSERT_TRUE(playtest::pumpUntil([&] { return player.transport().errors().size() == 2; }));
    EXPECT_FALSE(player.active());
    // A stop that a played-buffer handler finishes comes a moment later.
    ASSERT_TRUE(playtest::pumpUntil([&] { return player.state() == Transport::State::Stopped; }));
    EXPECT_EQ(heard.errors, (std::vector<std::string>{"read error at 00:00.40"}));
    EXPECT_GE(heard.states, 2); // starting, playing, stopped

    player.play();
    ASSERT_TRUE(playtest::pumpUntil([&] { return player.transport().started(); }));
    failOnAThread("the card went away");
    ASSERT_TRUE(playtest::pumpUntil([&] { return heard.errors.size() == 2; }));
    EXPECT_EQ(heard.errors.back(), "the card went away");
    ASSERT_TRUE(player.transport().waitClosed(5000));
}

// The sound card's volume through the model: set from it, and followed when
// it changes through the control itself; nothing without a control.
TEST_F(PlayerModelTest, VolumeIsSetAndFollowed) {
    EXPECT_EQ(player.volume(), -1);
    player.setVolume(100); // nothing to set
    platform::mixer::VirtualMixer mixerCard{platform::mixer::VirtualMixer::Config{}};
    mixer::MixerDevice device{&mixerCard};
    device.setDeviceId(0);
    mixer::AudioLine line{&device, mixer::ComponentType::SrcWaveOut};
    mixer::VolumeControl control{&line};
    player.attachVolume(&control);
    player.setVolume(20000);
    EXPECT_NEAR(player.volume(), 20000, 300);
    control.setValue(1000);
    ASSERT_FALSE(heard.volumes.empty());
    EXPECT_NEAR(heard.volumes.back(), 1000, 300);
    player.attachVolume(nullptr);
    const size_t told = heard.volumes.size();
    control.setValue(3000);
    EXPECT_EQ(heard.volumes.size(), told);
}

// What can be asked, step by step through a disc's life: every view reads
// this one answer, and listeners hear when it changes.
TEST_F(PlayerModelTest, CommandsFollowTheDiscAndThePlay) {
    struct Counting : PlayerListener {
        int told = 0;
        void commandsChanged() override { ++told; }
    } counting;
    player.addListener(&counting);
    // play, stop, pause, next, previous, nextTrack, previousTrack, settings
    using C = std::array<bool, 8>;
    auto now = [&] {
        const Commands c = player.commands();
        return C{c.play,     c.stop,      c.pause,         c.next,
                 c.previous, c.nextTrack, c.previousTrack, c.settings};
    };
    EXPECT_EQ(now(), (C{false, false, false, false, false, false, false, true})) << "no disc read";
    ASSERT_TRUE(player.reload());
    EXPECT_EQ(now(), (C{true, false, false, true, true, true, false, true})) << "first track";
    player.next();
    player.next();
    EXPECT_EQ(now(), (C{true, false, false, true, true, false, true, true})) << "last track";
    player.previous();
    player.play();
    ASSERT_TRUE(playtest::pumpUntil([&] { return player.started(); }));
    EXPECT_EQ(now(), (C{false, true, true, true, true, true, true, false})) << "playing";
    player.pause();
    // Play goes on with a paused play.
    EXPECT_EQ(now(), (C{true, true, true, true, true, true, true, false})) << "paused";
    player.stop();
    ASSERT_TRUE(playtest::pumpUntil([&] { return player.state() == Transport::State::Stopped; }));
    EXPECT_EQ(now(), (C{true, false, false, true, true, true, false, true})) << "stopped";

    // A failed start offers no transport command until the next disc load.
    card.failOpen(platform::audio::AudioError::Allocated);
    player.play();
    ASSERT_TRUE(playtest::pumpUntil([&] { return player.startFailed(); }));
    card.failOpen(0);
    EXPECT_EQ(now(), (C{false, false, false, false, false, false, false, true})) << "failed";
    player.reload();
    EXPECT_TRUE(player.commands().play) << "reloaded";

    sim("nodisc");
    player.reload();
    EXPECT_EQ(now(), (C{false, false, false, false, false, false, false, true})) << "emptied";
    EXPECT_GE(counting.told, 6);
    player.removeListener(&counting);
}

// An arrow's seek: within the track, clamped at its start, on to the next
// track past its end, and nothing past the end of the last one.
TEST_F(PlayerModelTest, SeekByStepsWithinAndAcrossTracks) {
    sim("disc 150,3150/6150");
    ASSERT_TRUE(player.reload());
    EXPECT_FALSE(player.seekBy(5000)) << "stopped";
    player.play();
    ASSERT_TRUE(playtest::pumpUntil([&] { return player.started(); }));
    EXPECT_TRUE(player.seekBy(-5000));
    EXPECT_EQ(player.currentTrack(), 0);
    EXPECT_TRUE(player.seekBy(30000)); // 40 s tracks: still the first
    EXPECT_EQ(player.currentTrack(), 0);
    EXPECT_TRUE(player.seekBy(15000)); // past its end: the second
    EXPECT_EQ(player.currentTrack(), 1);
    ASSERT_TRUE(playtest::pumpUntil([&] { return player.state() == Transport::State::Playing; }));
    EXPECT_FALSE(player.seekBy(60000)); // past the last track's end
    EXPECT_EQ(player.currentTrack(), 1);
    player.stop();
    ASSERT_TRUE(player.transport().waitClosed(5000));
}

// A pause holds, whatever moves the play meanwhile: seeks one after another
// (the next given before the last one's run has started, or after), next,
// previous, a picked track, a seek past the track's end. After each the
// play is paused where it landed, the card plays nothing, and resume plays
// from there.
TEST_F(PlayerModelTest, APauseHoldsThroughEveryMove) {
    sim("disc 150,3150,6150/9150"); // three tracks of 40 s
    ASSERT_TRUE(player.reload());
    player.play();
    ASSERT_TRUE(playtest::pumpUntil([&] { return player.state() == Transport::State::Playing; }));
    card.advanceMs(300);
    player.pause();

    // Each command: "seek MS", "by MS" (seekBy), "next", "previous",
    // "pick TRACK", or "wait" (the dispatcher runs until the run the last
    // command started has started its output, so the next command finds it
    // started).
    const struct {
        std::vector<std::string> commands;
        int track;
        int64_t ms;
    } steps[] = {
        {{"seek 10000"}, 0, 10000},
        {{"seek 5000", "seek 15000", "seek 25000"}, 0, 25000},
        {{"seek 1000", "wait", "seek 2000", "wait", "seek 3000"}, 0, 3000},
        {{"next"}, 1, 0},
        {{"next", "seek 4000", "previous"}, 1, 0},
        {{"previous", "previous"}, 0, 0},
        {{"pick 2"}, 2, 0},
        {{"pick 1", "by 30000"}, 1, 30000},
        {{"by 15000"}, 2, 0}, // past the end of track 1: the next track's start
        {{"seek 6000", "by -2000", "by -9000"}, 2, 0},
    };
    // A run's output starts only in the dispatcher's turn, never inside a
    // command: the run started after one is told by the next trackHeard.
    auto runStarted = [&](int before) {
        return playtest::pumpUntil(
            [&] { return heard.heardCount > before && player.transport().started(); });
    };
    for (const auto& step : steps) {
        std::string trace;
        for (const std::string& c : step.commands)
            trace += c + "; ";
        SCOPED_TRACE(trace);
        int mark = heard.heardCount;
        for (const std::string& c : step.commands) {
            const size_t space = c.find(' ');
            const std::string verb = c.substr(0, space);
            const int64_t n = space == std::string::npos ? 0 : std::stoll(c.substr(space + 1));
            if (verb == "seek") player.seek(n);
            if (verb == "by") player.seekBy(n);
            if (verb == "next") player.next();
            if (verb == "previous") player.previous();
            if (verb == "pick") player.playTrack(int(n));
            if (verb == "wait") {
                ASSERT_TRUE(runStarted(mark));
            }
            mark = heard.heardCount;
            EXPECT_TRUE(player.paused()) << c;
            EXPECT_EQ(player.state(), Transport::State::Paused) << c;
        }
        ASSERT_TRUE(runStarted(mark));
        EXPECT_EQ(player.state(), Transport::State::Paused);
        EXPECT_EQ(player.currentTrack(), step.track);
        EXPECT_EQ(player.positionMs(), step.ms);
        const uint64_t heardBefore = card.recordedBytes();
        card.advanceMs(500);
        playtest::pump(20);
        EXPECT_EQ(card.recordedBytes(), heardBefore);
        EXPECT_EQ(player.positionMs(), step.ms);
        EXPECT_TRUE(player.commands().play);
    }
    player.resume();
    EXPECT_EQ(player.state(), Transport::State::Playing);
    ASSERT_TRUE(playtest::pumpUntil([&] {
        card.advanceMs(50);
        return player.positionMs() >= 1000;
    }));
    EXPECT_EQ(player.currentTrack(), 2);
    player.stop();
    ASSERT_TRUE(player.transport().waitClosed(5000));
}
