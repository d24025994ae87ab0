// SPDX-License-Identifier: MIT
// What the meter and the analyser share: the layout of the samples they read
// and the smoothing of a measured level from one measurement to the next.
#pragma once

#include <array>
#include <cstdint>

namespace vis {

enum class SampleBits { Bits8, Bits16 };
// Quadro data are frames of four channels; the meters read the first two.
enum class SampleMode { Mono, Stereo, Quadro };
enum class Channel { Both, Left, Right };

// None: the raw level. StepUp: jumps up at once, falls by the factor f per
// measurement. Exponential: v = f v + (1 - f) a. Uniform: the mean of the
// last M measurements.
enum class DecayMode { None, StepUp, Exponential, Uniform };

// f = 0.0001^(1/2^decay): 0.01 for 1, 0.316 for 3, 0.99986 for 16.
float decayFactor(int decay);
// M = clamp(2 decay - 2, 1, 32): the length of the uniform average.
int decayLength(int decay);

// Bytes per frame of a layout.
inline int frameBytes(SampleBits bits, SampleMode mode) {
    const int channels = mode == SampleMode::Mono ? 1 : mode == SampleMode::Stereo ? 2 : 4;
    return (bits == SampleBits::Bits8 ? 1 : 2) * channels;
}

// One smoothed level (the meter's). Allocates nothing.
class Smoother {
  public:
    void configure(DecayMode mode, int decay);
    void reset();
    // One measurement: returns the smoothed value of a.
    int32_t apply(int32_t a);

  private:
    DecayMode mode_ = DecayMode::None;
    float factor_ = 0.01f;
    int length_ = 1;
    float value_ = 0.0f;
    std::array<int32_t, 32> history_{};
    int position_ = 0;
    int fill_ = 0;
    int64_t sum_ = 0;
};

} // namespace vis
