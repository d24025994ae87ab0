// SPDX-License-Identifier: MIT
#include "ui/SkinSlider.h"

#include "ui/Skin.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ui {

SkinSlider::SkinSlider(Qt::Orientation orientation, QWidget* parent) : SkinValueControl(parent) {
    setOrientation(orientation);
}

void SkinSlider::setTicks(int count, int longEvery) {
    tickCount_ = std::max(0, count);
    longEvery_ = std::max(0, longEvery);
    update();
}

QSize SkinSlider::sizeHint() const {
    return orientation() == Qt::Horizontal ? QSize(162, 18) : QSize(18, 80);
}

QSize SkinSlider::minimumSizeHint() const {
    return orientation() == Qt::Horizontal ? QSize(24, 12) : QSize(12, 24);
}

int SkinSlider::thumbLength() const {
    return 9;
}

int SkinSlider::thumbThickness() const {
    const int across = orientation() == Qt::Horizontal ? height() : width();
    return std::clamp(across - 4, 6, 14);
}

double SkinSlider::travelStart() const {
    return thumbLength() / 2.0;
}

double SkinSlider::travelLength() const {
    const int len = orientation() == Qt::Horizontal ? width() : height();
    return std::max(1.0, double(len - thumbLength()));
}

double SkinSlider::along(const QPointF& pos) const {
    // Distance from the minimum's end: the left, or the bottom.
    return orientation() == Qt::Horizontal ? pos.x() : height() - pos.y();
}

double SkinSlider::positionPixel(int value) const {
    const double span = double(maximum()) - minimum();
    const double t = span > 0 ? (value - minimum()) / span : 0.0;
    return travelStart() + t * travelLength();
}

int SkinSlider::valueAt(const QPointF& pos) const {
    const double t = std::clamp((along(pos) - travelStart()) / travelLength(), 0.0, 1.0);
    const double span = double(maximum()) - minimum();
    return int(std::lround(minimum() + t * span));
}

void SkinSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool horizontal = orientation() == Qt::Horizontal;
    const bool on = isEnabled();
    const double across = horizontal ? height() : width();
    const double mid = across / 2.0;
    const double len = horizontal ? width() : height();
    // Maps (along, across) to widget coordinates.
    auto pt = [&](double a, double c) { return horizontal ? QPointF(a, c) : QPointF(c, len - a); };
    auto rect = [&](double a0, double c0, double a1, double c1) {
        return QRectF(pt(a0, c0), pt(a1, c1)).normalized();
    };

    // Ticks on the far side of the groove (below or to the right).
    if (tickCount_ > 1) {
        p.setPen(QPen(on ? skin::caption() : skin::glyphDisabled(), 1));
        for (int i = 0; i < tickCount_; ++i) {
            const double a =
                std::round(travelStart() + travelLength() * i / (tickCount_ - 1)) + 0.5;
            const bool isLong = longEvery_ > 0 && i % longEvery_ == 0;
            const double c0 = mid + 3.5;
            const double c1 = std::min(across - 0.5, c0 + (isLong ? 4.0 : 2.0));
            p.drawLine(pt(a, c0), pt(a, c1));
        }
    }

    // The groove: a sunken line with a lit lower edge.
    const double a0 = travelStart();
    const double a1 = travelStart() + travelLength();
    p.setPen(Qt::NoPen);
    p.setBrush(skin::bevelDark());
    p.drawRoundedRect(rect(a0 - 1, mid - 1.5, a1 + 1, mid + 1.5), 1, 1);
    p.setPen(QPen(skin::bevelLight(), 1));
    p.drawLine(pt(a0, mid + 2), pt(a1, mid + 2));

    // The thumb.
    const double at = positionPixel(sliderPosition());
    const double half = thumbLength() / 2.0 - 0.5;
    const double t = thumbThickness() / 2.0;
    const QRectF thumb = rect(at - half, mid - t, at + half, mid + t);
    QLinearGradient face(thumb.topLeft(), horizontal ? thumb.bottomLeft() : thumb.topRight());
    face.setColorAt(0, isSliderDown() ? QColor(0x16, 0x18, 0x1c) : QColor(0x4a, 0x51, 0x5b));
    face.setColorAt(1, isSliderDown() ? QColor(0x24, 0x28, 0x2e) : QColor(0x20, 0x23, 0x29));
    p.setPen(QPen(skin::bevelDark(), 1));
    p.setBrush(face);
    p.drawRoundedRect(thumb, 1.5, 1.5);
    QColor grip = on ? skin::ledAqua() : skin::glyphDisabled();
    if (on && hasFocus()) grip = skin::glyphHover();
    p.setPen(QPen(grip, 1));
    p.drawLine(pt(at, mid - t + 2), pt(at, mid + t - 2));
    paintFocusFrame(p, QRectF(0.5, 0.5, width() - 1.0, height() - 1.0), 2);
}

void SkinSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || maximum() == minimum()) {
        e->ignore();
        return;
    }
    e->accept();
    const double a = along(e->position());
    const double at = positionPixel(sliderPosition());
    dragging_ = true;
    setSliderDown(true);
    if (std::abs(a - at) <= thumbLength() / 2.0) {
        grabOffset_ = a - at;
    } else {
        grabOffset_ = 0;
        setSliderPosition(valueAt(e->position()));
    }
    update();
}

void SkinSlider::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) {
        e->ignore();
        return;
    }
    e->accept();
    QPointF p = e->position();
    if (orientation() == Qt::Horizontal)
        p.rx() -= grabOffset_;
    else
        p.ry() += grabOffset_;
    setSliderPosition(valueAt(p));
}

void SkinSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragging_ || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    e->accept();
    dragging_ = false;
    setSliderDown(false);
    update();
}

} // namespace ui
