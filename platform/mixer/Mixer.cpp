// SPDX-License-Identifier: MIT
#include "platform/mixer/Mixer.h"

#include "platform/audio/WaveOutDevice.h"
#include "platform/mixer/VirtualMixer.h"
#include "platform/mixer/alsa/AlsaMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace platform::mixer {

long toCardValue(int volume, long min, long max) {
    if (max <= min) return min;
    const double v = std::clamp(volume, 0, VolumeMax);
    return min + std::lround(v * double(max - min) / VolumeMax);
}

int fromCardValue(long value, long min, long max) {
    if (max <= min) return 0;
    const double v = std::clamp(value, min, max) - min;
    return int(std::lround(v * VolumeMax / double(max - min)));
}

namespace {

struct Registry {
    std::mutex m;
    std::unique_ptr<MixerBackend> automatic;
    MixerBackend* installed = nullptr;
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

std::unique_ptr<MixerBackend> createMixerBackend(const std::string& name) {
    if (name == "alsa") return createAlsaMixer();
    if (name == "virtual") return std::make_unique<VirtualMixer>();
    return nullptr;
}

MixerBackend& currentMixerBackend() {
    auto& r = registry();
    {
        std::lock_guard l(r.m);
        if (r.installed) return *r.installed;
        if (r.automatic) return *r.automatic;
    }
    // The mixer beside the card the program plays on.
    const char* card = platform::audio::currentBackend().backendName();
    std::unique_ptr<MixerBackend> b = createMixerBackend(card);
    if (!b) b = std::make_unique<VirtualMixer>();
    std::lock_guard l(r.m);
    if (!r.automatic) r.automatic = std::move(b);
    return r.installed ? *r.installed : *r.automatic;
}

void setMixerBackend(MixerBackend* b) {
    auto& r = registry();
    std::lock_guard l(r.m);
    r.installed = b;
}

} // namespace platform::mixer
