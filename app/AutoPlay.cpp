// SPDX-License-Identifier: MIT
#include "app/AutoPlay.h"

#include "platform/SettingsStore.h"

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

// value with contentType added: GVariant text of a string array, as
// gsettings prints it ("@as []", "['a', 'b']"). "" when the text is not
// such an array, so that nothing is written over what is not understood.
std::string withContentType(const std::string& value, const std::string& contentType) {
    const std::string quoted = "'" + contentType + "'";
    if (value.find(quoted) != std::string::npos) return value;
    const size_t open = value.find('[');
    const size_t close = value.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    const std::string head = value.substr(0, open);
    if (head != "" && head != "@as ") return {};
    std::string inside = value.substr(open + 1, close - open - 1);
    while (!inside.empty() && inside.back() == ' ')
        inside.pop_back();
    return "[" + inside + (inside.empty() ? "" : ", ") + quoted + "]";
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
        // As with the command: a run that added the type and never took it
        // out again left the value it found in the settings.
        std::string original = current;
        if (platform::readSettingValue(Scope::Machine, kKeptKey, "IgnoreAdded") == "1") {
            const std::string kept = platform::readSettingValue(Scope::Machine, kKeptKey, "Ignore");
            if (!kept.empty()) original = kept;
        }
        const std::string added = withContentType(original, kContentType);
        if (added.empty()) return;
        platform::writeSettingValue(Scope::Machine, kKeptKey, "Ignore", original);
        platform::writeSettingValue(Scope::Machine, kKeptKey, "IgnoreAdded", "1");
        keptIgnore_ = original;
        ignoreSaved_ = true;
        std::string ignored;
        if (added != current)
            runGSettings({"set", kGSettingsSchema, kGSettingsKey, added}, ignored);
    } catch (const std::exception&) {
    }
}

void AutoPlay::restore() {
    if (saved_) {
        saved_ = false;
        try {
            platform::writeSetting(platform::Scope::Machine, kCommandPath, kept_);
            platform::writeSettingValue(platform::Scope::Machine, kKeptKey, "Blanked", "0");
        } catch (const std::exception&) {
        }
    }
    restoreDesktopSetting();
}

void AutoPlay::restoreDesktopSetting() {
    if (!ignoreSaved_) return;
    ignoreSaved_ = false;
    try {
        std::string ignored;
        if (runGSettings({"set", kGSettingsSchema, kGSettingsKey, keptIgnore_}, ignored) == 0)
            platform::writeSettingValue(platform::Scope::Machine, kKeptKey, "IgnoreAdded", "0");
    } catch (const std::exception&) {
    }
}

} // namespace app
