// SPDX-License-Identifier: MIT
#include "dsp/Window.h"

#include <cmath>

namespace dsp {

namespace {
constexpr long double kPi = 3.141592653589793238462643383279502884L;
} // namespace

float fftWindowValue(int kind, int i, int n) {
    const long double fi = i, fn = n;
    // x maps i to -n/(n+1) at i = 0, rising by 2/(n+1) a step; for n = 4, i = 2 gives x = 0, where
    // Welch and Parzen peak at 1.
    const long double x = (2 * fi - fn) / (fn + 1);
    long double w;
    switch (kind) {
    case Window::Hamming:
        w = 0.54L - 0.46L * cosl(2 * kPi * fi / fn);
        break;
    case Window::Hanning:
        w = 0.5L - 0.5L * cosl(2 * kPi * fi / fn);
        break;
    case Window::Blackman:
        w = 0.42L - 0.5L * cosl(2 * kPi * fi / fn) + 0.08L * cosl(4 * kPi * fi / fn);
        break;
    case Window::Gaussian:
        // Peaks at 1 where 2i = n and falls to e^-5 at i = 0.
        w = expl(-5 * (2 * fi - fn) * (2 * fi - fn) / (fn * fn));
        break;
    case Window::Welch:
        w = 1 - x * x;
        break;
    case Window::Parzen:
        w = 1 - fabsl(x);
        break;
    default:
        w = 1;
        break;
    }
    return static_cast<float>(w);
}

void initFftWindowTable(int32_t* table, int kind, int bits) {
    // Bad input leaves the table untouched; at most 30 bits keeps 1 << bits inside int.
    if (!table || bits < 0 || bits > 30) return;
    const int n = 1 << bits;
    // Adding 0.5 before floor rounds to nearest: a value of 0.5 gives 16383.5 + 0.5, stored as
    // 16384.
    for (int i = 0; i < n; ++i)
        table[i] = static_cast<int32_t>(std::floor(fftWindowValue(kind, i, n) * 32767.0 + 0.5));
}

} // namespace dsp
