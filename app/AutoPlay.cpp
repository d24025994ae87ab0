// SPDX-License-Identifier: MIT
#include "app/AutoPlay.h"

#include "platform/SettingsStore.h"

#include <exception>

namespace app {

const char* const AutoPlay::kCommandPath = "\\SOFTWARE\\Classes\\AudioCD\\Shell\\play\\command\\";

void AutoPlay::Save() {
    try {
        FKept = platform::ReadRegString(platform::HKEY_LOCAL_MACHINE, kCommandPath);
        platform::WriteRegString(platform::HKEY_LOCAL_MACHINE, kCommandPath, "");
        FSaved = true;
    } catch (const std::exception&) {
    }
}

void AutoPlay::Restore() {
    if (!FSaved) return;
    try {
        platform::WriteRegString(platform::HKEY_LOCAL_MACHINE, kCommandPath, FKept);
    } catch (const std::exception&) {
    }
}

} // namespace app
