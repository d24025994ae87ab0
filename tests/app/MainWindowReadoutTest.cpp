// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "app/DisplayPanel.h"
#include "ui/BitmapLabel.h"

#include "app/TitleStrip.h"

#include "discinfo/DiscId.h"
#include "discinfo/DiscInfoFile.h"
#include "player/Player.h"

#include "stream/CdReader.h"
#include "stream/WaveOutput.h"

#include <string>

using namespace app;
using namespace platform::audio;
using namespace stream;

namespace {

using MainWindowReadout = AppFixture;

// A "disc" line whose tracks last the given whole seconds each (one frame
// more, since a track's length counts one frame less than it holds).
std::string discOfSeconds(const std::vector<int>& seconds) {
    std::string line = "disc ";
    int start = 150;
    for (size_t i = 0; i < seconds.size(); ++i) {
        line += (i ? "," : "") + std::to_string(start);
        start += seconds[i] * 75 + 1;
    }
    return line + "/" + std::to_string(start);
}

} // namespace

// Twelve tracks without a disc-information file: numbered menu items with
// their lengths, the track count and the disc time.
TEST_F(MainWindowReadout, TwelveTrackDiscWithoutTitles) {
    std::vector<int> seconds(12, 310);
    seconds[11] = 309;
    openWith(discOfSeconds(seconds));
    std::vector<QString> expected;
    for (int i = 1; i <= 11; ++i)
        expected.push_back(QString("Track %1 (05:10)").arg(i));
    expected.push_back("Track 12 (05:09)");
    EXPECT_EQ(menuTexts(), expected);
    EXPECT_EQ(form->display().readout(DisplayPanel::TrackCount), "12");
    EXPECT_EQ(form->display().readout(DisplayPanel::DiscTime), "61:59");
    EXPECT_TRUE(shownDiscTitle().isEmpty());
    poll();
    EXPECT_EQ(form->display().trackNumber(), "1");

    act(A::Play);
    EXPECT_EQ(form->display().readout(DisplayPanel::TrackTime), "05:10");
    EXPECT_EQ(form->display().readout(DisplayPanel::PlayTime), "00:00");
    ASSERT_TRUE(playUntil([&] { return form->player().transport().positionMs() >= 65000; }, 60000));
    ASSERT_LT(form->player().transport().positionMs(), 66000);
    poll();
    EXPECT_EQ(form->display().readout(DisplayPanel::PlayTime), "01:05");

    // Next starts the next track from its beginning: the play time starts
    // again.
    act(A::Next);
    ASSERT_TRUE(waitFor([&] { return started() && transport().currentTrack() == 1; }));
    poll();
    EXPECT_EQ(form->display().readout(DisplayPanel::PlayTime), "00:00");
    EXPECT_EQ(form->display().trackNumber(), "2");
}

// Disc time: seconds are not padded; a track of an hour or more loses its
// hours in the menu as in the read-out.
TEST_F(MainWindowReadout, DiscTimeAndLengthTexts) {
    openWith(discOfSeconds({2, 3}));
    EXPECT_EQ(form->display().readout(DisplayPanel::DiscTime), "0:5");
    form.reset();
    openWith(discOfSeconds({3725, 60}));
    EXPECT_EQ(menuTexts(), (std::vector<QString>{"Track 1 (02:05)", "Track 2 (01:00)"}));
}

