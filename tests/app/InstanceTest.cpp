// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "app/AutoPlay.h"
#include "app/SingleInstance.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QProcess>

#include <filesystem>

using namespace app;
using namespace platform;
using namespace platform::audio;

// A second start finds the first instance, asks it to raise its window and
// ends at once; the first keeps running.
TEST_F(AppFixture, SecondInstanceRaisesTheFirst) {
    app::SingleInstance first;
    ASSERT_TRUE(first.acquire());
    int raised = 0;
    first.onRaise = [&] { ++raised; };

    app::SingleInstance sameProcess;
    EXPECT_FALSE(sameProcess.acquire());
    ASSERT_TRUE(waitFor([&] { return raised == 1; }));

    QProcess second;
    second.start(QCoreApplication::applicationDirPath() + "/opal", {});
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(waitFor([&] { return raised == 2; }));
}

// The autoplay command is blank while the player runs and comes back after.
TEST_F(AppFixture, AutoPlayCommandBlankWhileRunning) {
    const std::string path = app::AutoPlay::kCommandPath;
    platform::writeSetting(platform::Scope::Machine, path, "other-player %1");
    app::AutoPlay guard;
    guard.save();
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), "");
    app::AutoPlay second;
    second.save();
    second.restore();
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), "");
    guard.restore();
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), "other-player %1");
}

// Stopped by a signal (Ctrl+C in its terminal, the end of the session), the
// player closes as its close button would: the equalizer bands are written
// and the autoplay command it blanked comes back.
TEST_F(AppFixture, SignalClosesThePlayerAsTheCloseButtonWould) {
    const std::string path = app::AutoPlay::kCommandPath;
    const std::string presets = apptest::dataDir() + "/default.eqs";
    platform::writeSetting(platform::Scope::Machine, path, "other-player %1");
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OPAL_AUDIO", "virtual");
    player.setProcessEnvironment(env);
    player.start(QCoreApplication::applicationDirPath() + "/opal", {});
    ASSERT_TRUE(player.waitForStarted(10000));
    // The command is blanked after the signals are caught; the preset file
    // is written only at close.
    ASSERT_TRUE(waitFor([&] {
        return platform::readSetting(platform::Scope::Machine, path).empty() &&
               player.state() == QProcess::Running;
    }));
    ASSERT_FALSE(std::filesystem::exists(presets));
    player.terminate();
    ASSERT_TRUE(waitFor([&] { return player.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0);
    EXPECT_TRUE(std::filesystem::exists(presets));
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), "other-player %1");
}
