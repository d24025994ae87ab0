// SPDX-License-Identifier: MIT
// The disc and the sound card the player's suites share.
#pragma once

#include "libqpxdae/DiscImage.h"
#include "platform/audio/VirtualCard.h"

namespace playertest {

// Three short audio tracks.
inline libqpxdae::DiscLayout threeTracks() {
    libqpxdae::DiscLayout l;
    l.starts = {150, 225, 300};
    l.leadout = 375;
    l.data = {false, false, false};
    return l;
}

// A virtual card that plays only when the test advances it.
inline platform::audio::VirtualCard::Config manualCard() {
    platform::audio::VirtualCard::Config c;
    c.speed = platform::audio::VirtualCard::Speed::Manual;
    return c;
}

} // namespace playertest
