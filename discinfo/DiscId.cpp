// SPDX-License-Identifier: MIT
#include "discinfo/DiscId.h"

#include "discinfo/Msf.h"

namespace {

bool Usable(const TMMCDTOC& toc) {
    return toc.Count > 0 && toc.Count <= 100;
}

} // namespace

int32_t CDDBSum(int64_t N) {
    int32_t sum = 0;
    for (; N > 0; N /= 10)
        sum += static_cast<int32_t>(N % 10);
    return sum;
}

std::string DiscIdText(uint32_t Id) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (; Id != 0; Id >>= 4)
        text.insert(text.begin(), kDigits[Id & 0xF]);
    return text;
}

uint32_t DiscIdOf(const TMMCDTOC& Toc) {
    if (!Usable(Toc)) return 0;
    const int32_t n = Toc.Count;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += CDDBSum(MSFToFrames(Toc.Tracks[i].StartMSF) / 75);
    const TMMCDTrack& last = Toc.Tracks[n - 1];
    const int32_t t = (MSFToFrames(last.LengthMSF) + MSFToFrames(last.StartMSF) + 1) / 75 -
                      MSFToFrames(Toc.Tracks[0].StartMSF) / 75;
    return static_cast<uint32_t>(sum % 255) << 24 | (static_cast<uint32_t>(t) & 0xFFFF) << 8 |
           (static_cast<uint32_t>(n) & 0xFF);
}

std::string CDDBQueryOf(const TMMCDTOC& Toc) {
    if (!Usable(Toc)) return {};
    const int32_t n = Toc.Count;
    std::string q = DiscIdText(DiscIdOf(Toc)) + " " + std::to_string(n) + " ";
    for (int32_t i = 0; i < n; ++i)
        q += std::to_string(MSFToFrames(Toc.Tracks[i].StartMSF)) + " ";
    const TMMCDTrack& last = Toc.Tracks[n - 1];
    q += std::to_string(MSFToFrames(last.LengthMSF) / 75 + MSFToFrames(last.StartMSF) / 75);
    return q;
}
