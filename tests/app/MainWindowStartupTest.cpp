// SPDX-License-Identifier: MIT
#include "player/Player.h"
#include "tests/app/AppFixture.h"

#include "app/DisplayPanel.h"
#include "ui/VisualWidgets.h"

#include "app/TitleStrip.h"

#include "app/ControlPanel.h"

#include "app/WindowPlacement.h"

#include "eq/Equalizer.h"
#include "platform/SettingsStore.h"
#include "stream/CdReader.h"
#include "stream/WaveOutput.h"

#include <QGuiApplication>
#include <QScreen>

#include <filesystem>

using namespace app;
using namespace eq;
using namespace platform;
using namespace platform::audio;
using namespace stream;

namespace {

// Writes one stored value at machine scope under the main window's settings key, so the next
// `createForm` reads it as if an earlier run had saved it.
void setting(const char* name, const std::string& value) {
    platform::writeSetting(platform::Scope::Machine, std::string(MainWindow::SettingsKey) + name,
                           value);
}

using MainWindowStartup = AppFixture;

} // namespace

// Nothing stored at all: every setting takes its fallback, no message shows.
TEST_F(MainWindowStartup, FirstStartOnEmptyRegistryUsesEveryFallback) {
    // The fixture starts from empty stores, so every value checked below is the window's own
    // fallback.
    createForm();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->player().chain().cdReader().deviceId(), 0);
    EXPECT_EQ(form->player().chain().cdReader().deviceType(), DriveType::Auto);
    // Jitter correction, which reads sector-synchronised.
    EXPECT_EQ(form->player().readCare(), player::ReadCare::Jitter);
    EXPECT_EQ(form->player().chain().cdReader().readMode(), ReadMode::Sync);
    EXPECT_TRUE(form->player().deEmphasisFollowsFlag());
    EXPECT_EQ(form->player().chain().waveOutput().deviceId(), 0);
    EXPECT_EQ(form->player().chain().waveOutput().delivery(), platform::Delivery::OwnThread);
    EXPECT_EQ(int(form->display().analyser()->analyser().kind()), 0);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(form->actions().action(A::OnTop)->isChecked());
    // 16384 is the pre-amp fallback, the same value the `PreAmp` case "loud" falls back to.
    EXPECT_EQ(form->player().preAmp(), 16384);
    // 359 is the full height, the first of the three heights the height button cycles through.
    EXPECT_EQ(form->height(), 359);
    EXPECT_EQ(form->width(), 348);
    const QRect screen = form->screen()->geometry();
    // The window is centred with integer division, e.g. on a 1920x1080 screen at 0,0: x = (1920 -
    // 348) / 2 = 786 and y = (1080 - 359) / 2 = 360.
    EXPECT_EQ(form->x(), screen.x() + (screen.width() - 348) / 2);
    EXPECT_EQ(form->y(), screen.y() + (screen.height() - 359) / 2);
}

