// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include "platform/cdda/CddaLoader.h"
#include "platform/cdda/qpxdae.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace app {

namespace {

// Qt's own options that take a value (QGuiApplication's, QApplication's and
// the X platform's); Qt also takes them with two dashes.
const char* const kQtValueOptions[] = {"platform",
                                       "platformpluginpath",
                                       "platformtheme",
                                       "plugin",
                                       "qwindowgeometry",
                                       "geometry",
                                       "qwindowicon",
                                       "icon",
                                       "qwindowtitle",
                                       "title",
                                       "display",
                                       "style",
                                       "stylesheet",
                                       "session",
                                       "name"};

std::string qtOptionName(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return {};
    return arg.substr(arg[1] == '-' ? 2 : 1);
}

bool takesValue(const std::string& option) {
    return std::any_of(std::begin(kQtValueOptions), std::end(kQtValueOptions),
                       [&](const char* o) { return option == o; });
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool endsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%20" and the like, as file managers write them in addresses.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const int hi = text[i] == '%' && i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hexDigit(text[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void classify(CommandLine& line, const std::string& arg) {
    using Kind = CommandLine::DiscKind;
    std::string path = arg;
    Kind kind = Kind::Other;
    if (const std::string scheme = lower(arg.substr(0, 7)); scheme == "cdda://") {
        // cdda:///dev/sr1 names the node, cdda://sr1 the node under /dev;
        // what follows the drive (a track of a desktop's listing) is not ours.
        std::string rest = percentDecoded(arg.substr(7));
        if (!rest.empty() && rest[0] == '/') {
            while (rest.size() > 1 && rest.back() == '/')
                rest.pop_back();
            path = rest;
        } else {
            path = "/dev/" + rest.substr(0, rest.find('/'));
        }
        kind = Kind::Device;
    } else if (lower(arg.substr(0, 7)) == "file://") {
        std::string rest = arg.substr(7);
        const size_t slash = rest.find('/');
        const std::string host = lower(rest.substr(0, slash));
        // Only this machine's files: another host's path would be a wrong one here.
        path = slash == std::string::npos || (!host.empty() && host != "localhost")
                   ? arg
                   : percentDecoded(rest.substr(slash));
    }
    if (kind == Kind::Other) {
        const std::string name = lower(path);
        if (endsWith(name, ".cue") || endsWith(name, ".toc") || endsWith(name, ".nrg"))
            kind = Kind::Image;
        else if (name.rfind("/dev/", 0) == 0)
            kind = Kind::Device;
    }
    line.discKind = kind;
    line.disc = path;
}

// ---- Display ---------------------------------------------------------------

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool connectUnix(const std::string& path, bool abstract) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // An abstract name is counted exactly; a path with its terminating zero.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                            (abstract ? 0 : 1));
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
    ::close(fd);
    return ok;
}

// A TCP display (ssh's forwarding, say): a connect that does not finish within
// two seconds counts as none.
bool connectTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            ok = ::poll(&p, 1, 2000) == 1 &&
                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

// DISPLAY's forms: ":0", ":0.1", "unix:0", "host:10.0", "/path/to/socket:0".
bool xDisplayReachable(const std::string& display) {
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (!host.empty() && host[0] == '/') return connectUnix(host, false);
    char* end = nullptr;
    const long n = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || n < 0 || n > 65535 - 6000) return false;
    if (host.empty() || host == "unix") {
        const std::string socket = "/tmp/.X11-unix/X" + number;
        return connectUnix(socket, false) || connectUnix(socket, true);
    }
    return connectTcp(host, 6000 + static_cast<int>(n));
}

bool waylandReachable(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/') return connectUnix(name, false);
    const std::string runtime = env("XDG_RUNTIME_DIR");
    return !runtime.empty() && connectUnix(runtime + "/" + name, false);
}

// ---- Drives ----------------------------------------------------------------

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::optional<int> driveWithPath(const std::string& device) {
    auto path = reinterpret_cast<decltype(&qpx_GetDevicePath)>(
        platform::cdda::cddaLibrarySymbol("qpx_GetDevicePath"));
    if (!path) return std::nullopt;
    const std::string wanted = realPath(device);
    // The list ends where the library knows no drive of the number.
    for (int32_t i = 0;; ++i) {
        char node[PATH_MAX] = "";
        if (path(i, node, sizeof node) != 0) return std::nullopt;
        if (realPath(node) == wanted) return i;
    }
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    if (!args.empty() && args[0] == "/play") return line;
    bool discNamed = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (arg == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (arg == "/G") continue;
        if (arg.size() > 1 && arg[0] == '-') {
            const std::string option = qtOptionName(arg);
            if (takesValue(option) && i + 1 < args.size()) {
                if (option == "platform") line.platform = args[i + 1];
                if (option == "display") line.display = args[i + 1];
                ++i;
            }
            continue;
        }
        if (!discNamed && !arg.empty()) {
            classify(line, arg);
            discNamed = true;
        }
    }
    return line;
}

