// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace stream {
class CdReader;
}

namespace cli {

// One opal-cli sub-command. Each command lives in its own cli/<Name>Command.cpp and
// registers itself with OPAL_CLI_COMMAND; main() dispatches by name.
struct CliCommand {
    const char* name;
    const char* usage;   // one line: "toc [--drive N | --image FILE]"
    const char* summary; // one line for --help
    // args excludes the program and the command name. Returns the exit status.
    int (*run)(const std::vector<std::string>& args);
};

std::vector<const CliCommand*>& commandTable();

struct CommandRegistrar {
    explicit CommandRegistrar(const CliCommand& c) { commandTable().push_back(&c); }
};

// A command line the command cannot take: an unknown argument, or a missing,
// empty or malformed value. main() prints "opal-cli COMMAND: " and the text,
// then the command's usage, on stderr and exits 2. Thrown before the command
// touches a drive, a sound card or a file, so a typing error changes nothing.
class UsageError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// "--help" (or "-h") where an option may stand: main() prints the command's
// usage on stdout and exits 0.
struct HelpRequested {};

// For an argument the command does not know: HelpRequested for "--help" and
// "-h", else a UsageError naming it.
[[noreturn]] void rejectArgument(const std::string& arg);

// Small argument helpers shared by the commands.
// Returns true and sets value when args[i] == flag and a value follows (i is
// advanced); throws UsageError when flag ends the line or its value is empty.
bool takeValue(const std::vector<std::string>& args, size_t& i, const char* flag,
               std::string& value);

// The whole of text as a whole number, or as a finite number; nothing when
// text is something else (or more than a number).
std::optional<long> parseWhole(const std::string& text);
std::optional<double> parseReal(const std::string& text);

// The value of --drive: a drive's number as opal-cli drives lists it;
// UsageError for anything else.
int32_t parseDriveNumber(const std::string& text);

// The value of --image: the image added to the extraction library's drives;
// returns its drive number. Throws when the library will not load or does
// not take the image.
int32_t addImageDrive(const std::string& image);

// Opens drive index in reader and reads its table of contents; returns the
// name to report it by (image when one was given, else the drive's name).
// Throws with the reason when there is no such drive, no disc, or no table.
std::string openDisc(stream::CdReader& reader, int32_t index, const std::string& image);

} // namespace cli

#define OPAL_CLI_CONCAT2(a, b) a##b
#define OPAL_CLI_CONCAT(a, b) OPAL_CLI_CONCAT2(a, b)
#define OPAL_CLI_COMMAND(cmd)                                                                      \
    static const ::cli::CommandRegistrar OPAL_CLI_CONCAT(opalCliRegistrar_, __LINE__)(cmd)
