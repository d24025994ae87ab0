// SPDX-License-Identifier: MIT
// The de-emphasis of the player's chain: between the CD reader and the ring
// buffer, where every byte's place on the disc is known, it filters the
// frames of tracks flagged as mastered with pre-emphasis and passes every
// other frame untouched. The filter switches at the frame where a flagged
// track begins or ends, also inside one run across tracks.
#pragma once

#include "dsp/DeEmphasis.h"
#include "stream/StreamComponent.h"

#include <atomic>
#include <cstdint>

namespace stream {
class CdReader;
}

namespace player {

// Threads: built, linked, opened and started on the main thread; pull runs
// on the ring buffer's thread and allocates nothing and takes no lock.
// setFollowFlag may be called from any thread; a change takes effect at the
// next buffer. The reader's table of contents must not change while a run
// plays (the player reads it only while stopped).
class DeEmphasisStage : public stream::StreamComponent {
  public:
    // reader: the chain's reader, this stage's input (not owned).
    explicit DeEmphasisStage(const stream::CdReader& reader);
    ~DeEmphasisStage() override;

    bool publishesInput() const override { return true; }
    bool publishesOutput() const override { return true; }

    // true (the default): flagged tracks are de-emphasised; false: never.
    void setFollowFlag(bool on) { follow_.store(on, std::memory_order_relaxed); }
    bool followFlag() const { return follow_.load(std::memory_order_relaxed); }
    // Whether track (0-based) of the reader's table carries the flag.
    static bool flagged(const stream::CdReader& reader, int track);

    void start() override;
    void pull(stream::AudioBlock* hdr, bool& moreBuffers) override;

  private:
    const stream::CdReader& reader_;
    std::atomic<bool> follow_{true};
    dsp::DeEmphasis filter_;
    bool filtering_ = false;
    int64_t position_ = 0; // bytes of the run handed on
    int32_t runStart_ = 0; // the run's first frame address
};

} // namespace player
