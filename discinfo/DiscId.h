// SPDX-License-Identifier: MIT
// The CDDB disc identifier and query text of a disc's table of contents.
//
// Identifier: (digit sum mod 255) << 24 | playing seconds << 8 | track count,
// the digit sum being that of every track's start in seconds (lead-in
// included). The modulus is 255 as every CDDB server and library computes it;
// identifiers therefore match the public databases. A table with no tracks (or
// one that cannot be a disc's, more than 100 entries) has identifier 0 and an
// empty query. Pure functions, any thread.
#pragma once

#include "platform/cdda/qpxdae.h"

#include <cstdint>
#include <string>

namespace discinfo {

// Sum of the decimal digits of N; 0 for N <= 0.
int32_t cddbDigitSum(int64_t N);

// A track's length in frames: the table keeps the count - 1.
int32_t trackFrames(const TocTrack& track);

// Whether the disc has an audio track to play (by the tracks' audio/data
// flags); a disc without one is a data disc.
bool hasAudioTrack(const Toc& toc);

// Lower-case hexadecimal without leading zeros; "" for 0.
std::string discIdText(uint32_t id);

// From a table-of-contents record as it stands.
uint32_t discId(const Toc& toc);
// "<id> <n> <start frames...> <seconds>", single spaces, no trailing space.
std::string cddbQuery(const Toc& toc);
// The start frames of a query text, "<start frames...>" ("" for a text
// that is not a query): what tells apart two discs of one identifier.
std::string cddbQueryOffsets(const std::string& query);

} // namespace discinfo