// With a file: the disc title heads the menu (doing nothing), then one item
// per track: its title line, as far as the disc has tracks; a track without
// a line keeps its number and can be picked. Latin-1 titles show as the
// letters they are.
TEST_F(MainWindowReadout, TitlesFromTheDiscInformationFile) {
    openWith(discOfSeconds({10, 20, 30}));
    writeDiscInfo("Bj\xF6rk / Homogenic", {"Hunter", "J\xF3ga"});
    EXPECT_EQ(shownDiscTitle(), QString::fromUtf8("Björk / Homogenic"));
    EXPECT_EQ(form->display().text(), QString::fromUtf8("Björk / Homogenic"));
    EXPECT_FALSE(form->display().snapshot().scroll);
    EXPECT_EQ(menuTexts(),
              (std::vector<QString>{QString::fromUtf8("Björk / Homogenic"), "-", "Hunter (00:10)",
                                    QString::fromUtf8("Jóga (00:20)"), "Track 3 (00:30)"}));
    EXPECT_EQ(trackCaption(1), QString::fromUtf8("Jóga"));
    EXPECT_EQ(trackCaption(2), "Track 3");
    form->trackMenu().actions()[0]->trigger();
    EXPECT_FALSE(started());

    writeDiscInfo("A Title Longer Than The Display Is", {"a", "b", "c", "d", "e"});
    EXPECT_EQ(menuTexts().size(), 5u);
    EXPECT_EQ(form->display().readout(DisplayPanel::TrackCount), "3");
    EXPECT_EQ(form->display().text(), QString(27, ' ') + "A Title Longer Than The Display Is");
    EXPECT_TRUE(form->display().snapshot().scroll);

    act(A::Play);
    ASSERT_TRUE(startsPlaying());
    EXPECT_EQ(form->strip().levelHint(), "A Title Longer Than The Display Is - a");
    act(A::Stop);
    ASSERT_TRUE(waitFor([&] { return !started(); }));
    EXPECT_EQ(form->display().text(), QString(27, ' ') + "A Title Longer Than The Display Is");
}

// The read-out strip holds its four labels and values whole, in order and
// apart, with the longest disc time shown in full.
TEST_F(MainWindowReadout, TheReadoutStripHoldsEveryLabelWhole) {
    openWith("disc 150,225,300/375");
    form->display().readoutValue(DisplayPanel::DiscTime)->setCaption("99:59");
    const ui::BitmapLabel* order[] = {form->display().readoutLabel(DisplayPanel::PlayTime),
                                      form->display().readoutValue(DisplayPanel::PlayTime),
                                      form->display().readoutLabel(DisplayPanel::TrackTime),
                                      form->display().readoutValue(DisplayPanel::TrackTime),
                                      form->display().readoutLabel(DisplayPanel::DiscTime),
                                      form->display().readoutValue(DisplayPanel::DiscTime),
                                      form->display().readoutLabel(DisplayPanel::TrackCount),
                                      form->display().readoutValue(DisplayPanel::TrackCount)};
    int right = -1;
    for (const ui::BitmapLabel* label : order) {
        SCOPED_TRACE(label->caption().toStdString());
        EXPECT_GE(label->width(), ui::BitmapLabel::textWidth(label->caption()));
        EXPECT_GT(label->x(), right);
        right = label->geometry().right();
    }
    EXPECT_LT(right, form->display().readoutStrip()->width());
}

// The disc's tracks as the window lists them: a track's whole length, as
// opal-cli toc counts it (the table keeps one frame less), whether or not it
// ends on a whole second; tracks the titles leave out can be picked; new
// titles during play show at once; once the disc is out the menu is empty.
TEST_F(MainWindowReadout, TracksAsTheDiscHasThem) {
    // Lengths of 4500, 4501 and 4499 frames.
    openWith("disc 150,4650,9151/13650");
    EXPECT_EQ(menuTexts(),
              (std::vector<QString>{"Track 1 (01:00)", "Track 2 (01:00)", "Track 3 (00:59)"}));
    EXPECT_EQ(form->display().readout(DisplayPanel::DiscTime), "2:59");

    writeDiscInfo("Short", {"One"});
    ASSERT_EQ(menuTexts().size(), 5u);
    EXPECT_EQ(menuTexts()[4], "Track 3 (00:59)");
    pickTrack(2);
    ASSERT_TRUE(waitFor([&] { return started() && transport().currentTrack() == 2; }));
    EXPECT_EQ(form->display().text(), "Short - Track 3");

    // A lookup or an edit during play: the titles show now, short or long.
    const std::string query = discinfo::cddbQuery(form->player().chain().cdReader().toc());
    discinfo::saveDiscInfo(query.substr(0, query.find(' ')), "New", {"A", "B", "C"});
    form->player().reloadTitles();
    EXPECT_EQ(form->display().text(), "New - C");
    EXPECT_EQ(form->strip().levelHint(), "New - C");

    act(A::Stop);
    ASSERT_TRUE(waitFor([&] { return !started(); }));
    apptest::sim("nodisc");
    poll();
    EXPECT_TRUE(menuTexts().empty());
}
