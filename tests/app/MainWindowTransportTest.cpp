// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "app/DisplayPanel.h"
#include "ui/BitmapLabel.h"
#include "ui/LedLabel.h"

#include "app/TitleStrip.h"
#include "player/Player.h"
#include "stream/CdReader.h"
#include "stream/WaveOutput.h"

#include <QCoreApplication>
#include <QTimer>

#include <functional>

using namespace app;
using namespace platform::audio;
using namespace stream;

namespace {

// Three one-second audio tracks.
const char* const kThreeTracks = "disc 150,225,300/375";

class MainWindowTransport : public AppFixture {
  protected:
    QString shown() const { return form->display().text(); }
    bool isPlaying(int index) const {
        return started() && transport().currentTrack() == index &&
               transport().state() != player::Transport::State::Changing;
    }
    // Waits, running the loop, for the track to be heard (a start or a
    // jump is prepared while the loop runs); true at once when it is.
    bool playingTrack(int index) {
        return waitFor([&] { return isPlaying(index); });
    }
    bool stoppedForGood() const { return !started() && !transport().active(); }
    void expectPlayingButtons() {
        EXPECT_FALSE(form->strip().button(TitleStrip::Play)->isEnabled());
        EXPECT_TRUE(form->strip().button(TitleStrip::Stop)->isEnabled());
        EXPECT_TRUE(form->strip().button(TitleStrip::Pause)->isEnabled());
        EXPECT_TRUE(form->strip().button(TitleStrip::Next)->isEnabled());
        EXPECT_TRUE(form->strip().button(TitleStrip::Previous)->isEnabled());
    }
    void expectStoppedButtons() {
        EXPECT_TRUE(form->strip().button(TitleStrip::Play)->isEnabled());
        EXPECT_FALSE(form->strip().button(TitleStrip::Stop)->isEnabled());
        EXPECT_FALSE(form->strip().button(TitleStrip::Pause)->isEnabled());
    }
};

} // namespace

// The disc is taken up at show; play runs the tracks one after another and
// the end of the disc returns to track 1, stopped.
TEST_F(MainWindowTransport, PlaysTrackAfterTrackToTheEndOfTheDisc) {
    openWith(kThreeTracks);
    EXPECT_EQ(shown(), "Disc Inserted");
    EXPECT_EQ(form->strip().levelHint(), "DISC INSERTED");
    EXPECT_EQ(form->display().readout(DisplayPanel::TrackCount), "3");
    EXPECT_EQ(form->display().readout(DisplayPanel::TrackCount), "3");
    EXPECT_TRUE(form->strip().button(TitleStrip::Play)->isEnabled());
    EXPECT_FALSE(form->strip().button(TitleStrip::Stop)->isEnabled());
    EXPECT_FALSE(form->strip().button(TitleStrip::Pause)->isEnabled());
    poll();
    EXPECT_EQ(form->display().trackNumber(), "1");

    act(A::Play);
    ASSERT_TRUE(playingTrack(0));
    EXPECT_EQ(shown(), "Playing Track 1");
    EXPECT_EQ(form->strip().levelHint(), "Playing Track 1");
    EXPECT_EQ(form->display().readout(DisplayPanel::TrackTime),
              "00:01"); // 75 frames: one whole second
    expectPlayingButtons();

    // Play is not offered while playing.
    EXPECT_FALSE(act(A::Play));
    EXPECT_TRUE(playingTrack(0));

    ASSERT_TRUE(playUntil([&] { return isPlaying(1); }));
    EXPECT_EQ(shown(), "Playing Track 2");
    ASSERT_TRUE(playUntil([&] { return isPlaying(2); }));
    ASSERT_TRUE(playUntil([&] { return stoppedForGood(); }));
    EXPECT_EQ(transport().currentTrack(), 0);
    EXPECT_EQ(shown(), "Stopped");
    expectStoppedButtons();
    poll();
    EXPECT_EQ(form->display().trackNumber(), "1");

    act(A::Play);
    EXPECT_TRUE(playingTrack(0));
}

