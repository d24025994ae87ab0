// SPDX-License-Identifier: MIT
#include "discinfo/CddbEntry.h"

#include "discinfo/DiscInfoFile.h"

#include <algorithm>

namespace discinfo {

std::string cddbOneLine(const std::string& text) {
    return cleanDiscText(text);
}

// A trailing lone backslash is kept. "a\nb" (backslash, n) becomes a, line feed, b. "\q" stays
// "\q" because the default case does not skip the next character.
std::string cddbUnescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[i + 1]) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            // Not an escape of the format: the backslash is text.
            out += '\\';
            continue;
        }
        ++i;
    }
    return out;
}

// The '=' is tested at key.size() first, so key "TTITLE1" never takes "TTITLE10=" lines. A "KEY="
// line with nothing after it adds nothing.
std::string cddbEntryValue(const std::vector<std::string>& lines, const std::string& key) {
    std::string value;
    for (const std::string& line : lines) {
        if (line.size() <= key.size() || line[key.size()] != '=' ||
            line.compare(0, key.size(), key) != 0)
            continue;
        value.append(line, key.size() + 1, std::string::npos);
    }
    // Joined first: an escape may be split over two lines.
    return cddbOneLine(cddbUnescape(value));
}

// A count of zero or less gives an empty list; max keeps a negative count out of reserve's size_t.
std::vector<std::string> cddbTrackTitles(const std::vector<std::string>& lines, int trackCount) {
    std::vector<std::string> titles;
    titles.reserve(static_cast<size_t>(std::max(trackCount, 0)));
    for (int n = 0; n < trackCount; ++n)
        titles.push_back(cddbEntryValue(lines, "TTITLE" + std::to_string(n)));
    return titles;
}

} // namespace discinfo
