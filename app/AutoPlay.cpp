// SPDX-License-Identifier: MIT
#include "app/AutoPlay.h"

#include "platform/SettingsStore.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace app {

const char* const AutoPlay::kCommandPath = "\\SOFTWARE\\Classes\\AudioCD\\Shell\\play\\command\\";
const char* const AutoPlay::kKeptKey = "\\Software\\Orvo Inc.\\QPX\\Opal 1.0\\AutoPlay\\";
const char* const AutoPlay::kGSettingsSchema = "org.gnome.desktop.media-handling";
const char* const AutoPlay::kGSettingsKey = "autorun-x-content-ignore";
const char* const AutoPlay::kContentType = "x-content/audio-cdda";

namespace {

// Runs gsettings with args and returns its exit status (-1 when it could not
// run), its standard output in out, trailing line end removed. Its errors
// (no schema, no bus for dconf) are not the user's concern: they go nowhere.
// posix_spawn rather than QProcess: this also runs in a forked child and
// before the window exists.
int runGSettings(const std::vector<std::string>& args, std::string& out) {
    out.clear();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    std::string program = "gsettings";
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "gsettings", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A string array in GVariant text, as gsettings prints it ("@as []",
// "['a', 'b']"): each element as printed (quotes and escapes kept), so that
// a value written back keeps every element the user has exactly. False when
// the text is not such an array: nothing is written over what is not
// understood.
bool parseStringArray(const std::string& value, std::vector<std::string>& items) {
    items.clear();
    size_t i = value.rfind("@as ", 0) == 0 ? 4 : 0;
    auto skipSpaces = [&] {
        while (i < value.size() && value[i] == ' ')
            ++i;
    };
    skipSpaces();
    if (i >= value.size() || value[i] != '[') return false;
    ++i;
    skipSpaces();
    if (i < value.size() && value[i] == ']')
        return value.find_first_not_of(' ', i + 1) == std::string::npos;
    for (;;) {
        skipSpaces();
        if (i >= value.size() || (value[i] != '\'' && value[i] != '"')) return false;
        const char quote = value[i];
        const size_t from = i++;
        while (i < value.size() && value[i] != quote)
            i += value[i] == '\\' ? 2 : 1;
        if (i >= value.size()) return false;
        items.push_back(value.substr(from, ++i - from));
        skipSpaces();
        if (i < value.size() && value[i] == ',') {
            ++i;
            continue;
        }
        if (i < value.size() && value[i] == ']')
            return value.find_first_not_of(' ', i + 1) == std::string::npos;
        return false;
    }
}

std::string printStringArray(const std::vector<std::string>& items) {
    if (items.empty()) return "@as []";
    std::string out = "[";
    for (size_t k = 0; k < items.size(); ++k)
        out += (k ? ", " : "") + items[k];
    return out + "]";
}

// Whether item (as printed) is the content type; a type needs no escapes.
bool isType(const std::string& item, const std::string& contentType) {
    return item == "'" + contentType + "'" || item == "\"" + contentType + "\"";
}

} // namespace

AutoPlay::~AutoPlay() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

void AutoPlay::save() {
    using platform::Scope;
    try {
        std::error_code ec;
        std::filesystem::create_directories(platform::configDir(), ec);
        const std::string lock = platform::configDir() + "/autoplay.lock";
        lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        owner_ = lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;

        // Another player holds the guard (or none can be held): the blank
        // command is its doing, and what this one would keep is that
        // blank. Writing it back at this player's end, perhaps after the
        // other has restored the user's command, would lose that command.
        if (!owner_) return;
        kept_ = platform::readSetting(Scope::Machine, kCommandPath);
        // A run that kept a value and never wrote it back ended without
        // restore(): the blank command is its doing, not the user's.
        if (kept_.empty() && platform::readSettingValue(Scope::Machine, kKeptKey, "Blanked") == "1")
            kept_ = platform::readSettingValue(Scope::Machine, kKeptKey, "Command");
        platform::writeSettingValue(Scope::Machine, kKeptKey, "Command", kept_);
        platform::writeSettingValue(Scope::Machine, kKeptKey, "Blanked", "1");
        platform::writeSetting(Scope::Machine, kCommandPath, "");
        saved_ = true;
    } catch (const std::exception&) {
    }
    if (owner_) saveDesktopSetting();
}

void AutoPlay::saveDesktopSetting() {
    using platform::Scope;
    try {
        std::string writable;
        if (runGSettings({"writable", kGSettingsSchema, kGSettingsKey}, writable) != 0 ||
            writable != "true")
            return;
        std::string current;
        if (runGSettings({"get", kGSettingsSchema, kGSettingsKey}, current) != 0) return;
        std::vector<std::string> items;
        if (!parseStringArray(current, items)) return;
        const bool present = std::any_of(items.begin(), items.end(), [](const std::string& item) {
            return isType(item, kContentType);
        });
        // A run that added the type and never took it out again (a crash)
        // left its entry: this run takes it over, and takes it out at its
        // end. An entry without that mark is the user's own and stays.
        const bool leftOver =
            platform::readSettingValue(Scope::Machine, kKeptKey, "IgnoreAdded") == "1";
        if (present) {
            ignoreAdded_ = leftOver;
            return;
        }
        // Marked before it is added, so that a crash in between leaves
        // nothing of ours unmarked.
        platform::writeSettingValue(Scope::Machine, kKeptKey, "IgnoreAdded", "1");
        items.push_back("'" + std::string(kContentType) + "'");
        std::string ignored;
        if (runGSettings({"set", kGSettingsSchema, kGSettingsKey, printStringArray(items)},
                         ignored) == 0) {
            ignoreAdded_ = true;
            return;
        }
        platform::writeSettingValue(Scope::Machine, kKeptKey, "IgnoreAdded", "0");
    } catch (const std::exception&) {
    }
}

void AutoPlay::restore() {
    if (saved_) {
        saved_ = false;
        try {
            // A command set meanwhile (the user, another program) is theirs
            // and stays; only the blank this guard wrote is given back.
            if (platform::readSetting(platform::Scope::Machine, kCommandPath).empty())
                platform::writeSetting(platform::Scope::Machine, kCommandPath, kept_);
            platform::writeSettingValue(platform::Scope::Machine, kKeptKey, "Blanked", "0");
        } catch (const std::exception&) {
        }
    }
    restoreDesktopSetting();
}

void AutoPlay::restoreDesktopSetting() {
    if (!ignoreAdded_) return;
    ignoreAdded_ = false;
    using platform::Scope;
    try {
        // The value as it is now: what the user changed while the player ran
        // stays, only the entry added at the start goes.
        std::string current;
        if (runGSettings({"get", kGSettingsSchema, kGSettingsKey}, current) != 0) return;
        std::vector<std::string> items;
        if (!parseStringArray(current, items)) return;
        const auto ours = std::remove_if(items.begin(), items.end(), [](const std::string& item) {
            return isType(item, kContentType);
        });
        if (ours != items.end()) {
            items.erase(ours, items.end());
            std::string ignored;
            if (runGSettings({"set", kGSettingsSchema, kGSettingsKey, printStringArray(items)},
                             ignored) != 0)
                return;
        }
        platform::writeSettingValue(Scope::Machine, kKeptKey, "IgnoreAdded", "0");
    } catch (const std::exception&) {
    }
}

} // namespace app
