// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace discinfo {

// A CDDB (xmcd) database entry as a server sends it: "KEY=value" lines and
// "#" comment lines. Pure functions, any thread.

// The value of key: the text after the first "=" of every line whose key,
// the text before that "=", is exactly key, joined in order (long values are
// continued over lines with the same key). "" when no line has the key.
// Bytes are kept as received, except that CR, LF and NUL become spaces.
std::string cddbEntryValue(const std::vector<std::string>& lines, const std::string& key);

// TTITLE0 .. TTITLE(trackCount - 1); a track without a title line gets "".
std::vector<std::string> cddbTrackTitles(const std::vector<std::string>& lines, int trackCount);

// text with CR, LF and NUL turned into spaces: a title that can never add a
// line, or cut one short, in the disc-information file.
std::string cddbOneLine(std::string text);

} // namespace discinfo
