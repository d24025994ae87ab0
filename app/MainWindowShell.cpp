// SPDX-License-Identifier: MIT
// The window's behaviour towards the desktop: the command menu, the hot
// keys, the look while another application is active, the tray icon and
// hiding into it, always on top, the about box and the settings dialog.
#include "app/AboutBox.h"
#include "app/CommandMenu.h"
#include "app/ControlPanel.h"
#include "app/EqualizerPanel.h"
#include "app/HotKeys.h"
#include "app/MainWindow.h"
#include "app/PlayerActions.h"
#include "app/SettingsDialog.h"
#include "app/TitleStrip.h"
#include "app/TrayIcon.h"
#include "player/Player.h"
#include "ui/Skin.h"
#include "ui/SkinTextButton.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>

namespace app {

void MainWindow::setupShell() {
    using A = PlayerActions;
    setWindowIcon(TrayIcon::picture());

    actions_->action(A::OnTop)->setChecked(settings_.onTop != 0);
    onAction(A::OnTop, &MainWindow::onOnTopClicked);
    onAction(A::Preferences, &MainWindow::onPropertiesClicked);
    onAction(A::About, &MainWindow::onAboutClicked);
    onAction(A::GetCdData, &MainWindow::getCdData);
    onAction(A::EditCdData, &MainWindow::editCdData);
    connect(actions_->action(A::Visualization), &QAction::triggered, this,
            [this](bool checked) { guarded([&] { setVisualizationEnabled(checked); }); });
    actions_->action(A::Visualization)->setChecked(visualizationEnabled());
    actions_->bind(controlPanel_->aboutButton(), A::About);
    actions_->bind(controlPanel_->propertiesButton(), A::Preferences);
    actions_->bind(controlPanel_->cddbButton(), A::GetCdData);

    commandMenu_ = new CommandMenu(*actions_, trackMenu_, this);
    for (QWidget* panel : {static_cast<QWidget*>(controlPanel_), static_cast<QWidget*>(eqPanel_)}) {
        panel->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(panel, &QWidget::customContextMenuRequested, this,
                [this, panel](const QPoint& p) { commandMenu_->popup(panel->mapToGlobal(p)); });
    }

    // Keys 0 to 4 act as their buttons, under their conditions: the
    // actions' enabled states.
    shortcuts_ = new HotKeys(this);
    shortcuts_->activateOnShow(this);
    const std::pair<QKeyCombination, A::Command> keys[] = {
        {Qt::Key_Z, A::Previous},
        {Qt::Key_X, A::Stop},
        {Qt::Key_C, A::Play},
        {Qt::Key_V, A::Pause},
        {Qt::Key_B, A::Next},
        {Qt::ControlModifier | Qt::Key_G, A::GetCdData},
        {Qt::ControlModifier | Qt::Key_E, A::EditCdData},
        {Qt::ControlModifier | Qt::Key_A, A::OnTop},
        {Qt::ControlModifier | Qt::Key_P, A::Preferences},
        {Qt::Key_Space, A::PlayPause},
    };
    for (const auto& [key, command] : keys)
        shortcuts_->bind(key, actions_->action(command));
    // A held arrow seeks on.
    shortcuts_->bind(QKeyCombination(Qt::Key_Left), actions_->action(A::SeekBack), true);
    shortcuts_->bind(QKeyCombination(Qt::Key_Right), actions_->action(A::SeekForward), true);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    onApplicationActivated();
                else
                    onApplicationDeactivated();
            });

    if (!statusAreaAvailable)
        statusAreaAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    trayIcon_ = new TrayIcon(commandMenu_, this);
    connect(trayIcon_, &TrayIcon::doubleClicked, this,
            [this] { guarded([&] { onTrayDoubleClicked(); }); });

    connect(strip_->button(TitleStrip::Hide), &QAbstractButton::clicked, this,
            [this] { guarded([&] { onHideClicked(); }); });

    // The keys rest while a lookup or the title editor has the user's attention.
    shortcuts_->blocked = [this] { return lookupRunning() || editorRunning(); };
    actions_->update(player_->commands());
}

void MainWindow::onApplicationDeactivated() {
    strip_->setActiveLook(false);
    shortcuts_->setActive(false);
}

void MainWindow::onApplicationActivated() {
    strip_->setActiveLook(true);
    shortcuts_->setActive(true);
}

// Without a status area there is no icon to bring the window back with:
// it is minimised instead, so it can always be found again.
void MainWindow::onHideClicked() {
    if (statusAreaAvailable())
        hide();
    else
        showMinimized();
}

// Showing the window again runs onShown: the disc list is reloaded (unless
// playing) and the stored position restored.
void MainWindow::onTrayDoubleClicked() {
    bringBack();
}

void MainWindow::bringBack() {
    // A Wayland client can neither raise its window nor take the focus, so
    // a window left behind others would stay there: unmapped and mapped
    // again it comes up in front, where the compositor chooses. That is no
    // new show: the disc is not taken up again.
    if (windowSystem.placesWindows() && isVisible() && !isMinimized() && !isActiveWindow()) {
        skipNextShow_ = true;
        hide();
    }
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::onOnTopClicked() {
    // The action has set its mark already, whichever way it was triggered.
    const bool on = actions_->action(PlayerActions::OnTop)->isChecked();
    // A Wayland compositor keeps no window on top at a client's request, and
    // a changed flag would map the window anew, elsewhere: there only the
    // choice is stored, for where it counts.
    if (!windowSystem.placesWindows()) {
        const bool wasVisible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
        // Changing the flag may hide the window; showing it again is no new
        // show: no disc reload, no move.
        if (wasVisible && !isVisible()) {
            skipNextShow_ = true;
            show();
        }
    }
    settings_.storeOnTop(on);
}

void MainWindow::onAboutClicked() {
    AboutBox box(this);
    box.exec();
}

void MainWindow::onPropertiesClicked() {
    // Never during playback, whichever way it was asked for.
    if (!player_->commands().settings) return;
    HotKeys::Suspension noKeys(shortcuts_);
    SettingsDialog dialog(*player_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    loadSettings();
    loadDisc();
}

} // namespace app
