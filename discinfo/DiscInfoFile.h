// SPDX-License-Identifier: MIT
#pragma once

#include <string>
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
bool discInfoExists(const std::string& discId);

// Writes the disc title and trackTitles[i] as key "Track<i>". Keys of an
// earlier save that are not written again stay. Line breaks inside a title
// are stored as spaces. The file is replaced once, atomically: a reader sees
// the old titles or the new ones, never a mixture. Throws
// std::runtime_error("Unable to write to <file>") when the file cannot be
// written; the old file then stays as it was.
void saveDiscInfo(const std::string& discId, const std::string& title,
                  const std::vector<std::string>& trackTitles);

// A disc has at most this many tracks; keys of later ones name no track.
inline constexpr int kMaxDiscTracks = 99;

// Title: the disc title (at most 1023 bytes), empty when missing.
// trackTitles: line i is "Track<i>=<title>" (the key as spelt in the file),
// for i from 0 to the highest track of a key "Track<i>" below
// kMaxDiscTracks; a track without a key, or with an empty title, has an
// empty title. Other keys are ignored; of a key standing twice the first
// counts. The file is read once, in time proportional to its size. A missing
// file (or one that is not a regular file) gives an empty title and list.
void loadDiscInfo(const std::string& discId, std::string& title,
                  std::vector<std::string>& trackTitles);

// Title bytes as UTF-8 text: unchanged when they are UTF-8 (a sequence cut
// short at the end of a 1023-byte value, as the read limit leaves it, is
// dropped), otherwise
// read as Latin-1.
std::string discTextToUtf8(const std::string& bytes);
// Latin-1 bytes as UTF-8.
std::string latin1ToUtf8(const std::string& bytes);

} // namespace discinfo
