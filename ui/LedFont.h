// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace ui {

// The LED displays' 5 x 7 dot-matrix character set: printable ASCII. Row r
// of a glyph is a 5-bit mask, bit 4 the leftmost dot. Characters outside the
// set show as a hollow box.
inline constexpr int kLedGlyphCols = 5;
inline constexpr int kLedGlyphRows = 7;
const uint8_t* ledGlyph(char32_t c);

// The read-out labels' 3 x 5 character pictures: digits, capitals (small
// letters use them), space and ": . - / ( ) # ' !". Bit 2 is the leftmost
// pixel. Characters outside the set are drawn blank.
inline constexpr int kSmallGlyphCols = 3;
inline constexpr int kSmallGlyphRows = 5;
const uint8_t* smallGlyph(char32_t c);

// A Latin letter with a diacritic as its base letter (é -> e), so titles in
// other languages stay readable on the dot matrix; other characters as given.
char32_t foldToAscii(char32_t c);

} // namespace ui
