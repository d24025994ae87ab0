// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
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

// Small argument helpers shared by the commands.
// Returns true and sets value when args[i] == flag and a value follows (i is advanced).
bool takeValue(const std::vector<std::string>& args, size_t& i, const char* flag,
               std::string& value);

// The whole of text as a whole number, or as a finite number; nothing when
// text is something else (or more than a number).
std::optional<long> parseWhole(const std::string& text);
std::optional<double> parseReal(const std::string& text);

// The value of --drive: a drive's number as opal-cli drives lists it.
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
