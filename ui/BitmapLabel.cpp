// SPDX-License-Identifier: MIT
#include "ui/BitmapLabel.h"

#include "ui/LedFont.h"
#include "ui/Skin.h"

#include <QPainter>

namespace ui {

BitmapLabel::BitmapLabel(const QString& caption, int numChars, QWidget* parent)
    : QWidget(parent), caption_(caption), numChars_(numChars), color_(skin::readoutLabel()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

void BitmapLabel::setCaption(const QString& text) {
    if (text == caption_) return;
    caption_ = text;
    update();
}

void BitmapLabel::setColor(const QColor& c) {
    color_ = c;
    update();
}

QSize BitmapLabel::sizeHint() const {
    return QSize(numChars_ * kCellWidth, 14);
}

void BitmapLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const std::u32string text = caption_.toStdU32String();
    const int y0 = (height() - kSmallGlyphRows) / 2;
    for (int i = 0; i < numChars_ && i < static_cast<int>(text.size()); ++i) {
        const uint8_t* rows = smallGlyph(foldToAscii(text[static_cast<size_t>(i)]));
        for (int r = 0; r < kSmallGlyphRows; ++r)
            for (int c = 0; c < kSmallGlyphCols; ++c)
                if (rows[r] & (1 << (kSmallGlyphCols - 1 - c)))
                    p.fillRect(i * kCellWidth + c, y0 + r, 1, 1, color_);
    }
}

} // namespace ui
