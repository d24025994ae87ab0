// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace ui {

// A label drawn from the small character pictures (3 x 5 pixels in cells of
// kCellWidth), the read-outs' font. Width is given in characters; the text
// is left-aligned and cut to it. Main thread only.
class BitmapLabel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kCellWidth = 4;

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