// Next and previous at the ends do nothing, not even the message; between
// them they change the track while playing.
TEST_F(MainWindowTransport, NextAndPreviousWhilePlaying) {
    openWith(kThreeTracks);
    act(A::Play);
    ASSERT_TRUE(playingTrack(0));
    act(A::Previous);
    EXPECT_EQ(shown(), "Playing Track 1");
    EXPECT_TRUE(playingTrack(0));

    act(A::Next);
    ASSERT_TRUE(waitFor([&] { return isPlaying(1); }));
    EXPECT_EQ(shown(), "Playing Track 2");
    act(A::Next);
    ASSERT_TRUE(waitFor([&] { return isPlaying(2); }));
    act(A::Next);
    EXPECT_EQ(shown(), "Playing Track 3");
    EXPECT_TRUE(playingTrack(2));

    act(A::Previous);
    ASSERT_TRUE(waitFor([&] { return isPlaying(1); }));
    // The changed track still moves on by itself at its end.
    ASSERT_TRUE(playUntil([&] { return isPlaying(2); }));
}

// While stopped, next and previous only move the current track: nothing is
// left pending, and play starts the chosen one.
TEST_F(MainWindowTransport, NextAndPreviousWhileStoppedOnlyMoveTheTrack) {
    openWith(kThreeTracks);
    act(A::Next);
    act(A::Next);
    act(A::Next);
    EXPECT_EQ(transport().currentTrack(), 2);
    EXPECT_EQ(form->display().trackNumber(), "3");
    act(A::Previous);
    EXPECT_EQ(transport().currentTrack(), 1);
    EXPECT_EQ(form->display().trackNumber(), "2");
    EXPECT_EQ(transport().state(), player::Transport::State::Stopped);
    EXPECT_EQ(shown(), "Disc Inserted");
    EXPECT_FALSE(started());

    act(A::Play);
    ASSERT_TRUE(playingTrack(1));
    EXPECT_EQ(shown(), "Playing Track 2");
    ASSERT_TRUE(playUntil([&] { return isPlaying(2); }));
}

// Stop while playing or paused: stopped at track 1, with "Stopped".
TEST_F(MainWindowTransport, StopReturnsToTheFirstTrack) {
    openWith(kThreeTracks);
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        act(A::Play);
        act(A::Next);
        ASSERT_TRUE(waitFor([&] { return isPlaying(1); }));
        if (paused) act(A::Pause);
        act(A::Stop);
        ASSERT_TRUE(waitFor([&] { return stoppedForGood(); }));
        EXPECT_EQ(transport().currentTrack(), 0);
        EXPECT_EQ(shown(), "Stopped");
        expectStoppedButtons();
    }
}

// Pausing a scrolling title shows "Paused"; resuming scrolls on from the
// step where it stood.
TEST_F(MainWindowTransport, PauseAndResumeKeepTheScrollStep) {
    openWith(kThreeTracks);
    writeDiscInfo("A Rather Long Artist Name / An Album", {"One", "Two", "Three"});
    ASSERT_EQ(shownDiscTitle(), "A Rather Long Artist Name / An Album");

    act(A::Play);
    ASSERT_TRUE(playingTrack(0));
    const QString title = "A Rather Long Artist Name / An Album - One";
    EXPECT_EQ(form->strip().levelHint(), title);
    EXPECT_EQ(shown(), QString(27, ' ') + title);
    EXPECT_TRUE(form->display().snapshot().scroll);
    for (int i = 0; i < 30; ++i)
        form->display().textLabel()->step();
    const int step = form->display().textLabel()->currentStep();
    const QString visible = form->display().textLabel()->visibleText();
    EXPECT_EQ(step, 30);

    act(A::Pause);
    EXPECT_TRUE(transport().paused());
    EXPECT_EQ(shown(), "Paused");
    EXPECT_FALSE(form->display().snapshot().scroll);

    act(A::Pause);
    EXPECT_FALSE(transport().paused());
    EXPECT_TRUE(playingTrack(0));
    EXPECT_EQ(shown(), QString(27, ' ') + title);
    EXPECT_TRUE(form->display().snapshot().scroll);
    EXPECT_EQ(form->display().textLabel()->currentStep(), step);
    EXPECT_EQ(form->display().textLabel()->visibleText(), visible);
}

