// SPDX-License-Identifier: MIT
// Synthetic disc content shared by the image writer (opal-cli make-image) and
// the simulated drive, so that both give the same bytes for the same table of
// contents.
//
// Each audio track plays a short looping melody of its own (twelve voices that
// differ in pitch, timbre and rhythm, so a listener can tell tracks apart).
// Every audio frame carries its own frame address in the least significant bit
// of the left samples 0..31 (inaudible), so a frame read from the wrong place
// never passes for the right one. Data tracks are zero; a silent disc is zero
// throughout (which lets the writer make it a sparse file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace libqpxdae {

inline constexpr int32_t kFrameBytes = 2352;
inline constexpr int32_t kLeadIn = 150;

struct DiscLayout {
    std::vector<int32_t> starts; // track starts as toc addresses (lead-in included), increasing
    int32_t leadout = 0;         // lead-out address, lead-in included
    std::vector<bool> data;      // per track: data track; missing entries mean audio
    bool silent = false;
    // Per track: flagged as mastered with pre-emphasis (the flag only: the
    // audio is the same); missing entries mean not.
    std::vector<bool> preemphasis = {};

    bool isData(size_t track) const { return track < data.size() && data[track]; }
    bool isPreemphasised(size_t track) const {
        return track < preemphasis.size() && preemphasis[track];
    }
    // Empty when the layout can be written or simulated, else why not.
    std::string check() const;
};

class DiscSynth {
  public:
    // layout must pass check(). Allocates the voices' loops (at most 12 x 352800 bytes).
    explicit DiscSynth(const DiscLayout& layout);

    // Writes the 2352 bytes of frame address lsn (no lead-in; 0 .. leadout - 151).
    // Frames outside the disc are zero. Thread-safe, allocates nothing.
    void renderFrame(int32_t lsn, uint8_t* out) const;

    const DiscLayout& layout() const { return layout_; }

  private:
    DiscLayout layout_;
    std::vector<std::vector<int16_t>> voices_; // one 150-frame loop per voice, interleaved L/R
};

} // namespace libqpxdae
