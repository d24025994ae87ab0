// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "eq/Equalizer.h"
#include "platform/SettingsStore.h"
#include "stream/CdReader.h"
#include "stream/PreAmp.h"
#include "stream/WaveOutput.h"

#include <QGuiApplication>
#include <QScreen>

#include <filesystem>

namespace {

// Writes one value under the window's settings key in machine scope, so the next createForm reads
// it as a stored setting.
void setting(const char* name, const std::string& value) {
    platform::WriteRegString(platform::HKEY_LOCAL_MACHINE,
                             std::string(TMainForm::SettingsKey) + name, value);
}

using StartupTest = AppFixture;

} // namespace

// Nothing stored at all: every setting takes its fallback, no message shows.
TEST_F(StartupTest, FirstStartOnEmptyRegistryUsesEveryFallback) {
    createForm();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->CDReader->DeviceID(), 0);
    EXPECT_EQ(form->CDReader->DeviceType(), dtAUTO);
    EXPECT_EQ(form->CDReader->CopyMode(), cmBurst);
    EXPECT_EQ(form->WaveOut->DeviceID(), 0);
    EXPECT_EQ(form->WaveOut->CallBackMode(), platform::Delivery::OwnThread);
    EXPECT_EQ(form->FSpectrumTag, 0);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(form->FOnTop);
    EXPECT_EQ(form->MMVolume1->Volume(), 16384);
    EXPECT_EQ(form->height(), 359);
    EXPECT_EQ(form->width(), 348);
    // The window is centred on its screen with integer division: on a 1920x1080 screen at 0,0, x
    // is (1920-348)/2 = 786 and y is (1080-359)/2 = 360.
    const QRect screen = form->screen()->geometry();
    EXPECT_EQ(form->x(), screen.x() + (screen.width() - 348) / 2);
    EXPECT_EQ(form->y(), screen.y() + (screen.height() - 359) / 2);
}

// Stored values, good and bad, as the window takes them up.
TEST_F(StartupTest, StoredSettingsAndTheirFallbacks) {
    // Each case stores one value and checks it with its own lambda. Out-of-range or unreadable
    // values must fall back silently: DriveType 24 and -1 both give dtAUTO, CopyMode "two" gives
    // cmBurst, SoundCard 7 gives device 0.
    struct Case {
        const char* name;
        const char* value;
        std::function<void(TMainForm&)> check;
    } cases[] = {
        {"DriveType", "23", [](TMainForm& f) { EXPECT_EQ(f.CDReader->DeviceType(), dtYAMAHA); }},
        {"DriveType", "24", [](TMainForm& f) { EXPECT_EQ(f.CDReader->DeviceType(), dtAUTO); }},
        {"DriveType", "-1", [](TMainForm& f) { EXPECT_EQ(f.CDReader->DeviceType(), dtAUTO); }},
        {"CopyMode", "1", [](TMainForm& f) { EXPECT_EQ(f.CDReader->CopyMode(), cmSync); }},
        {"CopyMode", "2", [](TMainForm& f) { EXPECT_EQ(f.CDReader->CopyMode(), cmNormal); }},
        {"CopyMode", "two", [](TMainForm& f) { EXPECT_EQ(f.CDReader->CopyMode(), cmBurst); }},
        {"CallBack", "1", [](TMainForm& f) { EXPECT_EQ(f.WaveOut->CallBackMode(), platform::Delivery::MainThread); }},
        {"CallBack", "2", [](TMainForm& f) { EXPECT_EQ(f.WaveOut->CallBackMode(), platform::Delivery::BackendThread); }},
        {"CallBack", "3", [](TMainForm& f) { EXPECT_EQ(f.WaveOut->CallBackMode(), platform::Delivery::OwnThread); }},
        {"SoundCard", "7", [](TMainForm& f) { EXPECT_EQ(f.WaveOut->DeviceID(), 0); }},
        {"SpectrumType", "6", [](TMainForm& f) { EXPECT_EQ(f.FSpectrumTag, 6); }},
        {"SpectrumType", "7", [](TMainForm& f) { EXPECT_EQ(f.FSpectrumTag, 0); }},
        {"OnTop", "1",
         [](TMainForm& f) { EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint); }},
        {"OnTop", "2",
         [](TMainForm& f) {
             // Only "1" sets the stays-on-top hint; "2" leaves the hint off but still sets FOnTop.
             EXPECT_FALSE(f.windowFlags() & Qt::WindowStaysOnTopHint);
             EXPECT_TRUE(f.FOnTop);
         }},
        {"PreAmp", "20000", [](TMainForm& f) { EXPECT_EQ(f.MMVolume1->Volume(), 20000); }},
        {"PreAmp", "loud", [](TMainForm& f) { EXPECT_EQ(f.MMVolume1->Volume(), 16384); }},
        {"Size", "190", [](TMainForm& f) { EXPECT_EQ(f.height(), 190); }},
        {"Size", "", [](TMainForm& f) { EXPECT_EQ(f.height(), 359); }},
        {"Left", "17", [](TMainForm& f) { EXPECT_EQ(f.x(), 17); }},
    };
    // Every case starts from empty stores, so only the one setting under test is present when the
    // window is created.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        apptest::clearStores();
        setting(c.name, c.value);
        createForm();
        c.check(*form);
        EXPECT_TRUE(messages.empty());
        // Destroying the window before the next case makes the next createForm read the settings
        // afresh.
        form.reset();
    }
}

