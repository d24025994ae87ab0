// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "app/AutoPlay.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QProcess>

#include <filesystem>

class QuitOnSignalTest : public AppFixture {
  protected:
    // Starts the real player on the virtual card and waits until it runs
    // with the autoplay command blanked, its signal handling in place.
    void startPlayer(QProcess& player) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OPAL_AUDIO", "virtual");
        player.setProcessEnvironment(env);
        player.start(QCoreApplication::applicationDirPath() + "/opal", {});
        ASSERT_TRUE(player.waitForStarted(10000));
        ASSERT_TRUE(waitFor([&] {
            return platform::readSetting(platform::Scope::Machine, app::AutoPlay::kCommandPath)
                       .empty() &&
                   player.state() == QProcess::Running;
        }));
    }
};

// Stopped by a signal (Ctrl+C in its terminal, the end of the session), the
// player closes as its close button would: the equalizer bands are written
// and the autoplay command it blanked comes back.
TEST_F(QuitOnSignalTest, SignalClosesThePlayerAsTheCloseButtonWould) {
    const std::string path = app::AutoPlay::kCommandPath;
    const std::string presets = apptest::dataDir() + "/default.eqs";
    platform::writeSetting(platform::Scope::Machine, path, "other-player %1");
    QProcess player;
    // The command is blanked after the signals are caught; the preset file
    // is written only at close.
    ASSERT_NO_FATAL_FAILURE(startPlayer(player));
    ASSERT_FALSE(std::filesystem::exists(presets));
    player.terminate();
    ASSERT_TRUE(waitFor([&] { return player.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0);
    EXPECT_TRUE(std::filesystem::exists(presets));
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), "other-player %1");
}

// What the close after a signal cannot save is told on stderr, and the exit
// status says it failed (here the preset file cannot replace a folder that
// took its name while the player ran).
TEST_F(QuitOnSignalTest, AFailedSaveAfterASignalEndsWithStatusOne) {
    const std::string presets = apptest::dataDir() + "/default.eqs";
    platform::writeSetting(platform::Scope::Machine, app::AutoPlay::kCommandPath, "other %1");
    QProcess player;
    ASSERT_NO_FATAL_FAILURE(startPlayer(player));
    std::filesystem::create_directories(presets + "/in-the-way");
    player.terminate();
    ASSERT_TRUE(waitFor([&] { return player.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 1);
    const QByteArray err = player.readAllStandardError();
    EXPECT_TRUE(err.contains("default.eqs")) << err.toStdString();
}

// A termination signal ends the player even while a message box waits for an
// answer, or before its event loop has started (here the start-up box that
// reports a drive number the reader refuses): what can be saved is saved and
// the autoplay command comes back.
TEST_F(QuitOnSignalTest, SignalEndsThePlayerWhileAMessageBoxIsOpen) {
    const std::string path = app::AutoPlay::kCommandPath;
    platform::writeSetting(platform::Scope::Machine, path, "other-player %1");
    platform::writeSetting(platform::Scope::Machine,
                           std::string(app::MainWindow::SettingsKey) + "DriveIndex", "99");
    QProcess player;
    ASSERT_NO_FATAL_FAILURE(startPlayer(player));
    player.terminate();
    ASSERT_TRUE(waitFor([&] { return player.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), "other-player %1");
}
