// SPDX-License-Identifier: MIT
// The player's stream chain in one place: CD reader -> ring buffer -> pre-amp
// -> equalizer -> wave output -> connector, with the settings the player
// plays with. The main window and opal-cli's play command both build it here,
// so that what the command line plays is what the window plays.
#pragma once

namespace stream {
class CdReader;
class RingBuffer;
class PreAmp;
class WaveOutput;
class VisualFeed;
} // namespace stream
namespace eq {
class Equalizer;
}

namespace player {

// Links the six components in that order and gives them the player's
// settings (26-frame burst reads, a ring of 50 x 8192 bytes, pre-amp 16384,
// the default equalizer at 44100 Hz with FFT length 1024, 40 x 8192-byte
// wave buffers on the mapper with millisecond positions, the connector driven
// by the wave output rather than its own timer). The components are loaded
// when it returns; event handlers and the drive are the caller's to set.
void setUpPlayerChain(stream::CdReader& reader, stream::RingBuffer& ring, stream::PreAmp& volume,
                      eq::Equalizer& eq, stream::WaveOutput& waveOut,
                      stream::VisualFeed& connector);

} // namespace player
