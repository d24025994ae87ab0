// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>

namespace ui {

// A skinned push button with a text caption ("Reset", "Vis Style", ...),
// drawn in code in the style of the transport buttons: a graphite face with
// a highlight line, the caption lit on hover, sunk a pixel while pressed.
// Main thread only.
class SkinPushButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit SkinPushButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(57, 19); }

  protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

  private:
    bool hover_ = false;
};

} // namespace ui