// Stored values, good and bad, as the window takes them up.
TEST_F(MainWindowStartup, StoredSettingsAndTheirFallbacks) {
    // Each case stores one value, or two when a second setting decides how the first is read, then
    // checks the window built from it.
    struct Case {
        const char* name;
        const char* value;
        std::function<void(MainWindow&)> check;
        // A second value stored with the first, when it takes one.
        const char* alsoName = nullptr;
        const char* alsoValue = nullptr;
    } cases[] = {
        {"DriveType", "23",
         [](MainWindow& f) {
             EXPECT_EQ(f.player().chain().cdReader().deviceType(), DriveType::Yamaha);
         }},
        {"DriveType", "24",
         [](MainWindow& f) {
             // 24 and -1 both fall back to `Auto`, while 23 is taken up as a drive type.
             EXPECT_EQ(f.player().chain().cdReader().deviceType(), DriveType::Auto);
         }},
        {"DriveType", "-1",
         [](MainWindow& f) {
             EXPECT_EQ(f.player().chain().cdReader().deviceType(), DriveType::Auto);
         }},
        // With plain reads the copy mode chooses how the drive reads; any
        // other care reads sector-synchronised.
        {"CopyMode", "1",
         [](MainWindow& f) { EXPECT_EQ(f.player().chain().cdReader().readMode(), ReadMode::Sync); },
         "ReadCare", "0"},
        {"CopyMode", "2",
         [](MainWindow& f) {
             // With `ReadCare` 0, `CopyMode` picks the read mode: 1 reads synchronised, 2 reads
             // normally, and the unreadable "two" ends in burst reads.
             EXPECT_EQ(f.player().chain().cdReader().readMode(), ReadMode::Normal);
         },
         "ReadCare", "0"},
        {"CopyMode", "two",
         [](MainWindow& f) {
             EXPECT_EQ(f.player().chain().cdReader().readMode(), ReadMode::Burst);
         },
         "ReadCare", "0"},
        {"CopyMode", "2",
         [](MainWindow& f) {
             // Without a stored `ReadCare`, the default jitter care overrides `CopyMode` 2 and
             // reads synchronised.
             EXPECT_EQ(f.player().chain().cdReader().readMode(), ReadMode::Sync);
             EXPECT_EQ(f.player().readCare(), player::ReadCare::Jitter);
         }},
        {"ReadCare", "2",
         [](MainWindow& f) { EXPECT_EQ(f.player().readCare(), player::ReadCare::Full); }},
        {"ReadCare", "3",
         [](MainWindow& f) { EXPECT_EQ(f.player().readCare(), player::ReadCare::Jitter); }},
        {"DeEmphasis", "0",
         [](MainWindow& f) { EXPECT_FALSE(f.player().deEmphasisFollowsFlag()); }},
        {"DeEmphasis", "no",
         [](MainWindow& f) { EXPECT_TRUE(f.player().deEmphasisFollowsFlag()); }},
        {"CallBack", "1",
         [](MainWindow& f) {
             // `CallBack` 1, 2 and 3 map to main-thread, backend-thread and own-thread delivery; 3
             // matches the fallback.
             EXPECT_EQ(f.player().chain().waveOutput().delivery(), platform::Delivery::MainThread);
         }},
        {"CallBack", "2",
         [](MainWindow& f) {
             EXPECT_EQ(f.player().chain().waveOutput().delivery(),
                       platform::Delivery::BackendThread);
         }},
        {"CallBack", "3",
         [](MainWindow& f) {
             // The `SoundCard` 7 case expects device 0, and the loop expects the missing-mixer
             // message for it.
             EXPECT_EQ(f.player().chain().waveOutput().delivery(), platform::Delivery::OwnThread);
         }},
        {"SoundCard", "7",
         [](MainWindow& f) { EXPECT_EQ(f.player().chain().waveOutput().deviceId(), 0); }},
        {"SpectrumType", "6",
         [](MainWindow& f) { EXPECT_EQ(int(f.display().analyser()->analyser().kind()), 6); }},
        {"SpectrumType", "7",
         [](MainWindow& f) { EXPECT_EQ(int(f.display().analyser()->analyser().kind()), 0); }},
        {"OnTop", "1",
         [](MainWindow& f) { EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint); }},
        {"OnTop", "2",
         [](MainWindow& f) {
             // A stored 2 checks the menu action yet leaves the stay-on-top hint off; only 1 sets
             // the hint.
             EXPECT_FALSE(f.windowFlags() & Qt::WindowStaysOnTopHint);
             EXPECT_TRUE(f.actions().action(PlayerActions::OnTop)->isChecked());
         }},
        {"PreAmp", "20000", [](MainWindow& f) { EXPECT_EQ(f.player().preAmp(), 20000); }},
        {"PreAmp", "loud", [](MainWindow& f) { EXPECT_EQ(f.player().preAmp(), 16384); }},
        {"Size", "190", [](MainWindow& f) { EXPECT_EQ(f.height(), 190); }},
        {"Size", "", [](MainWindow& f) { EXPECT_EQ(f.height(), 359); }},
        {"Left", "17", [](MainWindow& f) { EXPECT_EQ(f.x(), 17); }},
        // Only the window's own heights, and positions where it can be reached.
        {"Size", "21", [](MainWindow& f) { EXPECT_EQ(f.height(), 21); }},
        {"Size", "200", [](MainWindow& f) { EXPECT_EQ(f.height(), 359); }},
        {"Size", "2000000000", [](MainWindow& f) { EXPECT_EQ(f.height(), 359); }},
        {"Size", "-190", [](MainWindow& f) { EXPECT_EQ(f.height(), 359); }},
        {"Left", "2147483000",
         [](MainWindow& f) {
             // A `Left` near the int limit is not kept as stored: the window must end up where
             // `nearScreens` finds it reachable on its screen.
             EXPECT_TRUE(
                 app::nearScreens(f.x(), f.y(), f.width(), f.height(), {f.screen()->geometry()}));
         }},
        {"Top", "-2147483000",
         [](MainWindow& f) {
             EXPECT_TRUE(
                 app::nearScreens(f.x(), f.y(), f.width(), f.height(), {f.screen()->geometry()}));
         }},
    };
    // The cases run in turn in one test, so each pass rebuilds everything it shares with the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Stores are cleared first, so a value written for an earlier case cannot carry over into
        // this one.
        apptest::clearStores();
        setting(c.name, c.value);
        if (c.alsoName) setting(c.alsoName, c.alsoValue);
        createForm();
        c.check(*form);
        // The card's number is the mixer's too, and there is no mixer 7.
        if (std::string(c.name) == "SoundCard")
            EXPECT_EQ(messages, std::vector<QString>{ControlPanel::NoMixerText});
        else
            EXPECT_TRUE(messages.empty());
        // Messages and the window are dropped so the next case starts with no window and nothing
        // recorded.
        messages.clear();
        form.reset();
    }
}

