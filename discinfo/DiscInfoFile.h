// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// The disc-information files: one INI file per disc, "<disc id>.cddb", with
// the disc title under [Title] Title= and the track titles under [Tracks]
// Track0=, Track1=, ... Titles are the bytes a CDDB server or an editor gave
// (UTF-8 or Latin-1); DiscTextToUtf8 turns them into display text.
// Main thread (the player) or any single thread at a time (the CLI, tests).

// The directory of the program's data files (the disc-information files and
// "default.eqs"), ending in '/': $OPAL_DATA_DIR when set; else the
// executable's directory when it can be written to; else $XDG_DATA_HOME/opal
// (~/.local/share/opal without XDG_DATA_HOME), created when missing.
std::string ProgramDir();

// ProgramDir() + DiscId + ".cddb".
std::string DiscInfoFileName(const std::string& DiscId);
bool DiscInfoExists(const std::string& DiscId);

// Writes the disc title and TrackTitles[i] as key "Track<i>". Keys of an
// earlier save that are not written again stay. Line breaks inside a title
// are stored as spaces. Throws std::runtime_error("Unable to write to
// <file>") when the file cannot be written; keys written before stay written.
void SaveDiscInfo(const std::string& DiscId, const std::string& Title,
                  const std::vector<std::string>& TrackTitles);

// Title: the disc title (at most 1023 bytes), empty when missing.
// TrackTitles: one "key=title" line per key of [Tracks] in file order; keys
// with an empty title are left out, a key standing twice gives one line.
// A missing file gives an empty title and list.
void LoadDiscInfo(const std::string& DiscId, std::string& Title,
                  std::vector<std::string>& TrackTitles);

// Title bytes as UTF-8 text: unchanged when they are UTF-8 (a sequence cut
// short at the end of a 1023-byte value, as the read limit leaves it, is
// dropped), otherwise
// read as Latin-1.
std::string DiscTextToUtf8(const std::string& bytes);
