// SPDX-License-Identifier: MIT
#include "ui/SkinPanel.h"

#include "ui/Skin.h"
#include "ui/SkinAccessible.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace ui {

SkinPanel::SkinPanel(Style style, QWidget* parent) : QWidget(parent), style_(style) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SkinPanel::setColor(const QColor& c) {
    color_ = c;
    update();
}

void SkinPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    if (style_ == Style::Display) {
        p.fillRect(r, skin::displayBlack());
        p.setPen(skin::bevelDark());
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(skin::bevelLight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        return;
    }
    QLinearGradient g(0, 0, 0, r.height());
    QColor top = color_.isValid() ? color_.lighter(110) : skin::panelTop();
    QColor bottom = color_.isValid() ? color_.darker(115) : skin::panelBottom();
    if (style_ == Style::Strip && !color_.isValid()) {
        top = QColor(0x33, 0x38, 0x40);
        bottom = QColor(0x1f, 0x22, 0x27);
    }
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(r, g);
    p.setPen(skin::bevelLight());
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(skin::bevelDark());
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

void SkinPanel::mousePressEvent(QMouseEvent* e) {
    emit mousePressed(e);
    QWidget::mousePressEvent(e);
}

void SkinPanel::mouseMoveEvent(QMouseEvent* e) {
    emit mouseMoved(e);
    QWidget::mouseMoveEvent(e);
}

void SkinPanel::mouseReleaseEvent(QMouseEvent* e) {
    emit mouseReleased(e);
    QWidget::mouseReleaseEvent(e);
}

SkinCaption::SkinCaption(const QString& text, int pixelSize, QWidget* parent)
    : QWidget(parent), text_(text), pixelSize_(pixelSize) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    installSkinAccessibility();
}

void SkinCaption::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QFont f = font();
    f.setPixelSize(pixelSize_);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    p.setFont(f);
    p.setPen(QColor(0, 0, 0, 160));
    p.drawText(rect().translated(0, 1), Qt::AlignCenter, text_);
    p.setPen(skin::caption());
    p.drawText(rect(), Qt::AlignCenter, text_);
}

} // namespace ui
