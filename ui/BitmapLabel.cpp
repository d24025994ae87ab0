// SPDX-License-Identifier: MIT
#include "ui/BitmapLabel.h"

#include "ui/FallbackGlyph.h"
#include "ui/LedFont.h"
#include "ui/Skin.h"
#include "ui/SkinAccessible.h"

#include <QAccessible>
#include <QPainter>

#include <algorithm>

namespace ui {

BitmapLabel::BitmapLabel(const QString& caption, int numChars, QWidget* parent)
    : QWidget(parent), caption_(caption), numChars_(numChars), color_(skin::readoutLabel()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    installSkinAccessibility();
}

void BitmapLabel::setCaption(const QString& text) {
    if (text == caption_) return;
    caption_ = text;
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent e(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&e);
    }
}

void BitmapLabel::setColor(const QColor& c) {
    color_ = c;
    update();
}

QSize BitmapLabel::sizeHint() const {
    return QSize(numChars_ * kCellWidth, kHeight);
}

namespace {

// The first and last lit columns of c's glyph; first > last when none is.
void litColumns(char32_t c, int& first, int& last) {
    first = kLedGlyphCols;
    last = -1;
    if (c >= U'0' && c <= U'9') {
        first = 0;
        last = kLedGlyphCols - 1;
        return;
    }
    const uint8_t* rows = ledGlyph(c);
    for (int r = 0; r < kLedGlyphRows; ++r)
        for (int col = 0; col < kLedGlyphCols; ++col)
            if (rows[r] & (1 << (kLedGlyphCols - 1 - col))) {
                first = std::min(first, col);
                last = std::max(last, col);
            }
}

// A character without a dot-matrix glyph, from a system font: no wider than
// two digits.
QImage fallback(char32_t c, const QColor& color) {
    return fallbackGlyph(c, BitmapLabel::kHeight,
                         (BitmapLabel::kHeight - kLedGlyphRows) / 2 + kLedBaselineRow,
                         2 * BitmapLabel::kCellWidth, color);
}

} // namespace

int BitmapLabel::advance(char32_t c) {
    if (needsFallbackGlyph(c)) return fallback(c, Qt::white).width() + 1;
    int first = 0, last = 0;
    litColumns(c, first, last);
    return first > last ? 2 : last - first + 2;
}

int BitmapLabel::textWidth(const QString& text) {
    int w = 0;
    for (char32_t c : text.toStdU32String())
        w += advance(c);
    return w;
}

void BitmapLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int y0 = (height() - kLedGlyphRows) / 2;
    int x = 0;
    for (char32_t c : caption_.toStdU32String()) {
        if (x >= width()) break;
        if (needsFallbackGlyph(c)) {
            const QImage glyph = fallback(c, color_);
            p.drawImage(x, 0, glyph);
            x += glyph.width() + 1;
            continue;
        }
        int first = 0, last = 0;
        litColumns(c, first, last);
        const uint8_t* rows = ledGlyph(c);
        for (int r = 0; r < kLedGlyphRows; ++r)
            for (int col = std::max(first, 0); col <= last; ++col)
                if (rows[r] & (1 << (kLedGlyphCols - 1 - col)))
                    p.fillRect(x + col - first, y0 + r, 1, 1, color_);
        x += advance(c);
    }
}

} // namespace ui
