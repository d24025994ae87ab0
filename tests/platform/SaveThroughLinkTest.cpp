// SPDX-License-Identifier: MIT
// Files kept as symbolic links (dotfiles managed elsewhere) stay links after
// a save: the new contents replace the link's target.
#include "platform/IniFile.h"
#include "platform/SettingsStore.h"
#include "platform/TempFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How the saved name reaches the real file. Each lays out links from the
// name to a target and returns the target.
struct Layout {
    const char* name;
    std::function<fs::path(const fs::path& name, const fs::path& root)> make;
};

const Layout kLayouts[] = {
    {"absolute link",
     [](const fs::path& name, const fs::path& root) {
         fs::create_directories(root / "store");
         fs::create_symlink(root / "store" / "real", name);
         return root / "store" / "real";
     }},
    {"relative link into another folder",
     [](const fs::path& name, const fs::path& root) {
         fs::create_directories(root / "store");
         fs::create_symlink("../store/real", name);
         return root / "store" / "real";
     }},
    {"chain of two links",
     [](const fs::path& name, const fs::path& root) {
         fs::create_directories(root / "store" / "deeper");
         fs::create_symlink("deeper/real", root / "store" / "middle");
         fs::create_symlink(root / "store" / "middle", name);
         return root / "store" / "deeper" / "real";
     }},
};

// A saver writes text under a name in folder dir and reads it back.
struct Saver {
    const char* name;
    const char* fileName;
    std::function<void(const fs::path& file, const std::string& text)> save;
    std::function<std::string(const fs::path& file)> load;
};

const Saver kSavers[] = {
    {"INI file", "t.ini",
     [](const fs::path& file, const std::string& text) {
         platform::writeIniString("S", "k", text, file.string());
     },
     [](const fs::path& file) { return platform::readIniString("S", "k", "", file.string()); }},
    {"settings store", "machine.reg",
     [](const fs::path&, const std::string& text) {
         platform::writeSetting(platform::Scope::Machine, "\\A\\B\\v", text);
     },
     [](const fs::path&) { return platform::readSetting(platform::Scope::Machine, "\\A\\B\\v"); }},
};

class SaveThroughLink : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("opal-links-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "conf");
        ::setenv("OPAL_CONFIG_DIR", (root / "conf").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("OPAL_CONFIG_DIR");
        fs::remove_all(root);
    }
    fs::path root;
};

bool onlyFileIn(const fs::path& dir, const fs::path& file) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path() != file && e.path().filename() != ".lock") return false;
    return true;
}

} // namespace

// Each saver, each way of linking, a first save (target missing) and a
// second (target present): the name stays a link, the target holds the
// value, and nothing is left beside the target.
TEST_F(SaveThroughLink, EverySaveKeepsTheLinkAndWritesTheTarget) {
    for (const Saver& saver : kSavers) {
        for (const Layout& layout : kLayouts) {
            SCOPED_TRACE(std::string(saver.name) + ", " + layout.name);
            fs::remove_all(root / "store");
            const fs::path name = root / "conf" / saver.fileName;
            fs::remove(name);
            const fs::path target = layout.make(name, root);
            for (const std::string text : {"first", "second"}) {
                saver.save(name, text);
                EXPECT_TRUE(fs::is_symlink(name));
                EXPECT_EQ(saver.load(name), text);
                EXPECT_NE(slurp(target).find(text), std::string::npos);
                EXPECT_TRUE(onlyFileIn(target.parent_path(), target));
            }
            fs::remove(name);
        }
    }
}

// A damaged settings file behind a link is kept beside its target, and the
// link still leads to the rewritten file.
TEST_F(SaveThroughLink, DamagedSettingsBehindALinkAreKeptBesideTheTarget) {
    const fs::path name = root / "conf" / "machine.reg";
    const fs::path target = kLayouts[1].make(name, root);
    std::ofstream(target) << "garbage\n";
    platform::writeSetting(platform::Scope::Machine, "\\A\\v", "new");
    EXPECT_TRUE(fs::is_symlink(name));
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, "\\A\\v"), "new");
    EXPECT_EQ(slurp(target.string() + ".damaged"), "garbage\n");
}

// A link loop is not followed for ever: the save replaces the name itself.
TEST_F(SaveThroughLink, LinkLoopIsNotFollowed) {
    const fs::path a = root / "a", b = root / "b";
    fs::create_symlink(b, a);
    fs::create_symlink(a, b);
    EXPECT_EQ(platform::saveTarget(a.string()), a.string());
}
