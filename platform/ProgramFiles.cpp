// SPDX-License-Identifier: MIT
#include "platform/ProgramFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#ifndef OPAL_LIBRARY_FROM_BIN
#define OPAL_LIBRARY_FROM_BIN "../lib/opal"
#endif

namespace platform {

namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string programLibraryPath(const std::string& file) {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    const std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string dir = path.substr(0, slash + 1);
    const std::string installed =
        std::filesystem::path(dir + OPAL_LIBRARY_FROM_BIN + "/" + file).lexically_normal().string();
    for (const std::string& candidate : {dir + file, installed})
        if (isFile(candidate)) return candidate;
    return {};
}

} // namespace platform
