// SPDX-License-Identifier: MIT
// The player's settings as read from the store: each value's fall-back for
// a missing value, a text that is not a number and a number out of range.
#include "tests/app/AppFixture.h"

#include "app/PlayerSettings.h"
#include "platform/SettingsStore.h"

#include <sys/stat.h>

#include <functional>
#include <string>

using namespace app;

namespace {

std::string text(std::optional<int> v) {
    return v ? std::to_string(*v) : "none";
}

std::string text(player::DiscReading r) {
    switch (r) {
    case player::DiscReading::Burst:
        return "burst";
    case player::DiscReading::Sync:
        return "sync";
    case player::DiscReading::Normal:
        return "normal";
    }
    return "?";
}

std::string text(platform::Delivery d) {
    switch (d) {
    case platform::Delivery::OwnThread:
        return "own";
    case platform::Delivery::MainThread:
        return "main";
    case platform::Delivery::BackendThread:
        return "backend";
    }
    return "?";
}

void store(platform::Scope scope, const char* name, const char* value) {
    platform::writeSetting(scope, std::string(MainWindow::SettingsKey) + name, value);
}

using Field = std::function<std::string(const PlayerSettings&)>;

const Field driveIndex = [](const PlayerSettings& s) { return std::to_string(s.devices.drive); };
const Field driveType = [](const PlayerSettings& s) { return std::to_string(s.devices.driveType); };
const Field copyMode = [](const PlayerSettings& s) { return text(s.devices.reading); };
const Field soundCard = [](const PlayerSettings& s) { return std::to_string(s.devices.soundCard); };
const Field callBack = [](const PlayerSettings& s) { return text(s.devices.delivery); };
const Field spectrumType = [](const PlayerSettings& s) { return std::to_string(s.spectrumType); };
const Field onTop = [](const PlayerSettings& s) { return std::to_string(s.onTop); };
const Field preAmp = [](const PlayerSettings& s) { return text(s.preAmp); };
const Field size = [](const PlayerSettings& s) { return text(s.size); };
const Field left = [](const PlayerSettings& s) { return text(s.left); };
const Field top = [](const PlayerSettings& s) { return text(s.top); };
const Field multiMon = [](const PlayerSettings& s) { return s.multiMon; };

} // namespace

// An empty store gives the first start's settings; each stored text then
// gives its value, or the fall-back when it is no number (spaces, signs
// and trailing letters included) or out of the value's range.
TEST(PlayerSettings, ReadingRules) {
    apptest::clearStores();
    const struct {
        const Field& field;
        const char* expected;
    } empty[] = {{driveIndex, "0"}, {driveType, "0"},    {copyMode, "burst"}, {soundCard, "0"},
                 {callBack, "own"}, {spectrumType, "0"}, {onTop, "0"},        {preAmp, "none"},
                 {size, "none"},    {left, "none"},      {top, "none"},       {multiMon, ""}};
    const PlayerSettings first = PlayerSettings::read();
    for (const auto& c : empty)
        EXPECT_EQ(c.field(first), c.expected);

    const platform::Scope machine = platform::Scope::Machine;
    const platform::Scope user = platform::Scope::User;
    const struct Case {
        const char* name;
        const char* value;
        const Field& field;
        const char* expected;
        platform::Scope scope = platform::Scope::Machine;
    } cases[] = {
        {"DriveIndex", "2", driveIndex, "2"},
        // The settings dialog stores -1 for a list without a selection: it
        // is handed on, and the player falls back to drive 0.
        {"DriveIndex", "-1", driveIndex, "-1"},
        {"DriveIndex", "two", driveIndex, "0"},
        {"DriveType", "23", driveType, "23"},
        {"DriveType", "24", driveType, "0"},
        {"DriveType", "-1", driveType, "0"},
        {"DriveType", " 9", driveType, "0"},
        {"CopyMode", "1", copyMode, "sync"},
        {"CopyMode", "2", copyMode, "normal"},
        {"CopyMode", "3", copyMode, "burst"},
        {"CopyMode", "", copyMode, "burst"},
        {"SoundCard", "5", soundCard, "5"},
        {"SoundCard", "+1", soundCard, "0"},
        {"CallBack", "1", callBack, "main"},
        {"CallBack", "2", callBack, "backend"},
        {"CallBack", "-2", callBack, "own"},
        {"SpectrumType", "6", spectrumType, "6"},
        {"SpectrumType", "7", spectrumType, "0"},
        {"OnTop", "2", onTop, "2"},
        {"OnTop", "yes", onTop, "0"},
        {"PreAmp", "20000", preAmp, "20000"},
        {"PreAmp", "40000", preAmp, "32768"},
        {"PreAmp", "-5", preAmp, "0"},
        {"PreAmp", "loud", preAmp, "none"},
        {"Size", "190", size, "190"},
        {"Size", "190px", size, "none"},
        {"Left", "-30", left, "-30"},
        {"Top", "99999999999", top, "none"},
        {"MultiMon", "0", multiMon, "0", user},
        // Only the user's own value counts.
        {"MultiMon", "0", multiMon, "", machine},
    };
    for (const Case& c : cases) {
        apptest::clearStores();
        store(c.scope, c.name, c.value);
        EXPECT_EQ(c.field(PlayerSettings::read()), c.expected) << c.name << "=\"" << c.value << '"';
    }
}

// A store writes the value, which the next reading finds; the same value
// again writes nothing: the file is not replaced.
TEST(PlayerSettings, StoresWhatChanged) {
    apptest::clearStores();
    PlayerSettings s = PlayerSettings::read();
    s.storePosition(12, -7);
    s.storeSize(190);
    s.storeOnTop(true);
    s.storePreAmp(1000);
    s.storeSpectrumType(4);
    const PlayerSettings again = PlayerSettings::read();
    EXPECT_EQ(again.left, 12);
    EXPECT_EQ(again.top, -7);
    EXPECT_EQ(again.size, 190);
    EXPECT_EQ(again.onTop, 1);
    EXPECT_EQ(again.preAmp, 1000);
    EXPECT_EQ(again.spectrumType, 4);

    const std::string file = platform::settingsFile(platform::Scope::Machine);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    s.storePosition(12, -7);
    s.storeSize(190);
    s.storeOnTop(true);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // Every write renames a new file into place.
    EXPECT_EQ(after.st_ino, before.st_ino);
}
