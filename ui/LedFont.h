// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace ui {

// The player's character set, drawn as a dot matrix: printable ASCII, the
// Latin-1 letters (with their own accents, not folded to ASCII) and a few
// Latin-1 signs. A glyph is kLedGlyphRows rows of a kLedGlyphCols-bit mask,
// bit 4 the leftmost column. Rows, top to bottom:
//   0..1   accents of capitals
//   3..10  capitals, digits and ascenders; row 10 is the baseline
//   3..4   accents of small letters, whose bodies take rows 6..10
//   11..12 descenders (g j p q y, the cedilla)
// The LED display draws the columns two pixels apart and the rows one pixel
// apart in its 11 x 13 cells; the read-out labels draw both one pixel apart.
inline constexpr int kLedGlyphCols = 5;
inline constexpr int kLedGlyphRows = 13;
inline constexpr int kLedBaselineRow = 10;

// The glyph of c; a character outside the set is looked up by its base
// letter (foldToAscii) and otherwise shows as a hollow box.
const uint8_t* ledGlyph(char32_t c);
// Whether c has a glyph of its own (not a fold, not the box).
bool ledHasGlyph(char32_t c);

// A Latin-1 letter with a diacritic as its base letter (é -> e); other
// characters as given.
char32_t foldToAscii(char32_t c);

} // namespace ui
