// SPDX-License-Identifier: MIT
#include "ui/LedLabel.h"

#include "ui/FallbackGlyph.h"
#include "ui/LedFont.h"
#include "ui/Skin.h"
#include "ui/SkinAccessible.h"

#include <QAccessible>
#include <QPainter>

namespace ui {

LedLabel::LedLabel(QWidget* parent)
    : QWidget(parent), ledColor_(skin::ledAqua()), inactiveColor_(skin::ledTeal()) {
    timer_.setInterval(180);
    connect(&timer_, &QTimer::timeout, this, &LedLabel::step);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(sizeHint());
    installSkinAccessibility();
}

void LedLabel::setCaption(const QString& text) {
    if (text == caption_ && currentStep_ == 0) return;
    caption_ = text;
    chars_ = text.toStdU32String();
    currentStep_ = 0;
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent e(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&e);
    }
}

void LedLabel::setNumChars(int n) {
    numChars_ = std::clamp(n, 1, 255);
    setFixedSize(sizeHint());
    update();
}

void LedLabel::setAutoScroll(bool on) {
    autoScroll_ = on;
    if (on) {
        if (isVisible() && !timer_.isActive()) timer_.start();
    } else {
        timer_.stop();
        currentStep_ = 0;
    }
    update();
}

void LedLabel::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (autoScroll_ && !timer_.isActive()) timer_.start();
}

void LedLabel::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    timer_.stop();
}

void LedLabel::setCurrentStep(int step) {
    int n = static_cast<int>(chars_.size());
    currentStep_ = n > 0 ? ((step % n) + n) % n : 0;
    update();
}

void LedLabel::setLedColor(const QColor& c) {
    ledColor_ = c;
    cells_.clear();
    update();
}

void LedLabel::setInactiveColor(const QColor& c) {
    inactiveColor_ = c;
    cells_.clear();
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

const QImage& LedLabel::cellImage(char32_t ch) const {
    auto it = cells_.find(ch);
    if (it != cells_.end()) return it->second;
    QImage img(kCellWidth, kCellHeight, QImage::Format_RGB32);
    img.fill(skin::displayBlack());
    QPainter p(&img);
    if (needsFallbackGlyph(ch)) {
        for (int r = 0; r < kLedGlyphRows; r += 2)
            for (int c = 0; c < kLedGlyphCols; ++c)
                p.fillRect(1 + c * 2, r, 1, 1, inactiveColor_);
        const QImage glyph =
            fallbackGlyph(ch, kCellHeight, kLedBaselineRow, kCellWidth - 1, ledColor_);
        p.drawImage((kCellWidth - glyph.width()) / 2, 0, glyph);
        p.end();
        return cells_.emplace(ch, std::move(img)).first->second;
    }
    const uint8_t* rows = ledGlyph(ch);
    auto lit = [&](int r, int c) {
        return c >= 0 && c < kLedGlyphCols && (rows[r] & (1 << (kLedGlyphCols - 1 - c)));
    };
    // Columns stand two pixels apart and rows one: a lit dot is joined to a
    // lit neighbour on its row by a half-bright pixel, so strokes read as
    // lines. The dark dots mark every other row, the panel's dot grid.
    QColor bridge = ledColor_;
    bridge.setAlpha(150);
    for (int r = 0; r < kLedGlyphRows; ++r)
        for (int c = 0; c < kLedGlyphCols; ++c) {
            const bool on = lit(r, c);
            if (on)
                p.fillRect(1 + c * 2, r, 1, 1, ledColor_);
            else if (r % 2 == 0)
                p.fillRect(1 + c * 2, r, 1, 1, inactiveColor_);
            if (on && lit(r, c + 1)) p.fillRect(1 + c * 2 + 1, r, 1, 1, bridge);
        }
    p.end();
    return cells_.emplace(ch, std::move(img)).first->second;
}

// Every scroll step repaints the whole text: each cell is a copy of its
// character's picture, drawn once per character and colour.
void LedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const std::u32string text = visibleText().toStdU32String();
    for (int cell = 0; cell < numChars_; ++cell)
        p.drawImage(cell * kCellWidth, 0,
                    cellImage(cell < static_cast<int>(text.size()) ? text[cell] : U' '));
}

} // namespace ui
