// SPDX-License-Identifier: MIT
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace platform;

namespace fs = std::filesystem;
using platform::readIniKeys;
using platform::readIniString;
using platform::writeIniString;

namespace {

class IniFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("opal-profile-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "t.ini").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    void put(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string text() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
    std::string file;
};

} // namespace

// A missing file or section reads as the default; the first write creates
// the file, further sections go to its end.
TEST_F(IniFileTest, WriteCreatesFileAndSections) {
    EXPECT_EQ(readIniString("Title", "Title", "none", file), "none");
    EXPECT_TRUE(readIniKeys("Tracks", file).empty());
    writeIniString("Title", "Title", "A / B", file);
    writeIniString("Tracks", "Track0", "One", file);
    EXPECT_EQ(text(), "[Title]\nTitle=A / B\n[Tracks]\nTrack0=One\n");
    EXPECT_EQ(readIniString("Tracks", "Missing", "d", file), "d");
}

// Names match whatever their case; an existing key keeps its line and its
// spelling, a new key goes after the last key of its section, not after the
// blank line or into the next section; comments stay.
TEST_F(IniFileTest, ReplacesInPlaceAndAppendsAtEndOfSection) {
    put("; made by hand\n[Tracks]\nTrack0 = One\nTRACK1=Two\n\n[Other]\nx=1\n");
    EXPECT_EQ(readIniString("tracks", "track1", "", file), "Two");
    EXPECT_EQ(readIniString("TRACKS", "Track0", "", file), "One");
    writeIniString("tracks", "track1", "Deux", file);
    writeIniString("Tracks", "Track2", "Three", file);
    EXPECT_EQ(text(), "; made by hand\n[Tracks]\nTrack0 = One\nTRACK1=Deux\nTrack2=Three\n\n"
                      "[Other]\nx=1\n");
}

// Keys come in file order, a key standing twice once; the first of two
// counts for reading and is the one a write replaces.
TEST_F(IniFileTest, KeyListInFileOrderWithDuplicatesOnce) {
    put("[S]\nb=1\na=2\nB=3\nnoequals\n;c=4\nd=\n[T]\ne=5\n");
    EXPECT_EQ(readIniKeys("s", file), (std::vector<std::string>{"b", "a", "d"}));
    EXPECT_EQ(readIniString("S", "b", "", file), "1");
    writeIniString("S", "B", "9", file);
    EXPECT_EQ(readIniString("S", "b", "", file), "9");
    EXPECT_NE(text().find("B=3"), std::string::npos);
}

// Whatever is written reads back unchanged, however long, except that a
// value never spans lines.
TEST_F(IniFileTest, ValuesReadBackAsWritten) {
    struct Case {
        std::string written, read;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a=b=c", "a=b=c"},
        {"  padded  ", "  padded  "},
        {"\"quoted\"", "\"quoted\""},
        {"'single'", "'single'"},
        {"say \"hi\"", "say \"hi\""},
        {"line\r\nbreak\nhere", "line  break here"},
        {"[not a section]", "[not a section]"},
        {"\xC9t\xE9 \xE0 Paris", "\xC9t\xE9 \xE0 Paris"},
        {std::string(1500, 'x'), std::string(1500, 'x')},
    };
    for (const Case& c : cases) {
        writeIniString("S", "k", c.written, file);
        writeIniString("S", "after", "still here", file);
        EXPECT_EQ(readIniString("S", "k", "?", file), c.read) << c.written;
        EXPECT_EQ(readIniString("S", "after", "?", file), "still here") << c.written;
        EXPECT_EQ(readIniKeys("S", file), (std::vector<std::string>{"k", "after"}));
    }
}

// A file from a Windows-style editor keeps its line ends.
TEST_F(IniFileTest, KeepsCrLfLineEnds) {
    put("[S]\r\na=1\r\n");
    EXPECT_EQ(readIniString("S", "a", "", file), "1");
    writeIniString("S", "b", "2", file);
    EXPECT_EQ(text(), "[S]\r\na=1\r\nb=2\r\n");
}

// A write the system refuses gives the user's message naming the file and
// leaves the old file whole, with no temporary file behind. (A file name
// with no room for the temporary suffix fails even for root.)
TEST_F(IniFileTest, FailedWriteNamesFileAndKeepsOld) {
    file = (dir / std::string(250, 'n')).string();
    put("[S]\na=1\n");
    try {
        writeIniString("S", "a", "2", file);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + file);
    }
    EXPECT_EQ(text(), "[S]\na=1\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_THROW(writeIniString("S", "a", "2", (dir / "no/such/dir.ini").string()),
                 std::runtime_error);
}
