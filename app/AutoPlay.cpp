// SPDX-License-Identifier: MIT
#include "app/AutoPlay.h"

#include "platform/SettingsStore.h"

#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace app {

const char* const AutoPlay::kCommandPath = "\\SOFTWARE\\Classes\\AudioCD\\Shell\\play\\command\\";
const char* const AutoPlay::kKeptKey = "\\Software\\Orvo Inc.\\QPX\\Opal 1.0\\AutoPlay\\";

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
}

void AutoPlay::restore() {
    if (!saved_) return;
    saved_ = false;
    try {
        platform::writeSetting(platform::Scope::Machine, kCommandPath, kept_);
        platform::writeSettingValue(platform::Scope::Machine, kKeptKey, "Blanked", "0");
    } catch (const std::exception&) {
    }
}

} // namespace app