// A drive number the reader refuses is reported and drive 0 is used.
TEST_F(StartupTest, InvalidDriveNumberFallsBackToDriveZero) {
    // The reader refuses drive 99, so creation shows exactly one message and falls back to drive
    // 0.
    setting("DriveIndex", "99");
    createForm();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "An invalid device ID is specified.Please correct.");
    EXPECT_EQ(form->CDReader->DeviceID(), 0);
}

// "/play" shows the next argument; the switch is compared case-sensitively.
TEST_F(StartupTest, PlaySwitchShowsItsArgument) {
    createForm({"opal", "/play", "D:"});
    EXPECT_EQ(messages, std::vector<QString>{"D:"});
    // The first window is destroyed and its message cleared so that messages from the upper-case
    // run are counted on their own.
    form.reset();
    messages.clear();
    createForm({"opal", "/PLAY", "D:"});
    EXPECT_TRUE(messages.empty());
}

// The bands are read from "default.eqs" at creation and written back at close.
TEST_F(StartupTest, EqualizerPresetLoadedAndSavedAtClose) {
    const std::string presets = apptest::dataDir() + "/default.eqs";
    createForm();
    // The assert stops the test if filter 3 is not a TMMEQFilter, since the cast then yields null.
    auto* band = dynamic_cast<TMMEQFilter*>(form->Eq->Filters()[3]);
    ASSERT_NE(band, nullptr);
    band->SetValue(2, -7.0f);
    // Closing writes the presets file, so it must exist before the window is destroyed.
    form->close();
    ASSERT_TRUE(std::filesystem::exists(presets));
    form.reset();

    // The new window reads default.eqs again, so the value set through SetValue must come back as
    // band 3's Gain.
    createForm();
    band = dynamic_cast<TMMEQFilter*>(form->Eq->Filters()[3]);
    ASSERT_NE(band, nullptr);
    EXPECT_FLOAT_EQ(band->Gain(), -7.0f);
}

// The height button steps full -> player -> strip -> full, storing each
// height; the next start takes the last one up.
TEST_F(StartupTest, HeightButtonCyclesAndIsRemembered) {
    createForm();
    std::vector<int> heights;
    // Three clicks from the full height of 359 give 190, 21 and back to 359.
    for (int i = 0; i < 3; ++i) {
        form->MMBitmapButton8->click();
        heights.push_back(form->height());
    }
    EXPECT_EQ(heights, (std::vector<int>{190, 21, 359}));
    // A fourth click leaves 190 as the last stored height, which the next start must take up.
    form->MMBitmapButton8->click();
    form.reset();
    createForm();
    EXPECT_EQ(form->height(), 190);
}
