// SPDX-License-Identifier: MIT
// The player's command line: what it asks for, which disc it names, and
// what is left to Qt and to the old switches.
#include "app/CommandLine.h"
#include "libqpxdae/DiscImage.h"
#include "platform/cdda/CddaLoader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Action = app::CommandLine::Action;
using Kind = app::CommandLine::DiscKind;

// Table-driven: each row gives the arguments, the expected action, and, for Run only, the kind of
// disc and the disc path the parser should report.
TEST(CommandLineTest, ReadsTheActionAndTheDisc) {
    const struct {
        std::vector<std::string> args;
        Action action;
        Kind kind;
        const char* disc;
    } cases[] = {
        {{}, Action::Run, Kind::None, ""},
        {{"--help"}, Action::Help, Kind::None, ""},
        {{"-h"}, Action::Help, Kind::None, ""},
        {{"--version"}, Action::Version, Kind::None, ""},
        {{"disc.cue", "--version"}, Action::Version, Kind::Image, "disc.cue"},
        // Images by their name, whatever the case.
        {{"/music/Disc One.CUE"}, Action::Run, Kind::Image, "/music/Disc One.CUE"},
        {{"a.toc"}, Action::Run, Kind::Image, "a.toc"},
        {{"a.nrg"}, Action::Run, Kind::Image, "a.nrg"},
        {{"file:///music/Disc%20One.cue"}, Action::Run, Kind::Image, "/music/Disc One.cue"},
        {{"file://localhost/m/a.cue"}, Action::Run, Kind::Image, "/m/a.cue"},
        // Another host's file is no path here.
        {{"file://far/m/a.cue"}, Action::Run, Kind::Image, "file://far/m/a.cue"},
        // Drives: a node, or an address of one.
        {{"/dev/sr1"}, Action::Run, Kind::Device, "/dev/sr1"},
        {{"cdda:///dev/sr1"}, Action::Run, Kind::Device, "/dev/sr1"},
        {{"cdda:///dev/sr1/"}, Action::Run, Kind::Device, "/dev/sr1"},
        {{"cdda://sr1"}, Action::Run, Kind::Device, "/dev/sr1"},
        {{"CDDA://sr0/Track%201.wav"}, Action::Run, Kind::Device, "/dev/sr0"},
        {{"notes.txt"}, Action::Run, Kind::Other, "notes.txt"},
        // The first disc counts.
        {{"a.cue", "/dev/sr0"}, Action::Run, Kind::Image, "a.cue"},
        // Qt's options and their values, and the library's switch, are not discs.
        {{"-platform", "offscreen", "a.cue"}, Action::Run, Kind::Image, "a.cue"},
        {{"--style", "fusion.cue"}, Action::Run, Kind::None, ""},
        {{"-display", ":1", "-reverse", "/G", "-G", "/dev/sr0"},
         Action::Run,
         Kind::Device,
         "/dev/sr0"},
        // "/play": its second argument is a message, and nothing else is read.
        {{"/play", "D:"}, Action::Run, Kind::None, ""},
        {{"/play", "a.cue", "--help"}, Action::Run, Kind::None, ""},
        // Only exactly "/play".
        {{"/PLAY", "a.cue"}, Action::Run, Kind::Other, "/PLAY"},
    };
    for (const auto& c : cases) {
        // Joins the arguments with trailing spaces so a failing expectation names its row, e.g.
        // "/play D: ".
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        const app::CommandLine line = app::parseCommandLine(c.args);
        EXPECT_EQ(line.action, c.action) << shown;
        // Kind and disc are compared only when the action is Run, so the Version row with
        // "disc.cue" checks the action alone.
        if (c.action != Action::Run) continue;
        EXPECT_EQ(line.discKind, c.kind) << shown;
        EXPECT_EQ(line.disc, c.disc) << shown;
    }
}

// Both the double-dash "--platform" and the single-dash "-display" spellings are taken, and their
// values are kept as given.
TEST(CommandLineTest, KeepsQtsPlatformAndDisplay) {
    const app::CommandLine line =
        app::parseCommandLine({"--platform", "wayland", "-display", "host:3"});
    EXPECT_EQ(line.platform, "wayland");
    EXPECT_EQ(line.display, "host:3");
}