// While paused the card plays nothing, so the play time stands still.
TEST_F(MainWindowTransport, PlayTimeStandsStillWhilePaused) {
    openWith("disc 150,3000/6000");
    act(A::Play);
    ASSERT_TRUE(playUntil([&] { return form->player().transport().positionMs() >= 1500; }));
    act(A::Pause);
    const int64_t at = form->player().transport().positionMs();
    for (int i = 0; i < 20; ++i)
        apptest::card().advanceMs(100);
    QCoreApplication::processEvents();
    poll();
    EXPECT_EQ(form->player().transport().positionMs(), at);
    EXPECT_EQ(form->display().readout(DisplayPanel::PlayTime), "00:01");
    act(A::Pause);
    ASSERT_TRUE(playUntil([&] { return form->player().transport().positionMs() >= 2000; }));
    poll();
    EXPECT_EQ(form->display().readout(DisplayPanel::PlayTime), "00:02");
}

// The window's own moves while paused (next, previous, a track from the
// menu, the arrow past the track's end) keep the play paused: "Paused"
// stays, the play time stands, the track number follows; the pause button
// then plays the track landed on, its title back.
TEST_F(MainWindowTransport, MovesWhilePausedStayPaused) {
    openWith("disc 150,3150,6150/9150");
    act(A::Play);
    ASSERT_TRUE(playingTrack(0));
    act(A::Pause);
    EXPECT_EQ(shown(), "Paused");
    const struct {
        std::function<void()> move;
        int track;
    } moves[] = {
        {[&] { act(A::Next); }, 1},
        {[&] { act(A::Next); }, 2},
        {[&] { act(A::Previous); }, 1},
        {[&] { pickTrack(0); }, 0},
        {[&] {
             for (int i = 0; i < 8; ++i) // 40 s: past the end of a track of 40
                 form->actions().trigger(A::SeekForward);
         },
         1},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.track);
        m.move();
        EXPECT_EQ(shown(), "Paused");
        ASSERT_TRUE(waitFor([&] { return started() && transport().currentTrack() == m.track; }));
        EXPECT_EQ(transport().state(), player::Transport::State::Paused);
        EXPECT_EQ(shown(), "Paused");
        poll();
        EXPECT_EQ(form->display().trackNumber(), QString::number(m.track + 1));
        EXPECT_EQ(form->display().readout(DisplayPanel::PlayTime), "00:00");
    }
    act(A::Pause);
    ASSERT_TRUE(playingTrack(1));
    EXPECT_EQ(shown(), "Playing Track 2");
}

// At the end of a disc with a title the title comes back (scrolling when
// long), the track number returns to 1 and play starts from the first track.
TEST_F(MainWindowTransport, EndOfDiscShowsTheDiscTitle) {
    openWith(kThreeTracks);
    const std::string title = "An Artist With A Long Name / Album";
    writeDiscInfo(title, {"One", "Two", "Three"});
    act(A::Play);
    act(A::Next);
    act(A::Next);
    ASSERT_TRUE(waitFor([&] { return isPlaying(2); }));
    ASSERT_TRUE(playUntil([&] { return stoppedForGood(); }));
    EXPECT_EQ(shown(), QString(27, ' ') + QString::fromStdString(title));
    EXPECT_TRUE(form->display().snapshot().scroll);
    poll();
    EXPECT_EQ(form->display().trackNumber(), "1");
    expectStoppedButtons();
    act(A::Play);
    EXPECT_TRUE(playingTrack(0));
}

// A track picked from the menu plays at once while stopped, and replaces the
// playing one otherwise; either way the disc then plays on from it.
TEST_F(MainWindowTransport, TrackMenuWhileStoppedAndWhilePlaying) {
    openWith(kThreeTracks);
    act(A::Stop);
    pickTrack(1);
    ASSERT_TRUE(playingTrack(1));
    EXPECT_EQ(shown(), "Playing Track 2");
    expectPlayingButtons();

    pickTrack(0);
    ASSERT_TRUE(waitFor([&] { return isPlaying(0); }));
    ASSERT_TRUE(playUntil([&] { return isPlaying(1); }));
}

