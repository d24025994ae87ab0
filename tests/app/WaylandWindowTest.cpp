// SPDX-License-Identifier: MIT
// The player as a native Wayland client of a headless weston: the window
// maps, a hidden window comes back on a second start, and what the
// compositor does not let a client do (place itself, stay on top) costs no
// error and no setting. The compositor has no input devices, so what a
// pointer would do is given as Qt events.
#include "tests/app/WestonSession.h"

#include "app/MainWindow.h"
#include "app/PlayerActions.h"
#include "app/QtDispatcher.h"
#include "app/SingleInstance.h"
#include "app/TitleStrip.h"
#include "platform/SettingsStore.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using app::MainWindow;

namespace {

apptest::WestonSession* gWeston = nullptr;
// Settings, data and runtime folders of the run's own.
fs::path gRoot;

const QString kTitle = "Quavero CD Player - Opal Edition";

std::string stored(const char* name) {
    return platform::readSetting(platform::Scope::Machine,
                                 std::string(MainWindow::SettingsKey) + name);
}
void store(const char* name, const std::string& value) {
    platform::writeSetting(platform::Scope::Machine, std::string(MainWindow::SettingsKey) + name,
                           value);
}

bool waitFor(const std::function<bool()>& cond, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class WaylandWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!gWeston->problem().isEmpty())
            GTEST_SKIP() << "weston cannot run here: " << gWeston->problem().toStdString();
        for (const char* sub : {"cfg", "data"}) {
            fs::remove_all(gRoot / sub);
            fs::create_directories(gRoot / sub);
        }
        MainWindow::messageHandler = [this](const QString& text) { messages.push_back(text); };
    }
    void TearDown() override {
        form.reset();
        for (auto& p : programs) {
            p->terminate();
            if (!p->waitForFinished(30000)) p->kill();
        }
        MainWindow::messageHandler = nullptr;
    }

    // Starts the built program on the compositor, on the virtual sound card.
    QProcess& startProgram() {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("WAYLAND_DISPLAY", gWeston->socketName());
        env.insert("OPAL_AUDIO", "virtual");
        // Qt leaves a few objects of its own at exit, which the suites' leak
        // check knows and a program run alone does not.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QCoreApplication::applicationDirPath() + "/opal", {});
        programs.push_back(std::move(p));
        return *programs.back();
    }
    bool ends(QProcess& p) {
        return waitFor([&] { return p.state() == QProcess::NotRunning; }, 60000) &&
               p.exitStatus() == QProcess::NormalExit;
    }
    bool shown() { return gWeston->shownWindow(kTitle).has_value(); }
    void createForm() {
        form = std::make_unique<MainWindow>(QStringList{"opal"});
        form->show();
    }
    void saveScreenshot(const char* name) {
        const QString dir = qEnvironmentVariable("OPAL_TEST_SCREENSHOTS");
        if (dir.isEmpty()) return;
        const QString file = gWeston->screenshot(dir);
        if (!file.isEmpty()) QDir(dir).rename(QFileInfo(file).fileName(), QString(name) + ".png");
    }

    std::unique_ptr<MainWindow> form;
    std::vector<std::unique_ptr<QProcess>> programs;
    std::vector<QString> messages;
};

} // namespace

// The program on the compositor: its window maps at its own size, and a
// second start ends at once, leaving it shown.
TEST_F(WaylandWindow, ProgramMapsOnTheCompositor) {
    QProcess& first = startProgram();
    ASSERT_TRUE(first.waitForStarted(10000));
    std::optional<QRect> at;
    ASSERT_TRUE(waitFor([&] { return (at = gWeston->shownWindow(kTitle)).has_value(); }, 60000))
        << gWeston->sceneGraph().toStdString();
    EXPECT_EQ(at->size(), QSize(348, 359));
    saveScreenshot("wayland-player");

    QProcess& second = startProgram();
    ASSERT_TRUE(ends(second));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(shown());
}

// Hidden into the tray, or minimised where there is no tray, the window
// maps again when the player is started a second time.
TEST_F(WaylandWindow, HiddenWindowComesBackOnASecondStart) {
    app::SingleInstance onlyOne;
    ASSERT_TRUE(onlyOne.acquire());
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "into the tray" : "minimised");
        createForm();
        // As the program wires it.
        onlyOne.onRaise = [this] { form->bringBack(); };
        form->statusAreaAvailable = [tray] { return tray; };
        ASSERT_TRUE(waitFor([&] { return shown(); })) << gWeston->sceneGraph().toStdString();

        form->strip().button(app::TitleStrip::Hide)->click();
        ASSERT_TRUE(waitFor([&] { return !shown(); })) << gWeston->sceneGraph().toStdString();

        QProcess& second = startProgram();
        ASSERT_TRUE(ends(second));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(waitFor([&] { return shown(); })) << gWeston->sceneGraph().toStdString();
        EXPECT_TRUE(waitFor([&] { return form->windowHandle()->isExposed(); }));
        EXPECT_TRUE(messages.empty());
        form.reset();
    }
}

