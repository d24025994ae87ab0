// SPDX-License-Identifier: MIT
#include "vis/SpectrumAnalyser.h"

#include "platform/ManualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <vector>

using namespace vis;

namespace {

constexpr int kRate = 44100;
constexpr int kLength = 2048;

// 16-bit stereo frames of a sine at bin `bin` of a 2048-point block, the same
// on both channels, peak amplitude `amplitude`.
std::vector<int16_t> sine(double bin, double amplitude, int frames = kLength) {
    std::vector<int16_t> v;
    for (int i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * bin * i / kLength)));
        v.push_back(s);
        v.push_back(s);
    }
    return v;
}

// Something music-like: three partials of different strength.
std::vector<int16_t> chord(double gain = 1.0) {
    std::vector<int16_t> v(size_t(kLength) * 2);
    for (int i = 0; i < kLength; ++i) {
        const double t = 2 * std::numbers::pi * i / kLength;
        const auto s = static_cast<int16_t>(
            std::lround(gain * (12000 * std::sin(20 * t) + 6000 * std::sin(97 * t) +
                                2500 * std::sin(401 * t))));
        v[size_t(2 * i)] = v[size_t(2 * i) + 1] = s;
    }
    return v;
}

// The window's analyser, 331 x 73: 16-bit stereo at 44100 Hz, 2048 points,
// rectangular window, logarithmic axes, no tilt and no smoothing unless a
// test sets them.
struct SpectrumFixture : ::testing::Test {
    SpectrumFixture() {
        a.setSize(331, 73);
        stream::WaveFormat f{};
        stream::makePcmFormat(f, 16, 2, kRate);
        a.setFormat(&f);
        a.setFftLength(kLength);
        a.setWindow(0);
        a.setLogFreq(true);
        a.setLogAmp(true);
        a.setRefFreq(500);
        a.setSpace(0);
        a.setSpotSpace(0);
        a.setDrawInactive(false);
    }
    // The highest column among those holding bins from..to.
    int valueAtBins(int from, int to) {
        int v = 0;
        for (int k = from; k <= to; ++k)
            if (int c = a.columnOfBin(k); c >= 0) v = std::max(v, a.columnValue(c));
        return v;
    }
    int lit() {
        int n = 0;
        a.withImage([&](const Image& img) {
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    n += img.pixel(x, y) != colors::black;
        });
        return n;
    }

    platform::ManualClock clock;
    PeakTimer timer{clock};
    SpectrumAnalyser a{timer};
};

} // namespace

// A full-scale sine at bin 46 (990.53 Hz) fills its column; the same sine
// 60 dB lower draws nothing.
TEST_F(SpectrumFixture, FullScaleSineReachesTheTopAndMinus60DbDrawsNothing) {
    ASSERT_EQ(a.dataSize(), kLength * 4);
    a.processSpectrumData(sine(46, 32767).data());
    const int column = a.columnOfBin(46);
    ASSERT_GE(column, 0);
    EXPECT_GE(a.columnValue(column), 72);
    EXPECT_GT(lit(), 0);

    a.refresh();
    a.processSpectrumData(sine(46, 32.767).data());
    EXPECT_EQ(a.columnValue(column), 0);
    EXPECT_EQ(lit(), 0);
}

// With a 6 dB per octave tilt around 500 Hz, a sine near 500 Hz stands about
// as high as without it, one an octave higher about 6 dB higher.
TEST_F(SpectrumFixture, TiltIsZeroAtTheReferenceAndSixDbAnOctaveUp) {
    auto measure = [&](double bin) {
        a.refresh();
        a.processSpectrumData(sine(bin, 3277).data()); // -20 dBFS
        return valueAtBins(int(bin), int(bin));
    };
    const double pixelsPerDb = 73.0 / 60.0;
    const int flat500 = measure(23.22), flat1000 = measure(46.44); // 500 and 1000 Hz
    a.setGain(SpectrumAnalyser::Gain::Db6);
    const int tilted500 = measure(23.22), tilted1000 = measure(46.44);
    EXPECT_GT(flat500, 20);
    EXPECT_NEAR(tilted500, flat500, 2);
    EXPECT_NEAR(tilted1000 - flat1000, 6 * pixelsPerDb, 2);
}

