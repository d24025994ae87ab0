// SPDX-License-Identifier: MIT
#include "platform/SettingsStore.h"

#include "platform/TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr const char* kMagic = "; opal settings 1";

void (*gWriteHook)() = nullptr;

struct Value {
    std::string name;
    std::string data;
};
struct Key {
    std::string path;
    std::vector<Value> values;
};
struct Hive {
    std::vector<Key> keys;
    bool damaged = false;
    bool exists = false;
};

bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Key paths compare without their leading and trailing backslashes:
// "\Software\A\" and "Software\A" name the same key.
std::string normKey(const std::string& k) {
    size_t b = 0, e = k.size();
    while (b < e && k[b] == '\\')
        ++b;
    while (e > b && k[e - 1] == '\\')
        --e;
    return k.substr(b, e - b);
}

std::string escape(const std::string& s, bool isName) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\0')
            out += "\\0";
        else if (isName && c == '=')
            out += "\\e";
        else if (isName && i == 0 && (c == '[' || c == ';' || c == '@')) {
            out += '\\';
            out += c;
        } else
            out += c;
    }
    return out;
}

bool unescape(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) return false;
        switch (s[i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        case 'e':
            out += '=';
            break;
        default:
            out += s[i];
            break;
        }
    }
    return true;
}

// Position of the first '=' that is not escaped, or npos.
size_t findSeparator(const std::string& line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '=')
            return i;
    }
    return std::string::npos;
}

Hive parse(const std::string& text) {
    Hive h;
    h.exists = true;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    Key* current = nullptr;
    auto fail = [&h] {
        h.keys.clear();
        h.damaged = true;
        return h;
    };
    if (text.find('\0') != std::string::npos) return fail();
    if (!text.empty() && text.back() != '\n') return fail(); // cut off mid-line
    while (std::getline(in, line)) {
        // A file edited on Windows: CR LF line ends. A carriage return that
        // belongs to a value is always written escaped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            if (line != kMagic) return fail();
            first = false;
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            if (close == std::string::npos || close != line.size() - 1) return fail();
            std::string path;
            if (!unescape(line.substr(1, close - 1), path)) return fail();
            h.keys.push_back({normKey(path), {}});
            current = &h.keys.back();
            continue;
        }
        size_t sep = findSeparator(line);
        if (sep == std::string::npos || !current) return fail();
        Value v;
        std::string rawName = line.substr(0, sep);
        if (rawName == "@")
            v.name.clear();
        else if (!unescape(rawName, v.name) || v.name.empty())
            return fail();
        if (!unescape(line.substr(sep + 1), v.data)) return fail();
        current->values.push_back(std::move(v));
    }
    if (first) return fail(); // an empty file is not one we wrote
    return h;
}

std::string serialise(const Hive& h) {
    std::string out = kMagic;
    out += '\n';
    for (const auto& k : h.keys) {
        out += "\n[" + escape("\\" + k.path, false) + "]\n";
        for (const auto& v : k.values) {
            out += v.name.empty() ? std::string("@") : escape(v.name, true);
            out += '=';
            out += escape(v.data, false);
            out += '\n';
        }
    }
    return out;
}

// False when the file is missing or unreadable. Opened without waiting: a
// FIFO in the file's place reads as a damaged file instead of blocking.
bool readFile(const std::string& file, std::string& text) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    text.clear();
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        text.assign(1, '\0'); // never a file we wrote
        return true;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

Hive load(const std::string& file) {
    std::string text;
    if (!readFile(file, text)) return Hive{};
    return parse(text);
}

void makeDirs(const std::string& dir) {
    std::string cur;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!cur.empty()) ::mkdir(cur.c_str(), 0700);
        }
        if (i < dir.size()) cur += dir[i];
    }
}

