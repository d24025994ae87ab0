// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"
#include "tests/app/ShellTestSupport.h"

#include "app/DisplayPanel.h"

#include "app/TitleStrip.h"

#include "app/ControlPanel.h"

#include "app/EqualizerPanel.h"
#include "player/Player.h"

#include "eq/Equalizer.h"
#include "platform/SettingsStore.h"
#include "ui/SkinKnob.h"
#include "ui/SkinSlider.h"
#include "ui/SkinTextButton.h"
#include "ui/VisualWidgets.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>

using namespace app;

namespace {

const char* const kThreeTracks = "disc 150,225,300/375";
// Two ten-minute tracks of the simulated drive's music.
const char* const kLongTracks = "disc 150,45150/90150";

std::string setting(const char* name) {
    return platform::readSetting(platform::Scope::Machine,
                                 std::string(MainWindow::SettingsKey) + name);
}

class MainWindowEqualizer : public AppFixture {
  protected:
    float gain(int band) {
        return form->player().chain().equalizer().filters().items(band)->gain();
    }
    int slider(int band) { return form->equalizer().bandSlider(band)->value(); }
};

} // namespace

// The panel's controls at their places, with their captions.
TEST_F(MainWindowEqualizer, PanelHasItsControls) {
    createForm();
    EXPECT_EQ(form->equalizer().bandSlider(0)->geometry(), QRect(9, 21, 20, 120));
    EXPECT_EQ(form->equalizer().bandSlider(9)->geometry(), QRect(251, 21, 20, 120));
    EXPECT_EQ(form->equalizer().bandSlider(4)->minimum(), -20);
    EXPECT_EQ(form->equalizer().bandSlider(4)->maximum(), 20);
    EXPECT_EQ(form->equalizer().bandSlider(4)->tickCount(), 25);
    EXPECT_EQ(form->equalizer().bandCaption(0), "400 Hz");
    EXPECT_EQ(form->equalizer().bandCaption(9), "22 Khz");
    EXPECT_EQ(form->equalizer().preAmpKnob()->maximum(), 32768);
    EXPECT_EQ(form->equalizer().preAmpKnob()->value(), 16384);
    EXPECT_EQ(form->equalizer().switchButton()->text(), "Enabled");
    EXPECT_EQ(form->controls().visStyleButton()->text(), "Vis Style");
    EXPECT_EQ(form->controls().visStyleButton()->geometry(), QRect(6, 142, 57, 19));
    EXPECT_EQ(form->strip().meter(0)->geometry(), QRect(161, 4, 112, 6));
    EXPECT_EQ(form->strip().meter(1)->geometry(), QRect(161, 11, 112, 6));
    EXPECT_EQ(form->display().analyser()->geometry(), QRect(5, 21, 331, 73));
    EXPECT_EQ(form->equalizer().overflowCaption()->palette().color(QPalette::WindowText),
              QColor(0, 128, 128));
}

// Slider 3 moved to +6 and saved: after a restart it stands at +6 and
// filter 2 has 6 dB.
TEST_F(MainWindowEqualizer, SavedBandsSurviveARestart) {
    createForm();
    form->equalizer().bandSlider(2)->setValue(6);
    EXPECT_EQ(gain(2), 6.0f);
    form->equalizer().saveButton()->click();
    form.reset();
    createForm();
    EXPECT_EQ(slider(2), 6);
    EXPECT_EQ(gain(2), 6.0f);
}

// Load rounds half to even, and a filter whose rounded gain is the slider's
// position keeps its exact gain.
TEST_F(MainWindowEqualizer, LoadRoundsHalfToEvenAndKeepsExactGains) {
    createForm();
    eq::EqBandList& f = form->player().chain().equalizer().filters();
    f.items(0)->setValue(2, 2.6f);
    f.items(1)->setValue(2, 2.5f);
    f.items(2)->setValue(2, 0.4f);
    f.items(3)->setValue(2, -3.5f);
    form->equalizer().saveButton()->click();
    form->equalizer().resetButton()->click();
    ASSERT_EQ(gain(2), 0.0f);
    form->equalizer().loadButton()->click();
    EXPECT_EQ(slider(0), 3);
    EXPECT_EQ(gain(0), 3.0f);
    EXPECT_EQ(slider(1), 2);
    EXPECT_EQ(gain(1), 2.0f);
    EXPECT_EQ(slider(2), 0);
    EXPECT_FLOAT_EQ(gain(2), 0.4f);
    EXPECT_EQ(slider(3), -4);
    EXPECT_EQ(gain(3), -4.0f);
}

// A missing preset file: the error is shown and the sliders stay.
TEST_F(MainWindowEqualizer, LoadWithoutAFileShowsTheErrorAndKeepsTheSliders) {
    createForm();
    form->equalizer().bandSlider(5)->setValue(7);
    form->equalizer().loadButton()->click();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(slider(5), 7);
    EXPECT_EQ(gain(5), 7.0f);
}

