// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "app/AutoPlay.h"
#include "platform/SettingsStore.h"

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
