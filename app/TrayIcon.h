// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QSystemTrayIcon>

class QMenu;

namespace app {

// The player's icon in the desktop's status area for the whole run, with
// the hint "Quavero CD Player Opal Edition" and the command menu on a right
// click; a left click shows no menu. Main thread only.
class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT
  public:
    static const char* const Hint;

    // menu: the command menu (not owned). Shows the icon.
    explicit TrayIcon(QMenu* menu, QObject* parent = nullptr);

    // The program's picture: a disc, drawn in code (also the window's icon).
    static QIcon picture();

  signals:
    void doubleClicked();
};

} // namespace app
