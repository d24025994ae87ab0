// SPDX-License-Identifier: MIT
#pragma once

#include "ui/SkinButton.h"
#include "ui/SkinPanel.h"

#include <QString>

#include <array>

namespace ui {
class LevelMeterWidget;
}

namespace app {

// The title strip along the top of the window: the transport buttons, the
// two level meters and the hide, height and close buttons. It owns them;
// what the buttons do is the window's. A right click on a meter asks for
// the track menu. Main thread only.
class TitleStrip : public ui::SkinPanel {
    Q_OBJECT
  public:
    enum Button { Previous, Stop, Play, Pause, Next, Eject, Hide, Height, Close, kButtonCount };

    explicit TitleStrip(QWidget* parent = nullptr);

    ui::SkinButton* button(Button b) const { return buttons_[static_cast<size_t>(b)]; }
    // The left (0) and right (1) channel's meter.
    ui::LevelMeterWidget* meter(int channel) const;

    // The meters' hint: what plays, or the drive's state.
    void setLevelHint(const QString& text);
    QString levelHint() const { return levelHint_; }
    // Silver while another application is active.
    void setActiveLook(bool active);

  signals:
    void trackMenuRequested(const QPoint& globalPos);

  private:
    std::array<ui::SkinButton*, kButtonCount> buttons_{};
    std::array<ui::LevelMeterWidget*, 2> meters_{};
    QString levelHint_;
};

} // namespace app
