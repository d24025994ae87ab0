// SPDX-License-Identifier: MIT
#include "app/AutoPlay.h"

#include "platform/SettingsStore.h"

#include <exception>

namespace app {

const char* const AutoPlay::kCommandPath = "\\SOFTWARE\\Classes\\AudioCD\\Shell\\play\\command\\";

void AutoPlay::save() {
    try {
        kept_ = platform::readSetting(platform::Scope::Machine, kCommandPath);
        platform::writeSetting(platform::Scope::Machine, kCommandPath, "");
        saved_ = true;
    } catch (const std::exception&) {
    }
}

void AutoPlay::restore() {
    if (!saved_) return;
    try {
        platform::writeSetting(platform::Scope::Machine, kCommandPath, kept_);
    } catch (const std::exception&) {
    }
}

} // namespace app
