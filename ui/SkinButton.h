// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>

namespace ui {

// A small skinned push button showing a transport or window symbol, drawn
// in code. Hover lights the symbol, a press sinks the face by a pixel, a
// disabled button shows a dim symbol and takes no clicks. Main thread only.
class SkinButton : public QAbstractButton {
    Q_OBJECT
  public:
    enum class Glyph { Prev, Stop, Play, Pause, Next, Eject, Minimize, Restore, Close };

    SkinButton(Glyph glyph, QWidget* parent = nullptr);
    Glyph glyph() const { return glyph_; }

    QSize sizeHint() const override { return QSize(25, 13); }

  protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

  private:
    Glyph glyph_;
    bool hover_ = false;
};

} // namespace ui
