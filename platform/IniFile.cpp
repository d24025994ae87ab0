// SPDX-License-Identifier: MIT
#include "platform/IniFile.h"

#include "platform/TempFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace platform {
namespace {

struct ProfileText {
    std::vector<std::string> lines;
    bool crlf = false; // a file edited on Windows keeps its line ends
};

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool isComment(const std::string& t) {
    return !t.empty() && (t[0] == ';' || t[0] == '#');
}

// The section named by a header line, or nothing for any other line.
std::optional<std::string> sectionOf(const std::string& line) {
    std::string t = trim(line);
    if (t.empty() || t[0] != '[') return std::nullopt;
    size_t close = t.find(']');
    return trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// Key and raw value of a key line; false for headers, comments and lines
// without "=".
bool splitKeyLine(const std::string& line, std::string& key, std::string& value) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '[' || isComment(t)) return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = trim(t.substr(0, eq));
    value = trim(t.substr(eq + 1));
    return !key.empty();
}

bool quotedPair(const std::string& v) {
    return v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0];
}

std::string decodeValue(std::string v) {
    if (quotedPair(v)) v = v.substr(1, v.size() - 2);
    return v;
}

std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

std::string encodeValue(const std::string& value) {
    std::string v = oneLine(value);
    if (v != trim(v) || quotedPair(v)) return '"' + v + '"';
    return v;
}

// Reads file into lines; nothing when it does not exist. Throws when it exists
// but cannot be read.
std::optional<ProfileText> load(const std::string& file) {
    // Opened without waiting: a FIFO in the file's place must not block.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return std::nullopt;
    if (fd < 0) throw std::runtime_error("open " + file);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("not a regular file: " + file);
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("read " + file);
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    ProfileText p;
    size_t firstLf = text.find('\n');
    if (firstLf != std::string::npos && firstLf > 0 && text[firstLf - 1] == '\r') p.crlf = true;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        p.lines.push_back(std::move(line));
        if (lf == std::string::npos) break;
        pos = lf + 1;
    }
    return p;
}

std::optional<ProfileText> loadForRead(const std::string& file) {
    try {
        return load(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Index range [begin, end) of the key lines of the first section called name.
bool findSection(const ProfileText& p, const std::string& name, size_t& begin, size_t& end) {
    for (size_t i = 0; i < p.lines.size(); ++i) {
        auto s = sectionOf(p.lines[i]);
        if (s && sameName(*s, name)) {
            begin = i + 1;
            end = begin;
            while (end < p.lines.size() && !sectionOf(p.lines[end]))
                ++end;
            return true;
        }
    }
    return false;
}

void replaceFile(const std::string& file, const ProfileText& p) {
    const char* eol = p.crlf ? "\r\n" : "\n";
    std::string text;
    for (const std::string& line : p.lines)
        text += line + eol;

    const std::string failure = "Unable to write to " + file;
    // A file that is a link stays one: the link's target is replaced.
    const std::string target = saveTarget(file);
    removeStaleTempFiles(target);
    std::string tmpl = tempFileTemplate(target);
    int fd = mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error(failure);
    struct stat st {};
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        throw std::runtime_error(failure);
    }
}

// Lower-case ASCII, as names compare.
std::string foldName(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

std::vector<IniSection> readIniFile(const std::string& file) {
    std::vector<IniSection> sections;
    auto p = loadForRead(file);
    if (!p) return sections;
    std::unordered_set<std::string> sectionNames, keys;
    IniSection* current = nullptr;
    std::string k, v;
    for (const std::string& line : p->lines) {
        if (auto name = sectionOf(line)) {
            current = nullptr;
            // A later section of the same name is never read.
            if (!sectionNames.insert(foldName(*name)).second) continue;
            sections.push_back({*name, {}});
            current = &sections.back();
            keys.clear();
            continue;
        }
        if (current && splitKeyLine(line, k, v) && keys.insert(foldName(k)).second)
            current->values.emplace_back(k, decodeValue(v));
    }
    return sections;
}

const IniSection* findIniSection(const std::vector<IniSection>& sections, const std::string& name) {
    for (const IniSection& s : sections)
        if (sameName(s.name, name)) return &s;
    return nullptr;
}

std::string readIniString(const std::string& section, const std::string& key,
                          const std::string& def, const std::string& file) {
    auto p = loadForRead(file);
    size_t begin = 0, end = 0;
    if (!p || !findSection(*p, section, begin, end)) return def;
    std::string k, v;
    for (size_t i = begin; i < end; ++i)
        if (splitKeyLine(p->lines[i], k, v) && sameName(k, key)) return decodeValue(v);
    return def;
}

std::vector<std::string> readIniKeys(const std::string& section, const std::string& file) {
    std::vector<std::string> keys;
    const auto sections = readIniFile(file);
    if (const IniSection* s = findIniSection(sections, section))
        for (const auto& kv : s->values)
            keys.push_back(kv.first);
    return keys;
}

namespace {

// Sets one key in p (see writeIniString).
void setKey(ProfileText& p, const std::string& section, const std::string& key,
            const std::string& value) {
    const std::string name = oneLine(section);
    const std::string keyName = oneLine(key);
    const std::string line = keyName + "=" + encodeValue(value);

    size_t begin = 0, end = 0;
    if (!findSection(p, name, begin, end)) {
        p.lines.push_back("[" + name + "]");
        p.lines.push_back(line);
        return;
    }
    size_t insertAt = begin;
    std::string k, v;
    for (size_t i = begin; i < end; ++i) {
        if (!splitKeyLine(p.lines[i], k, v)) continue;
        if (sameName(k, keyName)) {
            p.lines[i] = k + "=" + encodeValue(value);
            return;
        }
        insertAt = i + 1;
    }
    p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
}

} // namespace

void writeIniString(const std::string& section, const std::string& key, const std::string& value,
                    const std::string& file) {
    writeIniStrings({{section, key, value}}, file);
}

void writeIniStrings(const std::vector<IniEntry>& entries, const std::string& file) {
    std::optional<ProfileText> p;
    try {
        p = load(file);
    } catch (const std::exception&) {
        throw std::runtime_error("Unable to write to " + file);
    }
    if (!p) p.emplace();
    for (const IniEntry& e : entries)
        setKey(*p, e.section, e.key, e.value);
    replaceFile(file, *p);
}

} // namespace platform
