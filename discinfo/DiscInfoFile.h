// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace discinfo {

// The disc-information files: one INI file per disc, "<disc id>.cddb", with
// the disc title under [Title] Title= and the track titles under [Tracks]
// Track0=, Track1=, ... Titles are the bytes a CDDB server or an editor gave
// (UTF-8 or Latin-1); discTextToUtf8 turns them into display text.
// Main thread (the player) or any single thread at a time (the CLI, tests).

// The directory of the program's data files (the disc-information files and
// "default.eqs"), ending in '/': $OPAL_DATA_DIR when set; else the
// executable's directory when it can be written to and holds the extraction
// library (a build tree); else $XDG_DATA_HOME/opal (~/.local/share/opal
// without XDG_DATA_HOME), created when missing.
std::string programDir();

// programDir() + discId + ".cddb".
std::string discInfoFileName(const std::string& discId);

// Two discs can share an identifier. A file therefore also keeps the start
// frames of the disc's tracks ("150 20000 ...", cddbQueryOffsets), under
// [Title] Offsets=, where readers that do not know the key ignore it. Below,
// offsets "" means "not known": any file is taken. A file without the key
// (written before it was kept) belongs to any disc of its identifier.
inline constexpr const char* kOffsetsKey = "Offsets";

// A save for one disc that would overwrite the titles of another disc of
// the same identifier. The message names the file.
class DiscInfoConflict : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether discId's file exists and belongs to the disc with offsets.
bool discInfoExists(const std::string& discId, const std::string& offsets = {});

// Writes the disc title and trackTitles[i] as key "Track<i>", and offsets
// (when not ""). Keys of an
// earlier save that are not written again stay. Control characters inside
// a title (line breaks, escapes) are stored as spaces (cleanDiscText). The
// file is replaced once, atomically: a reader sees the old titles or the new
// ones, never a mixture. Throws std::runtime_error("Unable to write to
// <file>") when the file cannot be written, DiscInfoConflict when it holds
// another disc's titles; the old file then stays as it was.
void saveDiscInfo(const std::string& discId, const std::string& title,
                  const std::vector<std::string>& trackTitles, const std::string& offsets = {});

// As saveDiscInfo, for the titles a lookup found: a title that is empty
// (or only spaces) is not written, so it never replaces a stored one.
void saveFoundTitles(const std::string& discId, const std::string& title,
                     const std::vector<std::string>& trackTitles, const std::string& offsets = {});

// Some of a file's titles: only these keys are written, every other key
// keeps what the file holds when the write is made.
struct DiscInfoUpdate {
    bool setTitle = false;
    std::string title;
    std::vector<std::pair<int, std::string>> tracks; // track index, title
};
// As saveDiscInfo, for the titles of update only.
void updateDiscInfo(const std::string& discId, const DiscInfoUpdate& update,
                    const std::string& offsets = {});

// A disc has at most this many tracks; keys of later ones name no track.
inline constexpr int kMaxDiscTracks = 99;

// A disc's titles as bytes: the disc title, and tracks[i] the title of
// track i + 1 ("" for a track without one).
struct DiscTitles {
    std::string title;
    std::vector<std::string> tracks;
};

// The titles in discId's file. title: the disc title, as long as it was
// written; "" when missing. tracks: one entry per track from the first to
// the highest with a key "Track<i>" (i below kMaxDiscTracks), in track order
// whatever the order of the keys; a track without a key, or with an empty
// title, has "". Other keys are ignored; of a key standing twice the first
// counts. The file is read once, in time proportional to its size. A missing
// file (or one that is not a regular file, or another disc's) gives no
// titles.
DiscTitles loadDiscInfo(const std::string& discId, const std::string& offsets = {});

// Title bytes as UTF-8 text, safe to show or print into a terminal: the
// bytes are read as UTF-8 when they are UTF-8, otherwise as Latin-1 (each
// value on its own), and control characters (C0, DEL and C1, U+0080..U+009F)
// and bidirectional formatting characters (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069) become spaces.
std::string discTextToUtf8(const std::string& bytes);
// Title bytes with their control characters as spaces, in the encoding
// discTextToUtf8 reads them in (C1 as U+0080..U+009F in UTF-8 text, as bytes
// 0x80..0x9F in Latin-1 text); all other bytes stay as they are.
std::string cleanDiscText(const std::string& bytes);
// Latin-1 bytes as UTF-8.
std::string latin1ToUtf8(const std::string& bytes);

} // namespace discinfo
