// SPDX-License-Identifier: MIT
// The CDDB disc identifier and query text of a disc's table of contents.
//
// Identifier: (digit sum mod 255) << 24 | playing seconds << 8 | track count,
// the digit sum being that of every track's start in seconds (lead-in
// included). The modulus is 255 as every CDDB server and library computes it;
// identifiers therefore match the public databases. A table with no tracks (or
// one that cannot be a disc's, more than 100 entries) has identifier 0 and an
// empty query. Main thread (they read the reader's table of contents).
#pragma once

#include "platform/cdda/qpxdae.h"

#include <cstdint>
#include <string>

class TMMCDReader;

// Sum of the decimal digits of N; 0 for N <= 0.
int32_t CDDBSum(int64_t N);

// Lower-case hexadecimal without leading zeros; "" for 0.
std::string DiscIdText(uint32_t Id);

// From a table-of-contents record as it stands.
uint32_t DiscIdOf(const TMMCDTOC& Toc);
std::string CDDBQueryOf(const TMMCDTOC& Toc);

// Reads the table of contents again (a failed reading leaves the record as
// the library left it, and that is used) and computes from it.
uint32_t ComputeDiscId(TMMCDReader& Reader, int32_t& TrackCount);
// "<id> <n> <start frames...> <seconds>", single spaces, no trailing space.
void BuildCDDBQuery(TMMCDReader& Reader, int32_t& TrackCount, std::string& Query);
