// SPDX-License-Identifier: MIT
#include "ui/LedLabel.h"

#include "ui/LedFont.h"
#include "ui/Skin.h"

#include <QPainter>

namespace ui {

LedLabel::LedLabel(QWidget* parent)
    : QWidget(parent), FLEDColor(skin::ledAqua()), FInactiveColor(skin::ledTeal()) {
    FTimer.setInterval(180);
    connect(&FTimer, &QTimer::timeout, this, &LedLabel::Step);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(sizeHint());
}

void LedLabel::SetCaption(const QString& text) {
    if (text == FCaption && FCurrentStep == 0) return;
    FCaption = text;
    FChars = text.toStdU32String();
    FCurrentStep = 0;
    update();
}

void LedLabel::SetNumChars(int n) {
    FNumChars = std::clamp(n, 1, 255);
    setFixedSize(sizeHint());
    update();
}

void LedLabel::SetAutoScroll(bool on) {
    FAutoScroll = on;
    if (on) {
        if (!FTimer.isActive()) FTimer.start();
    } else {
        FTimer.stop();
        FCurrentStep = 0;
    }
    update();
}

void LedLabel::SetCurrentStep(int step) {
    int n = static_cast<int>(FChars.size());
    FCurrentStep = n > 0 ? ((step % n) + n) % n : 0;
    update();
}

void LedLabel::SetLEDColor(const QColor& c) {
    FLEDColor = c;
    update();
}

void LedLabel::SetInactiveColor(const QColor& c) {
    FInactiveColor = c;
    update();
}

void LedLabel::Step() {
    if (!FChars.empty()) SetCurrentStep(FCurrentStep + 1);
}

QString LedLabel::VisibleText() const {
    std::u32string out;
    int n = static_cast<int>(FChars.size());
    for (int i = 0; i < FNumChars; ++i) {
        if (FAutoScroll && n > 0)
            out += FChars[static_cast<size_t>((FCurrentStep + i) % n)];
        else
            out += i < n ? FChars[static_cast<size_t>(i)] : U' ';
    }
    return QString::fromStdU32String(out);
}

QSize LedLabel::sizeHint() const {
    return QSize(FNumChars * kCellWidth, kCellHeight);
}

void LedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), skin::displayBlack());
    const std::u32string text = VisibleText().toStdU32String();
    // Lit dots are joined to lit neighbours by a half-bright pixel in the gap
    // between them, so strokes read as lines rather than loose dots.
    QColor bridge = FLEDColor;
    bridge.setAlpha(110);
    for (int cell = 0; cell < FNumChars; ++cell) {
        const uint8_t* rows = ledGlyph(cell < static_cast<int>(text.size()) ? text[cell] : U' ');
        auto lit = [&](int r, int c) {
            return r >= 0 && r < kLedGlyphRows && c >= 0 && c < kLedGlyphCols &&
                   (rows[r] & (1 << (kLedGlyphCols - 1 - c)));
        };
        const int x0 = cell * kCellWidth + 1;
        for (int r = 0; r < kLedGlyphRows; ++r)
            for (int c = 0; c < kLedGlyphCols; ++c) {
                const bool on = lit(r, c);
                p.fillRect(x0 + c * 2, r * 2, 1, 1, on ? FLEDColor : FInactiveColor);
                if (on && lit(r, c + 1)) p.fillRect(x0 + c * 2 + 1, r * 2, 1, 1, bridge);
                if (on && lit(r + 1, c)) p.fillRect(x0 + c * 2, r * 2 + 1, 1, 1, bridge);
            }
    }
}

} // namespace ui
