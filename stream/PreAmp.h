// SPDX-License-Identifier: MIT
// Digital volume: the pre-amplifier stage of the chain, and the shared PCM
// scaling routine.
#pragma once

#include "stream/StreamComponent.h"

#include <atomic>

namespace stream {

class PreAmpError : public StreamError {
  public:
    using StreamError::StreamError;
};

// Scales 8- or 16-bit PCM in place by gains in units of 1/16384 (16384 =
// unity), left channel (or mono) by leftGain, right by rightGain. Samples are
// (s * g) >> 14 with an arithmetic shift (towards minus infinity) and clipped
// to the sample range; bytes that do not complete a sample frame are left as
// they are. Returns true when at least one sample was clipped. Nothing is done
// for an absent or non-PCM format, nor when the gains that apply are unity.
// Gains must stay below 65536 for 16-bit data. Any thread; no allocation.
bool scalePcm(const WaveFormat* format, void* data, int32_t bytes, int32_t leftGain,
              int32_t rightGain);

// Scales the samples that pass through it by Volume and Panning.
// Properties: main thread. pull/push: the thread that services
// the wave output; the two gains are read there once per buffer.
class PreAmp : public StreamComponent {
  public:
    PreAmp();
    ~PreAmp() override;

    bool publishesInput() const override { return true; }
    bool publishesOutput() const override { return true; }

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool v) { enabled_.store(v, std::memory_order_relaxed); }
    // Gain in units of 1/16384: 16384 unity, 0 silence, 32768 double.
    int32_t volume() const { return volume_; }
    void setVolume(int32_t v);
    // 0 centre; positive attenuates the left channel, negative the right;
    // +-16384 silences that side.
    int32_t panning() const { return panning_; }
    void setPanning(int32_t v);

    int32_t leftGain() const { return leftGain_.load(std::memory_order_relaxed); }
    int32_t rightGain() const { return rightGain_.load(std::memory_order_relaxed); }
    bool canProcess() const { return canProcess_.load(std::memory_order_relaxed); }

    void changeFormat(const WaveFormat* format) override;
    void open() override;
    void close() override;
    // Callback-safe, may not block (the Input's pull aside): two atomic
    // loads and the scaling in place.
    void pull(AudioBlock* hdr, bool& moreBuffers) override;
    // Callback-safe, may not block (the Output's push aside).
    void push(AudioBlock* hdr) override;

  private:
    void calcGains();

    std::atomic<bool> enabled_{true};
    int32_t volume_ = 16384;
    int32_t panning_ = 0;
    std::atomic<int32_t> leftGain_{16384};
    std::atomic<int32_t> rightGain_{16384};
    std::atomic<bool> canProcess_{false};
};

} // namespace stream
