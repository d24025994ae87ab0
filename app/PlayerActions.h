// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <array>

class QAbstractButton;
class QAction;

namespace player {
struct Commands;
}

namespace app {

// One action per command the user gives. The window's buttons, the command
// menu (which is also the tray icon's menu) and the hot keys all trigger
// these same actions, and each action's enabled state is set in one place,
// update, from what the player model says can be done now. An action that
// is disabled does nothing, however it is triggered. Main thread only.
class PlayerActions : public QObject {
    Q_OBJECT
  public:
    enum Command {
        Previous,
        Stop,
        Play,
        Pause,
        Next,
        Eject,
        PlayPause, // the space bar: pauses a play, goes on with it, or starts one
        SeekBack,
        SeekForward,
        GetCdData,
        EditCdData,
        Visualization, // checkable
        OnTop,         // checkable; its handler sets the mark itself
        Preferences,
        About,
        Close,
        kCommandCount
    };

    explicit PlayerActions(QObject* parent = nullptr);

    QAction* action(Command c) const { return actions_[static_cast<size_t>(c)]; }
    // Triggers c when it is enabled; returns whether it was.
    bool trigger(Command c);
    // Sets the enabled states from the model's answer.
    void update(const player::Commands& commands);
    // A click of button triggers c, and button is enabled as c is.
    void bind(QAbstractButton* button, Command c);

  private:
    std::array<QAction*, kCommandCount> actions_{};
};

} // namespace app
