// SPDX-License-Identifier: MIT
#include "ui/SkinButton.h"

#include "ui/Skin.h"
#include "ui/SkinAccessible.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ui {

SkinFaceButton::SkinFaceButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    installSkinAccessibility();
}

void SkinFaceButton::enterEvent(QEnterEvent* e) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void SkinFaceButton::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void SkinFaceButton::keyPressEvent(QKeyEvent* e) {
    // Space is QAbstractButton's own; Enter and Return are a push button's.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat() &&
        (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        e->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

QColor SkinFaceButton::paintFace(QPainter& p) const {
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
    if (hasFocus()) {
        p.setPen(QPen(skin::glyphHover(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 1.5, 1.5);
    }
    return !isEnabled() ? skin::glyphDisabled() : (hover_ ? skin::glyphHover() : skin::glyph());
}

SkinButton::SkinButton(Glyph glyph, QWidget* parent) : SkinFaceButton(parent), glyph_(glyph) {}

namespace {

QPainterPath triangle(double x, double y, double w, double h, bool right) {
    QPainterPath t;
    if (right) {
        t.moveTo(x, y);
        t.lineTo(x + w, y + h / 2);
        t.lineTo(x, y + h);
    } else {
        t.moveTo(x + w, y);
        t.lineTo(x, y + h / 2);
        t.lineTo(x + w, y + h);
    }
    t.closeSubpath();
    return t;
}

} // namespace

void SkinButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool down = isDown();
    const QColor ink = paintFace(p);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    const double cx = width() / 2.0 + (down ? 0.5 : 0);
    const double cy = height() / 2.0 + (down ? 1 : 0);
    const double h = 7; // symbol height in pixels
    const double top = cy - h / 2;
    switch (glyph_) {
    case Glyph::Play:
        p.drawPath(triangle(cx - 3, top, 6.5, h, true));
        break;
    case Glyph::Stop:
        p.drawRect(QRectF(cx - 3.5, top, 7, h));
        break;
    case Glyph::Pause:
        p.drawRect(QRectF(cx - 3.5, top, 2.5, h));
        p.drawRect(QRectF(cx + 1, top, 2.5, h));
        break;
    case Glyph::Prev:
        p.drawRect(QRectF(cx - 5.5, top, 1.5, h));
        p.drawPath(triangle(cx - 4, top, 4.5, h, false));
        p.drawPath(triangle(cx + 0.5, top, 4.5, h, false));
        break;
    case Glyph::Next:
        p.drawPath(triangle(cx - 5, top, 4.5, h, true));
        p.drawPath(triangle(cx - 0.5, top, 4.5, h, true));
        p.drawRect(QRectF(cx + 4, top, 1.5, h));
        break;
    case Glyph::Eject: {
        QPainterPath t;
        t.moveTo(cx, top);
        t.lineTo(cx + 4, top + 4);
        t.lineTo(cx - 4, top + 4);
        t.closeSubpath();
        p.drawPath(t);
        p.drawRect(QRectF(cx - 4, top + 5.5, 8, 1.5));
        break;
    }
    case Glyph::Minimize:
        p.drawRect(QRectF(cx - 3.5, top + 5, 7, 1.5));
        break;
    case Glyph::Restore:
        p.setPen(QPen(ink, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(cx - 3.5, top + 0.5, 7, h - 1));
        p.drawLine(QPointF(cx - 3.5, top + 2), QPointF(cx + 3.5, top + 2));
        break;
    case Glyph::Close:
        p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(cx - 3, top + 0.5), QPointF(cx + 3, top + h - 0.5));
        p.drawLine(QPointF(cx + 3, top + 0.5), QPointF(cx - 3, top + h - 0.5));
        break;
    }
}

} // namespace ui