// A second start brings the window in front of one that covers it: a
// client cannot raise its window on Wayland, but a window mapped anew
// comes up in front.
TEST_F(WaylandWindow, CoveredWindowComesToTheFrontOnASecondStart) {
    app::SingleInstance onlyOne;
    ASSERT_TRUE(onlyOne.acquire());
    createForm();
    onlyOne.onRaise = [this] { form->bringBack(); };
    ASSERT_TRUE(waitFor([&] { return gWeston->frontWindow() == kTitle; }))
        << gWeston->sceneGraph().toStdString();
    QWidget cover;
    cover.setWindowTitle("cover");
    cover.resize(600, 500);
    cover.show();
    ASSERT_TRUE(waitFor([&] { return gWeston->frontWindow() == "cover"; }))
        << gWeston->sceneGraph().toStdString();

    QProcess& second = startProgram();
    ASSERT_TRUE(ends(second));
    EXPECT_TRUE(waitFor([&] { return gWeston->frontWindow() == kTitle; }))
        << gWeston->sceneGraph().toStdString();
    EXPECT_TRUE(messages.empty());
}

// Staying on top and a place of its own are the compositor's to grant: the
// toggle and a drag raise no error, the window stays mapped, and "OnTop",
// "Left" and "Top" keep what the user chose.
TEST_F(WaylandWindow, WhatTheCompositorDoesNotGrantKeepsItsSettings) {
    store("Left", "5");
    store("Top", "7");
    createForm();
    std::optional<QRect> at;
    ASSERT_TRUE(waitFor([&] { return (at = gWeston->shownWindow(kTitle)).has_value(); }))
        << gWeston->sceneGraph().toStdString();

    QAction* onTop = form->actions().action(app::PlayerActions::OnTop);
    for (const char* expected : {"1", "0", "1"}) {
        onTop->trigger();
        EXPECT_EQ(stored("OnTop"), expected);
        QCoreApplication::processEvents();
        // Not unmapped and placed anew.
        EXPECT_EQ(gWeston->shownWindow(kTitle), at);
    }

    QWidget* strip = &form->strip();
    const QPointF local(150, 10);
    const QPointF global = strip->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(strip, &press);
    QMouseEvent move(QEvent::MouseMove, local + QPointF(30, 30), local + QPointF(30, 30),
                     global + QPointF(30, 30), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(strip, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(30, 30),
                        local + QPointF(30, 30), global + QPointF(30, 30), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(strip, &release);
    QCoreApplication::processEvents();
    EXPECT_EQ(gWeston->shownWindow(kTitle), at);
    form.reset();
    EXPECT_EQ(stored("Left"), "5");
    EXPECT_EQ(stored("Top"), "7");
    EXPECT_EQ(stored("OnTop"), "1");
    EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases starts nothing.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    char tmpl[] = "/tmp/opal-wayland-tests-XXXXXX";
    gRoot = ::mkdtemp(tmpl);
    const fs::path& root = gRoot;
    fs::create_directories(root / "rt");
    fs::permissions(root / "rt", fs::perms::owner_all);
    ::setenv("OPAL_CONFIG_DIR", (root / "cfg").c_str(), 1);
    ::setenv("OPAL_DATA_DIR", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "rt").c_str(), 1);
    ::setenv("OPAL_AUDIO", "virtual", 1);
    // The programs started here keep their hands off the desktop's autoplay
    // setting.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("OPAL_IMAGES");

    int rc = 1;
    {
        apptest::WestonSession weston;
        gWeston = &weston;
        // Without a compositor the cases skip; the application still needs a
        // platform to start on.
        ::setenv("QT_QPA_PLATFORM", weston.problem().isEmpty() ? "wayland" : "offscreen", 1);
        ::setenv("WAYLAND_DISPLAY", weston.socketName().toLocal8Bit().constData(), 1);
        QApplication application(argc, argv);
        app::QtDispatcher dispatcher;
        dispatcher.install();
        rc = RUN_ALL_TESTS();
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}
