// SPDX-License-Identifier: MIT
#include "app/PlayerActions.h"

#include "player/Player.h"

#include <QAbstractButton>
#include <QAction>

namespace app {

namespace {

// The menu's texts; what follows the tab is the key shown in the shortcut
// column (the hot keys deliver it: a text binds no key).
const char* const kTexts[PlayerActions::kCommandCount] = {
    "Previous Track\tZ",
    "Stop\tX",
    "Play\tC",
    "Pause\tV",
    "Next Track\tB",
    "Eject",
    "Play/Pause\tSpace",
    "Back 5 s\tLeft",
    "Forward 5 s\tRight",
    "Get CD Data\tCtrl+G",
    "Edit CD Data\tCtrl+E",
    "Enable Visualization",
    "Allways On Top\tCtrl+A",
    "Preferences\tCtrl+P",
    "About",
    "Close",
};

} // namespace

PlayerActions::PlayerActions(QObject* parent) : QObject(parent) {
    for (int i = 0; i < kCommandCount; ++i) {
        actions_[static_cast<size_t>(i)] = new QAction(QString::fromUtf8(kTexts[i]), this);
        actions_[static_cast<size_t>(i)]->setObjectName(
            QString(kTexts[i]).section('\t', 0, 0).toLower().replace(' ', '-'));
    }
    action(Visualization)->setCheckable(true);
    action(Visualization)->setChecked(true);
    action(OnTop)->setCheckable(true);
    // Nothing can be played until the model says a disc is loaded.
    update(player::Commands{});
}

bool PlayerActions::trigger(Command c) {
    QAction* a = action(c);
    if (!a->isEnabled()) return false;
    a->trigger();
    return true;
}

void PlayerActions::update(const player::Commands& commands) {
    action(Previous)->setEnabled(commands.previous);
    action(Stop)->setEnabled(commands.stop);
    action(Play)->setEnabled(commands.play);
    action(Pause)->setEnabled(commands.pause);
    action(Next)->setEnabled(commands.next);
    action(Eject)->setEnabled(commands.eject);
    action(PlayPause)->setEnabled(commands.play || commands.pause);
    // Seeking moves a play under way; the pause key's condition.
    action(SeekBack)->setEnabled(commands.pause);
    action(SeekForward)->setEnabled(commands.pause);
    action(Preferences)->setEnabled(commands.settings);
}

void PlayerActions::bind(QAbstractButton* button, Command c) {
    QAction* a = action(c);
    connect(button, &QAbstractButton::clicked, a, [this, c] { trigger(c); });
    button->setEnabled(a->isEnabled());
    connect(a, &QAction::changed, button, [button, a] { button->setEnabled(a->isEnabled()); });
}

} // namespace app
