// SPDX-License-Identifier: MIT
// The title editor writes what the user changed and nothing else.
#include "AppFixture.h"

#include "app/DiscInfoEditor.h"
#include "discinfo/DiscInfoFile.h"

#include <QLineEdit>

#include <fstream>
#include <sstream>

namespace {

using Lines = std::vector<std::string>;

const std::string kId = "2a03b104", kOffsets = "150 20000 35000";

std::string fileText() {
    std::ifstream in(discinfo::discInfoFileName(kId), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file's disc title and its [Tracks] lines as they stand in it.
struct Saved {
    std::string title;
    Lines tracks;
};

class DiscInfoEditorTest : public AppFixture {};

} // namespace

// Each case: a file (or none) when the editor opens, something that may
// happen to the file while it is open, the user's edits, and the file
// after OK. Untouched fields keep what the file holds at OK, however long;
// CD-Text suggestions fill only what the file still lacks; another disc's
// file of the same identifier is never overwritten.
TEST_F(DiscInfoEditorTest, OkWritesOnlyWhatTheUserChanged) {
    const std::string longTitle(1400, 'L');
    struct Case {
        const char* what;
        bool file;
        std::string fileOffsets;
        Saved before;
        bool lookupMeanwhile; // a lookup saves other titles while it is open
        int editTrack;        // -1: none
        bool suggestions;
        bool saved;
        discinfo::DiscTitles after;
    } cases[] = {
        {"a lookup saved meanwhile",
         true,
         kOffsets,
         {"Old", {"Track0=A", "Track1=B", "Track2=C"}},
         true,
         1,
         false,
         true,
         {"New", {"A2", "Mine", "C2"}}},
        {"a long untouched title stays whole",
         true,
         kOffsets,
         {"Old", {"Track0=" + longTitle, "Track1=B", "Track2=C"}},
         false,
         2,
         false,
         true,
         {"Old", {longTitle, "B", "Mine"}}},
        {"nothing changed writes nothing",
         true,
         kOffsets,
         {"Old", {"Track0=A", "Track1=B", "Track2=C"}},
         true,
         -1,
         false,
         false,
         {"New", {"A2", "B2", "C2"}}},
        {"suggestions fill a new file",
         false,
         "",
         {},
         false,
         -1,
         true,
         true,
         {"CD Text", {"S1", "S2", "S3"}}},
        {"suggestions never replace a lookup's titles",
         false,
         "",
         {},
         true,
         0,
         true,
         true,
         {"New", {"Mine", "B2", "C2"}}},
        {"another disc's file",
         true,
         "150 21000",
         {"Theirs", {"Track0=T"}},
         false,
         0,
         false,
         false,
         {"Theirs", {"T"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(discinfo::discInfoFileName(kId).c_str());
        if (c.file) {
            std::string text =
                "[Title]\nTitle=" + c.before.title + "\nOffsets=" + c.fileOffsets + "\n[Tracks]\n";
            for (const std::string& l : c.before.tracks)
                text += l + "\n";
            std::ofstream(discinfo::discInfoFileName(kId), std::ios::binary) << text;
        }
        std::vector<QString> suggested;
        if (c.suggestions) suggested = {"S1", "S2", "S3"};
        app::DiscInfoEditor editor(kId, kOffsets, 3, c.suggestions ? "CD Text" : "", suggested);
        if (c.lookupMeanwhile) discinfo::saveDiscInfo(kId, "New", {"A2", "B2", "C2"}, kOffsets);
        if (c.editTrack >= 0) editor.trackTitles_[size_t(c.editTrack)]->setText("Mine");
        const std::string unchanged = fileText();

        if (c.fileOffsets == "150 21000") {
            EXPECT_TRUE(editor.discTitle_->text().isEmpty());
            EXPECT_THROW(editor.save(), discinfo::DiscInfoConflict);
            EXPECT_EQ(fileText(), unchanged);
        } else {
            EXPECT_EQ(editor.save(), c.saved);
        }
        if (!c.saved) {
            EXPECT_EQ(fileText(), unchanged);
        }
        const discinfo::DiscTitles s = discinfo::loadDiscInfo(kId);
        EXPECT_EQ(s.title, c.after.title);
        EXPECT_EQ(s.tracks, c.after.tracks);
    }
}
