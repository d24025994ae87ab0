// SPDX-License-Identifier: MIT
#include "app/AutoPlay.h"
#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/MprisService.h"
#include "app/PlayerActions.h"
#include "app/QtDispatcher.h"
#include "app/QuitOnSignal.h"
#include "app/SingleInstance.h"
#include "platform/audio/WaveOutDevice.h"
#include "platform/cdda/CddaLoader.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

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
// Set once the application's own event loop runs (not a message box's).
bool gMainLoopRunning = false;
// Set by a termination signal: messages go to stderr from then on.
bool gTerminating = false;
bool gTerminationFailed = false;

void reportOnStderr(const QString& text) {
    std::fprintf(stderr, "opal: %s\n", qPrintable(text));
    gTerminationFailed = true;
}

// onSignal: what a terminating signal does; set here while the window lives.
// firstInstance: false when another player runs and was asked to show itself.
int runPlayer(QApplication& application, const app::CommandLine& line,
              std::function<void()>& onSignal, bool& firstInstance) {
    app::SingleInstance onlyOne;
    // A disc named to a later start is the running player's to play.
    std::string handed;
    if (line.discKind != app::CommandLine::DiscKind::None) {
        std::error_code ec;
        handed = std::filesystem::absolute(line.disc, ec).string();
        if (ec) handed = line.disc;
    }
    firstInstance = onlyOne.acquire(handed);
    if (!firstInstance) {
        if (onlyOne.handOverProblem().isEmpty()) return 0;
        std::fprintf(stderr, "opal: %s\n", qPrintable(onlyOne.handOverProblem()));
        return 1;
    }

    // No sound card: said, not played to in silence; the virtual card is
    // there only for those who ask for it.
    if (platform::audio::currentBackend().deviceCount() <= 0) {
        const char* const text =
            "No WaveOut devices detected. Check your sound card installation and try again !";
        std::fprintf(stderr,
                     "opal: %s\nopal: OPAL_AUDIO=virtual plays on a virtual sound card "
                     "(silent) instead.\n",
                     text);
        std::fflush(stderr);
        QMessageBox::critical(nullptr, kAppTitle, text);
        return 1;
    }

    QApplication::setApplicationName(kAppTitle);
    QGuiApplication::setDesktopFileName("org.opalplayer.Opal");
    platform::cdda::setCddaMessageHandler([](const std::string& text) {
        if (gTerminating)
            reportOnStderr(QString::fromStdString(text));
        else
            QMessageBox::critical(nullptr, kAppTitle, QString::fromStdString(text));
    });

    // A disc named on the command line is this run's drive.
    const app::DiscChoice disc = app::chooseDiscDrive(line);
    if (!disc.problem.empty()) std::fprintf(stderr, "opal: %s\n", disc.problem.c_str());

    std::unique_ptr<app::MainWindow> form;
    try {
        form = std::make_unique<app::MainWindow>(application.arguments());
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, kAppTitle, QString::fromStdString(e.what()));
        return 1;
    }
    if (disc.drive) form->useDrive(*disc.drive);
    onlyOne.onRaise = [&form] { form->bringBack(); };
    onlyOne.onOpen = [&form](const std::string& path) -> QString {
        const app::DiscChoice choice = app::chooseDiscDrive(app::discArgument(path));
        if (!choice.drive)
            return QString::fromStdString(choice.problem.empty() ? path + ": no disc"
                                                                 : choice.problem);
        QString why;
        try {
            why = form->playHandedDisc(*choice.drive);
        } catch (const std::exception& e) {
            why = QString::fromStdString(e.what());
        }
        // What the window now shows is the handed disc's, played or not.
        form->bringBack();
        return why.isEmpty() ? why : QString::fromStdString(path) + ": " + why;
    };
    QApplication::setQuitOnLastWindowClosed(false);
    QuitWhenClosed quitWhenClosed;
    form->installEventFilter(&quitWhenClosed);
    // Media keys, desktop widgets and playerctl reach the player on the
    // session bus; its Volume is the sound card's, which the window's mixer
    // gives the player.
    app::MprisService mpris(form->player(), {.raise = onlyOne.onRaise,
                                             .quit = [&form] { form->close(); },
                                             .showError = app::MainWindow::showMessage});
    onSignal = [&form] { form->close(); };
    struct Forget {
        std::function<void()>& fn;
        ~Forget() { fn = nullptr; }
    } forget{onSignal}; // before the window goes
    form->show();
    if (!disc.problem.empty()) {
        const QString text = QString::fromStdString(disc.problem);
        QTimer::singleShot(0, form.get(), [text] { app::MainWindow::showMessage(text); });
    }
    // For a disc named on the command line, demonstrations and first runs:
    // start the disc as a user would.
    if (disc.drive || qEnvironmentVariable("OPAL_AUTOPLAY") == "1") {
        form->playWhenLoaded();
    }
    QTimer::singleShot(0, [] { gMainLoopRunning = true; });
    return application.exec();
}

} // namespace

int main(int argc, char** argv) {
    // Before Qt, which aborts when it finds no display.
    const app::CommandLine line =
        app::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (line.action == app::CommandLine::Action::Help) {
        std::fputs(app::commandLineHelp().c_str(), stdout);
        return 0;
    }
    if (line.action == app::CommandLine::Action::Version) {
        std::fputs(app::commandLineVersion().c_str(), stdout);
        return 0;
    }
    if (const std::string why = app::displayProblem(line); !why.empty()) {
        std::fprintf(stderr, "opal: %s\n", why.c_str());
        return 1;
    }
    // A disc that is not there is told, whether this start plays it or hands
    // it to the player that runs.
    if (const std::string why = app::missingDisc(line); !why.empty()) {
        std::fprintf(stderr, "opal: %s\n", why.c_str());
        return 1;
    }

    QApplication application(argc, argv);
    app::QtDispatcher dispatcher;
    dispatcher.install();

    std::function<void()> onSignal;
    app::AutoPlay autoPlay;
    app::QuitOnSignal quitOnSignal([&] {
        // Save what can be saved; what fails is told on stderr, since no one
        // may be there to close a message box.
        gTerminating = true;
        app::MainWindow::messageHandler = reportOnStderr;
        if (onSignal) onSignal();
        if (gMainLoopRunning && QThread::currentThread()->loopLevel() == 1) {
            QApplication::quit();
            return;
        }
        // A message box or a start-up step runs its own event loop, which
        // would go on after this returns: end here.
        dispatcher.setTerminating(true);
        autoPlay.restore();
        std::fflush(nullptr);
        ::_exit(gTerminationFailed ? 1 : 0);
    });

    autoPlay.save();
    int rc = 1;
    bool firstInstance = true;
    try {
        rc = runPlayer(application, line, onSignal, firstInstance);
    } catch (const std::exception& e) {
        if (gTerminating)
            reportOnStderr(QString::fromStdString(e.what()));
        else
            QMessageBox::critical(nullptr, kAppTitle, QString::fromStdString(e.what()));
    }
    dispatcher.setTerminating(true);
    // A second start leaves the command to the player that runs.
    if (firstInstance) autoPlay.restore();
    // What a signal's close could not save was told on stderr; the status
    // says so too, as it does when the close ends inside a message box.
    return gTerminationFailed && rc == 0 ? 1 : rc;
}
