// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>

namespace ui {

// Characters the dot-matrix set has no glyph for (Cyrillic, Greek, CJK,
// symbols such as ♪) are drawn from the system's fonts instead of a box:
// Qt picks a font that has the character, as it does for any text.

// Whether c is printable and neither it nor its base letter has a dot-matrix
// glyph (ui/LedFont.h). Space and control characters never need one.
bool needsFallbackGlyph(char32_t c);

// Whether a system font has a real glyph for c (not the missing-glyph box).
bool fallbackFontHasGlyph(char32_t c);

// c drawn in color on a transparent image height pixels tall: capitals take
// rows 3..10 with the baseline at row baselineRow, like the dot-matrix
// letters; a wide character (CJK) is made smaller until it fits maxWidth.
// The image is as wide as the drawn glyph (at least one pixel).
QImage fallbackGlyph(char32_t c, int height, int baselineRow, int maxWidth, const QColor& color);

} // namespace ui
