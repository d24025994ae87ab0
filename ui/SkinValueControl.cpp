// SPDX-License-Identifier: MIT
#include "ui/SkinValueControl.h"

#include "ui/Skin.h"
#include "ui/SkinAccessible.h"

#include <QKeyEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <cstdlib>
#include <utility>

namespace ui {

SkinValueControl::SkinValueControl(QWidget* parent) : QAbstractSlider(parent) {
    setFocusPolicy(Qt::WheelFocus);
    installSkinAccessibility();
    connect(this, &QAbstractSlider::valueChanged, this, &SkinValueControl::refreshToolTip);
    connect(this, &QAbstractSlider::sliderMoved, this, [this] {
        refreshToolTip();
        showValueTip();
    });
}

void SkinValueControl::describe(const QString& name, ValueFormat format) {
    setAccessibleName(name);
    format_ = std::move(format);
    refreshToolTip();
}

QString SkinValueControl::valueText(int value) const {
    return format_ ? format_(value) : QString::number(value);
}

void SkinValueControl::refreshToolTip() {
    // While dragging, the tip follows the thumb, not the value a
    // non-tracking slider still holds.
    const QString words = valueText(isSliderDown() ? sliderPosition() : value());
    setToolTip(accessibleName().isEmpty() ? words : accessibleName() + ' ' + words);
}

void SkinValueControl::showValueTip() {
    if (!isVisible()) return;
    QToolTip::showText(mapToGlobal(QPoint(width() / 2, height())), toolTip(), this);
}

void SkinValueControl::keyPressEvent(QKeyEvent* e) {
    const int before = value();
    QAbstractSlider::keyPressEvent(e);
    if (value() != before) showValueTip();
}

void SkinValueControl::wheelEvent(QWheelEvent* e) {
    e->accept();
    const QPoint d = e->angleDelta();
    int delta = std::abs(d.y()) >= std::abs(d.x()) ? d.y() : d.x();
    if (e->inverted()) delta = -delta;
    wheelRemainder_ += delta;
    const int notches = wheelRemainder_ / 120;
    if (notches == 0) return;
    wheelRemainder_ -= notches * 120;
    const bool page = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    const int before = value();
    setValue(before + notches * (page ? pageStep() : singleStep()));
    if (value() != before) showValueTip();
}

void SkinValueControl::paintFocusFrame(QPainter& p, const QRectF& r, double radius) const {
    if (!hasFocus()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(skin::glyphHover(), 1));
    p.drawRoundedRect(r, radius, radius);
    p.restore();
}

} // namespace ui
