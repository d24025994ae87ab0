// SPDX-License-Identifier: MIT
#include "app/AutoPlay.h"
#include "app/MainWindow.h"
#include "app/MprisService.h"
#include "app/QtDispatcher.h"
#include "app/QuitOnSignal.h"
#include "app/SingleInstance.h"
#include "platform/audio/WaveOutDevice.h"
#include "stream/CdReader.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <exception>
#include <functional>

namespace {

const char* const kAppTitle = "Quavero CD Player - Opal Edition";

// Ends the program when the player window closes. The window may sit hidden
// in the tray while a message box or dialog closes: that must not end it.
class QuitWhenClosed : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Close) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return false;
    }
};

// onSignal: what a terminating signal does; set here while the window lives.
int runPlayer(QApplication& application, std::function<void()>& onSignal) {
    app::SingleInstance onlyOne;
    if (!onlyOne.acquire()) return 0;

    if (platform::audio::currentBackend().deviceCount() <= 0) {
        QMessageBox::critical(
            nullptr, kAppTitle,
            "No WaveOut devices detected. Check your sound card installation and try again !");
        return 1;
    }

    QApplication::setApplicationName(kAppTitle);
    QGuiApplication::setDesktopFileName("org.opalplayer.Opal");
    platform::cdda::setCddaMessageHandler([](const std::string& text) {
        QMessageBox::critical(nullptr, kAppTitle, QString::fromStdString(text));
    });

    std::unique_ptr<app::MainWindow> form;
    try {
        form = std::make_unique<app::MainWindow>(application.arguments());
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, kAppTitle, QString::fromStdString(e.what()));
        return 1;
    }
    onlyOne.onRaise = [&form] {
        form->showNormal(); // also out of the tray or a minimised state
        form->raise();
        form->activateWindow();
    };
    QApplication::setQuitOnLastWindowClosed(false);
    QuitWhenClosed quitWhenClosed;
    form->installEventFilter(&quitWhenClosed);
    // Media keys, desktop widgets and playerctl reach the player on the
    // session bus.
    app::MprisService mpris(*form);
    onSignal = [&form] { form->close(); };
    struct Forget {
        std::function<void()>& fn;
        ~Forget() { fn = nullptr; }
    } forget{onSignal}; // before the window goes
    form->show();
    // For demonstrations and first runs: start the disc as a user would.
    if (qEnvironmentVariable("OPAL_AUTOPLAY") == "1") {
        QTimer::singleShot(0, form.get(), [&form] {
            if (form->playButton_->isEnabled()) form->onPlayClicked(form->playButton_);
        });
    }
    return application.exec();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    app::QtDispatcher dispatcher;
    dispatcher.install();

    std::function<void()> onSignal;
    app::QuitOnSignal quitOnSignal([&onSignal] {
        if (onSignal)
            onSignal();
        else
            QApplication::quit();
    });

    app::AutoPlay autoPlay;
    autoPlay.save();
    int rc = 1;
    try {
        rc = runPlayer(application, onSignal);
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, kAppTitle, QString::fromStdString(e.what()));
    }
    dispatcher.setTerminating(true);
    autoPlay.restore();
    return rc;
}
