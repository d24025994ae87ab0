// SPDX-License-Identifier: MIT
#include "platform/SettingsStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

using namespace platform;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "\\Software\\Opal Test\\Player\\";

class SettingsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("opal-reg-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        ::setenv("OPAL_CONFIG_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("OPAL_CONFIG_DIR");
        fs::remove_all(dir);
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir;
};

} // namespace

// Nothing stored yet: every read is empty, and no file is created by reading.
TEST_F(SettingsStore, MissingFileKeyOrValueReadsEmpty) {
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "DriveIndex"), "");
    EXPECT_FALSE(fs::exists(settingsFile(Scope::Machine)));
    writeSetting(Scope::Machine, kKey + "Size", "1");
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Other"), "");
    EXPECT_EQ(readSetting(Scope::Machine, "\\Software\\Nowhere\\Size"), "");
}

// The path is cut after its last backslash; keys and names compare without
// regard to case; a path ending in a backslash names the key's default value;
// the two roots are separate stores.
TEST_F(SettingsStore, PathSplittingCaseAndRoots) {
    writeSetting(Scope::Machine, kKey + "OnTop", "1");
    EXPECT_EQ(readSetting(Scope::Machine, "\\SOFTWARE\\opal test\\PLAYER\\ontop"), "1");
    writeSetting(Scope::Machine, kKey + "ONTOP", "0");
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "OnTop"), "0");

    writeSetting(Scope::Machine, "\\SOFTWARE\\Classes\\AudioCD\\Shell\\play\\command\\", "");
    bool exists = false;
    readSettingValue(Scope::Machine, "\\SOFTWARE\\Classes\\AudioCD\\Shell\\play\\command\\", "",
                     &exists);
    EXPECT_TRUE(exists);
    writeSetting(Scope::Machine, "\\SOFTWARE\\Classes\\AudioCD\\Shell\\play\\command\\",
                 "player %1");
    EXPECT_EQ(readSetting(Scope::Machine, "\\SOFTWARE\\Classes\\AudioCD\\Shell\\play\\command\\"),
              "player %1");

    EXPECT_EQ(readSetting(Scope::User, kKey + "OnTop"), "");
    writeSetting(Scope::User, kKey + "MultiMon", "1");
    EXPECT_EQ(readSetting(Scope::User, kKey + "MultiMon"), "1");
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "MultiMon"), "");
}

// Several values go in at once: new ones are added, an existing one (in
// any letter case) is replaced, and the key's other values stay.
TEST_F(SettingsStore, SeveralValuesAtOnce) {
    writeSetting(Scope::Machine, kKey + "Left", "1");
    writeSetting(Scope::Machine, kKey + "Size", "190");
    writeSettingValues(Scope::Machine, kKey, {{"LEFT", "-30"}, {"Top", "40"}});
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Left"), "-30");
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Top"), "40");
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Size"), "190");
}

// Values and names that look like the file's own syntax come back unchanged.
TEST_F(SettingsStore, AwkwardTextRoundTrips) {
    const std::string names[] = {"a=b", "[x]", ";c", "@", "back\\slash"};
    const std::string values[] = {"line1\nline2\r\n", "=[]", "", "trailing\\", "\\n literal"};
    for (size_t i = 0; i < 5; ++i)
        writeSettingValue(Scope::Machine, kKey, names[i], values[i]);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(readSettingValue(Scope::Machine, kKey, names[i]), values[i]) << i;
}

// A damaged file reads as if its values were missing, and the next write
// keeps a copy of it instead of silently replacing it.
TEST_F(SettingsStore, DamagedFileReadsMissingAndIsKeptOnWrite) {
    writeSetting(Scope::Machine, kKey + "PreAmp", "20000");
    const auto file = settingsFile(Scope::Machine);
    const std::string whole = slurp(file);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << whole.substr(0, whole.size() - 3); // cut off mid-line
    }
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "PreAmp"), "");
    writeSetting(Scope::Machine, kKey + "Size", "2");
    EXPECT_TRUE(fs::exists(file + ".damaged"));
    EXPECT_EQ(slurp(file + ".damaged"), whole.substr(0, whole.size() - 3));
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Size"), "2");

    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "garbage without structure\n";
    }
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Size"), "");
    writeSetting(Scope::Machine, kKey + "Size", "3");
    EXPECT_TRUE(fs::exists(file + ".damaged.1")); // the earlier copy is not overwritten
}

// A writer killed after writing part of the new contents leaves the old file
// whole: readers still see every old value.
TEST_F(SettingsStore, WriteKilledMidwayLeavesTheOldFileWhole) {
    writeSetting(Scope::Machine, kKey + "Left", "100");
    writeSetting(Scope::Machine, kKey + "Top", "200");
    const auto file = settingsFile(Scope::Machine);
    const std::string before = slurp(file);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        detail::setWriteHook([] { ::raise(SIGKILL); });
        writeSetting(Scope::Machine, kKey + "Left", std::string(1 << 20, 'x'));
        ::_exit(0); // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Left"), "100");
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Top"), "200");
    EXPECT_TRUE(fs::exists(file + ".tmp." + std::to_string(child)));
    // And the store is still writable afterwards; the dead writer's
    // temporary file does not stay beside it.
    writeSetting(Scope::Machine, kKey + "Left", "101");
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Left"), "101");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != ".lock") names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"machine.reg"});
}

// A settings file saved with Windows line ends reads as written and is not
// set aside as damaged.
TEST_F(SettingsStore, WindowsLineEndsAreRead) {
    writeSetting(Scope::Machine, kKey + "Size", "190");
    writeSetting(Scope::Machine, kKey + "Text", "a\r\nb");
    const auto file = settingsFile(Scope::Machine);
    std::string crlf;
    for (char c : slurp(file)) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << crlf;
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Size"), "190");
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Text"), "a\r\nb");
    writeSetting(Scope::Machine, kKey + "Top", "5");
    EXPECT_FALSE(fs::exists(file + ".damaged"));
    EXPECT_EQ(readSetting(Scope::Machine, kKey + "Size"), "190");
}

// Settings that cannot be written are an error naming the file, not a silent loss.
TEST_F(SettingsStore, UnwritableStoreThrows) {
    if (::geteuid() == 0) {
        // root writes through permissions: make the folder a file instead.
        fs::create_directories(dir.parent_path());
        std::ofstream(dir.string()) << "not a folder";
    } else {
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_THROW(writeSetting(Scope::Machine, kKey + "Size", "1"), std::runtime_error);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove(dir);
}
