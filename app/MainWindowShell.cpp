// SPDX-License-Identifier: MIT
// The window's behaviour towards the desktop: the command menu, the hot
// keys, the look while another application is active, the tray icon and
// hiding into it, always on top, the about box and the settings dialog.
#include "app/AboutBox.h"
#include "app/CommandMenu.h"
#include "app/HotKeys.h"
#include "app/MainWindow.h"
#include "app/SettingsDialog.h"
#include "app/TrayIcon.h"
#include "player/Transport.h"
#include "ui/Skin.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>

namespace app {

namespace {
// How far an arrow key moves the play.
constexpr int64_t kSeekStepMs = 5000;
} // namespace

void MainWindow::setupShell() {
    setWindowIcon(TrayIcon::picture());

    commandMenu_ = new CommandMenu(trackMenu_, this);
    commandMenu_->setOnTopChecked(onTop_);
    auto menuItem = [this](void (CommandMenu::*signal)(), void (MainWindow::*handler)(QObject*),
                           QAction* item) {
        connect(commandMenu_, signal, this,
                [this, handler, item] { guarded([&] { (this->*handler)(item); }); });
    };
    menuItem(&CommandMenu::previousRequested, &MainWindow::onPrevClicked, commandMenu_->previous_);
    menuItem(&CommandMenu::stopRequested, &MainWindow::onStopClicked, commandMenu_->stop_);
    menuItem(&CommandMenu::playRequested, &MainWindow::onPlayClicked, commandMenu_->play_);
    menuItem(&CommandMenu::pauseRequested, &MainWindow::onPauseClicked, commandMenu_->pause_);
    menuItem(&CommandMenu::nextRequested, &MainWindow::onNextClicked, commandMenu_->next_);
    connect(commandMenu_, &CommandMenu::onTopRequested, this,
            [this] { guarded([&] { onOnTopClicked(); }); });
    connect(commandMenu_, &CommandMenu::preferencesRequested, this,
            [this] { guarded([&] { onPropertiesClicked(); }); });
    connect(commandMenu_, &CommandMenu::closeRequested, this,
            [this] { guarded([&] { onCloseClicked(); }); });
    connect(commandMenu_, &QMenu::aboutToShow, this, [this] { updateShellControls(); });

    for (QWidget* panel :
         {static_cast<QWidget*>(playerPanel_), static_cast<QWidget*>(equalizerPanel_)}) {
        panel->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(panel, &QWidget::customContextMenuRequested, this,
                [this, panel](const QPoint& p) { commandMenu_->popup(panel->mapToGlobal(p)); });
    }

    shortcuts_ = new HotKeys(this);
    shortcuts_->activateOnShow(this);
    shortcuts_->onHotKey = [this](int index) { guarded([&] { onHotKey(index); }); };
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

    connect(hideButton_, &QAbstractButton::clicked, this,
            [this] { guarded([&] { onHideClicked(); }); });
    connect(aboutButton_, &QAbstractButton::clicked, this,
            [this] { guarded([&] { onAboutClicked(); }); });
    connect(propertiesButton_, &QAbstractButton::clicked, this,
            [this] { guarded([&] { onPropertiesClicked(); }); });

    connect(commandMenu_, &CommandMenu::getCdDataRequested, this,
            [this] { guarded([&] { getCdData(); }); });
    connect(commandMenu_, &CommandMenu::editCdDataRequested, this,
            [this] { guarded([&] { editCdData(); }); });
    connect(commandMenu_, &CommandMenu::visualizationToggled, this,
            [this](bool on) { guarded([&] { setVisualizationEnabled(on); }); });
    commandMenu_->setVisualizationChecked(visualizationEnabled());
    // The keys rest while a lookup or the title editor has the user's attention.
    shortcuts_->blocked = [this] { return lookupRunning() || editorRunning(); };
    updateShellControls();
}

void MainWindow::updateShellControls() {
    const bool idle = !transport_->active();
    propertiesButton_->setEnabled(idle);
    commandMenu_->preferences_->setEnabled(idle);
    // The menu offers what the buttons offer.
    commandMenu_->previous_->setEnabled(prevButton_->isEnabled());
    commandMenu_->stop_->setEnabled(stopButton_->isEnabled());
    commandMenu_->play_->setEnabled(playButton_->isEnabled());
    commandMenu_->pause_->setEnabled(pauseButton_->isEnabled());
    commandMenu_->next_->setEnabled(nextButton_->isEnabled());
    commandMenu_->trackSelector_->setEnabled(!trackMenu_->isEmpty());
}

// Keys 0 to 4 act as their buttons would, without a sender (they repaint a
// waiting message at once); the others with the window as sender.
void MainWindow::onHotKey(int index) {
    auto transportKey = [this](ui::SkinButton* button, void (MainWindow::*handler)(QObject*)) {
        if (button->isEnabled()) (this->*handler)(nullptr);
    };
    switch (index) {
    case 0:
        transportKey(prevButton_, &MainWindow::onPrevClicked);
        break;
    case 1:
        transportKey(stopButton_, &MainWindow::onStopClicked);
        break;
    case 2:
        transportKey(playButton_, &MainWindow::onPlayClicked);
        break;
    case 3:
        transportKey(pauseButton_, &MainWindow::onPauseClicked);
        break;
    case 4:
        transportKey(nextButton_, &MainWindow::onNextClicked);
        break;
    case 5:
        commandMenu_->requestGetCdData();
        break;
    case 6:
        commandMenu_->requestEditCdData();
        break;
    case 7:
        onOnTopClicked();
        break;
    case 8:
        if (propertiesButton_->isEnabled()) onPropertiesClicked();
        break;
    case HotKeys::kSeekBack:
        seekBy(-kSeekStepMs);
        break;
    case HotKeys::kSeekForward:
        seekBy(kSeekStepMs);
        break;
    default:
        break;
    }
}

void MainWindow::onApplicationDeactivated() {
    titleStrip_->setColor(ui::skin::stripInactive());
    shortcuts_->setActive(false);
}

void MainWindow::onApplicationActivated() {
    titleStrip_->setColor(QColor());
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
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::onOnTopClicked() {
    const bool on = !commandMenu_->onTopChecked();
    commandMenu_->setOnTopChecked(on);
    onTop_ = on;
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing the flag may hide the window; showing it again is no new
    // show: no disc reload, no move.
    if (wasVisible && !isVisible()) {
        skipNextShow_ = true;
        show();
    }
    writePlayerSetting("OnTop", on ? "1" : "0");
}

void MainWindow::onAboutClicked() {
    AboutBox box(this);
    box.exec();
}

void MainWindow::onPropertiesClicked() {
    // Never during playback, whichever way it was asked for.
    if (transport_->active()) return;
    HotKeys::Suspension noKeys(shortcuts_);
    SettingsDialog dialog(*cdReader_, *waveOutput_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    loadSettings();
    loadDisc();
}

} // namespace app
