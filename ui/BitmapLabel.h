// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace ui {

// A label of the read-out strip: the player's dot-matrix characters
// (ui/LedFont.h) drawn pixel for pixel, capitals 8 pixels tall with room for
// descenders, set proportionally (digits all kCellWidth wide, so changing
// times stand still). The width is numChars digits unless set otherwise; the
// text is left-aligned and cut at the right edge. Main thread only.
class BitmapLabel : public QWidget {
    Q_OBJECT
  public:
    // A digit's advance, the widest: five columns and a pixel between.
    static constexpr int kCellWidth = 6;
    static constexpr int kHeight = 14;

    // Pixels from one character's left edge to the next one's.
    static int advance(char32_t c);
    // The width text takes.
    static int textWidth(const QString& text);

    explicit BitmapLabel(const QString& caption, int numChars, QWidget* parent = nullptr);

    QString caption() const { return caption_; }
    void setCaption(const QString& text);
    int numChars() const { return numChars_; }
    QColor color() const { return color_; }
    void setColor(const QColor& c);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    QString caption_;
    int numChars_;
    QColor color_;
};

} // namespace ui