// The length is clamped to 8 .. 4096 and rounded down to a power of two.
TEST_F(SpectrumFixture, FftLengthIsAPowerOfTwoInRange) {
    const std::pair<int, int> cases[] = {{3000, 2048}, {5, 8},    {4096, 4096},
                                         {9000, 4096}, {100, 64}, {2048, 2048}};
    for (auto [asked, got] : cases) {
        a.setFftLength(asked);
        EXPECT_EQ(a.fftLength(), got) << asked;
        EXPECT_EQ(a.dataSize(), got * 4);
    }
}

// Bins whose spectrum leaves the 16-bit range saturate instead of wrapping,
// so a loud bin still draws as loud.
TEST_F(SpectrumFixture, LoudBinsSaturate) {
    a.setGain(SpectrumAnalyser::Gain::Db12); // second differences double a quarter-rate sine
    int overflows = 0;
    a.onGainOverflow = [&] { ++overflows; };
    a.processSpectrumData(sine(512, 30000).data());
    const int re = a.storedSpectrum(2 * 512), im = a.storedSpectrum(2 * 512 + 1);
    EXPECT_TRUE(re == 32767 || re == -32768 || im == 32767 || im == -32768) << re << " " << im;
    EXPECT_GE(valueAtBins(512, 512), 72);
    EXPECT_EQ(overflows, 1);
}

// Each display kind draws the same blocks (a loud one, then a quieter one that
// leaves peaks held above the levels) differently; kind 6 leaves only the
// cleared background; a frame that changes nothing is not drawn again.
TEST_F(SpectrumFixture, KindsDrawDifferentlyAndKindSixDrawsNothing) {
    a.setBarColor(2, colors::white);
    a.setInactiveDotted(true);
    a.setDecayMode(DecayMode::StepUp);
    a.setDecay(6);
    std::vector<std::vector<Rgb>> images;
    const auto block = chord(), quieter = chord(0.05);
    for (int k = 0; k <= 6; ++k) {
        a.setKindNumber(k);
        a.refresh();
        a.processSpectrumData(block.data());
        a.processSpectrumData(quieter.data());
        a.withImage(
            [&](const Image& img) { images.emplace_back(img.pixels(), img.pixels() + 331 * 73); });
    }
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j)
            EXPECT_NE(images[size_t(i)], images[size_t(j)]) << i << " vs " << j;
    for (int k = 0; k < 6; ++k)
        EXPECT_NE(std::set<Rgb>(images[size_t(k)].begin(), images[size_t(k)].end()).size(), 1u)
            << k;
    EXPECT_EQ(std::set<Rgb>(images[6].begin(), images[6].end()), std::set<Rgb>{colors::black});

    a.setKindNumber(7); // ignored
    EXPECT_EQ(a.kind(), SpectrumAnalyser::Kind::Blank);
    a.setKind(SpectrumAnalyser::Kind::Bars);
    a.setDecayMode(DecayMode::None);
    a.processSpectrumData(block.data());
    a.takeDirty();
    const auto before = a.redraws();
    a.processSpectrumData(block.data());
    EXPECT_EQ(a.redraws(), before);
    EXPECT_TRUE(a.takeDirty().empty());
}

// With a step-up decay of 6 a bin that falls silent keeps 0.866 of its level
// per block (linear scale, so the column shows the level itself).
TEST_F(SpectrumFixture, StepUpDecayFallsByItsFactorPerBlock) {
    a.setLogAmp(false);
    a.setLogFreq(false);
    a.setDecayMode(DecayMode::StepUp);
    a.setDecay(6);
    a.setVerticalScale(10); // a tenth of full scale fills the height
    a.processSpectrumData(sine(46, 2000).data());
    const int loud = valueAtBins(46, 46);
    ASSERT_GT(loud, 30);
    a.processSpectrumData(sine(46, 0).data());
    EXPECT_NEAR(valueAtBins(46, 46), loud * 0.866, 1.5);
}

// On the logarithmic axis the leftmost columns share bins 0 and 1 and merge
// into a few wide segments; the axis ends near bin 990.
TEST_F(SpectrumFixture, LogarithmicAxisMergesTheLowColumns) {
    EXPECT_EQ(a.columns(), 331);
    EXPECT_EQ(a.columnOfBin(0), 0);
    const int second = a.columnOfBin(1);
    EXPECT_GT(second, 10);
    EXPECT_GE(a.columnOfBin(990), 320);
    EXPECT_EQ(a.columnOfBin(1010), -1);
}
