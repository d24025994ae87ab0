// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <unordered_map>

namespace ui {

// An LED text display: numChars cells of 11 x 13 pixels, each a dot matrix
// of 5 columns by 13 rows (ui/LedFont.h) whose lit dots take ledColor and
// whose dark dots inactiveColor.
// With autoScroll the text moves one character to the left every
// scrollInterval milliseconds, wrapping round, while the label is shown (a
// hidden or minimised window's label stands still); currentStep is the
// index of the character in the first cell. Main thread only.
class LedLabel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kCellWidth = 11;
    static constexpr int kCellHeight = 13;

    explicit LedLabel(QWidget* parent = nullptr);

    QString caption() const { return caption_; }
    // A new caption starts at step 0.
    void setCaption(const QString& text);

    int numChars() const { return numChars_; }
    void setNumChars(int n); // 1..255; resizes the widget

    bool autoScroll() const { return autoScroll_; }
    // Switching it off also returns to step 0.
    void setAutoScroll(bool on);

    int currentStep() const { return currentStep_; }
    // Taken modulo the caption's length.
    void setCurrentStep(int step);

    // The scroll's timer runs: autoScroll on and the label shown.
    bool scrolling() const { return timer_.isActive(); }
    int scrollInterval() const { return timer_.interval(); }
    void setScrollInterval(int ms) { timer_.setInterval(ms); }

    QColor ledColor() const { return ledColor_; }
    void setLedColor(const QColor& c);
    QColor inactiveColor() const { return inactiveColor_; }
    void setInactiveColor(const QColor& c);

    // The numChars characters the display shows now.
    QString visibleText() const;

    // One scroll step, as the timer takes it.
    void step();

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    QString caption_;
    std::u32string chars_;
    int numChars_ = 27;
    bool autoScroll_ = false;
    int currentStep_ = 0;
    QColor ledColor_;
    QColor inactiveColor_;
    QTimer timer_;
    // The picture of one cell showing a character, by character.
    const QImage& cellImage(char32_t ch) const;
    mutable std::unordered_map<char32_t, QImage> cells_;
};

} // namespace ui