// A data track between audio tracks is never played: not after the track
// before it, not by next, not from the menu.
TEST_F(MainWindowTransport, DataTrackInTheMiddleIsSkipped) {
    openWith("disc 150,225,300,375/450 data=2");
    EXPECT_FALSE(form->player().disc().tracks[1].audio);
    act(A::Play);
    ASSERT_TRUE(playUntil([&] { return started() && transport().currentTrack() != 0; }));
    EXPECT_TRUE(playingTrack(2));
    EXPECT_EQ(shown(), "Playing Track 3");

    act(A::Stop);
    act(A::Play);
    act(A::Next);
    ASSERT_TRUE(waitFor([&] { return isPlaying(2); }));

    pickTrack(1);
    ASSERT_TRUE(waitFor([&] { return isPlaying(2); }));
}

// A data track at the end ends the disc after the audio before it.
TEST_F(MainWindowTransport, LastDataTrackEndsPlay) {
    openWith("disc 150,225,300/375 data=3");
    act(A::Play);
    act(A::Next);
    ASSERT_TRUE(waitFor([&] { return isPlaying(1); }));
    ASSERT_TRUE(playUntil([&] { return stoppedForGood(); }));
    EXPECT_EQ(transport().currentTrack(), 0);
    EXPECT_EQ(shown(), "Stopped");
    expectStoppedButtons();
}

