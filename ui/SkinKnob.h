// SPDX-License-Identifier: MIT
#pragma once

#include "ui/SkinValueControl.h"

namespace ui {

// A small rotary knob drawn in the skin's style: a graphite cap with an aqua
// pointer that sweeps 270 degrees from the minimum (lower left) to the
// maximum (lower right). Dragging up or right turns it up, down or left
// turns it down; the wheel and the arrow keys step it (SkinValueControl).
// Range, value and the signals are QAbstractSlider's. Main thread only.
class SkinKnob : public SkinValueControl {
    Q_OBJECT
  public:
    explicit SkinKnob(QWidget* parent = nullptr);

    // How many pixels of drag cover the whole range (default 120).
    void setDragSpan(int pixels);
    int dragSpan() const { return dragSpan_; }

    QSize sizeHint() const override { return QSize(21, 21); }
    QSize minimumSizeHint() const override { return QSize(13, 13); }

  protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    int dragSpan_ = 120;
    bool dragging_ = false;
    QPointF pressPos_;
    int pressValue_ = 0;
};

} // namespace ui
