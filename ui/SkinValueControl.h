// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractSlider>
#include <QString>

#include <functional>

class QPainter;

namespace ui {

// What the skin's knob and slider share: a name and a value in words
// ("Volume" and "75 %"), shown together as the tooltip, next to the control
// while the wheel, the keys or a drag move it, and told to a screen reader;
// a wheel notch or an arrow key moves it by one single step; a focus frame.
// Main thread only.
class SkinValueControl : public QAbstractSlider {
    Q_OBJECT
  public:
    using ValueFormat = std::function<QString(int value)>;

    explicit SkinValueControl(QWidget* parent = nullptr);

    // name becomes the accessible name; format turns a value into the words
    // after it (unset: the plain number).
    void describe(const QString& name, ValueFormat format);
    QString valueText() const { return valueText(value()); }
    QString valueText(int value) const;

  protected:
    // QAbstractSlider's keys (Up and Right turn it up, Down and Left down,
    // whatever the orientation), showing the value as it moves.
    void keyPressEvent(QKeyEvent* e) override;
    // A notch (120 eighths of a degree) is one single step; a finer wheel
    // adds up to notches. Shift or Ctrl: a page step.
    void wheelEvent(QWheelEvent* e) override;
    // Shows the tooltip at the control, as it reads now.
    void showValueTip();
    // The focus frame, in the skin's lit glyph colour, round r.
    void paintFocusFrame(QPainter& p, const QRectF& r, double radius) const;

  private:
    void refreshToolTip();

    ValueFormat format_;
    int wheelRemainder_ = 0;
};

} // namespace ui
