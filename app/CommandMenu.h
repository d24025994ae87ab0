// SPDX-License-Identifier: MIT
#pragma once

#include "ui/TitleStripMenu.h"

class QAction;

namespace app {

// The command menu: a title-strip popup ("QPX 1.0") opened by a right click
// on the player and equalizer panels and on the tray icon. Its items only
// raise signals; the window decides what they do and when they are
// enabled. The shortcuts beside the items are shown, not bound: the hot keys
// deliver them (HotKeys), with their own conditions. Main thread only.
class CommandMenu : public ui::TitleStripMenu {
    Q_OBJECT
  public:
    // trackMenu: shown as the "Track Selector" submenu (not owned).
    explicit CommandMenu(QMenu* trackMenu, QWidget* parent = nullptr);

    // Items, for the window to enable and check.
    QAction* trackSelector_ = nullptr;
    QMenu* playControl_ = nullptr;
    QAction* previous_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* play_ = nullptr;
    QAction* pause_ = nullptr;
    QAction* next_ = nullptr;
    QMenu* cddb_ = nullptr;
    QAction* getCdData_ = nullptr;
    QAction* editCdData_ = nullptr;
    QAction* visualization_ = nullptr;
    QAction* onTop_ = nullptr;
    QAction* preferences_ = nullptr;
    QAction* close_ = nullptr;

    // The check marks, set without raising a signal.
    void setVisualizationChecked(bool on);
    bool visualizationChecked() const;
    void setOnTopChecked(bool on);
    bool onTopChecked() const;

    // What "Get CD Data" and "Edit CD Data" raise; the hot keys Ctrl+G and
    // Ctrl+E call these too, so both reach the same receiver.
    void requestGetCdData() { emit getCdDataRequested(); }
    void requestEditCdData() { emit editCdDataRequested(); }

  signals:
    void previousRequested();
    void stopRequested();
    void playRequested();
    void pauseRequested();
    void nextRequested();
    void getCdDataRequested();
    void editCdDataRequested();
    // The new check state of "Enable Visualization".
    void visualizationToggled(bool on);
    void onTopRequested();
    void preferencesRequested();
    void closeRequested();
};

} // namespace app
