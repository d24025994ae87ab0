// SPDX-License-Identifier: MIT
#include "discinfo/CddbEntry.h"

namespace discinfo {

std::string cddbOneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return text;
}

std::string cddbEntryValue(const std::vector<std::string>& lines, const std::string& key) {
    std::string value;
    for (const std::string& line : lines) {
        if (line.size() <= key.size() || line[key.size()] != '=' ||
            line.compare(0, key.size(), key) != 0)
            continue;
        value.append(line, key.size() + 1, std::string::npos);
    }
    return cddbOneLine(std::move(value));
}

std::vector<std::string> cddbTrackTitles(const std::vector<std::string>& lines, int trackCount) {
    std::vector<std::string> titles;
    titles.reserve(static_cast<size_t>(std::max(trackCount, 0)));
    for (int n = 0; n < trackCount; ++n)
        titles.push_back(cddbEntryValue(lines, "TTITLE" + std::to_string(n)));
    return titles;
}

} // namespace discinfo