// A drive number the reader refuses is reported and drive 0 is used.
TEST_F(MainWindowStartup, InvalidDriveNumberFallsBackToDriveZero) {
    // 99 is a drive number the reader refuses; the window reports it once and opens drive 0
    // instead.
    setting("DriveIndex", "99");
    createForm();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "An invalid device ID is specified.Please correct.");
    EXPECT_EQ(form->player().chain().cdReader().deviceId(), 0);
}

// "/play" shows the next argument; the switch is compared case-sensitively.
TEST_F(MainWindowStartup, PlaySwitchShowsItsArgument) {
    // The first entry stands as the program name; `/play` shows the argument after it as a
    // message.
    createForm({"opal", "/play", "D:"});
    EXPECT_EQ(messages, std::vector<QString>{"D:"});
    form.reset();
    messages.clear();
    // `/PLAY` differs only in case and shows nothing, so the switch match is case-sensitive.
    createForm({"opal", "/PLAY", "D:"});
    EXPECT_TRUE(messages.empty());
}

// The bands are read from "default.eqs" at creation and written back at close.
TEST_F(MainWindowStartup, EqualizerPresetLoadedAndSavedAtClose) {
    const std::string presets = apptest::dataDir() + "/default.eqs";
    createForm();
    // The cast checks that the fourth filter is a band; the assert stops the test before
    // dereferencing null if it is not.
    auto* band = dynamic_cast<EqBand*>(form->player().equalizer().filters()[3]);
    ASSERT_NE(band, nullptr);
    band->setValue(2, -7.0f);
    // Closing writes the bands back, so the preset file must exist afterwards even though nothing
    // was saved by hand.
    form->close();
    ASSERT_TRUE(std::filesystem::exists(presets));
    form.reset();

    // A fresh window reads the file at creation and must show the -7 gain set before the close.
    createForm();
    band = dynamic_cast<EqBand*>(form->player().equalizer().filters()[3]);
    ASSERT_NE(band, nullptr);
    EXPECT_FLOAT_EQ(band->gain(), -7.0f);
}

// The height button steps full -> player -> strip -> full, storing each
// height; the next start takes the last one up.
TEST_F(MainWindowStartup, HeightButtonCyclesAndIsRemembered) {
    createForm();
    std::vector<int> heights;
    // Three clicks from the full height give 190, 21 and back to 359, each one stored as it is
    // reached.
    for (int i = 0; i < 3; ++i) {
        form->strip().button(TitleStrip::Height)->click();
        heights.push_back(form->height());
    }
    EXPECT_EQ(heights, (std::vector<int>{190, 21, 359}));
    // A fourth click stores 190 again, so the window rebuilt after the reset opens at that height.
    form->strip().button(TitleStrip::Height)->click();
    form.reset();
    createForm();
    EXPECT_EQ(form->height(), 190);
}
