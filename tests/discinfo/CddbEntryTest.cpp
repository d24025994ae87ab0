// SPDX-License-Identifier: MIT
#include "discinfo/CddbEntry.h"

#include "tests/support/CddbTestServer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace discinfo;

namespace {

std::vector<std::string> entryLines(const std::string& category, const std::string& id) {
    std::vector<std::string> lines;
    std::istringstream in(cddbtest::entryBytes(category, id));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

// Titles of the real entries, taken by key: the key ends at its "=", so
// TTITLE1 is not found in TTITLE10..19; a continued title is joined; "="
// inside a title is kept; the disc title key is not a track's.
TEST(CddbEntryTest, TrackTitlesOfRealEntries) {
    struct Case {
        const char* category;
        const char* id;
        int tracks;
        int index;
        const char* title;
    } cases[] = {
        {"misc", "2f0d8939", 57, 1, "Kansas City Reel"},
        {"misc", "2f0d8939", 57, 10, "Lost Indian - 2"},
        {"misc", "2f0d8939", 57, 56, "Yellow Rose of Texas"},
        {"classical", "ee074b12", 18, 12, "Theme / 2nd transcription"},
        {"classical", "ee074b12", 18, 1, "Vironique"},
        {"soundtrack", "00105e14", 20, 0, "E=MC2"},
        {"soundtrack", "00105e14", 20, 1, "=="},
        {"soundtrack", "00105e14", 20, 2, "TTITLE1=not a key"},
        {"soundtrack", "00105e14", 20, 7, "DTITLE=not the disc title"},
        {"soundtrack", "00105e14", 20, 10, "TTITLE10=not a key either"},
        {"soundtrack", "00105e14", 20, 18, "="},
        {"jazz", "7f09d709", 9, 6, "Okonkol\xe9 Y Trompa"},
    };
    for (const Case& c : cases) {
        const auto titles = cddbTrackTitles(entryLines(c.category, c.id), c.tracks);
        ASSERT_EQ(titles.size(), static_cast<size_t>(c.tracks)) << c.id;
        EXPECT_EQ(titles[static_cast<size_t>(c.index)], c.title) << c.category << "/" << c.id;
    }
}

// A key inside another line, a missing key, a key with other case and
// line breaks or NUL inside a value.
TEST(CddbEntryTest, KeysAtLineStartOnlyAndValuesOnOneLine) {
    const std::vector<std::string> lines{"EXTT0=TTITLE0=forged", "# TTITLE0=comment",
                                         "ttitle2=lower case",   std::string("TTITLE0=a\rb\0c", 13),
                                         "TTITLE0=\nd",          "TTITLE3="};
    const auto titles = cddbTrackTitles(lines, 4);
    EXPECT_EQ(titles, (std::vector<std::string>{"a b c d", "", "", ""}));
}

// Server text is untrusted: the format's escapes are decoded once the lines
// of a key are joined (an escape may be split between them), and control
// characters of any kind become spaces, whether the value is UTF-8 or
// Latin-1, so a title can reach a terminal or the file safely.
TEST(CddbEntryTest, EscapesDecodedAndControlCharactersReplaced) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string title;
    } cases[] = {
        {"newline escape", {"TTITLE0=One\\nTwo"}, "One Two"},
        {"tab escape", {"TTITLE0=A\\tB"}, "A B"},
        {"backslash escape", {"TTITLE0=C:\\\\Music"}, "C:\\Music"},
        {"escaped backslash before n", {"TTITLE0=a\\\\nb"}, "a\\nb"},
        {"escape split over two lines", {"TTITLE0=Side A\\", "TTITLE0=nSide B"}, "Side A Side B"},
        {"other backslash kept", {"TTITLE0=AC\\DC\\"}, "AC\\DC\\"},
        {"terminal escape", {"TTITLE0=\x1b]0;owned\x07\x1b[2J"}, " ]0;owned  [2J"},
        {"DEL and backspace", {"TTITLE0=ab\x7f\x08"}, "ab  "},
        {"C1 in UTF-8",
         {"TTITLE0=Bj\xc3\xb6rk\xc2\x9b"
          "31m"},
         "Bj\xc3\xb6rk 31m"},
        {"C1 in Latin-1",
         {"TTITLE0=Bj\xf6rk\x9b"
          "31m"},
         "Bj\xf6rk 31m"},
        {"NBSP is not a control",
         {"TTITLE0=a\xc2\xa0"
          "b"},
         "a\xc2\xa0"
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cddbTrackTitles(c.lines, 1), std::vector<std::string>{c.title});
    }
}