// The display check without a window system: the variables and the sockets
// they name, under environment the test sets.
class DisplayCheckTest : public ::testing::Test {
  protected:
    // Saves each variable in kNames, or its absence, and then unsets it, so every test starts with
    // none of them set whatever the runner's environment holds.
    void SetUp() override {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
    }
    // Puts back what SetUp saved: variables that were set are rewritten with overwrite on, and the
    // ones that were absent are unset again, which also undoes anything the test itself set.
    void TearDown() override {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    static constexpr const char* kNames[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY",
                                             "WAYLAND_SOCKET", "XDG_RUNTIME_DIR"};
    // Pairs each name with its earlier value; nullopt records that it was unset, which differs
    // from being set to an empty string.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A default CommandLine under an empty environment reports that neither display variable is set.
TEST_F(DisplayCheckTest, SaysWhyNoWindowCanBeShown) {
    const app::CommandLine none;
    EXPECT_EQ(app::displayProblem(none),
              "no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set");

    ::setenv("DISPLAY", ":4711", 1);
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-77", 1);
    // DISPLAY and WAYLAND_DISPLAY are both set, but the X display is expected to be unreachable
    // and the Wayland socket would sit under a missing directory, so both connections fail and the
    // message names both displays.
    EXPECT_EQ(app::displayProblem(none), "cannot connect to the X display \":4711\" nor the "
                                         "Wayland display \"wayland-77\" to show the window on");
    // Qt's choice narrows what is looked for; a platform without a window
    // system needs nothing.
    EXPECT_EQ(app::displayProblem(app::parseCommandLine({"-platform", "xcb"})),
              "cannot connect to the X display \":4711\" to show the window on");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The offscreen platform needs no window system, so no problem is reported even though no
    // display is reachable.
    EXPECT_EQ(app::displayProblem(none), "");
    // A "-platform wayland" on the command line outweighs the offscreen choice in the environment,
    // so a problem is reported again.
    EXPECT_NE(app::displayProblem(app::parseCommandLine({"-platform", "wayland"})), "");
}

TEST_F(DisplayCheckTest, FindsAListeningWaylandSocket) {
    // The process id in the name keeps concurrent runs from sharing the directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("opal-display-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-9", 1);
    // The runtime directory exists but holds no wayland-9 socket yet.
    EXPECT_NE(app::displayProblem({}), "");

    // A socket file nobody listens on is no display; a listening one is.
    const std::string path = (dir / "wayland-9").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf stops at the size of sun_path and always ends the string with a NUL, so the
    // temporary path must fit there for the bind to reach the file.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The socket is bound but not listening, so a connect is refused and the display still counts
    // as missing.
    EXPECT_NE(app::displayProblem({}), "");
    ASSERT_EQ(::listen(fd, 1), 0);
    // Once listen is called, a connect succeeds by queueing in the backlog of one, even though
    // nothing ever calls accept.
    EXPECT_EQ(app::displayProblem({}), "");
    ::close(fd);
    std::filesystem::remove_all(dir);
}

TEST(CommandLineTest, ChoosesNoDriveForAPathThatIsNeither) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("opal-disc-arg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string text = (dir / "notes.txt").string();
    // The temporary stream writes the text and closes the file at the end of the statement, before
    // any case is parsed.
    std::ofstream(text) << "not a disc";
    const struct {
        std::string arg;
        std::string problem;
    } cases[] = {
        {text, text + " is neither a disc image (.cue, .toc, .nrg) nor a CD drive"},
        {dir.string(), dir.string() + " is neither a disc image (.cue, .toc, .nrg) nor a CD drive"},
        {(dir / "gone.cue").string(), (dir / "gone.cue").string() + ": No such file or directory"},
        {"cdda://nosuchdrive", "/dev/nosuchdrive: No such file or directory"},
        {"/dev/null", "/dev/null is neither a disc image (.cue, .toc, .nrg) nor a CD drive"},
    };
    for (const auto& c : cases) {
        const app::DiscChoice choice = app::chooseDiscDrive(app::parseCommandLine({c.arg}));
        EXPECT_FALSE(choice.drive) << c.arg;
        EXPECT_EQ(choice.problem, c.problem);
    }
    // An empty command line asks for nothing, so the result is no drive and an empty problem
    // rather than an error.
    EXPECT_FALSE(app::chooseDiscDrive({}).drive);
    EXPECT_EQ(app::chooseDiscDrive({}).problem, "");
    std::filesystem::remove_all(dir);
}

// An image becomes a drive of the library's list, the one the run plays.
TEST(CommandLineTest, ChoosesTheImagesDrive) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("opal-disc-image-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string cue = (dir / "disc.cue").string();
    libqpxdae::DiscLayout layout;
    // A single track at frame 150 with the leadout 75 frames later, which is one second at the CD
    // rate of 75 frames per second.
    layout.starts = {150};
    layout.leadout = 150 + 75;
    libqpxdae::writeDiscImage(cue, layout);

    const app::DiscChoice choice = app::chooseDiscDrive(app::parseCommandLine({"file://" + cue}));
    ASSERT_TRUE(choice.drive) << choice.problem;
    EXPECT_EQ(choice.problem, "");
    // The function is looked up by name in the loaded CDDA library at run time, and decltype of
    // its declaration gives the pointer type for the cast.
    auto path = reinterpret_cast<decltype(&qpx_GetDevicePath)>(
        platform::cdda::cddaLibrarySymbol("qpx_GetDevicePath"));
    ASSERT_NE(path, nullptr);
    char node[4096] = "";
    // A return of 0 means the drive's path was written into node, within the buffer size given.
    ASSERT_EQ(path(*choice.drive, node, sizeof node), 0);
    // The chosen drive's path is the cue file itself, so the drive stands for that image.
    EXPECT_EQ(std::string(node), cue);
    std::filesystem::remove_all(dir);
}

} // namespace
