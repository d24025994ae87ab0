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

// A preset kept as a link (absolute or relative) stays a link: saves replace
// the link's target, and a damaged target is set aside beside itself.
TEST(PlayerPreset, PresetBehindALinkStaysALink) {
    const fs::path dir =
        fs::temp_directory_path() / ("opal-preset-link-" + std::to_string(::getpid()));
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative link" : "absolute link");
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "store");
        const fs::path name = dir / "data" / "default.eqs";
        const fs::path target = dir / "store" / "mine.eqs";
        fs::create_symlink(relative ? fs::path("../store/mine.eqs") : target, name);

        writePreset(name.string(), 6.0f);
        EXPECT_TRUE(fs::is_symlink(name));
        Equalizer eq;
        setDefaultBands(eq);
        std::string why;
        EXPECT_EQ(loadPlayerPreset(eq, name.string(), why), PresetLoad::Loaded) << why;
        EXPECT_EQ(eq.filters().items(3)->gain(), 6.0f);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "store"), {}), 1);

        writePreset(name.string(), 5.0f, true);
        EXPECT_EQ(loadPlayerPreset(eq, name.string(), why), PresetLoad::Damaged);
        EXPECT_TRUE(fs::is_symlink(name));
        EXPECT_TRUE(fs::exists(target.string() + ".damaged"));
        writePreset(name.string(), 3.0f);
        EXPECT_TRUE(fs::is_symlink(name));
        EXPECT_TRUE(fs::is_regular_file(target));
    }
    fs::remove_all(dir);
}

// The Load button's check is the start-up's: a preset is taken only whole and
// with gains the sliders can show; otherwise the bands in use stay and the
// error names the file. The file is never moved.
TEST(PlayerPreset, CheckedLoadTakesOnlyPresetsThePlayerCanShow) {
    const fs::path dir =
        fs::temp_directory_path() / ("opal-checked-preset-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string file = (dir / "default.eqs").string();
    struct Case {
        const char* name;
        float gain;
        bool cut;
        bool taken;
    } cases[] = {
        {"valid", 12.0f, false, true},
        {"+1000 dB", 1000.0f, false, false},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), false, false},
        {"cut short", 5.0f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePreset(file, c.gain, c.cut);
        Equalizer eq;
        setDefaultBands(eq);
        eq.filters().items(3)->setValue(2, -7.0f);
        if (c.taken) {
            EXPECT_NO_THROW(loadCheckedPreset(eq, file));
        } else {
            try {
                loadCheckedPreset(eq, file);
                ADD_FAILURE() << "taken";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()).rfind(file, 0), 0u) << e.what();
            }
        }
        ASSERT_EQ(eq.filters().count(), 10);
        EXPECT_EQ(eq.filters().items(3)->gain(), c.taken ? c.gain : -7.0f);
        EXPECT_TRUE(fs::exists(file));
    }
    fs::remove_all(dir);
}
