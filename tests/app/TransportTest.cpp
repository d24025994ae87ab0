// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "stream/CdReader.h"
#include "stream/WaveOutput.h"

#include <QCoreApplication>

namespace {

// Three one-second audio tracks.
const char* const kThreeTracks = "disc 150,225,300/375";

class TransportTest : public AppFixture {
  protected:
    QString shown() const { return form->display->Caption(); }
    bool playingTrack(int index) const {
        return started() && form->FCurrentTrack == index && !form->FTrackChangePending;
    }
    bool stoppedForGood() const { return !started() && !form->FPlaying; }
    void expectPlayingButtons() {
        EXPECT_FALSE(form->play->isEnabled());
        EXPECT_TRUE(form->stop->isEnabled());
        EXPECT_TRUE(form->pause->isEnabled());
        EXPECT_TRUE(form->next->isEnabled());
        EXPECT_TRUE(form->prev->isEnabled());
    }
    void expectStoppedButtons() {
        EXPECT_TRUE(form->play->isEnabled());
        EXPECT_FALSE(form->stop->isEnabled());
        EXPECT_FALSE(form->pause->isEnabled());
    }
};

} // namespace

// The disc is taken up at show; play runs the tracks one after another and
// the end of the disc returns to track 1, stopped.
TEST_F(TransportTest, PlaysTrackAfterTrackToTheEndOfTheDisc) {
    openWith(kThreeTracks);
    EXPECT_EQ(shown(), "Disc Inserted");
    EXPECT_EQ(form->FLevelHint, "DISC INSERTED");
    EXPECT_EQ(form->tc->Caption(), "3");
    EXPECT_EQ(form->FTrackList.size(), 3u);
    EXPECT_TRUE(form->play->isEnabled());
    EXPECT_FALSE(form->stop->isEnabled());
    EXPECT_FALSE(form->pause->isEnabled());
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(form->trk->Caption(), "1");

    form->playClick(nullptr);
    ASSERT_TRUE(playingTrack(0));
    EXPECT_EQ(shown(), "Playing Track 1");
    EXPECT_EQ(form->FLevelHint, "Playing Track 1");
    EXPECT_EQ(form->tracktime->Caption(), "00:00");
    expectPlayingButtons();

    // Play again while playing: only the message.
    form->playClick(nullptr);
    EXPECT_EQ(shown(), "Starting...Wait");
    EXPECT_TRUE(playingTrack(0));

    ASSERT_TRUE(playUntil([&] { return playingTrack(1); }));
    EXPECT_EQ(shown(), "Playing Track 2");
    ASSERT_TRUE(playUntil([&] { return playingTrack(2); }));
    ASSERT_TRUE(playUntil([&] { return stoppedForGood(); }));
    EXPECT_EQ(form->FCurrentTrack, 0);
    EXPECT_EQ(shown(), "Stopped");
    expectStoppedButtons();
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(form->trk->Caption(), "1");

    form->playClick(nullptr);
    EXPECT_TRUE(playingTrack(0));
}

// Next and previous at the ends do nothing, not even the message; between
// them they change the track while playing.
TEST_F(TransportTest, NextAndPreviousWhilePlaying) {
    openWith(kThreeTracks);
    form->playClick(nullptr);
    ASSERT_TRUE(playingTrack(0));
    form->prevClick(nullptr);
    EXPECT_EQ(shown(), "Playing Track 1");
    EXPECT_TRUE(playingTrack(0));

    form->nextClick(nullptr);
    ASSERT_TRUE(waitFor([&] { return playingTrack(1); }));
    EXPECT_EQ(shown(), "Playing Track 2");
    form->nextClick(nullptr);
    ASSERT_TRUE(waitFor([&] { return playingTrack(2); }));
    form->nextClick(nullptr);
    EXPECT_EQ(shown(), "Playing Track 3");
    EXPECT_TRUE(playingTrack(2));

    form->prevClick(nullptr);
    ASSERT_TRUE(waitFor([&] { return playingTrack(1); }));
    // The changed track still moves on by itself at its end.
    ASSERT_TRUE(playUntil([&] { return playingTrack(2); }));
}

