// SPDX-License-Identifier: MIT
// The de-emphasis shelf against the analog 50/15 us curve, measured on
// filtered sines as well as from its coefficients.
#include "dsp/DeEmphasis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace dsp;

namespace {

// Gain in dB of the filter on a stereo sine at hz: the left channel carries
// the sine, the right its negation, both measured after the start has settled.
double measuredDb(double hz, double& rightDb) {
    const size_t settle = 4410, frames = 44100 + settle;
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double s = std::lround(12000 * std::sin(2 * M_PI * hz * double(i) / 44100));
        pcm[2 * i] = int16_t(s);
        pcm[2 * i + 1] = int16_t(-s);
    }
    const std::vector<int16_t> in = pcm;
    DeEmphasis f;
    // In pieces of odd sizes: the history carries across calls.
    for (size_t at = 0; at < frames;) {
        const size_t n = std::min<size_t>(frames - at, 1000 + at % 7);
        f.process(pcm.data() + 2 * at, n, 2);
        at += n;
    }
    double e[4] = {0, 0, 0, 0};
    for (size_t i = settle; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            e[c] += double(in[2 * i + c]) * in[2 * i + c];
            e[2 + c] += double(pcm[2 * i + c]) * pcm[2 * i + c];
        }
    rightDb = 10 * std::log10(e[3] / e[1]);
    return 10 * std::log10(e[2] / e[0]);
}

} // namespace

// The curve where the published figures are, the designed response and the
// gain measured on a filtered sine all agree within 0.1 dB.
TEST(DeEmphasis, FollowsTheAnalogCurve) {
    const struct {
        double hz, curveDb;
    } cases[] = {{100, -0.004}, {1000, -0.37}, {5000, -4.53}, {10000, -7.60}, {16000, -9.04}};
    DeEmphasis f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        EXPECT_NEAR(DeEmphasis::analogDb(c.hz), c.curveDb, 0.01);
        EXPECT_NEAR(f.responseDb(c.hz), DeEmphasis::analogDb(c.hz), 0.1);
        double right = 0;
        const double left = measuredDb(c.hz, right);
        EXPECT_NEAR(left, DeEmphasis::analogDb(c.hz), 0.1);
        EXPECT_NEAR(right, left, 0.01);
    }
    for (double hz = 20; hz <= 16000; hz *= 1.05)
        ASSERT_NEAR(f.responseDb(hz), DeEmphasis::analogDb(hz), 0.1) << hz << " Hz";
}

// A level held from the start passes bit for bit (unity at DC, and a start
// from the first sample rather than from silence), and a silent channel
// stays silent beside a loud one.
TEST(DeEmphasis, HeldLevelsPassUnchanged) {
    std::vector<int16_t> pcm(2 * 2000);
    for (size_t i = 0; i < 2000; ++i) {
        pcm[2 * i] = -20000;
        pcm[2 * i + 1] = 0;
    }
    const std::vector<int16_t> in = pcm;
    DeEmphasis f;
    f.process(pcm.data(), 2000, 2);
    EXPECT_EQ(pcm, in);
    // After reset, another level starts as cleanly.
    std::vector<int16_t> mono(500, 31000);
    f.reset();
    f.process(mono.data(), mono.size(), 1);
    EXPECT_EQ(mono, std::vector<int16_t>(500, 31000));
}
