// SPDX-License-Identifier: MIT
// The player's own command line: --help, --version, and a disc to play
// (an image file, a drive's device node, or a cdda:// or file:// address as
// desktops pass them). Read before QApplication exists, so that --help and
// --version work without a display, and so that a missing display is told
// on stderr instead of ending in Qt's abort. No Qt; main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

struct CommandLine {
    enum class Action { Run, Help, Version };
    enum class DiscKind {
        None,   // no disc named: the configured drive plays
        Image,  // a .cue, .toc or .nrg file (by its name)
        Device, // a drive's device node (a /dev path or a cdda:// address)
        Other,  // some other path: its kind is looked at when the drive is chosen
    };
    Action action = Action::Run;
    DiscKind discKind = DiscKind::None;
    std::string disc; // a file system path (addresses decoded)
    // Qt's own -platform and -display values, when given: they decide which
    // window system the display check looks for.
    std::string platform;
    std::string display;
};

// args: the arguments after the program's name, Qt's own options still in
// them. A first argument "/play" keeps its old meaning (its second argument
// is a message, shown by the window) and nothing else is read. Qt's options
// and their values, "/G" and "-G", and any other argument starting with '-'
// are left to their readers; the first other argument names the disc.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The disc named by arg alone, as a later start hands its disc over: an
// absolute path, read as the command line reads its disc argument.
CommandLine discArgument(const std::string& arg);

// "" when line names no disc or a path that exists; otherwise why not (the
// path and the system's reason), in a sentence for stderr.
std::string missingDisc(const CommandLine& line);

// The text of --help and of --version, each ending in a line feed.
std::string commandLineHelp();
std::string commandLineVersion();

// Empty when the window system the player would use can be reached (or the
// chosen Qt platform needs none, as "offscreen" does); otherwise why not, in
// a sentence for stderr. Looks at QT_QPA_PLATFORM, WAYLAND_DISPLAY,
// XDG_RUNTIME_DIR and DISPLAY (or line's -platform and -display), and
// connects to the display's socket: a set variable naming a display that is
// not there is as good as none. An X server that refuses the connection's
// authority is not seen here.
std::string displayProblem(const CommandLine& line);

// The drive of the extraction library's list that plays line's disc: an
// image is added to the list; a device node is found among the drives by its
// real path (so /dev/cdrom finds /dev/sr0). Loads the library when needed.
// Nothing for no disc; nothing and the reason in problem for a path that is
// neither an image nor a drive, or that cannot be used.
struct DiscChoice {
    std::optional<int> drive;
    std::string problem;
};
DiscChoice chooseDiscDrive(const CommandLine& line);

} // namespace app
