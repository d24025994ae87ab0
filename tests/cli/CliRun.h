// SPDX-License-Identifier: MIT
// Runs opal-cli through the shell and collects what it said and how it ended.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace clitest {

struct CliRun {
    int exit = -1;
    std::string out, err;
};

// command: a shell command line whose standard error goes to errFile.
inline CliRun runShell(const std::string& command, const std::string& errFile) {
    CliRun r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        r.out.append(buffer, n);
    const int status = ::pclose(p);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errFile);
    std::ostringstream all;
    all << in.rdbuf();
    r.err = all.str();
    return r;
}

} // namespace clitest