// Reset while the equalizer is off: every gain 0, pre-amp 16384, still off.
TEST_F(MainWindowEqualizer, ResetWhileSwitchedOff) {
    createForm();
    form->equalizer().switchButton()->click();
    EXPECT_FALSE(form->player().chain().equalizer().enabled());
    EXPECT_EQ(form->equalizer().switchButton()->text(), "Disabled");
    form->equalizer().bandSlider(0)->setValue(-12);
    form->equalizer().bandSlider(7)->setValue(9);
    form->equalizer().preAmpKnob()->setValue(30000);
    form->equalizer().resetButton()->click();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(slider(i), 0);
        EXPECT_EQ(gain(i), 0.0f);
    }
    EXPECT_EQ(form->player().preAmp(), 16384);
    EXPECT_FALSE(form->player().chain().equalizer().enabled());
    EXPECT_EQ(form->equalizer().switchButton()->text(), "Disabled");
    form->equalizer().switchButton()->click();
    EXPECT_TRUE(form->player().chain().equalizer().enabled());
    EXPECT_EQ(form->equalizer().switchButton()->text(), "Enabled");
}

// Vis Style seven times from style 3 passes 6 and 0 and comes back to 3,
// each step stored.
TEST_F(MainWindowEqualizer, VisStyleCyclesThroughSevenStyles) {
    platform::writeSetting(platform::Scope::Machine,
                           std::string(MainWindow::SettingsKey) + "SpectrumType", "3");
    createForm();
    EXPECT_EQ(form->display().analyser()->analyser().kind(), vis::SpectrumAnalyser::Kind::Bars);
    std::vector<int> seen;
    for (int i = 0; i < 7; ++i) {
        form->controls().visStyleButton()->click();
        seen.push_back(int(form->display().analyser()->analyser().kind()));
        EXPECT_EQ(int(form->display().analyser()->analyser().kind()),
                  int(form->display().analyser()->analyser().kind()));
        EXPECT_EQ(setting("SpectrumType"),
                  std::to_string(int(form->display().analyser()->analyser().kind())));
    }
    EXPECT_EQ(seen, (std::vector<int>{4, 5, 6, 0, 1, 2, 3}));
}

// A click on the analyser switches between logarithmic scales with solid
// bars and linear ones with dotted bars.
TEST_F(MainWindowEqualizer, AnalyserClickSwitchesScales) {
    createForm();
    vis::SpectrumAnalyser& a = form->display().analyser()->analyser();
    EXPECT_TRUE(a.logFreq());
    EXPECT_TRUE(a.logAmp());
    EXPECT_FALSE(a.activeDotted());
    emit form->display().analyser()->clicked();
    EXPECT_FALSE(a.logFreq());
    EXPECT_FALSE(a.logAmp());
    EXPECT_TRUE(a.activeDotted());
    emit form->display().analyser()->clicked();
    EXPECT_TRUE(a.logFreq());
    EXPECT_FALSE(a.activeDotted());
}

// The meters carry the level hint and open the track menu on a right click.
TEST_F(MainWindowEqualizer, MetersShowTheHintAndOpenTheTrackMenu) {
    openWith(kThreeTracks);
    EXPECT_EQ(form->strip().meter(0)->toolTip(), "DISC INSERTED");
    EXPECT_EQ(form->strip().meter(1)->toolTip(), "DISC INSERTED");
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(3, 3),
                        form->strip().meter(1)->mapToGlobal(QPoint(3, 3)));
    QCoreApplication::sendEvent(form->strip().meter(1), &e);
    EXPECT_TRUE(form->trackMenu().isVisible());
    form->trackMenu().hide();
}

