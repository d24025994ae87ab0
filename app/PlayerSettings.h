// SPDX-License-Identifier: MIT
// The player's own settings, read from the settings store once (at start
// and after the settings dialog's OK) into typed values, with the
// fall-backs and ranges the window applies. A value the window changes is
// written as it changes, through the store* calls, which also keep the new
// value here. No Qt; main thread only.
#pragma once

#include "player/Player.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app {

// A stored number: the whole text a decimal integer ("12", "-1"); nothing
// for a missing value, an empty text, spaces or anything else.
std::optional<int> settingNumber(const std::string& text);

// Writes one of the player's values (Scope::Machine, under
// MainWindow::SettingsKey). Throws std::runtime_error naming the file when
// the settings cannot be written.
void writePlayerSetting(const char* name, const std::string& text);
// Several of them (name, text) in one replacement of the file: all or, when
// it throws, none.
void writePlayerSettings(const std::vector<std::pair<std::string, std::string>>& values);

struct PlayerSettings {
    // "DriveIndex" (any number; 0), "DriveType" (0 .. 23; else 0),
    // "CopyMode" (0 burst, 1 sync, 2 normal; else burst), "SoundCard" (any
    // number; 0), "CallBack" (0 own thread, 1 main thread, 2 back-end
    // thread; else own thread), "ReadSpeed" (0 the drive's fastest, 1 .. 99
    // that multiple of 1x; else 4), "SpinDownMinutes" (0 never; else 5),
    // "ReadCare" (0 plain reads, 1 jitter correction, 2 full verification;
    // else jitter correction).
    player::DeviceSettings devices;
    // "DeEmphasis": 0 never de-emphasises; any other value (or none) follows
    // the tracks' pre-emphasis flag.
    bool deEmphasis = true;
    // "SpectrumType": the analyser's style, 0 .. 6; else 0.
    int spectrumType = 0;
    // "OnTop" as a number (else 0): 1 keeps the window on top; any other
    // number but 0 only checks the menu item.
    int onTop = 0;
    // "PreAmp", clamped to 0 .. 32768; nothing when not stored as a number
    // (the knob keeps its own value).
    std::optional<int> preAmp;
    // "Size": the window's height, when stored as a number.
    std::optional<int> size;
    // "Left", "Top": the window's position in screen pixels, each when
    // stored as a number.
    std::optional<int> left;
    std::optional<int> top;
    // "MultiMon" of Scope::User as stored: exactly "0" keeps a dragged
    // window on the screen; "" when missing.
    std::string multiMon;

    // Reads every value; one that cannot be read counts as missing.
    static PlayerSettings read();

    // Each writes what changed (nothing when the value is already what is
    // kept here) and keeps it. A failed write throws (std::runtime_error
    // naming the file) and keeps the old value.
    void storeOnTop(bool on);
    void storePreAmp(int value);
    void storeSize(int height);
    void storeSpectrumType(int type);
    // "Left" and "Top", in one write of the file.
    void storePosition(int x, int y);
};

} // namespace app
