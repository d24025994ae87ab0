// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "app/AutoPlay.h"
#include "platform/SettingsStore.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using AutoPlayTest = AppFixture;

// The autoplay command is blank while the player runs and comes back after.
TEST_F(AutoPlayTest, AutoPlayCommandBlankWhileRunning) {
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

// A player killed while it keeps the command blank loses nothing: the next
// start finds the value it kept and writes it back at its end.
TEST_F(AutoPlayTest, CommandSurvivesAKilledPlayer) {
    const std::string path = app::AutoPlay::kCommandPath;
    platform::writeSetting(platform::Scope::Machine, path, "other-player %1");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        app::AutoPlay guard;
        guard.save();
        ::raise(SIGKILL);
        ::_exit(0); // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), "");

    {
        app::AutoPlay next;
        next.save();
        EXPECT_EQ(next.kept(), "other-player %1");
        EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), "");
        next.restore();
    }
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), "other-player %1");
    // Once written back it is the user's again: a blank they set stays blank.
    platform::writeSetting(platform::Scope::Machine, path, "");
    app::AutoPlay later;
    later.save();
    EXPECT_EQ(later.kept(), "");
    later.restore();
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), "");
}
