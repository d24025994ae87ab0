// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>
#include <vector>

// INI profile files: "[Section]" header lines and "key=value" lines, 8-bit
// text stored as given. Section and key names compare case-insensitively
// (ASCII); spaces around names and values are not part of them; lines
// starting with ';' or '#' are comments and survive every write untouched.
// A value that begins with a quote and ends with the same quote is read
// without the pair, and a value that would lose characters to that rule or
// to trimming is written inside double quotes, so every value reads back as
// written. Values are never longer than one line: carriage returns and line
// feeds in a written value become spaces.
//
// Any thread; no locking between processes: the last writer wins, but every
// write replaces the file atomically (temporary file, rename), so a reader
// never sees half a file.
namespace platform {

// The value of key in section, whole; def when the
// file, the section or the key is missing. With a key that stands twice in
// its section, the first one counts.
std::string readIniString(const std::string& section, const std::string& key,
                          const std::string& def, const std::string& file);

// The key names of section in file order, each once (as first spelt); empty
// when the file or the section is missing.
std::vector<std::string> readIniKeys(const std::string& section, const std::string& file);

// One section of a file as readIniString would read it: each key once (as
// first spelt, with the first value), in file order, values decoded.
struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
};

// Every section of file (the first of each name), read once and in time
// proportional to the file's size; empty when the file is missing or cannot
// be read.
std::vector<IniSection> readIniFile(const std::string& file);

// The section of sections called name (case-insensitively), or nullptr.
const IniSection* findIniSection(const std::vector<IniSection>& sections, const std::string& name);

// Sets key in section: replaces the value of an existing key in place,
// appends a new key after the last key of its section, and creates the file
// and the section (at the end of the file) when missing. Throws
// std::runtime_error("Unable to write to <file>") when the file cannot be
// read or replaced; the old file is then left as it was.
void writeIniString(const std::string& section, const std::string& key, const std::string& value,
                    const std::string& file);

struct IniEntry {
    std::string section, key, value;
};
// Several writeIniString at once, in order, with one replacement of the file:
// a reader sees all of them or none.
void writeIniStrings(const std::vector<IniEntry>& entries, const std::string& file);

} // namespace platform
