// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "app/AutoPlay.h"
#include "platform/SettingsStore.h"

#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using AutoPlayTest = AppFixture;

// Two players sharing the settings folder, started and ended in every
// order: the command is blank while the first (the guard's holder) runs,
// only it writes the command back, and the user's command is never lost.
TEST_F(AutoPlayTest, TwoPlayersNeverLoseTheCommand) {
    const std::string path = app::AutoPlay::kCommandPath;
    // Steps: "A+" / "B+" start a player, "A-" / "B-" end it; after each
    // step, the command expected ("" while blank).
    struct Step {
        const char* step;
        const char* command;
    };
    const std::vector<std::vector<Step>> orders = {
        {{"A+", ""}, {"B+", ""}, {"B-", ""}, {"A-", "mine %1"}},
        {{"A+", ""}, {"B+", ""}, {"A-", "mine %1"}, {"B-", "mine %1"}},
        {{"A+", ""}, {"A-", "mine %1"}, {"B+", ""}, {"B-", "mine %1"}},
    };
    for (const auto& order : orders) {
        platform::writeSetting(platform::Scope::Machine, path, "mine %1");
        std::string trace;
        {
            std::unique_ptr<app::AutoPlay> a, b;
            for (const Step& s : order) {
                trace += std::string(s.step) + " ";
                SCOPED_TRACE(trace);
                std::unique_ptr<app::AutoPlay>& p = s.step[0] == 'A' ? a : b;
                if (s.step[1] == '+') {
                    p = std::make_unique<app::AutoPlay>();
                    p->save();
                } else {
                    p->restore();
                    p.reset();
                }
                EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), s.command);
            }
        }
    }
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
