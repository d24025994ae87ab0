// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace platform {

// Where a library the running program loads by name lies: beside the
// program (a build, or a folder copied whole), else where cmake --install
// puts it, in the program's own folder under lib. Empty when neither holds
// it (the caller then leaves the search to the dynamic loader).
std::string programLibraryPath(const std::string& file);

} // namespace platform
