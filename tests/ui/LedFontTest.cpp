// SPDX-License-Identifier: MIT
#include "ui/LedFont.h"
#include "ui/LedLabel.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstring>
#include <set>
#include <vector>

using namespace ui;

namespace {

using Rows = std::array<uint8_t, kLedGlyphRows>;

Rows rowsOf(char32_t c) {
    Rows r{};
    std::memcpy(r.data(), ledGlyph(c), kLedGlyphRows);
    return r;
}

bool litBelowBaseline(char32_t c) {
    const Rows r = rowsOf(c);
    for (int row = kLedBaselineRow + 1; row < kLedGlyphRows; ++row)
        if (r[static_cast<size_t>(row)]) return true;
    return false;
}

std::vector<char32_t> latin1Letters() {
    std::vector<char32_t> out;
    for (char32_t c = 0xC0; c <= 0xFF; ++c)
        if (c != 0xD7 && c != 0xF7) out.push_back(c);
    return out;
}

// The cells of a display showing text, one image per character.
std::vector<QImage> cellsOf(const QString& text) {
    LedLabel label;
    label.setNumChars(static_cast<int>(text.toStdU32String().size()));
    label.setCaption(text);
    const QImage all = label.grab().toImage();
    std::vector<QImage> cells;
    for (int i = 0; i < label.numChars(); ++i)
        cells.push_back(
            all.copy(i * LedLabel::kCellWidth, 0, LedLabel::kCellWidth, LedLabel::kCellHeight));
    return cells;
}

} // namespace

// Every Latin-1 letter has a glyph of its own: not its base letter, not the
// box of an unknown character, and no two alike.
TEST(LedFont, EveryLatin1LetterIsItsOwnGlyph) {
    const Rows box = rowsOf(0x4E2D);
    std::set<Rows> seen;
    for (char32_t c : latin1Letters()) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_TRUE(ledHasGlyph(c));
        EXPECT_NE(rowsOf(c), rowsOf(foldToAscii(c)));
        EXPECT_NE(rowsOf(c), box);
        EXPECT_TRUE(seen.insert(rowsOf(c)).second);
    }
    for (char32_t c = 0x20; c < 0x7F; ++c)
        EXPECT_TRUE(ledHasGlyph(c)) << static_cast<char>(c);
}

// Descenders go below the baseline; capitals and digits stay on it, and the
// accents of capitals sit above them, not inside.
TEST(LedFont, DescendersGoBelowTheBaseline) {
    for (char32_t c : {U'g', U'j', U'p', U'q', U'y', U',', U'\u00E7', U'\u00C7', U'\u00FE'})
        EXPECT_TRUE(litBelowBaseline(c)) << static_cast<unsigned>(c);
    for (char32_t c = U'A'; c <= U'Z'; ++c)
        EXPECT_FALSE(litBelowBaseline(c)) << static_cast<char>(c);
    for (char32_t c : {U'a', U'e', U'k', U's', U'0', U'9'})
        EXPECT_FALSE(litBelowBaseline(c)) << static_cast<char>(c);
    for (char32_t c : {U'\u00C4', U'\u00C9', U'\u00D1'}) {
        const Rows accented = rowsOf(c), base = rowsOf(foldToAscii(c));
        EXPECT_TRUE(accented[0] || accented[1]) << static_cast<unsigned>(c);
        for (int row = 3; row < kLedGlyphRows; ++row)
            EXPECT_EQ(accented[static_cast<size_t>(row)], base[static_cast<size_t>(row)]);
    }
}

// On the display, a title's letters show as themselves: each accented cell
// differs from the cell of its base letter, the rest are the same.
TEST(LedFont, TheDisplayShowsATitlesLettersAsThemselves) {
    const QString title = QString::fromUtf8("Gämma Seeking À Ørsted ÿ ß Ð");
    QString folded;
    for (char32_t c : title.toStdU32String())
        folded += QString::fromStdU32String(std::u32string(1, foldToAscii(c)));
    const std::vector<QImage> shown = cellsOf(title), plain = cellsOf(folded);
    ASSERT_EQ(shown.size(), plain.size());
    const std::u32string chars = title.toStdU32String();
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] >= 0xC0)
            EXPECT_NE(shown[i], plain[i]) << "cell " << i;
        else
            EXPECT_EQ(shown[i], plain[i]) << "cell " << i;
    }
}

// A scrolling text moves only while the label is shown: hiding it (or its
// window, or minimising that) stops the scroll's timer, showing it again
// goes on where it stood.
TEST(LedLabel, ScrollsOnlyWhileShown) {
    QWidget window;
    auto* label = new LedLabel(&window);
    label->setCaption("a caption longer than the display shows at once");
    label->setAutoScroll(true);
    EXPECT_FALSE(label->scrolling());
    window.show();
    EXPECT_TRUE(label->scrolling());
    label->step();
    window.hide();
    EXPECT_FALSE(label->scrolling());
    window.show();
    EXPECT_TRUE(label->scrolling());
    EXPECT_EQ(label->currentStep(), 1);
    window.showMinimized();
    EXPECT_FALSE(label->scrolling());
    window.showNormal();
    EXPECT_TRUE(label->scrolling());
    label->setAutoScroll(false);
    EXPECT_FALSE(label->scrolling());
}
