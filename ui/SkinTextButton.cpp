// SPDX-License-Identifier: MIT
#include "ui/SkinTextButton.h"

#include "ui/Skin.h"

#include <QLinearGradient>
#include <QPainter>

namespace ui {

SkinTextButton::SkinTextButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
    setText(caption);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void SkinTextButton::enterEvent(QEnterEvent* e) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void SkinTextButton::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void SkinTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool down = isDown();

    QLinearGradient face(0, 0, 0, height());
    face.setColorAt(0, down ? QColor(0x16, 0x18, 0x1c) : QColor(0x3a, 0x40, 0x49));
    face.setColorAt(1, down ? QColor(0x24, 0x28, 0x2e) : QColor(0x20, 0x23, 0x29));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(skin::bevelDark(), 1));
    p.setBrush(face);
    p.drawRoundedRect(r, 2, 2);
    if (!down) {
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.drawLine(QPointF(2.5, 1.5), QPointF(width() - 2.5, 1.5));
    }

    QFont f = font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(!isEnabled() ? skin::glyphDisabled() : (hover_ ? skin::glyphHover() : skin::glyph()));
    p.drawText(rect().translated(down ? 1 : 0, down ? 1 : 0), Qt::AlignCenter, text());
}

} // namespace ui
