// SPDX-License-Identifier: MIT
// Thin widgets that show the images of a level meter and a spectrum
// analyser. Each owns its vis object, keeps it sized to the widget and
// repaints only the part the last drawing changed. Main thread only; the vis
// objects may draw on another thread, in which case the repaint is posted.
#pragma once

#include "vis/LevelMeter.h"
#include "vis/SpectrumAnalyser.h"

#include <QWidget>

namespace ui {

class LevelMeterWidget : public QWidget {
    Q_OBJECT
  public:
    explicit LevelMeterWidget(QWidget* parent = nullptr);
    vis::LevelMeter& meter() { return meter_; }
    const vis::LevelMeter& meter() const { return meter_; }

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    vis::LevelMeter meter_;
};

// A left click (press and release on the display) emits clicked().
class SpectrumWidget : public QWidget {
    Q_OBJECT
  public:
    explicit SpectrumWidget(QWidget* parent = nullptr);
    vis::SpectrumAnalyser& analyser() { return analyser_; }
    const vis::SpectrumAnalyser& analyser() const { return analyser_; }

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    vis::SpectrumAnalyser analyser_;
    bool pressed_ = false;
};

} // namespace ui
