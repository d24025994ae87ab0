// SPDX-License-Identifier: MIT
#include "ui/SkinTextButton.h"

#include "ui/Skin.h"

#include <QFontMetrics>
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
    f.setBold(true);
    // The skin's 10-pixel caption, smaller when the text would touch the edges.
    for (int px = 10; px >= 7; --px) {
        f.setPixelSize(px);
        if (QFontMetrics(f).horizontalAdvance(text()) <= width() - 8) break;
    }
    p.setFont(f);
    p.setPen(!isEnabled() ? skin::glyphDisabled() : (hover_ ? skin::glyphHover() : skin::glyph()));
    p.drawText(rect().translated(down ? 1 : 0, down ? 1 : 0), Qt::AlignCenter, text());
}

} // namespace ui
