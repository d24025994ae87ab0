// SPDX-License-Identifier: MIT
// Positions on an audio CD: the packed MSF address (minute in bits 0-7,
// second in bits 8-15, frame in bits 16-23) and the time texts shown to the
// user. 75 frames per second. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t MSFMinute(uint32_t MSF) {
    return static_cast<int32_t>(MSF & 0xFF);
}
inline constexpr int32_t MSFSecond(uint32_t MSF) {
    return static_cast<int32_t>((MSF >> 8) & 0xFF);
}
inline constexpr int32_t MSFFrame(uint32_t MSF) {
    return static_cast<int32_t>((MSF >> 16) & 0xFF);
}

// Each value is cut to its low 8 bits.
inline constexpr uint32_t MakeMSF(int32_t Minute, int32_t Second, int32_t Frame) {
    return (static_cast<uint32_t>(Minute) & 0xFF) | (static_cast<uint32_t>(Second) & 0xFF) << 8 |
           (static_cast<uint32_t>(Frame) & 0xFF) << 16;
}

inline constexpr int32_t MSFToFrames(uint32_t MSF) {
    return MSFFrame(MSF) + MSFSecond(MSF) * 75 + MSFMinute(MSF) * 4500;
}

// The packed MSF of a frame count (0 .. 255 minutes).
inline constexpr uint32_t FramesToMSF(int32_t Frames) {
    return MakeMSF(Frames / 4500, Frames / 75 % 60, Frames % 75);
}

// "H:MM:SS", with ".FF" appended when WithFrames: 0:04:26 or 0:04:26.50.
std::string FormatMSF(uint32_t MSF, bool WithFrames);

// Minutes and seconds of the time within its hour; returns Minutes.
int32_t SplitMinSec(uint32_t MSF, int32_t& Minutes, int32_t& Seconds);

// Decimal text of Number left-filled with "0" to Width characters (never cut).
std::string ZeroPad(int64_t Number, int32_t Width);
