// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

// The settings store: string values under key paths, one file per root in
// configDir() ("machine.reg" and "user.reg"). Key paths and value names
// compare case-insensitively. Every write replaces the file atomically (a
// temporary file, fsync, rename), so a crash never leaves it truncated. A
// damaged file reads as if its values were missing; before a write replaces a
// damaged file, a copy of it is kept beside it ("<file>.damaged").
// Any thread; writes from several processes are serialised by a lock file.
enum class Scope { Machine, User };

// $OPAL_CONFIG_DIR when set, else $XDG_CONFIG_HOME/opal, else ~/.config/opal.
std::string configDir();

// path = key path, a backslash, value name ("\Software\A\B\Size"). The cut is
// after the last backslash; an empty value name is the key's default value.
// Returns "" when the key or the value does not exist.
std::string readSetting(Scope root, const std::string& path);
// Creates the key when missing. Throws std::runtime_error naming the file
// when the settings cannot be written.
void writeSetting(Scope root, const std::string& path, const std::string& text);

// Same, with the key and the value name apart. exists (optional) tells a
// missing value from an empty one.
std::string readSettingValue(Scope root, const std::string& key, const std::string& name,
                             bool* exists = nullptr);
void writeSettingValue(Scope root, const std::string& key, const std::string& name,
                       const std::string& value);
// Several values of one key (name, value) in one replacement of the file:
// all are written or, when it throws, none.
void writeSettingValues(Scope root, const std::string& key,
                        const std::vector<std::pair<std::string, std::string>>& values);

// The file that holds root's values.
std::string settingsFile(Scope root);

namespace detail {
// Test hook: called after the new contents are written to the temporary file
// and before it is synced and renamed into place.
void setWriteHook(void (*hook)());
} // namespace detail

} // namespace platform
