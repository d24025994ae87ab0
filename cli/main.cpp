// SPDX-License-Identifier: MIT
#include "cli/CliCommand.h"
#include "platform/cdda/CddaLoader.h"
#include "platform/cdda/qpxdae.h"
#include "stream/CdReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#ifndef OPAL_VERSION
// Used by --version when the build defines no version.
#define OPAL_VERSION "0.0.0"
#endif

namespace cli {

// A function-local static is built on first use, so code that adds commands during static
// initialization finds the table ready, whatever order the files are initialized in.
std::vector<const CliCommand*>& commandTable() {
    static std::vector<const CliCommand*> table;
    return table;
}

// A help flag anywhere among a command's arguments becomes HelpRequested, which main prints as
// that command's usage with exit 0.
void rejectArgument(const std::string& arg) {
    if (arg == "--help" || arg == "-h") throw HelpRequested{};
    throw UsageError("unknown argument '" + arg + "'");
}

// On no match it returns false and leaves i alone. On a match, i moves onto the value so the
// caller's ++i reaches the next argument: with {"--drive","1","--eq","off"} at i 0, value is "1"
// and i becomes 1. A value that starts with "--" is still taken as the value.
bool takeValue(const std::vector<std::string>& args, size_t& i, const char* flag,
               std::string& value) {
    if (args[i] != flag) return false;
    if (i + 1 >= args.size()) throw UsageError(std::string(flag) + " needs a value");
    value = args[++i];
    // An empty file name would silently mean "none" (drive 0, the sound card).
    if (value.empty()) throw UsageError(std::string(flag) + " needs a value, not an empty text");
    return true;
}

// std::stol skips leading white space, accepts a sign and reads base 10. Requiring the whole text
// to be used rejects "12x" and "", and an out-of-range number also gives nullopt.
std::optional<long> parseWhole(const std::string& text) {
    size_t used = 0;
    long v = 0;
    try {
        v = std::stol(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used == 0 || used != text.size()) return std::nullopt;
    return v;
}

// As parseWhole, and infinities and NaN are rejected as well.
std::optional<double> parseReal(const std::string& text) {
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used == 0 || used != text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Any int32 passes here, negatives included; whether that drive exists is checked later, against
// the reader's drive list.
int32_t parseDriveNumber(const std::string& text) {
    const std::optional<long> v = parseWhole(text);
    if (!v || *v < INT32_MIN || *v > INT32_MAX)
        throw UsageError("--drive takes a drive number (see opal-cli drives), not \"" + text +
                         "\"");
    return static_cast<int32_t>(*v);
}

// The library is loaded at run time and qpx_AddImageDrive looked up by name, then cast to that
// function's declared type. A negative index from it means the image was not added.
int32_t addImageDrive(const std::string& image) {
    if (!platform::cdda::loadCddaLibrary())
        throw std::runtime_error("Unable to load " + platform::cdda::cddaLibraryName());
    auto add = reinterpret_cast<decltype(&qpx_AddImageDrive)>(
        platform::cdda::cddaLibrarySymbol("qpx_AddImageDrive"));
    if (!add)
        throw std::runtime_error(platform::cdda::cddaLibraryName() + " cannot open image files");
    const int32_t index = add(image.c_str());
    if (index < 0) throw std::runtime_error("cannot add the image " + image);
    return index;
}

// Returns the name for messages: the image path if given, else the device's name. Each failing
// step throws with that name and the reader's last error text.
std::string openDisc(stream::CdReader& reader, int32_t index, const std::string& image) {
    if (index < 0 || index >= reader.devices().count())
        throw std::runtime_error(reader.devices().count() == 0
                                     ? std::string("no drives and no disc images found")
                                     : "there is no drive " + std::to_string(index) +
                                           " (see opal-cli drives)");
    reader.setDeviceId(index);
    reader.openDevice();
    std::string name = image.empty() ? reader.deviceName() : image;
    if (!reader.deviceReady()) throw std::runtime_error(name + ": " + reader.lastErrorText());
    if (!reader.readToc()) throw std::runtime_error(name + ": " + reader.lastErrorText());
    return name;
}

} // namespace cli

// The table is copied, so sorting by name leaves the registered order untouched.
static void printHelp() {
    std::printf("Usage: opal-cli COMMAND [OPTIONS]\n"
                "       opal-cli --help | --version\n\n"
                "The Opal CD player's engine from a terminal.\n\n");
    auto cmds = cli::commandTable();
    std::sort(cmds.begin(), cmds.end(), [](const cli::CliCommand* a, const cli::CliCommand* b) {
        return std::strcmp(a->name, b->name) < 0;
    });
    if (cmds.empty()) {
        std::printf("No commands are built into this version yet.\n");
    } else {
        std::printf("Commands:\n");
        for (const auto* c : cmds)
            std::printf("  %-12s %s\n", c->name, c->summary);
        std::printf("\nUsage of each command:\n");
        for (const auto* c : cmds)
            std::printf("  opal-cli %s\n", c->usage);
    }
    std::printf("\nOptions:\n"
                "  --help       show this text\n"
                "  --version    show the version\n");
}

// No arguments prints help and exits 2, while asking for help exits 0. A command receives the
// arguments after its name. HelpRequested and UsageError are caught before the general handler:
// help goes to stdout with 0, a usage error to stderr with the usage and 2, any other exception 1.
// An unknown command exits 2.
int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        printHelp();
        return argc < 2 ? 2 : 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("opal-cli %s\n", OPAL_VERSION);
        return 0;
    }
    for (const auto* c : cli::commandTable()) {
        if (std::strcmp(c->name, argv[1]) != 0) continue;
        std::vector<std::string> args(argv + 2, argv + argc);
        try {
            return c->run(args);
        } catch (const cli::HelpRequested&) {
            std::printf("usage: opal-cli %s\n\n%s\n", c->usage, c->summary);
            return 0;
        } catch (const cli::UsageError& e) {
            std::fprintf(stderr, "opal-cli %s: %s\nusage: opal-cli %s\n", c->name, e.what(),
                         c->usage);
            return 2;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "opal-cli %s: %s\n", c->name, e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "opal-cli: unknown command '%s' (see opal-cli --help)\n", argv[1]);
    return 2;
}