// While playing, the meters and the analyser move; switching the
// visualisation off freezes them and on again lets them move.
TEST_F(MainWindowEqualizer, VisualisationSwitchFreezesAndResumes) {
    openWith(kLongTracks);
    act(A::Play);
    ASSERT_TRUE(startsPlaying());
    vis::LevelMeter& left = form->strip().meter(0)->meter();
    vis::SpectrumAnalyser& a = form->display().analyser()->analyser();
    const auto meterStart = left.redraws(), analyserStart = a.redraws();
    ASSERT_TRUE(playUntil(
        [&] { return left.redraws() > meterStart + 3 && a.redraws() > analyserStart + 3; }));

    setVisualization(false);
    EXPECT_FALSE(form->visualizationEnabled());
    const auto meterOff = left.redraws(), analyserOff = a.redraws();
    for (int i = 0; i < 10; ++i) {
        apptest::card().advanceMs(100);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(left.redraws(), meterOff);
    EXPECT_EQ(a.redraws(), analyserOff);
    EXPECT_EQ(left.litSpots(), 0);

    setVisualization(true);
    EXPECT_TRUE(form->visualizationEnabled());
    EXPECT_TRUE(
        playUntil([&] { return left.redraws() > meterOff + 3 && a.redraws() > analyserOff + 3; }));
}

// The pre-amp at 0 silences without stopping; the value is stored and the
// next start begins silent.
TEST_F(MainWindowEqualizer, PreAmpZeroSilencesWithoutStopping) {
    openWith(kLongTracks);
    act(A::Play);
    ASSERT_TRUE(startsPlaying());
    vis::LevelMeter& left = form->strip().meter(0)->meter();
    ASSERT_TRUE(playUntil([&] { return left.lastPeak() > 0; }));
    form->equalizer().preAmpKnob()->setValue(0);
    EXPECT_EQ(form->player().preAmp(), 0);
    EXPECT_EQ(setting("PreAmp"), "0");
    ASSERT_TRUE(playUntil([&] { return left.lastPeak() == 0; }));
    EXPECT_TRUE(started());
    form.reset();
    createForm();
    EXPECT_EQ(form->player().preAmp(), 0);
    EXPECT_EQ(form->equalizer().preAmpKnob()->value(), 0);
}

// A drag of the pre-amp knob is heard at every step and stored once, where
// it is released; a step of the keyboard or the wheel is a gesture of its
// own, stored at once. A drag the close cuts short is stored too.
TEST_F(MainWindowEqualizer, PreAmpDragIsStoredOnceAtItsEnd) {
    createForm();
    ui::SkinKnob* knob = form->equalizer().preAmpKnob();
    shelltest::FileReplacements writes(platform::settingsFile(platform::Scope::Machine));
    const QPoint at = knob->mapToGlobal(QPoint(10, 10));
    shelltest::mouse(knob, QEvent::MouseButtonPress, at);
    for (int i = 1; i <= 12; ++i) {
        shelltest::mouse(knob, QEvent::MouseMove, at + QPoint(i, 0));
        EXPECT_EQ(form->player().preAmp(), knob->value());
    }
    EXPECT_GT(form->player().preAmp(), 16384);
    EXPECT_EQ(writes.count(), 0);
    shelltest::mouse(knob, QEvent::MouseButtonRelease, at + QPoint(12, 0));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(setting("PreAmp"), std::to_string(form->player().preAmp()));

    knob->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(setting("PreAmp"), std::to_string(knob->value()));

    shelltest::mouse(knob, QEvent::MouseButtonPress, at);
    shelltest::mouse(knob, QEvent::MouseMove, at + QPoint(0, 30));
    const int cutShort = knob->value();
    EXPECT_EQ(writes.count(), 2);
    form.reset();
    EXPECT_EQ(setting("PreAmp"), std::to_string(cutShort));
}

// The visualisation's 30 ms tick runs only while the shown window has
// something moving: not on a stopped player, while a play is heard, and
// after a pause only until the meters and the analyser have fallen to rest
// (then they are not redrawn); never while the window is hidden or
// minimised.
TEST_F(MainWindowEqualizer, VisualsTickOnlyWhileSomethingMoves) {
    openWith(kLongTracks);
    EXPECT_FALSE(form->visualsTicking());
    act(A::Play);
    ASSERT_TRUE(startsPlaying());
    vis::LevelMeter& left = form->strip().meter(0)->meter();
    vis::SpectrumAnalyser& a = form->display().analyser()->analyser();
    ASSERT_TRUE(playUntil([&] { return left.litSpots() > 0; }));
    EXPECT_TRUE(form->visualsTicking());
    form->hide();
    EXPECT_FALSE(form->visualsTicking());
    form->show();
    EXPECT_TRUE(form->visualsTicking());
    form->showMinimized();
    EXPECT_FALSE(form->visualsTicking());
    form->showNormal();
    EXPECT_TRUE(form->visualsTicking());

    act(A::Pause);
    ASSERT_TRUE(form->player().paused());
    EXPECT_TRUE(form->visualsTicking()); // the levels fall back first
    ASSERT_TRUE(waitFor([&] { return !form->visualsTicking(); }, 15000));
    EXPECT_EQ(left.litSpots(), 0);
    EXPECT_EQ(left.peakSpot(), 0);
    const auto meterRedraws = left.redraws(), analyserRedraws = a.redraws();
    for (int i = 0; i < 5; ++i) {
        apptest::card().advanceMs(100);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_FALSE(form->visualsTicking());
    EXPECT_EQ(left.redraws(), meterRedraws);
    EXPECT_EQ(a.redraws(), analyserRedraws);

    act(A::Play);
    EXPECT_TRUE(form->visualsTicking());
    act(A::Stop);
    ASSERT_TRUE(waitFor([&] { return !started(); }));
    EXPECT_FALSE(form->visualsTicking());
}
