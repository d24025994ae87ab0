// SPDX-License-Identifier: MIT
#pragma once

#include "player/Player.h"

#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace app {

// The visualisation tick (every 30 ms): it runs only while the window shows
// something moving, that is while it is shown (neither hidden nor
// minimised) with the visualisation on, and a play is heard or the meters
// and the analyser are still falling back after one (a pause lets them fall
// to rest; a stop clears them at once). Otherwise nothing of it wakes. It
// follows the play state as a listener of the player and the window through
// its show, hide and minimise events. Main thread only.
class VisualsClock : public QObject, private player::PlayerListener {
  public:
    // tick: what each tick does (hand the pictures their next piece). The
    // player and the window outlive the clock.
    VisualsClock(player::Player& player, QWidget& window, std::function<void()> tick);
    ~VisualsClock() override;
    VisualsClock(const VisualsClock&) = delete;
    VisualsClock& operator=(const VisualsClock&) = delete;

    bool running() const { return timer_.isActive(); }
    // Looks again whether the tick is wanted: after anything that may start
    // or end movement on the window that the clock does not hear of itself
    // (the visualisation switch).
    void update();

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void stateChanged() override { update(); }
    void onTick();

    player::Player& player_;
    QWidget& window_;
    std::function<void()> tick_;
    QTimer timer_;
};

} // namespace app
