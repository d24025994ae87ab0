// SPDX-License-Identifier: MIT
#pragma once

#include "app/PlayerActions.h"
#include "ui/TitleStripMenu.h"

class QAction;

namespace app {

// The command menu: a title-strip popup ("QPX 1.0") opened by a right click
// on the player and equalizer panels and on the tray icon. Its items are
// the player's actions, so they are enabled and do what the buttons and the
// hot keys do. Main thread only.
class CommandMenu : public ui::TitleStripMenu {
    Q_OBJECT
  public:
    // trackMenu: shown as the "Track Selector" submenu, offered while it
    // has items (not owned; neither is actions).
    CommandMenu(PlayerActions& actions, QMenu* trackMenu, QWidget* parent = nullptr);

    // The "Track Selector" item.
    QAction* trackSelector() const { return trackSelector_; }

  private:
    QAction* trackSelector_ = nullptr;
};

} // namespace app
