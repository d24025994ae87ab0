// SPDX-License-Identifier: MIT
// Temporary files written beside a target and renamed over it when complete.
// Their names carry the writing process's id, so that the leftovers of a
// writer that was killed can be told from files still being written, and
// removed instead of piling up beside the target.
// Any thread.
#pragma once

#include <string>

namespace platform {

// The file a save to path replaces: path itself, or, when path is a symbolic
// link (or a chain of them), the file the last one names (relative links
// taken from their own folder), which need not exist yet. A save writes its
// temporary file beside that file and renames it over that file, so the
// link stays a link. A chain that never ends (a loop) gives path itself.
std::string saveTarget(const std::string& path);

// "<target>.tmp.<pid>": for a writer that makes one at a time (under a lock).
std::string tempFileName(const std::string& target);
// "<target>.tmp.<pid>.XXXXXX": a template for mkstemp.
std::string tempFileTemplate(const std::string& target);

// Removes the temporary files of target ("<target>.tmp.<pid>" and
// "<target>.tmp.<pid>.<anything>") whose process no longer runs. Files of this
// process and of running ones (also another user's) are left alone; failures
// are ignored.
void removeStaleTempFiles(const std::string& target);

} // namespace platform
