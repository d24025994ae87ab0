// SPDX-License-Identifier: MIT
#include "discinfo/Msf.h"

std::string FormatMSF(uint32_t MSF, bool WithFrames) {
    const int32_t f = MSFToFrames(MSF);
    const int32_t secs = f / 75 % 3600;
    // Appended piece by piece: GCC 12 warns (wrongly) about overlapping
    // copies in a chain of string + operators here.
    std::string text = std::to_string(f / 270000);
    text += ':';
    text += ZeroPad(secs / 60, 2);
    text += ':';
    text += ZeroPad(secs % 60, 2);
    if (WithFrames) {
        text += '.';
        text += ZeroPad(f % 75, 2);
    }
    return text;
}

int32_t SplitMinSec(uint32_t MSF, int32_t& Minutes, int32_t& Seconds) {
    const int32_t t = MSFToFrames(MSF) / 75 % 3600;
    Minutes = t / 60;
    Seconds = t % 60;
    return Minutes;
}

std::string ZeroPad(int64_t Number, int32_t Width) {
    std::string text = std::to_string(Number);
    if (static_cast<int64_t>(text.size()) < Width)
        text.insert(0, static_cast<size_t>(Width) - text.size(), '0');
    return text;
}
