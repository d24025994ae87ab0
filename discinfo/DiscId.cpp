// SPDX-License-Identifier: MIT
#include "discinfo/DiscId.h"

#include "discinfo/Msf.h"

#include <algorithm>
#include <vector>

namespace discinfo {

namespace {

bool usable(const Toc& toc) {
    return toc.count > 0 && toc.count <= 100;
}

} // namespace

int32_t cddbDigitSum(int64_t N) {
    int32_t sum = 0;
    for (; N > 0; N /= 10)
        sum += static_cast<int32_t>(N % 10);
    return sum;
}

std::string discIdText(uint32_t id) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (; id != 0; id >>= 4)
        text.insert(text.begin(), kDigits[id & 0xF]);
    return text;
}

uint32_t discId(const Toc& toc) {
    if (!usable(toc)) return 0;
    const int32_t n = toc.count;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += cddbDigitSum(msfToFrames(toc.tracks[i].startMsf) / 75);
    const TocTrack& last = toc.tracks[n - 1];
    const int32_t t = (msfToFrames(last.lengthMsf) + msfToFrames(last.startMsf) + 1) / 75 -
                      msfToFrames(toc.tracks[0].startMsf) / 75;
    return static_cast<uint32_t>(sum % 255) << 24 | (static_cast<uint32_t>(t) & 0xFFFF) << 8 |
           (static_cast<uint32_t>(n) & 0xFF);
}

std::string cddbQuery(const Toc& toc) {
    if (!usable(toc)) return {};
    const int32_t n = toc.count;
    std::string q = discIdText(discId(toc)) + " " + std::to_string(n) + " ";
    for (int32_t i = 0; i < n; ++i)
        q += std::to_string(msfToFrames(toc.tracks[i].startMsf)) + " ";
    const TocTrack& last = toc.tracks[n - 1];
    q += std::to_string(msfToFrames(last.lengthMsf) / 75 + msfToFrames(last.startMsf) / 75);
    return q;
}

int32_t trackFrames(const TocTrack& track) {
    return msfToFrames(track.lengthMsf) + 1;
}

bool hasAudioTrack(const Toc& toc) {
    const int32_t n = std::clamp<int32_t>(toc.count, 0, 100);
    for (int32_t i = 0; i < n; ++i)
        if (toc.tracks[i].isAudio != 0) return true;
    return false;
}

std::string cddbQueryOffsets(const std::string& query) {
    std::vector<std::string> words;
    for (size_t b = 0; b < query.size();) {
        const size_t e = std::min(query.find(' ', b), query.size());
        words.push_back(query.substr(b, e - b));
        b = e + 1;
    }
    if (words.size() < 3) return {};
    const std::string& count = words[1];
    if (count.empty() || count.size() > 3 ||
        count.find_first_not_of("0123456789") != std::string::npos)
        return {};
    const size_t n = std::stoul(count);
    if (n == 0 || words.size() != n + 3) return {};
    std::string offsets;
    for (size_t i = 2; i < n + 2; ++i)
        offsets += (offsets.empty() ? "" : " ") + words[i];
    return offsets;
}

} // namespace discinfo
