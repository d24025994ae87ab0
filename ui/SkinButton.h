// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>

class QPainter;

namespace ui {

// The face every skinned button shares: graphite with a highlight line, the
// ink lit on hover, sunk a pixel while pressed, dim when disabled (a disabled
// button takes no clicks). Tab reaches it (a click does not take the
// focus from the window); with the focus it shows a frame, and Space, Enter
// or Return press it. Main thread only.
class SkinFaceButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit SkinFaceButton(QWidget* parent = nullptr);

  protected:
    // Paints the face and returns the colour to draw the symbol or caption in.
    QColor paintFace(QPainter& p) const;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    bool hover_ = false;
};

// A small skinned push button showing a transport or window symbol, drawn
// in code. Hover lights the symbol, a press sinks the face by a pixel, a
// disabled button shows a dim symbol and takes no clicks. Main thread only.
class SkinButton : public SkinFaceButton {
    Q_OBJECT
  public:
    enum class Glyph { Prev, Stop, Play, Pause, Next, Eject, Minimize, Restore, Close };

    SkinButton(Glyph glyph, QWidget* parent = nullptr);
    Glyph glyph() const { return glyph_; }

    QSize sizeHint() const override { return QSize(25, 13); }

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    Glyph glyph_;
};

} // namespace ui
