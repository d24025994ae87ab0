// SPDX-License-Identifier: MIT
// Window values at their edges and centres, and the Q15 window table.
#include "dsp/Window.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dsp;

TEST(Window, EdgeValues) {
    const int n = 256;
    struct Case {
        int kind, i;
        float want;
    } cases[] = {
        {Window::Hamming, 0, 0.08f},
        {Window::Hamming, n / 2, 1.0f},
        {Window::Hanning, 0, 0.0f},
        {Window::Blackman, n / 2, 1.0f},
        {Window::Gaussian, n / 2, 1.0f},
        {Window::Welch, n / 2, 1.0f},
        {Window::Parzen, n / 2, 1.0f},
        {Window::Parzen, 0, float(1.0 - double(n) / (n + 1))},
        {Window::Rectangular, 17, 1.0f},
        {7, 3, 1.0f},
        {-1, 3, 1.0f},
    };
    // Parzen at 0 is expected as 1 - 256/257, about 0.0039; the raw kinds 7 and -1 are expected to
    // give 1.0, as Rectangular does.
    for (const Case& c : cases)
        EXPECT_NEAR(fftWindowValue(c.kind, c.i, n), c.want, 1e-7)
            << "kind " << c.kind << " i " << c.i;

    std::vector<int32_t> table(n);
    initFftWindowTable(table.data(), Window::Hamming, 8);
    // In Q15, Hamming's edge value 0.08 is 0.08 * 32768 = 2621.44, kept as 2621; the centre's 1.0
    // is expected as 32767, the largest Q15 value.
    EXPECT_EQ(table[0], 2621);
    EXPECT_EQ(table[n / 2], 32767);
}
