// SPDX-License-Identifier: MIT
#include "platform/audio/WaveOutDevice.h"

#include "platform/audio/VirtualCard.h"
#include "platform/audio/alsa/AlsaBackend.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform::audio {

namespace {

struct Registry {
    std::mutex m;
    std::map<std::string, BackendFactory> factories;
    std::unique_ptr<WaveOutBackend> automatic;
    WaveOutBackend* installed = nullptr;

    Registry() {
        factories["alsa"] = [] { return createAlsaBackend(); };
        factories["virtual"] = [] {
            return std::make_unique<VirtualCard>(VirtualCard::configFromEnvironment());
        };
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

void registerBackend(const std::string& name, BackendFactory factory) {
    auto& r = registry();
    std::lock_guard l(r.m);
    r.factories[name] = std::move(factory);
}

std::vector<std::string> backendNames() {
    auto& r = registry();
    std::lock_guard l(r.m);
    std::vector<std::string> names;
    for (auto& [n, f] : r.factories)
        names.push_back(n);
    return names;
}

std::unique_ptr<WaveOutBackend> createBackend(const std::string& name) {
    BackendFactory f;
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        auto it = r.factories.find(name);
        if (it == r.factories.end()) return nullptr;
        f = it->second;
    }
    return f();
}

WaveOutBackend& currentBackend() {
    auto& r = registry();
    {
        std::lock_guard l(r.m);
        if (r.installed) return *r.installed;
        if (r.automatic) return *r.automatic;
    }
    std::unique_ptr<WaveOutBackend> b;
    const char* env = std::getenv("OPAL_AUDIO");
    if (env && *env) b = createBackend(env);
    // Never the virtual card unless asked for: a machine without a sound
    // card is told so (the player refuses to start) rather than played to
    // in silence.
    if (!b) b = createBackend("alsa");
    std::lock_guard l(r.m);
    if (!r.automatic) r.automatic = std::move(b);
    return r.installed ? *r.installed : *r.automatic;
}

void setBackend(WaveOutBackend* b) {
    auto& r = registry();
    std::lock_guard l(r.m);
    r.installed = b;
}

std::string standardErrorText(AudioResult code) {
    switch (code) {
    case AudioError::None:
        return "The operation completed successfully.";
    case AudioError::Failed:
        return "Unspecified error.";
    case AudioError::BadDeviceId:
        return "The device identifier is out of range.";
    case AudioError::Allocated:
        return "The device is already in use.";
    case AudioError::InvalidHandle:
        return "The device handle is invalid.";
    case AudioError::NoDriver:
        return "No device driver is present.";
    case AudioError::NoMemory:
        return "Unable to allocate or lock memory.";
    case AudioError::InvalidParam:
        return "An invalid parameter was passed.";
    case AudioError::BadFormat:
        return "The device cannot play this wave format.";
    case AudioError::StillPlaying:
        return "There are still buffers in the queue.";
    case AudioError::Unprepared:
        return "The buffer was not prepared.";
    default:
        return "";
    }
}

} // namespace platform::audio