CommandLine discArgument(const std::string& arg) {
    CommandLine line;
    if (!arg.empty()) classify(line, arg);
    return line;
}

std::string missingDisc(const CommandLine& line) {
    if (line.discKind == CommandLine::DiscKind::None) return {};
    struct stat st {};
    if (::stat(line.disc.c_str(), &st) == 0) return {};
    return line.disc + ": " + std::strerror(errno);
}

std::string commandLineHelp() {
    return "Usage: opal [IMAGE | DEVICE]\n"
           "       opal --help | --version\n"
           "\n"
           "Quavero CD Player - Opal Edition: plays audio CDs digitally.\n"
           "\n"
           "  IMAGE      a disc image to play (.cue, .toc, .nrg; a file:// address too)\n"
           "  DEVICE     a CD drive to play: /dev/sr1, cdda:///dev/sr1 or cdda://sr1\n"
           "  --help     show this text\n"
           "  --version  show the version\n"
           "\n"
           "Without IMAGE or DEVICE the drive of the settings is used. Qt's own options\n"
           "(-platform NAME, -display DISPLAY, ...) are taken too.\n";
}

std::string commandLineVersion() {
    return std::string("opal ") + OPAL_VERSION + "\n";
}

std::string displayProblem(const CommandLine& line) {
    std::string platforms = line.platform.empty() ? env("QT_QPA_PLATFORM") : line.platform;
    bool wantX = platforms.empty(), wantWayland = platforms.empty();
    for (size_t at = 0; at <= platforms.size();) {
        const size_t end = std::min(platforms.find(';', at), platforms.size());
        const std::string name = lower(platforms.substr(at, end - at));
        at = end + 1;
        if (name.empty()) continue;
        if (name == "xcb") {
            wantX = true;
        } else if (name.rfind("wayland", 0) == 0) {
            wantWayland = true;
        } else {
            return {}; // offscreen, eglfs, vnc, ...: no window system to look for
        }
    }
    const std::string x = line.display.empty() ? env("DISPLAY") : line.display;
    std::string wayland = env("WAYLAND_DISPLAY");
    // The Wayland client library's own default, when Wayland is asked for by name.
    if (wayland.empty() && !platforms.empty() && wantWayland) wayland = "wayland-0";
    if (wantWayland && !env("WAYLAND_SOCKET").empty()) return {};
    if (wantX && !x.empty() && xDisplayReachable(x)) return {};
    if (wantWayland && !wayland.empty() && waylandReachable(wayland)) return {};

    std::string tried;
    if (wantX && !x.empty()) tried = "the X display \"" + x + "\"";
    if (wantWayland && !wayland.empty())
        tried += (tried.empty() ? "the Wayland display \"" : " nor the Wayland display \"") +
                 wayland + "\"";
    if (tried.empty())
        return wantX && wantWayland
                   ? "no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set"
                   : "no display to show the window on: DISPLAY is not set";
    return "cannot connect to " + tried + " to show the window on";
}

DiscChoice chooseDiscDrive(const CommandLine& line) {
    using Kind = CommandLine::DiscKind;
    DiscChoice choice;
    if (line.discKind == Kind::None) return choice;
    struct stat st {};
    if (::stat(line.disc.c_str(), &st) != 0) {
        choice.problem = line.disc + ": " + std::strerror(errno);
        return choice;
    }
    // What the path is decides, whatever its name says.
    const Kind kind = S_ISBLK(st.st_mode)                                   ? Kind::Device
                      : line.discKind == Kind::Image && S_ISREG(st.st_mode) ? Kind::Image
                                                                            : Kind::Other;
    if (kind == Kind::Other) {
        choice.problem = line.disc + " is neither a disc image (.cue, .toc, .nrg) nor a CD drive";
        return choice;
    }
    if (!platform::cdda::loadCddaLibrary()) {
        choice.problem = "Unable to load " + platform::cdda::cddaLibraryName();
        return choice;
    }
    if (kind == Kind::Device) {
        choice.drive = driveWithPath(line.disc);
        if (!choice.drive) choice.problem = line.disc + " is not one of the CD drives found";
        return choice;
    }
    if (::access(line.disc.c_str(), R_OK) != 0) {
        choice.problem = line.disc + ": " + std::strerror(errno);
        return choice;
    }
    auto add = reinterpret_cast<decltype(&qpx_AddImageDrive)>(
        platform::cdda::cddaLibrarySymbol("qpx_AddImageDrive"));
    const int32_t index = add ? add(line.disc.c_str()) : -1;
    if (index < 0)
        choice.problem = "cannot add the image " + line.disc;
    else
        choice.drive = index;
    return choice;
}

} // namespace app
