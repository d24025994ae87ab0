// SPDX-License-Identifier: MIT
#include "platform/cdda/CddaLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace platform::cdda {

namespace {

constexpr const char* kLibraryFile = "libqpxdae.so";

std::mutex gLoaderMutex;
void* gModule = nullptr;
bool gLoaded = false;
CddaFunctions gFunctions{};
std::string gLibraryName = kLibraryFile;

std::function<void(const std::string&)>& messageHandler() {
    static std::function<void(const std::string&)> handler = [](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
    };
    return handler;
}

#ifndef OPAL_LIBRARY_FROM_BIN
#define OPAL_LIBRARY_FROM_BIN "../lib/opal"
#endif

bool isFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the library lies for the running program: beside it (a build, or a
// folder copied whole), else where cmake --install puts it, in its own
// folder under lib (OPAL_LIBRARY_FROM_BIN from the program's folder). Empty
// when neither holds it.
std::string programLibraryPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string dir = path.substr(0, slash + 1);
    const std::string installed =
        std::filesystem::path(dir + OPAL_LIBRARY_FROM_BIN + "/" + kLibraryFile)
            .lexically_normal()
            .string();
    for (const std::string& candidate : {dir + kLibraryFile, installed})
        if (isFile(candidate)) return candidate;
    return {};
}

template <typename F> void lookup(F& slot, const char* name) {
    slot = reinterpret_cast<F>(::dlsym(gModule, name));
}

} // namespace

void setCddaMessageHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(gLoaderMutex);
    messageHandler() = std::move(handler);
}

bool cddaLibraryLoaded() {
    std::lock_guard lock(gLoaderMutex);
    return gLoaded;
}

std::string cddaLibraryName() {
    std::lock_guard lock(gLoaderMutex);
    return gLibraryName;
}

bool loadCddaLibrary() {
    std::string message;
    {
        std::lock_guard lock(gLoaderMutex);
        if (gLoaded) return true;
        const std::string local = programLibraryPath();
        gLibraryName = !local.empty() ? local : kLibraryFile;
        gModule = ::dlopen(gLibraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!gModule) {
            message = "Unable to load " + gLibraryName;
            if (const char* why = ::dlerror()) std::fprintf(stderr, "dlopen: %s\n", why);
        } else {
            gLoaded = true;
            auto& f = gFunctions;
#define OPAL_CDDA_LOOKUP(name) lookup(f.name, #name)
            OPAL_CDDA_LOOKUP(cdda_Version);
            OPAL_CDDA_LOOKUP(cdda_Init);
            OPAL_CDDA_LOOKUP(cdda_Done);
            OPAL_CDDA_LOOKUP(cdda_GetNumDevices);
            OPAL_CDDA_LOOKUP(cdda_GetDeviceName);
            OPAL_CDDA_LOOKUP(cdda_GetDriveLetter);
            OPAL_CDDA_LOOKUP(cdda_SetDeviceID);
            OPAL_CDDA_LOOKUP(cdda_SetDeviceType);
            OPAL_CDDA_LOOKUP(cdda_OpenDevice);
            OPAL_CDDA_LOOKUP(cdda_CloseDevice);
            OPAL_CDDA_LOOKUP(cdda_GetDeviceReady);
            OPAL_CDDA_LOOKUP(cdda_GetDeviceStatus);
            OPAL_CDDA_LOOKUP(cdda_ReadTOC);
            OPAL_CDDA_LOOKUP(cdda_FreeCDText);
            OPAL_CDDA_LOOKUP(cdda_SetSpeed);
            OPAL_CDDA_LOOKUP(cdda_LockMedia);
            OPAL_CDDA_LOOKUP(cdda_LoadMedia);
            OPAL_CDDA_LOOKUP(cdda_StopAudio);
            OPAL_CDDA_LOOKUP(cdda_ReadAudio);
            OPAL_CDDA_LOOKUP(cdda_InitBurstCopy);
            OPAL_CDDA_LOOKUP(cdda_ReadAudioBurst);
            OPAL_CDDA_LOOKUP(cdda_DoneBurstCopy);
            OPAL_CDDA_LOOKUP(cdda_InitSyncCopy);
            OPAL_CDDA_LOOKUP(cdda_ReadAudioSync);
            OPAL_CDDA_LOOKUP(cdda_DoneSyncCopy);
            OPAL_CDDA_LOOKUP(cdda_GetErrorText);
            OPAL_CDDA_LOOKUP(cdda_GetDeviceCaps);
            OPAL_CDDA_LOOKUP(cdda_ReadCDText);
            OPAL_CDDA_LOOKUP(cdda_ReadISRC);
            OPAL_CDDA_LOOKUP(cdda_GetPosition);
            OPAL_CDDA_LOOKUP(cdda_GetCurrentTrack);
            OPAL_CDDA_LOOKUP(cdda_PlayAudio);
            OPAL_CDDA_LOOKUP(cdda_PauseAudio);
            OPAL_CDDA_LOOKUP(cdda_ResumeAudio);
#undef OPAL_CDDA_LOOKUP
            if (!f.cdda_Version) {
                gLoaded = false;
                ::dlclose(gModule);
                gModule = nullptr;
                gFunctions = {};
                message = "Cannot load CDDA Library !";
            }
        }
    }
    // Outside the lock: a handler may show a dialog and run the event loop.
    if (!message.empty()) messageHandler()(message);
    std::lock_guard lock(gLoaderMutex);
    return gLoaded;
}

const CddaFunctions& cddaLibrary() {
    return gFunctions;
}

void* cddaLibrarySymbol(const char* name) {
    std::lock_guard lock(gLoaderMutex);
    return gModule ? ::dlsym(gModule, name) : nullptr;
}

} // namespace platform::cdda
