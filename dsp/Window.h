// SPDX-License-Identifier: MIT
// Window functions: the FFT filter's design window and the spectrum
// analyser's, by the numbers that presets and settings store.
#pragma once

#include <cstdint>

namespace dsp {

// Window functions by their number, as presets and settings store it.
struct Window {
    enum : int32_t {
        Rectangular = 0,
        Hamming = 1,
        Hanning = 2,
        Blackman = 3,
        Gaussian = 4,
        Welch = 5,
        Parzen = 6,
    };
};

// Window value of sample i (0 .. n-1) of a window of length n. The cosine
// windows are periodic (n in the denominator). A kind outside 0..6 gives 1.0.
float fftWindowValue(int kind, int i, int n);

// Fills 2^bits entries with the window in Q15 (1.0 = 32767), rounded.
void initFftWindowTable(int32_t* table, int kind, int bits);

} // namespace dsp