// A disc without an audio track is a data disc: nothing to play. A disc of
// one audio track is an audio disc and plays.
TEST_F(MainWindowTransport, DataOrAudioDiscByTheTracksFlags) {
    struct Case {
        const char* disc;
        bool audio;
    } cases[] = {
        {"disc 150/3000 data=1", false},
        {"disc 150/3000", true},
        {"disc 150,3000/6000 data=2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disc);
        openWith(c.disc);
        EXPECT_EQ(shown() == "Data CD", !c.audio);
        EXPECT_EQ(form->strip().levelHint() == "NO DISC", !c.audio);
        EXPECT_EQ(form->display().readout(DisplayPanel::TrackCount) == "00", !c.audio);
        EXPECT_EQ(form->strip().button(TitleStrip::Play)->isEnabled(), c.audio);
        act(A::Play);
        if (c.audio)
            EXPECT_TRUE(startsPlaying());
        else
            EXPECT_FALSE(transport().active());
        if (started()) {
            act(A::Stop);
            ASSERT_TRUE(waitFor([&] { return !started(); }));
        }
        form.reset();
    }
}

// Taking the disc out while stopped is seen at the next poll; a disc put in
// is taken up at the poll after.
TEST_F(MainWindowTransport, DiscRemovedAndInsertedWhileStopped) {
    openWith(kThreeTracks);
    poll();
    apptest::sim("nodisc");
    poll();
    EXPECT_EQ(shown(), "No Disc");
    EXPECT_EQ(form->strip().levelHint(), "NO DISC");
    EXPECT_EQ(form->player().disc().status, player::Disc::Status::NoDisc);
    EXPECT_EQ(form->display().trackNumber(), "00");
    EXPECT_EQ(form->display().readout(DisplayPanel::TrackCount), "00");
    for (auto* label : {form->display().readoutValue(DisplayPanel::DiscTime),
                        form->display().readoutValue(DisplayPanel::TrackTime),
                        form->display().readoutValue(DisplayPanel::PlayTime)})
        EXPECT_EQ(label->caption(), "00:00");
    for (auto* b :
         {form->strip().button(TitleStrip::Play), form->strip().button(TitleStrip::Stop),
          form->strip().button(TitleStrip::Previous), form->strip().button(TitleStrip::Next),
          form->strip().button(TitleStrip::Pause)})
        EXPECT_FALSE(b->isEnabled());
    poll();
    EXPECT_EQ(form->display().trackNumber(), "00");

    apptest::sim("disc 150,300/450");
    poll();
    EXPECT_EQ(shown(), "Disc Inserted");
    EXPECT_EQ(form->display().readout(DisplayPanel::TrackCount), "2");
    EXPECT_TRUE(form->strip().button(TitleStrip::Play)->isEnabled());
}

// A disc whose table of contents cannot be read is read again at every poll,
// with the message each time, until it reads or is taken out.
TEST_F(MainWindowTransport, UnreadableTocIsReadAgainAtEveryPoll) {
    // Two tracks starting at the same frame: no drive reads such a table.
    openWith("disc 150,150/300");
    EXPECT_EQ(shown(), "Cannot Read TOC.");
    form->display().showStatus("");
    poll();
    EXPECT_EQ(shown(), "Cannot Read TOC.");

    apptest::sim("disc 150,225,300/375");
    poll();
    ASSERT_EQ(shown(), "Disc Inserted");
    apptest::sim("nodisc");
    poll();
    ASSERT_EQ(shown(), "No Disc");
    apptest::sim("disc 150,150/300");
    for (int tick = 0; tick < 3; ++tick) {
        form->display().showStatus("");
        poll();
        EXPECT_EQ(shown(), "Cannot Read TOC.") << "poll " << tick;
    }
    EXPECT_EQ(form->strip().levelHint(), "NO DISC");
    EXPECT_FALSE(form->strip().button(TitleStrip::Play)->isEnabled());

    apptest::sim("disc 150,300/450");
    poll();
    EXPECT_EQ(shown(), "Disc Inserted");
    EXPECT_EQ(form->display().readout(DisplayPanel::TrackCount), "2");

    apptest::sim("nodisc");
    poll();
    apptest::sim("disc 150,150/300");
    poll();
    EXPECT_EQ(shown(), "Cannot Read TOC.");
    apptest::sim("nodisc");
    poll();
    EXPECT_EQ(shown(), "No Disc");
}

// A drive that cannot be opened says so, in the display and the hints, and
// offers nothing to play.
TEST_F(MainWindowTransport, DriveThatCannotBeOpened) {
    apptest::sim("busy on");
    openWith(kThreeTracks);
    EXPECT_TRUE(form->player().disc().driveUnavailable);
    EXPECT_EQ(shown(), "Device Not Available");
    EXPECT_EQ(form->strip().levelHint(), "DEVICE NOT AVAILABLE");
    for (auto* b :
         {form->strip().button(TitleStrip::Play), form->strip().button(TitleStrip::Stop),
          form->strip().button(TitleStrip::Previous), form->strip().button(TitleStrip::Next),
          form->strip().button(TitleStrip::Pause)})
        EXPECT_FALSE(b->isEnabled());
    act(A::Play);
    EXPECT_FALSE(started());
}

// Eject opens the tray (stopping play first); pressed again it closes it;
// the poll follows the drive.
TEST_F(MainWindowTransport, EjectOpensAndClosesTheTray) {
    openWith(kThreeTracks);
    act(A::Play);
    ASSERT_TRUE(playingTrack(0));
    act(A::Eject);
    EXPECT_EQ(shown(), "Ejecting Disc...WAIT");
    ASSERT_TRUE(waitFor([&] { return stoppedForGood(); }));
    poll();
    EXPECT_EQ(form->player().chain().cdReader().deviceStatus(), 5);
    EXPECT_EQ(shown(), "No Disc");

    act(A::Eject);
    EXPECT_EQ(shown(), "Loading Disc...Wait");
    poll();
    EXPECT_NE(form->player().chain().cdReader().deviceStatus(), 5);
    EXPECT_EQ(shown(), "Disc Inserted");
}

// A sound card that refuses to start: the message, and no way to play until
// the next disc load.
TEST_F(MainWindowTransport, FailedStartDisablesTransport) {
    openWith(kThreeTracks);
    apptest::card().failOpen(platform::audio::AudioError::Allocated);
    act(A::Play);
    apptest::card().failOpen(0);
    EXPECT_FALSE(started());
    EXPECT_FALSE(transport().active());
    EXPECT_EQ(shown(), "Cannot Read/Play Audio Data.");
    for (auto* b :
         {form->strip().button(TitleStrip::Play), form->strip().button(TitleStrip::Stop),
          form->strip().button(TitleStrip::Previous), form->strip().button(TitleStrip::Pause),
          form->strip().button(TitleStrip::Next)})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(form->strip().button(TitleStrip::Eject)->isEnabled());
}

// Closing the window while playing stops the sound and closes the drive.
TEST_F(MainWindowTransport, CloseWhilePlayingStops) {
    openWith(kThreeTracks);
    act(A::Play);
    ASSERT_TRUE(playingTrack(0));
    form->close();
    EXPECT_FALSE(started());
    EXPECT_FALSE(form->player().chain().cdReader().deviceIsOpen());
    EXPECT_FALSE(apptest::card().deviceOpen());
}

// A read error in the middle of a track reaches the user as every error
// does, once, and ends the play; nothing moves on to the next track.
TEST_F(MainWindowTransport, AReadErrorMidTrackIsShownAndEndsThePlay) {
    openWith("disc 150,3000/6000");
    apptest::sim("fail 1500");
    act(A::Play);
    ASSERT_TRUE(playingTrack(0));
    ASSERT_TRUE(playUntil([&] { return !transport().active(); }));
    ASSERT_TRUE(waitFor([&] { return !started(); }));
    apptest::sim("clear");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains("read error at")) << messages[0].toStdString();
    EXPECT_EQ(transport().currentTrack(), 0);
    expectStoppedButtons();
}

