// SPDX-License-Identifier: MIT
#include "ui/SkinPushButton.h"

#include "ui/Skin.h"

#include <QLinearGradient>
#include <QPainter>

namespace ui {

SkinPushButton::SkinPushButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void SkinPushButton::enterEvent(QEnterEvent* e) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void SkinPushButton::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void SkinPushButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool down = isDown();
    QLinearGradient face(0, 0, 0, height());
    face.setColorAt(0, down ? QColor(0x16, 0x18, 0x1c) : QColor(0x3a, 0x40, 0x49));
    face.setColorAt(1, down ? QColor(0x24, 0x28, 0x2e) : QColor(0x20, 0x23, 0x29));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(skin::bevelDark(), 1));
    p.setBrush(face);
    p.drawRoundedRect(r, 3, 3);
    if (!down) {
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.drawLine(QPointF(3, 1.5), QPointF(width() - 3, 1.5));
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    QFont f = font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    const QRect textRect = rect().translated(down ? 1 : 0, down ? 1 : 0);
    p.setPen(QColor(0, 0, 0, 160));
    p.drawText(textRect.translated(0, 1), Qt::AlignCenter, text());
    p.setPen(!isEnabled() ? skin::glyphDisabled() : hover_ ? skin::glyphHover() : skin::glyph());
    p.drawText(textRect, Qt::AlignCenter, text());
}

} // namespace ui
