// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QWidget>

namespace ui {

// A panel with a one-pixel bevel: raised graphite for the window's panels,
// sunken black for the display. Main thread only.
class SkinPanel : public QWidget {
    Q_OBJECT
  public:
    enum class Style { Raised, Display, Strip };

    explicit SkinPanel(Style style, QWidget* parent = nullptr);

    // Tints a raised panel; an invalid colour returns to the skin's own.
    void setColor(const QColor& c);
    QColor color() const { return color_; }

  signals:
    void mousePressed(QMouseEvent* e);
    void mouseMoved(QMouseEvent* e);
    void mouseReleased(QMouseEvent* e);

  protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    Style style_;
    QColor color_;
};

// A caption in the skin's small sans-serif type.
class SkinCaption : public QWidget {
    Q_OBJECT
  public:
    SkinCaption(const QString& text, int pixelSize, QWidget* parent = nullptr);
    QString text() const { return text_; }

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    QString text_;
    int pixelSize_;
};

} // namespace ui
