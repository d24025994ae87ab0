// SPDX-License-Identifier: MIT
// The player's stream chain in one place: CD reader -> ring buffer -> pre-amp
// -> equalizer -> wave output -> visual feed, with the settings the player
// plays with. The transport owns one, and through it the main window and
// opal-cli play, so that what the command line plays is what the window plays.
#pragma once

#include <memory>

namespace platform::audio {
class WaveOutBackend;
}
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

class DeEmphasisStage;

// Links the six components in that order (with the de-emphasis between the
// reader and the ring buffer, see DeEmphasisStage.h) and gives them the player's
// settings (26-frame burst reads, a ring of 50 x 8192 bytes, pre-amp 16384,
// the default equalizer at 44100 Hz with FFT length 1024, 40 x 8192-byte
// wave buffers on the mapper with millisecond positions, the visual feed
// driven by the wave output rather than its own timer). The components are
// loaded when the constructor returns; event handlers and the drive are the
// owner's to set.
//
// Threads: built, used and destroyed on the main thread.
class PlayerChain {
  public:
    // backend: the sound card to play on (not owned, outlives the chain);
    // null plays on the back-end the environment chooses.
    explicit PlayerChain(platform::audio::WaveOutBackend* backend = nullptr);
    ~PlayerChain();

    PlayerChain(const PlayerChain&) = delete;
    PlayerChain& operator=(const PlayerChain&) = delete;

    stream::CdReader& cdReader() { return *cdReader_; }
    DeEmphasisStage& deEmphasis() { return *deEmphasis_; }
    const DeEmphasisStage& deEmphasis() const { return *deEmphasis_; }
    stream::RingBuffer& ringBuffer() { return *ringBuffer_; }
    stream::PreAmp& preAmp() { return *preAmp_; }
    eq::Equalizer& equalizer() { return *equalizer_; }
    stream::WaveOutput& waveOutput() { return *waveOutput_; }
    stream::VisualFeed& visualFeed() { return *visualFeed_; }
    const stream::CdReader& cdReader() const { return *cdReader_; }
    const stream::PreAmp& preAmp() const { return *preAmp_; }
    const stream::WaveOutput& waveOutput() const { return *waveOutput_; }
    const stream::VisualFeed& visualFeed() const { return *visualFeed_; }

  private:
    // In the chain's order: members go in reverse, so the chain is torn down
    // tail first, while every link it points at is still alive.
    std::unique_ptr<stream::CdReader> cdReader_;
    std::unique_ptr<DeEmphasisStage> deEmphasis_;
    std::unique_ptr<stream::RingBuffer> ringBuffer_;
    std::unique_ptr<stream::PreAmp> preAmp_;
    std::unique_ptr<eq::Equalizer> equalizer_;
    std::unique_ptr<stream::WaveOutput> waveOutput_;
    std::unique_ptr<stream::VisualFeed> visualFeed_;
};

} // namespace player
