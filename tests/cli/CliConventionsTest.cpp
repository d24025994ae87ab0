// SPDX-License-Identifier: MIT
// Every opal-cli command answers --help on stdout with status 0, and a
// missing or malformed value with status 2, the reason and its usage on
// stderr, before it touches a drive, a sound card or a file.
#include "tests/cli/CliRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using clitest::CliRun;

class CliConventionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("opal-cli-conventions-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs in dir_, with private settings and no sound back-end chosen.
    CliRun run(const std::string& args) {
        const std::string err = (dir_ / "stderr").string();
        const std::string command = "cd '" + dir_.string() + "' && OPAL_DATA_DIR='" +
                                    dir_.string() + "' OPAL_CONFIG_DIR='" + dir_.string() + "' '" +
                                    OPAL_CLI + "' " + args + " 2>'" + err + "'";
        return clitest::runShell(command, err);
    }

    fs::path dir_;
};

struct Command {
    const char* name;
    const char* help;      // --help, also after other options
    const char* missing;   // an option at the end of the line, without its value
    const char* malformed; // a value the option cannot take
};

// Each malformed value would otherwise reach a disc, a card or a file: the
// image here does not exist, no sound card is chosen, and the files named
// must not be written.
const Command kCommands[] = {
    {"drives", "drives --help", nullptr, "drives --drive 1"},
    {"toc", "toc --help", "toc --image", "toc --drive x"},
    {"make-image", "make-image out.cue --help", "make-image out.cue --seconds",
     "make-image out.cue --seconds 1,x"},
    {"make-image", "make-image --help", "make-image out.cue --leadout",
     "make-image out.cue --data 0"},
    {"play", "play --help", "play --image gone.cue --track", "play --image gone.cue --track x"},
    {"play", "play --image gone.cue --all --help", "play --image gone.cue --all --out",
     "play --image gone.cue --track 1 --start 99:99x"},
    {"play", "play -h", "play --preamp", "play --image gone.cue --all --preamp loud"},
    {"mixer", "mixer --help", "mixer --volume", "mixer --volume loud"},
    {"eq", "eq --help", "eq write out.eqs --gains", "eq write out.eqs --gains 1,2,x"},
    {"eq", "eq write --help", "eq write", "eq write out.eqs --gains 0,0,0,0,0,0,0,0,0,21"},
    {"eq", "eq show out.eqs --help", "eq show", "eq show out.eqs extra.eqs"},
    {"cddb", "cddb --help", "cddb --match", "cddb --image gone.cue --match x"},
    {"cddb", "cddb --source cddb --help", "cddb --user", "cddb --image gone.cue --user nobody"},
};

TEST_F(CliConventionsTest, EveryCommandAnswersHelpAndBadValuesAlike) {
    for (const Command& c : kCommands) {
        const std::string usage = std::string("usage: opal-cli ") + c.name;

        CliRun help = run(c.help);
        EXPECT_EQ(help.exit, 0) << c.help << "\n" << help.err;
        EXPECT_EQ(help.out.rfind(usage, 0), 0u) << c.help << "\n" << help.out;
        EXPECT_EQ(help.err, "") << c.help;

        for (const char* bad : {c.missing, c.malformed}) {
            if (!bad) continue;
            CliRun r = run(bad);
            EXPECT_EQ(r.exit, 2) << bad << "\n" << r.err;
            EXPECT_EQ(r.out, "") << bad;
            // One line of reason, then the usage.
            const std::string reason = std::string("opal-cli ") + c.name + ": ";
            EXPECT_EQ(r.err.rfind(reason, 0), 0u) << bad << "\n" << r.err;
            const size_t at = r.err.find('\n');
            ASSERT_NE(at, std::string::npos) << bad;
            EXPECT_EQ(r.err.compare(at + 1, usage.size(), usage), 0) << bad << "\n" << r.err;
            EXPECT_EQ(r.err.find('\n', at + 1), r.err.size() - 1) << bad << "\n" << r.err;
        }
        EXPECT_FALSE(fs::exists(dir_ / "out.cue")) << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "out.bin")) << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "out.eqs")) << c.name;
    }
}

// The reasons a user reads: the option and the value it could not take.
TEST_F(CliConventionsTest, TheReasonNamesTheOptionAndTheValue) {
    const struct {
        const char* args;
        const char* reason;
    } cases[] = {
        {"play --track", "opal-cli play: --track needs a value\n"},
        {"play --image gone.cue --track x", "opal-cli play: --track takes a number from 1 to 99, "
                                            "not \"x\"\n"},
        {"play --image gone.cue --track 1 --start 99:99x",
         "opal-cli play: --start takes MM:SS, not \"99:99x\"\n"},
        {"play --image gone.cue --frobnicate", "opal-cli play: unknown argument '--frobnicate'\n"},
        {"toc --drive x", "opal-cli toc: --drive takes a drive number (see opal-cli drives), not "
                          "\"x\"\n"},
        {"toc --image ''", "opal-cli toc: --image needs a value, not an empty text\n"},
    };
    for (const auto& c : cases) {
        CliRun r = run(c.args);
        EXPECT_EQ(r.exit, 2) << c.args;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.reason) << c.args;
    }
}

// --start takes digits only: a sign, a space or any other form a number
// reader would let through is refused as malformed, not played from.
TEST_F(CliConventionsTest, StartRefusesSignedAndMalformedTimes) {
    for (const char* start :
         {"-0:30",   "+1:30",   "1:+5",    "1:-5",   "0:-0",   "1:30.-5", "1:30.+5", "' 1:30'",
          "'1: 30'", "'1:30 '", "1:3",     "1:300",  "100:00", "1:60",    "1:30.",   "1:30.1234",
          ":30",     "1:",      "1:30:00", "0x1:30", "1e1:30", "１:30"}) {
        SCOPED_TRACE(start);
        const std::string shown =
            start[0] == '\'' ? std::string(start + 1, std::strlen(start) - 2) : std::string(start);
        CliRun r = run(std::string("play --image gone.cue --track 1 --start ") + start);
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
                  "opal-cli play: --start takes MM:SS, not \"" + shown + "\"\n");
    }
    // The forms it takes reach the disc (which is not there).
    for (const char* start : {"0:30", "01:30", "99:59.999", "1:30.5"}) {
        SCOPED_TRACE(start);
        CliRun r = run(std::string("play --image gone.cue --track 1 --start ") + start);
        EXPECT_EQ(r.exit, 1) << r.err;
    }
}

// Values that are well formed but do not fit the disc are not a usage error.
TEST_F(CliConventionsTest, AWellFormedValueTheDiscCannotTakeIsAFailure) {
    ASSERT_EQ(run("make-image disc.cue --seconds 2,2").exit, 0);
    CliRun r = run("play --image disc.cue --track 3 --out o.wav");
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_EQ(r.err, "opal-cli play: --track 3: the disc has tracks 1 to 2\n");
    r = run("play --image disc.cue --track 2 --start 0:05 --out o.wav");
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_EQ(r.err, "opal-cli play: --start 0:05: track 2 is 0:02 long\n");
}

} // namespace
