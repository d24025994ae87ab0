// SPDX-License-Identifier: MIT
// The player's own preset file ("default.eqs"): read at start, written at
// exit. A preset is taken only when the player can show it: every band's gain
// finite and within the sliders' -20..20 dB. Anything else is a damaged preset;
// it is set aside beside the file ("default.eqs.damaged") so that the next
// save neither loses it nor spreads it, and the default bands are used.
// Main thread (the player) or any single thread at a time (the CLI, tests).
#pragma once

#include "eq/Equalizer.h"

#include <string>

namespace eq {

inline constexpr float kMinPresetGain = -20.0f, kMaxPresetGain = 20.0f;

// Why bands cannot be shown ("band 3: +1000.0 dB is outside -20..20 dB"), or
// "" when they can.
std::string presetGainProblem(const EqBandList& bands);

enum class PresetLoad {
    Loaded,   // the file's bands are in eq
    Missing,  // no file: default bands
    Unusable, // the file could not be opened (not a regular file, no access): default bands
    Damaged,  // damaged content or gains out of range: default bands, file set aside
};

// Loads file into eq. Anything but Loaded leaves eq with setDefaultBands and
// why saying what was wrong (empty for Missing). Never throws for a bad file.
PresetLoad loadPlayerPreset(Equalizer& eq, const std::string& file, std::string& why);

// Loads file into eq only when the player can show it: read into a copy of
// eq first, then taken whole when it loads and passes presetGainProblem.
// Otherwise eq stays as it was and std::runtime_error says why (naming the
// file). For the player's Load button; the file is never set aside.
void loadCheckedPreset(Equalizer& eq, const std::string& file);

} // namespace eq
