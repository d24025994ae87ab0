// SPDX-License-Identifier: MIT
#include "eq/PlayerPreset.h"
#include "eq/EqPresetFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace eq;
namespace fs = std::filesystem;

namespace {

// Writes the player's bands with band 4 at gain; cut: only the first half of the file.
void writePreset(const std::string& file, float gain, bool cut = false) {
    Equalizer eq;
    setDefaultBands(eq);
    eq.filters().items(3)->setValue(2, gain);
    eq.filters().saveToFile(file);
    if (cut) fs::resize_file(file, fs::file_size(file) / 2);
}

} // namespace

// A preset is taken only with gains the sliders can show; a damaged one is
// set aside beside the file and the default bands are used; a FIFO in the
// file's place does not block and is left where it is.
TEST(PlayerPreset, OnlyPresetsThePlayerCanShowAreTaken) {
    const fs::path dir =
        fs::temp_directory_path() / ("opal-player-preset-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string file = (dir / "default.eqs").string();
    enum Kind { Missing, Gain, Cut, Fifo };
    struct Case {
        const char* name;
        Kind kind;
        float gain;
        PresetLoad result;
        float gainAfter;
        bool setAside;
    } cases[] = {
        {"missing", Missing, 0, PresetLoad::Missing, 0, false},
        {"loud but valid", Gain, 20.0f, PresetLoad::Loaded, 20.0f, false},
        {"quiet but valid", Gain, -20.0f, PresetLoad::Loaded, -20.0f, false},
        {"+1000 dB", Gain, 1000.0f, PresetLoad::Damaged, 0, true},
        {"-20.5 dB", Gain, -20.5f, PresetLoad::Damaged, 0, true},
        {"NaN", Gain, std::numeric_limits<float>::quiet_NaN(), PresetLoad::Damaged, 0, true},
        {"cut short", Cut, 5.0f, PresetLoad::Damaged, 0, true},
        {"FIFO", Fifo, 0, PresetLoad::Unusable, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        fs::remove(file + ".damaged");
        if (c.kind == Gain || c.kind == Cut) writePreset(file, c.gain, c.kind == Cut);
        if (c.kind == Fifo) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        const auto before = fs::is_regular_file(file) ? fs::file_size(file) : 0;

        Equalizer eq;
        setDefaultBands(eq);
        eq.filters().items(3)->setValue(2, 7.0f); // must not survive a failed load
        std::string why;
        EXPECT_EQ(loadPlayerPreset(eq, file, why), c.result);
        ASSERT_EQ(eq.filters().count(), 10);
        EXPECT_EQ(eq.filters().items(3)->gain(), c.gainAfter);
        EXPECT_EQ(why.empty(), c.result == PresetLoad::Loaded || c.result == PresetLoad::Missing)
            << why;
        EXPECT_EQ(fs::exists(file + ".damaged"), c.setAside);
        if (c.setAside) {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(fs::file_size(file + ".damaged"), before);
        }
        if (c.kind == Fifo) {
            EXPECT_TRUE(fs::is_fifo(file));
        }
    }
    fs::remove_all(dir);
}
