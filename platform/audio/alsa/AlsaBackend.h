// SPDX-License-Identifier: MIT
// The ALSA back-end of the wave-out device layer.
#pragma once

#include "platform/audio/WaveOutDevice.h"

namespace platform::audio {

struct AlsaOptions {
    // ALSA's "null" PCM swallows everything and is not a sound card; it is
    // listed only when asked for (tests on machines without hardware).
    bool includeNull = false;
    // Device latency the PCM is set up for, in microseconds.
    unsigned latencyUs = 200000;
};

// Devices are the playback-capable PCMs of ALSA's device hints (without
// "default", which is the mapper, MapperId); when the hints list none, ALSA's
// "default" device alone, if it opens. A writer thread per open device
// feeds the PCM; a buffer is reported done once the device has played it
// (frames written minus the PCM's delay), not when it was copied into the
// ring; the position in samples is frames written minus the delay.
std::unique_ptr<WaveOutBackend> createAlsaBackend(const AlsaOptions& options = {});

// The ALSA names of the back-end's devices, in its order ("hw:CARD=...,DEV=0",
// "default", ...).
std::vector<std::string> alsaPlaybackDeviceNames(bool includeNull = false);

} // namespace platform::audio
