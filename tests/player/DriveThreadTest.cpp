// SPDX-License-Identifier: MIT
// The drive on its own thread: the main thread goes on while the drive
// spins up, a close does not wait for a hung drive, and the drive is asked
// for the speeds and spin-downs a play calls for.
#include "player/DriveThread.h"

#include "libqpxdae/DiscImage.h"
#include "platform/Dispatcher.h"
#include "platform/audio/VirtualCard.h"
#include "player/Player.h"
#include "stream/CdReader.h"
#include "tests/player/PlayerFixtures.h"
#include "tests/support/CddaTestSupport.h"
#include "tests/support/PlaybackHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace player;
using platform::audio::VirtualCard;
using playertest::manualCard;
using playertest::threeTracks;

namespace {

struct Heard : PlayerListener {
    int discs = 0;
    int readings = 0;
    void discChanged() override { ++discs; }
    void discReading() override { ++readings; }
};

class DriveThreadTest : public ::testing::Test {
  protected:
    void sim(int32_t drive, const std::string& command) {
        ASSERT_EQ(cddatest::lib().simCommand(drive, command.c_str()), 0) << command;
    }
    // A drive holding three tracks whose next disc takes ten minutes to
    // spin up, unless the test ends it sooner.
    int32_t slowDrive() {
        const int32_t drive = cddatest::lib().simAddDrive();
        sim(drive, "spinup 600000");
        sim(drive, cddatest::discCommand(threeTracks()));
        return drive;
    }
    bool blocked(int32_t drive) { return cddatest::lib().simBlocked(drive) > 0; }

    cddatest::TempDir dir;
    VirtualCard card{manualCard()};
};

} // namespace

// While the drive spins up the main thread goes on: a posted call runs and
// a command is answered; the display is told the disc is being read, and
// the disc once the drive answers.
TEST_F(DriveThreadTest, TheMainThreadGoesOnWhileTheDriveSpinsUp) {
    const int32_t drive = slowDrive();
    Player player{&card};
    Heard heard;
    player.addListener(&heard);
    player.chain().cdReader().setDeviceId(drive);
    player.requestReload();
    EXPECT_TRUE(player.discReading());
    EXPECT_EQ(heard.readings, 1);
    // The latch: the drive thread is held in the drive.
    ASSERT_TRUE(playtest::pumpUntil([&] { return blocked(drive); }));

    bool ran = false;
    platform::mainDispatcher().post([&] { ran = true; });
    platform::mainDispatcher().processPending();
    EXPECT_TRUE(ran);
    player.stop();
    EXPECT_EQ(player.state(), Transport::State::Stopped);
    EXPECT_TRUE(player.discReading());
    EXPECT_EQ(heard.discs, 0);
    EXPECT_TRUE(blocked(drive));

    sim(drive, "spinup 0");
    ASSERT_TRUE(playtest::pumpUntil([&] { return heard.discs == 1; }));
    EXPECT_FALSE(player.discReading());
    EXPECT_EQ(player.disc().status, Disc::Status::Audio);
    EXPECT_EQ(player.disc().tracks.size(), 3u);
    EXPECT_TRUE(player.commands().play);
    player.removeListener(&heard);
}

// A player closed while its drive hangs goes without waiting for the drive;
// the drive's late answer reaches no one.
TEST_F(DriveThreadTest, ClosingDoesNotWaitForAHungDrive) {
    const int32_t drive = slowDrive();
    auto player = std::make_unique<Player>(&card);
    player->chain().cdReader().setDeviceId(drive);
    player->requestReload();
    ASSERT_TRUE(playtest::pumpUntil([&] { return blocked(drive); }));
    player.reset();
    EXPECT_TRUE(blocked(drive)) << "closed while the drive still held its thread";
    sim(drive, "spinup 0");
    ASSERT_TRUE(playtest::pumpUntil([&] { return !blocked(drive); }));
    // The thread left to the drive ends by itself once the drive answers.
    ASSERT_TRUE(playtest::pumpUntil([] { return DriveThread::running() == 0; }));
}

// A disc taken up and each play are set to the play's speed; a queue that
// runs low raises it a step at a time to the drive's fastest, a full one
// brings it back; a stop long enough spins the disc down, and the next play
// spins it up first.
TEST_F(DriveThreadTest, PlaysAskForTheirSpeedAndIdleDrivesSpinDown) {
    const std::string log = dir.file("requests.log");
    setenv("OPAL_SIMDRIVE_LOG", log.c_str(), 1);
    const int32_t drive = cddatest::addSimDrive(threeTracks());
    unsetenv("OPAL_SIMDRIVE_LOG");
    auto logged = [&] {
        const std::vector<uint8_t> bytes = cddatest::readAll(log);
        return std::string(bytes.begin(), bytes.end());
    };
    auto endsWith = [&](const std::string& tail) {
        const std::string all = logged();
        return all.size() >= tail.size() &&
               all.compare(all.size() - tail.size(), tail.size(), tail) == 0;
    };

    std::atomic<double> fill{1.0};
    std::vector<DriveReport> reports;
    DriveThread thread([&](const DriveReport& r) { reports.push_back(r); },
                       [&] { return fill.load(); });
    thread.setPlaySpeed(4);
    thread.select(drive, 0, false);
    const uint64_t ticket = thread.look(drive, true);
    ASSERT_TRUE(
        playtest::pumpUntil([&] { return !reports.empty() && reports.back().ticket == ticket; }));
    EXPECT_EQ(reports.back().event, DriveReport::Event::Inserted);
    EXPECT_EQ(reports.back().medium, DriveReport::Medium::Read);
    ASSERT_TRUE(playtest::pumpUntil([&] { return endsWith("speed 4x\n"); }));

    thread.setActivity(DriveThread::Activity::Playing);
    fill = 0.1;
    ASSERT_TRUE(playtest::pumpUntil([&] { return endsWith("speed max\n"); }));
    fill = 1.0;
    ASSERT_TRUE(playtest::pumpUntil([&] { return endsWith("speed max\nspeed 4x\n"); }));

    thread.setSpinDown(std::chrono::milliseconds(1));
    thread.setActivity(DriveThread::Activity::Stopped);
    ASSERT_TRUE(playtest::pumpUntil([&] { return endsWith("stop-unit\n"); }));
    thread.setActivity(DriveThread::Activity::Playing);
    ASSERT_TRUE(playtest::pumpUntil([&] { return endsWith("start-unit\nspeed 4x\n"); }));
    EXPECT_EQ(logged(), "speed 4x\nspeed 4x\nspeed 8x\nspeed 16x\nspeed max\nspeed 4x\n"
                        "stop-unit\nstart-unit\nspeed 4x\n");
}

// An image is read again when its files change, and only then.
TEST_F(DriveThreadTest, AnImageIsReadAgainWhenItsFilesChange) {
    const std::string cue = dir.file("disc.cue");
    libqpxdae::writeDiscImage(cue, threeTracks());
    const int32_t drive = cddatest::lib().addImageDrive(cue.c_str());
    Player player{&card};
    player.chain().cdReader().setDeviceId(drive);
    ASSERT_TRUE(player.reload());
    EXPECT_EQ(player.disc().tracks.size(), 3u);
    EXPECT_FALSE(player.watchDisc());
    EXPECT_FALSE(player.watchDisc());

    libqpxdae::DiscLayout two = threeTracks();
    two.starts = {150, 300};
    two.data = {false, false};
    libqpxdae::writeDiscImage(cue, two);
    EXPECT_TRUE(player.watchDisc());
    EXPECT_EQ(player.disc().tracks.size(), 2u);
    EXPECT_FALSE(player.watchDisc());
}