// While stopped, next and previous only move the current track: nothing is
// left pending, and play starts the chosen one.
TEST_F(TransportTest, NextAndPreviousWhileStoppedOnlyMoveTheTrack) {
    openWith(kThreeTracks);
    form->nextClick(nullptr);
    form->nextClick(nullptr);
    form->nextClick(nullptr);
    EXPECT_EQ(form->FCurrentTrack, 2);
    EXPECT_EQ(form->trk->Caption(), "3");
    form->prevClick(nullptr);
    EXPECT_EQ(form->FCurrentTrack, 1);
    EXPECT_EQ(form->trk->Caption(), "2");
    EXPECT_FALSE(form->FTrackChangePending);
    EXPECT_EQ(shown(), "Disc Inserted");
    EXPECT_FALSE(started());

    form->playClick(nullptr);
    ASSERT_TRUE(playingTrack(1));
    EXPECT_EQ(shown(), "Playing Track 2");
    ASSERT_TRUE(playUntil([&] { return playingTrack(2); }));
}

// Stop while playing or paused: stopped at track 1, with "Stopped".
TEST_F(TransportTest, StopReturnsToTheFirstTrack) {
    openWith(kThreeTracks);
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        form->playClick(nullptr);
        form->nextClick(nullptr);
        ASSERT_TRUE(waitFor([&] { return playingTrack(1); }));
        if (paused) form->pauseClick(nullptr);
        form->stopClick(nullptr);
        ASSERT_TRUE(waitFor([&] { return stoppedForGood(); }));
        EXPECT_EQ(form->FCurrentTrack, 0);
        EXPECT_EQ(shown(), "Stopped");
        expectStoppedButtons();
    }
}

// Pausing a scrolling title shows "Paused"; resuming scrolls on from the
// step where it stood.
TEST_F(TransportTest, PauseAndResumeKeepTheScrollStep) {
    openWith(kThreeTracks);
    writeDiscInfo("A Rather Long Artist Name / An Album", {"One", "Two", "Three"});
    ASSERT_EQ(form->FDiscTitle, "A Rather Long Artist Name / An Album");

    form->playClick(nullptr);
    ASSERT_TRUE(playingTrack(0));
    const QString title = "A Rather Long Artist Name / An Album - One";
    EXPECT_EQ(form->FLevelHint, title);
    EXPECT_EQ(shown(), QString(27, ' ') + title);
    EXPECT_TRUE(form->display->AutoScroll());
    for (int i = 0; i < 30; ++i)
        form->display->Step();
    const int step = form->display->CurrentStep();
    const QString visible = form->display->VisibleText();
    EXPECT_EQ(step, 30);

    form->pauseClick(nullptr);
    EXPECT_TRUE(form->WaveOutPaused());
    EXPECT_EQ(shown(), "Paused");
    EXPECT_FALSE(form->display->AutoScroll());

    form->pauseClick(nullptr);
    EXPECT_FALSE(form->WaveOutPaused());
    EXPECT_TRUE(playingTrack(0));
    EXPECT_EQ(shown(), QString(27, ' ') + title);
    EXPECT_TRUE(form->display->AutoScroll());
    EXPECT_EQ(form->display->CurrentStep(), step);
    EXPECT_EQ(form->display->VisibleText(), visible);
}

// While paused the card plays nothing, so the play time stands still.
TEST_F(TransportTest, PlayTimeStandsStillWhilePaused) {
    openWith("disc 150,3000/6000");
    form->playClick(nullptr);
    ASSERT_TRUE(playUntil([&] { return form->WaveOut->Position() >= 1500; }));
    form->pauseClick(nullptr);
    const int at = form->WaveOut->Position();
    for (int i = 0; i < 20; ++i)
        apptest::card().advanceMs(100);
    QCoreApplication::processEvents();
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(form->WaveOut->Position(), at);
    EXPECT_EQ(form->playtime->Caption(), "00:01");
    form->pauseClick(nullptr);
    ASSERT_TRUE(playUntil([&] { return form->WaveOut->Position() >= 2000; }));
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(form->playtime->Caption(), "00:02");
}