// Serialises writers of the same settings folder, across processes too.
class DirLock {
  public:
    DirLock(const std::string& dir, bool exclusive) {
        fd_ = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    }
    ~DirLock() {
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    int fd_ = -1;
};

// err: the errno of the failed call, taken before any clean-up can change it.
std::runtime_error writeError(const std::string& what, const std::string& file, int err = errno) {
    return std::runtime_error("Unable to write settings to " + file + ": " + what + ": " +
                              std::strerror(err));
}

void keepDamagedCopy(const std::string& link) {
    const std::string file = saveTarget(link);
    std::string target = file + ".damaged";
    for (int n = 1; ::access(target.c_str(), F_OK) == 0 && n < 1000; ++n)
        target = file + ".damaged." + std::to_string(n);
    if (::rename(file.c_str(), target.c_str()) == 0)
        std::fprintf(stderr, "opal: settings file %s was damaged; kept as %s\n", file.c_str(),
                     target.c_str());
}

void store(const std::string& link, const std::string& text) {
    // A settings file that is a link stays one: the link's target is replaced.
    const std::string file = saveTarget(link);
    // Under the folder's lock: a temporary file of a dead writer is stale.
    removeStaleTempFiles(file);
    std::string tmp = tempFileName(file);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw writeError("open", tmp);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw writeError("write", tmp, err);
        }
        done += static_cast<size_t>(n);
    }
    if (gWriteHook) gWriteHook();
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        throw writeError("fsync", tmp, err);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw writeError("close", tmp, err);
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw writeError("rename", file, err);
    }
    // Make the rename itself durable.
    const size_t slash = file.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void splitPath(const std::string& path, std::string& key, std::string& name) {
    size_t cut = path.rfind('\\');
    if (cut == std::string::npos) {
        key.clear();
        name = path;
    } else {
        key = path.substr(0, cut + 1);
        name = path.substr(cut + 1);
    }
}

} // namespace

std::string configDir() {
    if (const char* d = std::getenv("OPAL_CONFIG_DIR"); d && *d) return d;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/opal";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/opal";
}

std::string settingsFile(Scope root) {
    return configDir() + (root == Scope::Machine ? "/machine.reg" : "/user.reg");
}

std::string readSettingValue(Scope root, const std::string& key, const std::string& name,
                             bool* exists) {
    if (exists) *exists = false;
    std::string dir = configDir();
    std::string file = settingsFile(root);
    if (::access(file.c_str(), F_OK) != 0) return {};
    DirLock lock(dir, false);
    Hive h = load(file);
    const std::string k = normKey(key);
    for (const auto& kk : h.keys) {
        if (!iequals(kk.path, k)) continue;
        for (const auto& v : kk.values) {
            if (iequals(v.name, name)) {
                if (exists) *exists = true;
                return v.data;
            }
        }
    }
    return {};
}

void writeSettingValue(Scope root, const std::string& key, const std::string& name,
                       const std::string& value) {
    writeSettingValues(root, key, {{name, value}});
}

void writeSettingValues(Scope root, const std::string& key,
                        const std::vector<std::pair<std::string, std::string>>& values) {
    std::string dir = configDir();
    makeDirs(dir);
    std::string file = settingsFile(root);
    DirLock lock(dir, true);
    Hive h = load(file);
    if (h.damaged) keepDamagedCopy(file);
    const std::string k = normKey(key);
    Key* target = nullptr;
    for (auto& kk : h.keys)
        if (iequals(kk.path, k)) target = &kk;
    if (!target) {
        h.keys.push_back({k, {}});
        target = &h.keys.back();
    }
    for (const auto& value : values) {
        const std::string& name = value.first;
        auto it = std::find_if(target->values.begin(), target->values.end(),
                               [&](const Value& v) { return iequals(v.name, name); });
        if (it != target->values.end())
            it->data = value.second;
        else
            target->values.push_back({name, value.second});
    }
    store(file, serialise(h));
}

std::string readSetting(Scope root, const std::string& path) {
    std::string key, name;
    splitPath(path, key, name);
    return readSettingValue(root, key, name);
}

void writeSetting(Scope root, const std::string& path, const std::string& text) {
    std::string key, name;
    splitPath(path, key, name);
    writeSettingValue(root, key, name, text);
}

namespace detail {
void setWriteHook(void (*hook)()) {
    gWriteHook = hook;
}
} // namespace detail

} // namespace platform
