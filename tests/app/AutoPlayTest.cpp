// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "app/AutoPlay.h"
#include "platform/SettingsStore.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using AutoPlayTest = AppFixture;

namespace {

// A player that keeps the autoplay settings and is killed before its end.
void killAPlayerHoldingTheGuard() {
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
}

} // namespace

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
    ASSERT_NO_FATAL_FAILURE(killAPlayerHoldingTheGuard());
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
    // A command set while the player runs is the user's: it stays.
    platform::writeSetting(platform::Scope::Machine, path, "other-player %1");
    app::AutoPlay meanwhile;
    meanwhile.save();
    platform::writeSetting(platform::Scope::Machine, path, "newer-player %1");
    meanwhile.restore();
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, path), "newer-player %1");
}

namespace {

// A private GSettings: the media-handling key in a schema compiled into a
// folder of the test's own, and the keyfile back-end under a config folder
// of its own, so the user's desktop settings are never touched.
class GSettingsSandbox {
  public:
    GSettingsSandbox() {
        char tmpl[] = "/tmp/opal-gsettings-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        const std::filesystem::path schemas = root_ / "schemas";
        std::filesystem::create_directories(schemas);
        std::ofstream(schemas / "opal-test.media-handling.gschema.xml")
            << "<schemalist>\n"
               "  <schema id=\"org.gnome.desktop.media-handling\"\n"
               "          path=\"/org/gnome/desktop/media-handling/\">\n"
               "    <key name=\"autorun-x-content-ignore\" type=\"as\">\n"
               "      <default>[]</default>\n"
               "    </key>\n"
               "  </schema>\n"
               "</schemalist>\n";
        const std::string compile = "glib-compile-schemas '" + schemas.string() + "' 2>&1";
        ready_ = std::system(compile.c_str()) == 0;
        for (const char* name :
             {"GSETTINGS_SCHEMA_DIR", "GSETTINGS_BACKEND", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}) {
            const char* v = std::getenv(name);
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
        ::setenv("GSETTINGS_SCHEMA_DIR", schemas.c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        // No schema of the machine's in the way (nor missing, if it has none).
        ::setenv("XDG_DATA_DIRS", (root_ / "nothing").c_str(), 1);
    }
    ~GSettingsSandbox() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    bool ready() const { return ready_; }
    // Hides the schema: a desktop without it.
    void removeSchema() { ::setenv("GSETTINGS_SCHEMA_DIR", (root_ / "nothing").c_str(), 1); }

    static std::string get() {
        return run("gsettings get org.gnome.desktop.media-handling autorun-x-content-ignore");
    }
    static void set(const std::string& value) {
        std::string quoted;
        for (char ch : value)
            quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        run("gsettings set org.gnome.desktop.media-handling autorun-x-content-ignore '" + quoted +
            "'");
    }

  private:
    static std::string run(const std::string& command) {
        std::string out;
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    std::filesystem::path root_;
    bool ready_ = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace

// On a desktop that keeps its media handling in GSettings the audio-CD type
// is ignored while the first player runs; a second player changes nothing.
// At its end the first takes out only the entry it added, from the value as
// it is then: what the user changed meanwhile stays, and an entry the user
// had before stays too.
TEST_F(AutoPlayTest, DesktopEntryIsAddedAndTakenOutAlone) {
    GSettingsSandbox gsettings;
    if (!gsettings.ready()) GTEST_SKIP() << "glib-compile-schemas or gsettings is missing";
    struct Case {
        const char* user;
        const char* whileRunning;
        const char* changedMeanwhile; // nullptr: the user changes nothing
        const char* atEnd;
    };
    const Case cases[] = {
        {"@as []", "['x-content/audio-cdda']", nullptr, "@as []"},
        {"['x-content/video-dvd']", "['x-content/video-dvd', 'x-content/audio-cdda']", nullptr,
         "['x-content/video-dvd']"},
        {"['x-content/video-dvd']", "['x-content/video-dvd', 'x-content/audio-cdda']",
         "['x-content/video-dvd', 'x-content/audio-cdda', 'x-content/blank-cd']",
         "['x-content/video-dvd', 'x-content/blank-cd']"},
        {"['x-content/video-dvd']", "['x-content/video-dvd', 'x-content/audio-cdda']",
         "['x-content/audio-cdda']", "@as []"},
        {"['x-content/video-dvd']", "['x-content/video-dvd', 'x-content/audio-cdda']", "@as []",
         "@as []"},
        {"['x-content/audio-cdda', 'x-content/blank-cd']",
         "['x-content/audio-cdda', 'x-content/blank-cd']", "['x-content/audio-cdda']",
         "['x-content/audio-cdda']"},
        {"[\"it's\", 'x-content/video-dvd']",
         "[\"it's\", 'x-content/video-dvd', 'x-content/audio-cdda']", nullptr,
         "[\"it's\", 'x-content/video-dvd']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + (c.changedMeanwhile ? c.changedMeanwhile : "-"));
        GSettingsSandbox::set(c.user);
        ASSERT_EQ(GSettingsSandbox::get(), c.user);
        app::AutoPlay first;
        first.save();
        EXPECT_EQ(GSettingsSandbox::get(), c.whileRunning);
        {
            app::AutoPlay second;
            second.save();
            EXPECT_FALSE(second.ownsDesktopEntry());
            second.restore();
            EXPECT_EQ(GSettingsSandbox::get(), c.whileRunning);
        }
        if (c.changedMeanwhile) GSettingsSandbox::set(c.changedMeanwhile);
        first.restore();
        EXPECT_EQ(GSettingsSandbox::get(), c.atEnd);
    }
}

// A player killed while its entry is in the value: the next start takes
// the entry over and takes it out at its end, keeping what the user changed
// in between; an entry the user had before the killed run is the user's
// and stays. Without the schema the guard leaves GSettings alone and still
// blanks the command.
TEST_F(AutoPlayTest, DesktopEntrySurvivesAKilledPlayer) {
    GSettingsSandbox gsettings;
    if (!gsettings.ready()) GTEST_SKIP() << "glib-compile-schemas or gsettings is missing";
    struct Case {
        const char* user;
        const char* afterKill;
        const char* changedMeanwhile;
        bool taken; // the next start owns the entry
        const char* atEnd;
    };
    const Case cases[] = {
        {"['x-content/video-dvd']", "['x-content/video-dvd', 'x-content/audio-cdda']", nullptr,
         true, "['x-content/video-dvd']"},
        {"['x-content/video-dvd']", "['x-content/video-dvd', 'x-content/audio-cdda']",
         "['x-content/audio-cdda', 'x-content/blank-cd']", true, "['x-content/blank-cd']"},
        {"['x-content/audio-cdda']", "['x-content/audio-cdda']", nullptr, false,
         "['x-content/audio-cdda']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        GSettingsSandbox::set(c.user);
        ASSERT_NO_FATAL_FAILURE(killAPlayerHoldingTheGuard());
        EXPECT_EQ(GSettingsSandbox::get(), c.afterKill);
        if (c.changedMeanwhile) GSettingsSandbox::set(c.changedMeanwhile);
        {
            app::AutoPlay next;
            next.save();
            EXPECT_EQ(next.ownsDesktopEntry(), c.taken);
            next.restore();
        }
        EXPECT_EQ(GSettingsSandbox::get(), c.atEnd);
        // Taken out once, the type is no longer the guard's.
        app::AutoPlay later;
        later.save();
        later.restore();
        EXPECT_EQ(GSettingsSandbox::get(), c.atEnd);
    }

    gsettings.removeSchema();
    platform::writeSetting(platform::Scope::Machine, app::AutoPlay::kCommandPath, "mine %1");
    app::AutoPlay without;
    without.save();
    EXPECT_FALSE(without.ownsDesktopEntry());
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, app::AutoPlay::kCommandPath), "");
    without.restore();
    EXPECT_EQ(platform::readSetting(platform::Scope::Machine, app::AutoPlay::kCommandPath),
              "mine %1");
}
