// SPDX-License-Identifier: MIT
#include "discinfo/DiscInfoFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace discinfo;

namespace fs = std::filesystem;

namespace {

class DiscInfoFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("opal-discinfo-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("OPAL_DATA_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("OPAL_DATA_DIR");
        fs::remove_all(dir);
    }
    void put(const std::string& id, const std::string& text) {
        std::ofstream(dir / (id + ".cddb"), std::ios::binary) << text;
    }
    std::string text(const std::string& id) const {
        std::ifstream in(dir / (id + ".cddb"), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(DiscInfoFileTest, SavedFileHasTheDocumentedLayoutAndLoadsBack) {
    saveDiscInfo("10029802", "Some Artist / Some Album",
                 {"First Song", "Second Song", "Third Song"});
    EXPECT_EQ(text("10029802"), "[Title]\nTitle=Some Artist / Some Album\n[Tracks]\n"
                                "Track0=First Song\nTrack1=Second Song\nTrack2=Third Song\n");
    const DiscTitles titles = loadDiscInfo("10029802");
    EXPECT_EQ(titles.title, "Some Artist / Some Album");
    EXPECT_EQ(titles.tracks, (Lines{"First Song", "Second Song", "Third Song"}));
}

// An identifier of seven digits names a file of seven characters before
// ".cddb"; nothing is padded.
TEST_F(DiscInfoFileTest, FileNamedByIdentifierText) {
    EXPECT_FALSE(discInfoExists("2002801"));
    saveDiscInfo("2002801", "T", {"a"});
    EXPECT_TRUE(fs::exists(dir / "2002801.cddb"));
    EXPECT_TRUE(discInfoExists("2002801"));
    EXPECT_EQ(discInfoFileName("2002801"), (dir / "2002801.cddb").string());
}

// Saving fewer titles than the file holds replaces those and keeps the rest.
TEST_F(DiscInfoFileTest, SavingFewerTracksKeepsTheRest) {
    saveDiscInfo("abc", "Old", {"a", "b", "c"});
    saveDiscInfo("abc", "New", {"x", "y"});
    const DiscTitles titles = loadDiscInfo("abc");
    EXPECT_EQ(titles.title, "New");
    EXPECT_EQ(titles.tracks, (Lines{"x", "y", "c"}));
}

// Titles a lookup found never replace stored ones with nothing: an empty or
// blank title (or one of control characters, which become blanks) is not
// written, every other one is.
TEST_F(DiscInfoFileTest, FoundTitlesNeverBlankStoredOnes) {
    saveDiscInfo("abc", "Stored", {"a", "b", "c"});
    saveFoundTitles("abc", "  ", {"", "y", " \t", "\x01", "new"});
    DiscTitles titles = loadDiscInfo("abc");
    EXPECT_EQ(titles.title, "Stored");
    EXPECT_EQ(titles.tracks, (Lines{"a", "y", "c", "", "new"}));
    saveFoundTitles("abc", "Found", {});
    EXPECT_EQ(loadDiscInfo("abc").title, "Found");
}

// Titles go to tracks by the number in their key: an empty title, a gap or
// keys out of order move no title to another track; of a duplicate key the
// first counts; a title keeps every "=" after the key's; an edited file with
// other case, spaces and comments reads the same.
TEST_F(DiscInfoFileTest, TitlesGoToTracksByTheirNumber) {
    put("1", "[TITLE]\r\n  title = Artist / Album \r\n; comment\r\n[tracks]\r\n"
             "Track4=E\r\ntrack0=A\r\nTrack1=\r\nTrack2=C=D\r\nTRACK0=again\r\n");
    const DiscTitles titles = loadDiscInfo("1");
    EXPECT_EQ(titles.title, "Artist / Album");
    EXPECT_EQ(titles.tracks, (Lines{"A", "", "C=D", "", "E"}));
}

// Only keys that can name one of a disc's 99 tracks are taken, however many
// others a (damaged or hostile) file holds.
TEST_F(DiscInfoFileTest, OnlyKeysOfTheNinetyNineTracksAreTaken) {
    std::string text = "[Tracks]\nTrack07=leading zero\nTrack-1=x\nTrack1x=y\nTrack=z\n";
    for (int i = 99; i < 20000; ++i)
        text += "Track" + std::to_string(i) + "=beyond\n";
    text += "Track1=B\nTrack98=last\n";
    put("2", text);
    const Lines tracks = loadDiscInfo("2").tracks;
    ASSERT_EQ(tracks.size(), 99u);
    EXPECT_EQ(tracks[0], "");
    EXPECT_EQ(tracks[1], "B");
    EXPECT_EQ(tracks[7], "");
    EXPECT_EQ(tracks[98], "last");
}

// A title can never add lines to the file, carries no control characters,
// and a long one comes back whole.
TEST_F(DiscInfoFileTest, TitlesStayOnOneLineAndComeBackWhole) {
    saveDiscInfo("2", "Disc\nTitle\x1b[2J",
                 {"Track\r\n[Title]\r\nTitle=forged", std::string(2000, 'z')});
    const DiscTitles titles = loadDiscInfo("2");
    EXPECT_EQ(titles.title, "Disc Title [2J");
    EXPECT_EQ(titles.tracks, (Lines{"Track  [Title]  Title=forged", std::string(2000, 'z')}));
}

TEST_F(DiscInfoFileTest, MissingFileGivesNothing) {
    const DiscTitles titles = loadDiscInfo("ffff");
    EXPECT_EQ(titles.title, "");
    EXPECT_TRUE(titles.tracks.empty());
}

TEST(DiscTextToUtf8, Utf8KeptElseLatin1) {
    struct Case {
        std::string bytes, utf8;
    } cases[] = {
        {"Plain ASCII", "Plain ASCII"},
        {"Bj\xC3\xB6rk", "Bj\xC3\xB6rk"},
        {"Bj\xF6rk", "Bj\xC3\xB6rk"},
        {"Caf\xE9", "Caf\xC3\xA9"},
        {"\xC3", "\xC3\x83"},
        {"\xC0\xA9", "\xC3\x80\xC2\xA9"},             // overlong is not UTF-8
        {"\xED\xA0\xA9", "\xC3\xAD\xC2\xA0\xC2\xA9"}, // nor is a surrogate
        {std::string(1022, 'a') + "\xE2", std::string(1022, 'a') + "\xC3\xA2"},
        // Control characters never reach the screen or a terminal.
        {"a\x1b[31mb\x07", "a [31mb "},
        {"tab\there\x7f", "tab here "},
        {"\xC2\x9B"
         "1m",
         " 1m"}, // C1 in UTF-8
        {"caf\xE9\x9B"
         "1m",
         "caf\xC3\xA9 1m"}, // C1 in Latin-1
        // Nor do the bidirectional controls, which would reorder what follows.
        // They are written as escapes here, so nothing in this source is
        // reordered on screen.
        // NOLINTBEGIN(misc-misleading-bidirectional)
        {"a\xE2\x80\xAE"
         "cba.exe",
         "a cba.exe"}, // U+202E
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD|", "    |"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9|", "    |"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C|", "   |"},
        // Their neighbours stay: U+2069's and U+202E's, the dash, Arabic.
        {"\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\xAF\xE2\x80\x93\xD8\x9B",
         "\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\xAF\xE2\x80\x93\xD8\x9B"},
        // NOLINTEND(misc-misleading-bidirectional)
    };
    for (const Case& c : cases)
        EXPECT_EQ(discTextToUtf8(c.bytes), c.utf8) << c.bytes;
}

// Two discs can share an identifier: the file keeps the offsets it was
// written for, a disc with other offsets sees no titles in it and cannot
// overwrite it; a file without offsets (an older one) and a caller that
// does not know them take any file, and the first save adds them.
TEST_F(DiscInfoFileTest, OffsetsTellDiscsOfOneIdentifierApart) {
    const std::string mine = "150 20000", other = "150 21000";
    struct Case {
        const char* what;
        const char* stored; // the file's Offsets, nullptr: no key
        std::string offsets;
        bool belongs;
    } cases[] = {
        {"same disc", "150 20000", mine, true},
        {"another disc", "150 21000", mine, false},
        {"older file without offsets", nullptr, mine, true},
        {"offsets not known", "150 21000", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = std::string("[Title]\nTitle=Theirs\n") +
                                   (c.stored ? std::string("Offsets=") + c.stored + "\n" : "") +
                                   "[Tracks]\nTrack0=Their Song\n";
        put("2", before);
        EXPECT_EQ(discInfoExists("2", c.offsets), c.belongs);
        const DiscTitles titles = loadDiscInfo("2", c.offsets);
        EXPECT_EQ(titles.title, c.belongs ? "Theirs" : "");
        EXPECT_EQ(titles.tracks.size(), c.belongs ? 1u : 0u);
        if (c.belongs) {
            saveDiscInfo("2", "Mine", {"My Song"}, c.offsets);
            EXPECT_EQ(loadDiscInfo("2").title, "Mine");
            if (!c.offsets.empty()) {
                EXPECT_NE(text("2").find("Offsets=" + c.offsets + "\n"), std::string::npos);
            }
        } else {
            EXPECT_THROW(saveDiscInfo("2", "Mine", {"My Song"}, c.offsets), DiscInfoConflict);
            EXPECT_EQ(text("2"), before);
        }
    }
}
