// SPDX-License-Identifier: MIT
#include "ui/SkinKnob.h"

#include "ui/Skin.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui {

SkinKnob::SkinKnob(QWidget* parent) : SkinValueControl(parent) {
    setOrientation(Qt::Vertical);
}

void SkinKnob::setDragSpan(int pixels) {
    dragSpan_ = std::max(1, pixels);
}

void SkinKnob::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double side = std::min(width(), height()) - 1.0;
    const QPointF c(width() / 2.0, height() / 2.0);
    const double r = side / 2.0;
    const bool on = isEnabled();

    // Sunken ring, then the cap lit from the upper left.
    p.setPen(QPen(skin::bevelDark(), 1));
    p.setBrush(skin::bevelDark());
    p.drawEllipse(c, r, r);
    QRadialGradient cap(c - QPointF(r / 3, r / 3), r * 1.4);
    cap.setColorAt(0, skin::bevelLight());
    cap.setColorAt(0.6, skin::panelTop());
    cap.setColorAt(1, skin::panelBottom());
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.setBrush(cap);
    p.drawEllipse(c, r - 1.5, r - 1.5);

    // The pointer: 0 at 225 degrees (lower left) round clockwise to -45.
    const int span = maximum() - minimum();
    const double t = span > 0 ? double(sliderPosition() - minimum()) / span : 0.0;
    const double deg = 225.0 - 270.0 * t;
    const double a = deg * std::numbers::pi / 180.0;
    const QPointF dir(std::cos(a), -std::sin(a));
    QColor ink = on ? skin::ledAqua() : skin::glyphDisabled();
    if (on && hasFocus()) ink = skin::glyphHover();
    p.setPen(QPen(ink, std::max(1.5, r / 5), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + dir * (r * 0.25), c + dir * (r - 3.0));
    paintFocusFrame(p, QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), r);
}

void SkinKnob::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || maximum() == minimum()) {
        e->ignore();
        return;
    }
    e->accept();
    dragging_ = true;
    pressPos_ = e->position();
    pressValue_ = sliderPosition();
    setSliderDown(true);
}

void SkinKnob::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) {
        e->ignore();
        return;
    }
    e->accept();
    // Up and right both turn the knob up.
    const QPointF d = e->position() - pressPos_;
    const double pixels = d.x() - d.y();
    const double span = double(maximum()) - minimum();
    const double v = pressValue_ + pixels * span / dragSpan_;
    setSliderPosition(int(std::lround(std::clamp(v, double(minimum()), double(maximum())))));
}

void SkinKnob::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragging_ || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    e->accept();
    dragging_ = false;
    setSliderDown(false);
}

} // namespace ui
