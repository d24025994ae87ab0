// SPDX-License-Identifier: MIT
// Titles in scripts the dot-matrix set lacks show their characters, drawn
// from a system font, in the LED display and the read-outs.
#include "ui/FallbackGlyph.h"
#include "ui/BitmapLabel.h"
#include "ui/LedLabel.h"

#include <gtest/gtest.h>

#include <QImage>

#include <string>

namespace {

const char* const kTitles[] = {"Пётр Ильич", "Μίκης", "坂本龍一 / 音楽図鑑", "♪ Intro"};

// Pixels of img in [x0, x1) bright enough to read as lit (not the dark dot
// grid, not the background).
int litPixels(const QImage& img, int x0, int x1) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = std::max(0, x0); x < std::min(x1, img.width()); ++x) {
            const QRgb p = img.pixel(x, y);
            if (qAlpha(p) > 0x60 && std::max({qRed(p), qGreen(p), qBlue(p)}) > 0x60) ++n;
        }
    return n;
}

QImage ledPicture(const QString& text) {
    ui::LedLabel label;
    label.setNumChars(int(text.toStdU32String().size()));
    label.setCaption(text);
    return label.grab().toImage();
}

QImage ledCell(const QImage& img, int cell) {
    return img.copy(cell * ui::LedLabel::kCellWidth, 0, ui::LedLabel::kCellWidth,
                    ui::LedLabel::kCellHeight);
}

} // namespace

// Letters of the set, accented or plain, keep their dots; spaces and
// characters that are not printable (a private-use code) are not drawn from
// a font.
TEST(FallbackGlyphTest, OnlyCharactersWithoutADotGlyphNeedTheFont) {
    for (char32_t c : {U'A', U'z', U'é', U'Ç', U'7', U' ', U'\u3000', U'\ue000'})
        EXPECT_FALSE(ui::needsFallbackGlyph(c)) << std::hex << uint32_t(c);
    for (char32_t c : {U'П', U'ё', U'Μ', U'ί', U'坂', U'図', U'♪'})
        EXPECT_TRUE(ui::needsFallbackGlyph(c)) << std::hex << uint32_t(c);
}

// Every such character of the titles has a real glyph in the system fonts,
// and the LED display draws it lit in its cell, unlike the missing-glyph box.
TEST(FallbackGlyphTest, LedDisplayDrawsEveryCharacterOfTheTitles) {
    const QImage box = ledCell(ledPicture(QString(QChar(0xe000))), 0);
    for (const char* title : kTitles) {
        const QString text = QString::fromUtf8(title);
        const std::u32string chars = text.toStdU32String();
        const QImage img = ledPicture(text);
        for (size_t i = 0; i < chars.size(); ++i) {
            if (!ui::needsFallbackGlyph(chars[i])) continue;
            SCOPED_TRACE(title + (" at " + std::to_string(i)));
            EXPECT_TRUE(ui::fallbackFontHasGlyph(chars[i]));
            const QImage cell = ledCell(img, int(i));
            EXPECT_GE(litPixels(cell, 0, cell.width()), 4);
            EXPECT_NE(cell, box);
        }
    }
}

// The read-outs set such characters between their dot letters, each as
// wide as its glyph, and draw them lit.
TEST(FallbackGlyphTest, ReadoutsDrawEveryCharacterOfTheTitles) {
    for (const char* title : kTitles) {
        const QString text = QString::fromUtf8(title);
        ui::BitmapLabel label(text, 40);
        label.setFixedWidth(ui::BitmapLabel::textWidth(text));
        const QImage img = label.grab().toImage();
        int x = 0;
        for (char32_t c : text.toStdU32String()) {
            const int advance = ui::BitmapLabel::advance(c);
            if (ui::needsFallbackGlyph(c)) {
                SCOPED_TRACE(title);
                EXPECT_GE(advance, 4);
                EXPECT_LE(advance, 2 * ui::BitmapLabel::kCellWidth + 1);
                EXPECT_GE(litPixels(img, x, x + advance), 4);
            }
            x += advance;
        }
    }
}
