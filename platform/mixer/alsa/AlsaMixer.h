// SPDX-License-Identifier: MIT
// ALSA's simple mixer as a mixer back-end.
#pragma once

#include "platform/mixer/Mixer.h"

namespace platform::mixer {

// Mixer n is the control device of playback device n of the ALSA sound
// back-end: the card its name carries ("hw:CARD=X,..." gives "hw:CARD=X"),
// or ALSA's default control device for a device without a card of its own
// ("default", "pulse", "pipewire", a user's own PCM), whose "Master" on a
// sound-server desktop is the server's volume. DefaultMixerId is the default
// control device. The line is the "PCM" playback element, else "Master".
// A thread per open mixer waits on the mixer's poll descriptors, takes the
// events in and hands the notification to the main thread.
std::unique_ptr<MixerBackend> createAlsaMixer();

// The control device that mixer id of the devices named devices uses.
std::string alsaControlName(const std::vector<std::string>& devices, int id);

} // namespace platform::mixer
