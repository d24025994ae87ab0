// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace ui {

// An LED text display: NumChars cells of 11 x 13 pixels, each a 5 x 7 dot
// matrix whose lit dots take LEDColor and whose dark dots InactiveColor.
// With AutoScroll the text moves one character to the left every
// ScrollInterval milliseconds, wrapping round; CurrentStep is the index of
// the character in the first cell. Main thread only.
class LedLabel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kCellWidth = 11;
    static constexpr int kCellHeight = 13;

    explicit LedLabel(QWidget* parent = nullptr);

    QString Caption() const { return FCaption; }
    // A new caption starts at step 0.
    void SetCaption(const QString& text);

    int NumChars() const { return FNumChars; }
    void SetNumChars(int n); // 1..255; resizes the widget

    bool AutoScroll() const { return FAutoScroll; }
    // Switching it off also returns to step 0.
    void SetAutoScroll(bool on);

    int CurrentStep() const { return FCurrentStep; }
    // Taken modulo the caption's length.
    void SetCurrentStep(int step);

    int ScrollInterval() const { return FTimer.interval(); }
    void SetScrollInterval(int ms) { FTimer.setInterval(ms); }

    QColor LEDColor() const { return FLEDColor; }
    void SetLEDColor(const QColor& c);
    QColor InactiveColor() const { return FInactiveColor; }
    void SetInactiveColor(const QColor& c);

    // The NumChars characters the display shows now.
    QString VisibleText() const;

    // One scroll step, as the timer takes it.
    void Step();

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    QString FCaption;
    std::u32string FChars;
    int FNumChars = 27;
    bool FAutoScroll = false;
    int FCurrentStep = 0;
    QColor FLEDColor;
    QColor FInactiveColor;
    QTimer FTimer;
};

} // namespace ui
