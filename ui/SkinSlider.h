// SPDX-License-Identifier: MIT
#pragma once

#include "ui/SkinValueControl.h"

namespace ui {

// A slider drawn in the skin's style: a sunken groove, a graphite thumb with
// an aqua grip line, and optional tick marks beside the groove. Horizontal
// sliders run from the minimum at the left, vertical ones from the minimum
// at the bottom. A press on the thumb drags it; a press elsewhere on the
// groove moves the thumb there and goes on dragging. The wheel and the arrow
// keys step it (SkinValueControl). Range, value and the signals are
// QAbstractSlider's. Main thread only.
class SkinSlider : public SkinValueControl {
    Q_OBJECT
  public:
    explicit SkinSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    // count tick marks spread evenly from the minimum to the maximum (0 or
    // 1: none); every longEvery-th one, counted from the first, is long
    // (0: all short).
    void setTicks(int count, int longEvery);
    int tickCount() const { return tickCount_; }
    int longTickEvery() const { return longEvery_; }

    // The value a press at pos (widget coordinates) would give.
    int valueAt(const QPointF& pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    // Length of the thumb along the groove and its thickness across it.
    int thumbLength() const;
    int thumbThickness() const;
    // The pixel span the thumb's centre travels, along the groove.
    double travelStart() const;
    double travelLength() const;
    double along(const QPointF& pos) const;
    double positionPixel(int value) const;

    int tickCount_ = 0;
    int longEvery_ = 0;
    bool dragging_ = false;
    double grabOffset_ = 0; // press point minus thumb centre, along the groove
};

} // namespace ui