// At the end of a disc with a title the title comes back (scrolling when
// long), the track number returns to 1 and play starts from the first track.
TEST_F(TransportTest, EndOfDiscShowsTheDiscTitle) {
    openWith(kThreeTracks);
    const std::string title = "An Artist With A Long Name / Album";
    writeDiscInfo(title, {"One", "Two", "Three"});
    form->playClick(nullptr);
    form->nextClick(nullptr);
    form->nextClick(nullptr);
    ASSERT_TRUE(waitFor([&] { return playingTrack(2); }));
    ASSERT_TRUE(playUntil([&] { return stoppedForGood(); }));
    EXPECT_EQ(shown(), QString(27, ' ') + QString::fromStdString(title));
    EXPECT_TRUE(form->display->AutoScroll());
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(form->trk->Caption(), "1");
    expectStoppedButtons();
    form->playClick(nullptr);
    EXPECT_TRUE(playingTrack(0));
}

// A track picked from the menu plays at once while stopped, and replaces the
// playing one otherwise; either way the disc then plays on from it.
TEST_F(TransportTest, TrackMenuWhileStoppedAndWhilePlaying) {
    openWith(kThreeTracks);
    form->stopClick(nullptr);
    pickTrack(1);
    ASSERT_TRUE(playingTrack(1));
    EXPECT_EQ(shown(), "Playing Track 2");
    expectPlayingButtons();

    pickTrack(0);
    ASSERT_TRUE(waitFor([&] { return playingTrack(0); }));
    ASSERT_TRUE(playUntil([&] { return playingTrack(1); }));
}

// A data track between audio tracks is never played: not after the track
// before it, not by next, not from the menu.
TEST_F(TransportTest, DataTrackInTheMiddleIsSkipped) {
    openWith("disc 150,225,300,375/450 data=2");
    EXPECT_EQ(form->FTrackList[1].Kind, "data");
    form->playClick(nullptr);
    ASSERT_TRUE(playUntil([&] { return started() && form->FCurrentTrack != 0; }));
    EXPECT_TRUE(playingTrack(2));
    EXPECT_EQ(shown(), "Playing Track 3");

    form->stopClick(nullptr);
    form->playClick(nullptr);
    form->nextClick(nullptr);
    ASSERT_TRUE(waitFor([&] { return playingTrack(2); }));

    pickTrack(1);
    ASSERT_TRUE(waitFor([&] { return playingTrack(2); }));
}

// A data track at the end ends the disc after the audio before it.
TEST_F(TransportTest, LastDataTrackEndsPlay) {
    openWith("disc 150,225,300/375 data=3");
    form->playClick(nullptr);
    form->nextClick(nullptr);
    ASSERT_TRUE(waitFor([&] { return playingTrack(1); }));
    ASSERT_TRUE(playUntil([&] { return stoppedForGood(); }));
    EXPECT_EQ(form->FCurrentTrack, 0);
    EXPECT_EQ(shown(), "Stopped");
    expectStoppedButtons();
}

// A disc of one track is a data disc: nothing to play.
TEST_F(TransportTest, SingleTrackDiscIsADataCd) {
    openWith("disc 150/3000 data=1");
    EXPECT_EQ(shown(), "Data CD");
    EXPECT_EQ(form->FLevelHint, "NO DISC");
    EXPECT_EQ(form->tc->Caption(), "00");
    EXPECT_FALSE(form->play->isEnabled());
    form->playClick(nullptr);
    EXPECT_FALSE(started());
}

// Taking the disc out while stopped is seen at the next poll; a disc put in
// is taken up at the poll after.
TEST_F(TransportTest, DiscRemovedAndInsertedWhileStopped) {
    openWith(kThreeTracks);
    form->HiTimerTimer(nullptr);
    apptest::sim("nodisc");
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(shown(), "No Disc");
    EXPECT_EQ(form->FLevelHint, "NO DISC");
    EXPECT_EQ(form->FDiscIdentity, -1);
    EXPECT_EQ(form->trk->Caption(), "00");
    EXPECT_EQ(form->tc->Caption(), "00");
    for (auto* label : {form->disctime, form->tracktime, form->playtime})
        EXPECT_EQ(label->Caption(), "00:00");
    for (auto* b : {form->play, form->stop, form->prev, form->next, form->pause})
        EXPECT_FALSE(b->isEnabled());
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(form->trk->Caption(), "00");

    apptest::sim("disc 150,300/450");
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(shown(), "Disc Inserted");
    EXPECT_EQ(form->tc->Caption(), "2");
    EXPECT_TRUE(form->play->isEnabled());
}

