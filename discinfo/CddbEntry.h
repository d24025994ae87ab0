// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace discinfo {

// A CDDB (xmcd) database entry as a server sends it: "KEY=value" lines and
// "#" comment lines. Pure functions, any thread.

// The value of key: the text after the first "=" of every line whose key,
// the text before that "=", is exactly key, joined in order (long values are
// continued over lines with the same key), then the format's escapes
// decoded (cddbUnescape) and made one safe line (cddbOneLine). "" when no
// line has the key. All other bytes are kept as received.
std::string cddbEntryValue(const std::vector<std::string>& lines, const std::string& key);

// TTITLE0 .. TTITLE(trackCount - 1); a track without a title line gets "".
std::vector<std::string> cddbTrackTitles(const std::vector<std::string>& lines, int trackCount);

// The entry format's escapes decoded: "\\" a backslash, "\n" a line feed,
// "\t" a tab; a backslash before anything else stays as it is.
std::string cddbUnescape(const std::string& text);

// text with its control characters (line breaks, tabs, terminal escapes,
// C1 controls) as spaces: a title that can never add a line, or cut one
// short, in the disc-information file, nor drive a terminal (cleanDiscText).
std::string cddbOneLine(const std::string& text);

} // namespace discinfo
