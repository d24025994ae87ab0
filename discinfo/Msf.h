// SPDX-License-Identifier: MIT
// Positions on an audio CD: the packed MSF address (minute in bits 0-7,
// second in bits 8-15, frame in bits 16-23) and the time texts shown to the
// user. 75 frames per second. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace discinfo {

inline constexpr int32_t msfMinute(uint32_t MSF) {
    return static_cast<int32_t>(MSF & 0xFF);
}
inline constexpr int32_t msfSecond(uint32_t MSF) {
    return static_cast<int32_t>((MSF >> 8) & 0xFF);
}
inline constexpr int32_t msfFrame(uint32_t MSF) {
    return static_cast<int32_t>((MSF >> 16) & 0xFF);
}

// Each value is cut to its low 8 bits.
inline constexpr uint32_t makeMsf(int32_t minute, int32_t second, int32_t frame) {
    return (static_cast<uint32_t>(minute) & 0xFF) | (static_cast<uint32_t>(second) & 0xFF) << 8 |
           (static_cast<uint32_t>(frame) & 0xFF) << 16;
}

inline constexpr int32_t msfToFrames(uint32_t MSF) {
    return msfFrame(MSF) + msfSecond(MSF) * 75 + msfMinute(MSF) * 4500;
}

// The packed MSF of a frame count (0 .. 255 minutes).
inline constexpr uint32_t framesToMsf(int32_t frames) {
    return makeMsf(frames / 4500, frames / 75 % 60, frames % 75);
}

// "H:MM:SS", with ".FF" appended when withFrames: 0:04:26 or 0:04:26.50.
std::string formatMsf(uint32_t MSF, bool withFrames);

// Minutes and seconds of the time within its hour; returns Minutes.
int32_t splitMinSec(uint32_t MSF, int32_t& minutes, int32_t& seconds);

// Decimal text of Number left-filled with "0" to Width characters (never cut).
std::string zeroPad(int64_t number, int32_t width);

} // namespace discinfo