// A start that fails says so, and the text stays, titles or not, until the
// user acts; the buttons wait for that too.
TEST_F(MainWindowTransport, AFailedStartKeepsItsText) {
    openWith(kThreeTracks);
    writeDiscInfo("A Disc With Titles", {"one", "two", "three"});
    apptest::card().failOpen(platform::audio::AudioError::Allocated);
    act(A::Play);
    apptest::card().failOpen(0);
    ASSERT_TRUE(waitFor([&] { return shown() == "Cannot Read/Play Audio Data."; }));
    EXPECT_FALSE(form->strip().button(TitleStrip::Play)->isEnabled());
    // New titles (a lookup, an edit) and the disc poll leave it standing.
    form->player().reloadTitles();
    for (int i = 0; i < 3; ++i)
        poll();
    EXPECT_EQ(shown(), "Cannot Read/Play Audio Data.");
    EXPECT_FALSE(transport().active());
}

// While a slow drive spins up the window lives: the loop runs, the display
// says the play is starting, and Stop ends it at once.
// A disc put into a drive that takes minutes to spin up: the window says it
// reads the disc and stays live, and closing it does not wait for the drive.
TEST_F(MainWindowTransport, ASpinningUpDriveLeavesTheWindowLive) {
    openWith(kThreeTracks);
    apptest::sim("nodisc");
    poll();
    EXPECT_EQ(shown(), "No Disc");
    apptest::sim("spinup 600000");
    apptest::sim(kThreeTracks);
    // The drive thread's own look finds the disc and is held reading it.
    ASSERT_TRUE(waitFor([&] { return shown() == "Reading Disc...Wait"; }));
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    ASSERT_TRUE(waitFor([&] { return ran; }));
    form->repaint();
    EXPECT_TRUE(form->strip().button(TitleStrip::Eject)->isEnabled());
    form->close();
    form.reset();
    apptest::sim("spinup 0");
    EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindowTransport, ASlowStartLeavesTheWindowLive) {
    openWith(kThreeTracks);
    apptest::sim("delay 0 600000");
    act(A::Play);
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    ASSERT_TRUE(waitFor([&] { return ran; }));
    poll();
    EXPECT_EQ(shown(), "Starting...Wait");
    EXPECT_TRUE(transport().active());
    EXPECT_FALSE(started());
    EXPECT_TRUE(form->strip().button(TitleStrip::Stop)->isEnabled());
    act(A::Stop);
    EXPECT_FALSE(transport().active());
    EXPECT_EQ(shown(), "Stopped");
    expectStoppedButtons();
    apptest::sim("clear");
    ASSERT_TRUE(form->player().transport().waitClosed(10000));
    EXPECT_TRUE(messages.empty());
}

// Sectors the drive cannot read are concealed and the play goes on; the
// track menu says how many and where the first was. A track flagged with
// pre-emphasis says that it is heard de-emphasised.
TEST_F(MainWindowTransport, ConcealedSectorsAndDeEmphasisAreShown) {
    openWith("disc 150,600/1200 pre=1");
    apptest::sim("scratch 100 101");
    act(A::Play);
    ASSERT_TRUE(playingTrack(0));
    // Longer than the display: it scrolls in from the right.
    EXPECT_EQ(shown().trimmed(), "Playing Track 1 - De-emphasis");
    ASSERT_TRUE(playUntil([&] { return !transport().active(); }));
    apptest::sim("clear");
    EXPECT_TRUE(messages.empty());
    ASSERT_FALSE(menuTexts().empty());
    EXPECT_EQ(menuTexts()[0], "Track 1 (00:06) - 2 sectors concealed at 00:01.25");
    EXPECT_EQ(menuTexts()[1], "Track 2 (00:08)");
}
