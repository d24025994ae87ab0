// SPDX-License-Identifier: MIT
#include "app/PlayerSettings.h"

#include "discinfo/TitleSources.h"
#include "platform/SettingsStore.h"

#include <algorithm>
#include <charconv>
#include <exception>

namespace app {

namespace {

// Every name is looked up under discinfo::kPlayerSettingsKey, so "DriveType" becomes that key
// followed directly by "DriveType", with no separator added here.
std::string settingPath(const char* name) {
    return std::string(discinfo::kPlayerSettingsKey) + name;
}

// A store that throws counts as a missing value: the empty text that comes back makes
// settingNumber give nothing, so every caller falls back to its default.
std::string readText(platform::Scope scope, const char* name) {
    try {
        return platform::readSetting(scope, settingPath(name));
    } catch (const std::exception&) {
        return {};
    }
}

// Every number of the player is read from Scope::Machine; only "MultiMon" is read from
// Scope::User.
std::optional<int> readNumber(const char* name) {
    return settingNumber(readText(platform::Scope::Machine, name));
}

// A missing value or one outside low .. high both become 0, which is the first choice of each list
// read through it. For example, "CopyMode" 5 gives 0 and so burst copy.
int inRange(std::optional<int> v, int low, int high) {
    return v && *v >= low && *v <= high ? *v : 0;
}

} // namespace

// from_chars takes no leading spaces or '+', and ptr must reach the end. So "12" gives 12, "-1"
// gives -1, while " 12", "12x" and a number too big for int (result_out_of_range) give nothing.
std::optional<int> settingNumber(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

void writePlayerSetting(const char* name, const std::string& text) {
    platform::writeSetting(platform::Scope::Machine, settingPath(name), text);
}

void writePlayerSettings(const std::vector<std::pair<std::string, std::string>>& values) {
    platform::writeSettingValues(platform::Scope::Machine, discinfo::kPlayerSettingsKey, values);
}

PlayerSettings PlayerSettings::read() {
    PlayerSettings s;
    // No range here: a negative index is passed on as it is stored.
    s.devices.drive = readNumber("DriveIndex").value_or(0);
    s.devices.driveType = inRange(readNumber("DriveType"), 0, 23);
    switch (inRange(readNumber("CopyMode"), 0, 2)) {
    case 1:
        s.devices.reading = player::DiscReading::Sync;
        break;
    case 2:
        s.devices.reading = player::DiscReading::Normal;
        break;
    default:
        s.devices.reading = player::DiscReading::Burst;
        break;
    }
    s.devices.soundCard = readNumber("SoundCard").value_or(0);
    switch (inRange(readNumber("CallBack"), 0, 2)) {
    case 1:
        s.devices.delivery = platform::Delivery::MainThread;
        break;
    case 2:
        s.devices.delivery = platform::Delivery::BackendThread;
        break;
    default:
        s.devices.delivery = platform::Delivery::OwnThread;
        break;
    }
    // A speed beyond any drive's is its fastest; minutes beyond a day never come.
    if (const std::optional<int> speed = readNumber("ReadSpeed"); speed && *speed >= 0)
        s.devices.readSpeed = std::min(*speed, 99);
    // A missing or negative value leaves the default that DeviceSettings starts with. For example,
    // 2000 minutes become 1440.
    if (const std::optional<int> minutes = readNumber("SpinDownMinutes"); minutes && *minutes >= 0)
        s.devices.spinDownMinutes = std::min(*minutes, 1440);
    const std::optional<int> care = readNumber("ReadCare");
    // The optional compares equal only when it holds that number, so a missing value, 1 or 7 all
    // give jitter correction.
    s.devices.care = care == 0   ? player::ReadCare::Plain
                     : care == 2 ? player::ReadCare::Full
                                 : player::ReadCare::Jitter;
    // A missing value counts as 1, so de-emphasis follows the tracks' flag.
    s.deEmphasis = readNumber("DeEmphasis").value_or(1) != 0;
    s.spectrumType = inRange(readNumber("SpectrumType"), 0, 6);
    // Kept as stored, with no range check, so storeOnTop can tell 0 and 1 from other numbers.
    s.onTop = readNumber("OnTop").value_or(0);
    // For example, -5 becomes 0 and 40000 becomes 32768. A missing value leaves preAmp empty.
    if (const std::optional<int> preAmp = readNumber("PreAmp"))
        s.preAmp = std::clamp(*preAmp, 0, 32768);
    s.size = readNumber("Size");
    s.left = readNumber("Left");
    s.top = readNumber("Top");
    s.multiMon = readText(platform::Scope::User, "MultiMon");
    return s;
}

void PlayerSettings::storeOnTop(bool on) {
    // Any number but 0 and 1 is kept until the user toggles it.
    if ((onTop != 0) == on && (onTop == 0 || onTop == 1)) return;
    // Reached when the mark differs, or when onTop holds another number. For example, onTop 2 with
    // on true writes "1" and the 2 is gone.
    writePlayerSetting("OnTop", on ? "1" : "0");
    onTop = on ? 1 : 0;
}

void PlayerSettings::storePreAmp(int value) {
    // An empty preAmp never equals a number, so the first store after a missing value always
    // writes.
    if (preAmp == value) return;
    writePlayerSetting("PreAmp", std::to_string(value));
    preAmp = value;
}

void PlayerSettings::storeSize(int height) {
    // As with preAmp, an unset size always leads to a write.
    if (size == height) return;
    writePlayerSetting("Size", std::to_string(height));
    size = height;
}

void PlayerSettings::storeSpectrumType(int type) {
    if (spectrumType == type) return;
    writePlayerSetting("SpectrumType", std::to_string(type));
    spectrumType = type;
}

void PlayerSettings::storePosition(int x, int y) {
    // If either coordinate is unset, both are written.
    if (left == x && top == y) return;
    writePlayerSettings({{"Left", std::to_string(x)}, {"Top", std::to_string(y)}});
    left = x;
    top = y;
}

} // namespace app
