// SPDX-License-Identifier: MIT
// The de-emphasis of CD audio mastered with pre-emphasis: the inverse of the
// 50/15 microsecond shelf the Red Book allows, which lifts the treble by up to
// 10 dB. The analog curve is H(s) = (1 + s * 15 us) / (1 + s * 50 us).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dsp {

// A first-order IIR shelf for 16-bit interleaved PCM at 44100 Hz, within
// 0.05 dB of the analog curve from 20 Hz to 16 kHz and exact at DC.
//
// A bilinear transform, even with both corners prewarped, stays a whole
// decibel (or more) off the analog curve near 10 kHz at this sample rate: the
// curve still falls at Nyquist, where the transform puts the analog filter's
// infinity. The coefficients are therefore fitted in magnitude: the squared
// response of a first-order section is linear in three unknowns, solved so
// that it equals the analog curve at DC, 6.75 kHz and 14.25 kHz.
//
// Threads: process runs on one thread at a time (the audio path); it
// allocates nothing and takes no lock. Construction and reset run where the
// caller owns the filter.
class DeEmphasis {
  public:
    explicit DeEmphasis(double sampleRate = 44100.0);

    // The analog curve's gain at hz, in dB (0 at DC, about -9.04 at 16 kHz).
    static double analogDb(double hz);
    // This filter's gain at hz, in dB, from its coefficients.
    double responseDb(double hz) const;

    // Forgets the history: the next sample starts the filter as if the signal
    // had held its value for ever, so a start mid-signal gives no click.
    void reset() { primed_ = false; }

    // Filters frames of channels (1 or 2) interleaved 16-bit samples in
    // place, rounding to nearest and clipping to the sample range.
    void process(int16_t* samples, size_t frames, int channels);

    double b0() const { return b0_; }
    double b1() const { return b1_; }
    double a1() const { return a1_; }

  private:
    double sampleRate_;
    double b0_ = 1, b1_ = 0, a1_ = 0; // y[n] = b0 x[n] + b1 x[n-1] - a1 y[n-1]
    double x1_[2] = {0, 0};
    double y1_[2] = {0, 0};
    bool primed_ = false;
};

} // namespace dsp
