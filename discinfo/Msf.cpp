// SPDX-License-Identifier: MIT
#include "discinfo/Msf.h"

namespace discinfo {

std::string formatMsf(uint32_t MSF, bool withFrames) {
    const int32_t f = msfToFrames(MSF);
    const int32_t secs = f / 75 % 3600;
    // Appended piece by piece: GCC 12 warns (wrongly) about overlapping
    // copies in a chain of string + operators here.
    std::string text = std::to_string(f / 270000);
    text += ':';
    text += zeroPad(secs / 60, 2);
    text += ':';
    text += zeroPad(secs % 60, 2);
    if (withFrames) {
        text += '.';
        text += zeroPad(f % 75, 2);
    }
    return text;
}

int32_t splitMinSec(uint32_t MSF, int32_t& minutes, int32_t& seconds) {
    const int32_t t = msfToFrames(MSF) / 75 % 3600;
    minutes = t / 60;
    seconds = t % 60;
    return minutes;
}

std::string zeroPad(int64_t number, int32_t width) {
    std::string text = std::to_string(number);
    if (static_cast<int64_t>(text.size()) < width)
        text.insert(0, static_cast<size_t>(width) - text.size(), '0');
    return text;
}

} // namespace discinfo
