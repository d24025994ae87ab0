// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace cli {

// One opal-cli sub-command. Each command lives in its own cli/cmd_*.cpp and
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
bool takeValue(const std::vector<std::string>& args, size_t& i, const char* flag, std::string& value);

} // namespace cli

#define OPAL_CLI_CONCAT2(a, b) a##b
#define OPAL_CLI_CONCAT(a, b) OPAL_CLI_CONCAT2(a, b)
#define OPAL_CLI_COMMAND(cmd)                                                                  \
    static const ::cli::CommandRegistrar OPAL_CLI_CONCAT(opalCliRegistrar_, __LINE__)(cmd)