// A disc whose table of contents cannot be read is read again at every poll,
// with the message each time, until it reads or is taken out.
TEST_F(TransportTest, UnreadableTocIsReadAgainAtEveryPoll) {
    // Two tracks starting at the same frame: no drive reads such a table.
    openWith("disc 150,150/300");
    EXPECT_EQ(shown(), "Cannot Read TOC.");
    form->display->SetCaption("");
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(shown(), "Cannot Read TOC.");

    apptest::sim("disc 150,225,300/375");
    form->HiTimerTimer(nullptr);
    ASSERT_EQ(shown(), "Disc Inserted");
    apptest::sim("nodisc");
    form->HiTimerTimer(nullptr);
    ASSERT_EQ(shown(), "No Disc");
    apptest::sim("disc 150,150/300");
    for (int poll = 0; poll < 3; ++poll) {
        form->display->SetCaption("");
        form->HiTimerTimer(nullptr);
        EXPECT_EQ(shown(), "Cannot Read TOC.") << "poll " << poll;
    }
    EXPECT_EQ(form->FLevelHint, "NO DISC");
    EXPECT_FALSE(form->play->isEnabled());

    apptest::sim("disc 150,300/450");
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(shown(), "Disc Inserted");
    EXPECT_EQ(form->tc->Caption(), "2");

    apptest::sim("nodisc");
    form->HiTimerTimer(nullptr);
    apptest::sim("disc 150,150/300");
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(shown(), "Cannot Read TOC.");
    apptest::sim("nodisc");
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(shown(), "No Disc");
}

// A drive that cannot be opened says so, in the display and the hints, and
// offers nothing to play.
TEST_F(TransportTest, DriveThatCannotBeOpened) {
    apptest::sim("busy on");
    openWith(kThreeTracks);
    EXPECT_TRUE(form->FDeviceUnavailable);
    EXPECT_EQ(shown(), "Device Not Available");
    EXPECT_EQ(form->FLevelHint, "DEVICE NOT AVAILABLE");
    for (auto* b : {form->play, form->stop, form->prev, form->next, form->pause})
        EXPECT_FALSE(b->isEnabled());
    form->playClick(nullptr);
    EXPECT_FALSE(started());
}

// Eject opens the tray (stopping play first); pressed again it closes it;
// the poll follows the drive.
TEST_F(TransportTest, EjectOpensAndClosesTheTray) {
    openWith(kThreeTracks);
    form->playClick(nullptr);
    ASSERT_TRUE(playingTrack(0));
    form->ejectClick(nullptr);
    EXPECT_EQ(shown(), "Ejecting Disc...WAIT");
    ASSERT_TRUE(waitFor([&] { return stoppedForGood(); }));
    EXPECT_EQ(form->CDReader->DeviceStatus(), 5);
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(shown(), "No Disc");

    form->ejectClick(nullptr);
    EXPECT_EQ(shown(), "Loading Disc...Wait");
    EXPECT_NE(form->CDReader->DeviceStatus(), 5);
    form->HiTimerTimer(nullptr);
    EXPECT_EQ(shown(), "Disc Inserted");
}

// A sound card that refuses to start: the message, and no way to play until
// the next disc load.
TEST_F(TransportTest, FailedStartDisablesTransport) {
    openWith(kThreeTracks);
    apptest::card().failOpen(platform::audio::MMSYSERR_ALLOCATED);
    form->playClick(nullptr);
    apptest::card().failOpen(0);
    EXPECT_FALSE(started());
    EXPECT_FALSE(form->FPlaying);
    EXPECT_EQ(shown(), "Cannot Read/Play Audio Data.");
    for (auto* b : {form->play, form->stop, form->prev, form->pause, form->next})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(form->eject->isEnabled());
}

// Closing the window while playing stops the sound and closes the drive.
TEST_F(TransportTest, CloseWhilePlayingStops) {
    openWith(kThreeTracks);
    form->playClick(nullptr);
    ASSERT_TRUE(playingTrack(0));
    form->close();
    EXPECT_FALSE(started());
    EXPECT_FALSE(form->CDReader->DeviceIsOpen());
    EXPECT_FALSE(apptest::card().deviceOpen());
}
