// SPDX-License-Identifier: MIT
#include "ui/LedLabel.h"

#include "ui/LedFont.h"
#include "ui/Skin.h"

#include <QPainter>

namespace ui {

LedLabel::LedLabel(QWidget* parent)
    : QWidget(parent), ledColor_(skin::ledAqua()), inactiveColor_(skin::ledTeal()) {
    timer_.setInterval(180);
    connect(&timer_, &QTimer::timeout, this, &LedLabel::step);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(sizeHint());
}

void LedLabel::setCaption(const QString& text) {
    if (text == caption_ && currentStep_ == 0) return;
    caption_ = text;
    chars_ = text.toStdU32String();
    currentStep_ = 0;
    update();
}

void LedLabel::setNumChars(int n) {
    numChars_ = std::clamp(n, 1, 255);
    setFixedSize(sizeHint());
    update();
}

void LedLabel::setAutoScroll(bool on) {
    autoScroll_ = on;
    if (on) {
        if (!timer_.isActive()) timer_.start();
    } else {
        timer_.stop();
        currentStep_ = 0;
    }
    update();
}

void LedLabel::setCurrentStep(int step) {
    int n = static_cast<int>(chars_.size());
    currentStep_ = n > 0 ? ((step % n) + n) % n : 0;
    update();
}

void LedLabel::setLedColor(const QColor& c) {
    ledColor_ = c;
    update();
}

void LedLabel::setInactiveColor(const QColor& c) {
    inactiveColor_ = c;
    update();
}

void LedLabel::step() {
    if (!chars_.empty()) setCurrentStep(currentStep_ + 1);
}

QString LedLabel::visibleText() const {
    std::u32string out;
    int n = static_cast<int>(chars_.size());
    for (int i = 0; i < numChars_; ++i) {
        if (autoScroll_ && n > 0)
            out += chars_[static_cast<size_t>((currentStep_ + i) % n)];
        else
            out += i < n ? chars_[static_cast<size_t>(i)] : U' ';
    }
    return QString::fromStdU32String(out);
}

QSize LedLabel::sizeHint() const {
    return QSize(numChars_ * kCellWidth, kCellHeight);
}

void LedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), skin::displayBlack());
    const std::u32string text = visibleText().toStdU32String();
    // Columns stand two pixels apart and rows one: a lit dot is joined to a
    // lit neighbour on its row by a half-bright pixel, so strokes read as
    // lines. The dark dots mark every other row, the panel's dot grid.
    QColor bridge = ledColor_;
    bridge.setAlpha(150);
    for (int cell = 0; cell < numChars_; ++cell) {
        const uint8_t* rows = ledGlyph(cell < static_cast<int>(text.size()) ? text[cell] : U' ');
        auto lit = [&](int r, int c) {
            return c >= 0 && c < kLedGlyphCols && (rows[r] & (1 << (kLedGlyphCols - 1 - c)));
        };
        const int x0 = cell * kCellWidth + 1;
        for (int r = 0; r < kLedGlyphRows; ++r)
            for (int c = 0; c < kLedGlyphCols; ++c) {
                const bool on = lit(r, c);
                if (on)
                    p.fillRect(x0 + c * 2, r, 1, 1, ledColor_);
                else if (r % 2 == 0)
                    p.fillRect(x0 + c * 2, r, 1, 1, inactiveColor_);
                if (on && lit(r, c + 1)) p.fillRect(x0 + c * 2 + 1, r, 1, 1, bridge);
            }
    }
}

} // namespace ui
