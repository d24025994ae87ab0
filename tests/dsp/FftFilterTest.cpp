// SPDX-License-Identifier: MIT
// The FFT block filter: gain, delay, band boost, clipping, block assembly of
// short buffers, channel modes, reset while audio flows, and the same audio
// from every transform kernel.
#include "dsp/FftFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace dsp;

namespace {

using FilterPtr = std::unique_ptr<FftFilter>;

FilterPtr makeFilter(int channels, int fftLength = 1024, int bufferSize = 65536,
                     uint32_t rate = 44100) {
    return FftFilter::create(static_cast<int32_t>(rate), channels, 16, fftLength, bufferSize);
}

std::vector<int16_t> sine(double hz, double amplitude, size_t frames, int channels,
                          double rate = 44100) {
    std::vector<int16_t> s(frames * channels);
    for (size_t t = 0; t < frames; ++t)
        for (int c = 0; c < channels; ++c)
            s[t * channels + c] =
                int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * t / rate)));
    return s;
}

// Runs the samples through in buffers of `bytes`; returns the clip flag.
bool run(FftFilter& f, std::vector<int16_t>& s, int bytes, int channel = Channels::Both) {
    bool clipped = false;
    auto* p = reinterpret_cast<uint8_t*>(s.data());
    const size_t total = s.size() * 2;
    for (size_t pos = 0; pos + bytes <= total; pos += bytes)
        clipped |= f.process(channel, p + pos, bytes);
    return clipped;
}

// RMS of channel c over frames [from, to).
double rms(const std::vector<int16_t>& s, int channels, int c, size_t from, size_t to) {
    double sum = 0;
    for (size_t t = from; t < to; ++t)
        sum += double(s[t * channels + c]) * s[t * channels + c];
    return std::sqrt(sum / double(to - from));
}

double db(double ratio) {
    return 20 * std::log10(ratio);
}

} // namespace

TEST(FftFilter, CreationClampsTheLengthAndRefusesUnusableFormats) {
    struct Case {
        int fftLength, want, log2;
    } lengths[] = {{4096, 1024, 10}, {1000, 512, 9}, {8, 8, 3}, {3, 2, 1}};
    for (const Case& c : lengths) {
        SCOPED_TRACE(c.fftLength);
        const FilterPtr f = makeFilter(1, c.fftLength);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->length(), c.want);
        EXPECT_EQ(f->log2Length(), c.log2);
    }
    EXPECT_EQ(FftFilter::create(44100, 2, 8, 1024, 8192), nullptr);
    EXPECT_EQ(FftFilter::create(44100, 3, 16, 1024, 8192), nullptr);
    EXPECT_EQ(FftFilter::create(44100, 0, 16, 1024, 8192), nullptr);
    EXPECT_EQ(FftFilter::create(44100, 2, 16, 1, 8192), nullptr);
    // A buffer size below one block is raised to one block.
    EXPECT_EQ(makeFilter(2, 1024, 100)->bufferSize(), 4096);

    const FilterPtr f = makeFilter(2);
    char buf[8] = {1};
    EXPECT_FALSE(f->process(Channels::Both, nullptr, 8));
    EXPECT_FALSE(f->process(Channels::Both, buf, 0));
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(f->pendingBytes(), 0);
}

// A new filter passes a sine with about -0.02 dB, delayed by n/4 samples.
TEST(FftFilter, NewFilterPassesWithSmallLossAndQuarterBlockDelay) {
    for (int n : {1024, 256}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        FilterPtr f = makeFilter(2, n);
        const std::vector<int16_t> in = sine(1000, 12000, 44100 / 2, 2);
        std::vector<int16_t> out = in;
        run(*f, out, 8192);
        const size_t frames = (in.size() / 2) / 2048 * 2048, delay = n / 4;
        const double gain =
            rms(out, 2, 0, 4096, frames) / rms(in, 2, 0, 4096 - delay, frames - delay);
        EXPECT_NEAR(db(gain), -0.02, 0.02);
        for (size_t t = 4096; t < frames; t += 37)
            ASSERT_NEAR(out[2 * t + 1], 0.9976 * in[2 * (t - delay) + 1], 4.0) << t;
        for (size_t t = 0; t < delay; ++t)
            ASSERT_EQ(out[2 * t], 0) << t;
    }
}

// A band at +12 dB lifts a sine inside it by 12 dB; sines two bands away
// stay at 0 dB.
TEST(FftFilter, BoostedBandRaisesOnlyItsOwnFrequencies) {
    struct Case {
        double hz, wantDb;
    } cases[] = {{1300, 12.0}, {350, 0.0}, {6000, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        FilterPtr f = makeFilter(1);
        f->setBand(800, 2000, 12);
        const std::vector<int16_t> in = sine(c.hz, 3000, 32768, 1);
        std::vector<int16_t> out = in;
        run(*f, out, 8192);
        EXPECT_NEAR(db(rms(out, 1, 0, 4096, 32000) / rms(in, 1, 0, 4096, 32000)), c.wantDb, 0.5);
    }
}

TEST(FftFilter, BandEdgesAreNormalised) {
    FilterPtr f = makeFilter(1); // bin width 43.07 Hz, n/2 = 512
    // A band at 6 dB stores 10^(12/20): the design halves every gain.
    const float g6 = std::pow(10.0f, 12.0f / 20.0f), g0 = std::pow(10.0f, 6.0f / 20.0f);
    struct Case {
        float f1, f2;
        int first, last;
    } cases[] = {
        {100, 100, 2, 2},         // f1 = f2 covers at least f1's bin
        {300, 100, 2, 6},         // swapped edges
        {21000, 90000, 487, 512}, // cut at half the sample rate
        {30000, 40000, 511, 512}, // f1 beyond half: just below it
        {-500, 50, 0, 1},         // negative edges stay at bin 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.f1) + " .. " + std::to_string(c.f2));
        f->setBand(0, 22050, 0);
        f->setBand(c.f1, c.f2, 6);
        for (int k = 0; k <= 512; ++k) {
            const bool inside = k >= c.first && k <= c.last;
            ASSERT_NEAR(f->gains()[k], inside ? g6 : g0, 1e-4) << "bin " << k;
        }
    }
    // Unusable values leave the response as it was.
    f->setBand(0, 22050, 0);
    f->setBand(NAN, 1000, 6);
    f->setBand(0, 1000, INFINITY);
    f->setBand(0, 1000, NAN);
    for (int k = 0; k <= 512; ++k)
        ASSERT_NEAR(f->gains()[k], g0, 1e-4);
}

// A set of bands ends where setting them one after another ends: later
// bands win at shared bins, unusable bands are skipped.
TEST(FftFilter, BandSetEqualsItsBandsOneAfterAnother) {
    const FftFilter::Band bands[] = {{0, 22050, 0},  {100, 900, 6},          {600, 2000, -9},
                                     {NAN, 300, 12}, {5000, 4000, INFINITY}, {15000, 90000, 3.5f}};
    FilterPtr whole = makeFilter(1), single = makeFilter(1);
    whole->setBands(bands);
    for (const FftFilter::Band& b : bands)
        single->setBand(b.f1, b.f2, b.gainDb);
    const auto values = [](std::span<const float> s) {
        return std::vector<float>(s.begin(), s.end());
    };
    EXPECT_EQ(values(whole->gains()), values(single->gains()));
    EXPECT_EQ(values(whole->response()), values(single->response()));
    EXPECT_NE(values(whole->gains()), values(makeFilter(1)->gains()));
}

// Gains far beyond anything audible (a preset may hold any finite number)
// keep the response finite: a huge boost clips, a huge cut is silence.
TEST(FftFilter, ExtremeFiniteGainsKeepTheResponseFinite) {
    struct Case {
        float db;
        bool clips;
    } cases[] = {{740.0f, true}, {1e30f, true}, {-740.0f, false}, {-3e38f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        FilterPtr f = makeFilter(1);
        f->setBand(0, 22050, c.db);
        for (int i = 0; i < 2 * f->length(); ++i)
            ASSERT_TRUE(std::isfinite(f->response()[i])) << i;
        std::vector<int16_t> s = sine(1000, 1000, 8192, 1);
        EXPECT_EQ(run(*f, s, 8192), c.clips);
        const double level = rms(s, 1, 0, 4096, 8192);
        if (c.clips)
            EXPECT_GT(level, 20000);
        else
            EXPECT_LT(level, 1);
    }
}

TEST(FftFilter, BoostedFullScaleSquareWaveReportsClipping) {
    FilterPtr f = makeFilter(2);
    f->setBand(0, 22050, 20);
    std::vector<int16_t> s(2 * 8192);
    for (size_t t = 0; t < s.size() / 2; ++t)
        s[2 * t] = s[2 * t + 1] = (t / 50) % 2 ? -32768 : 32767;
    EXPECT_TRUE(run(*f, s, 8192));
    size_t atRails = 0;
    for (int16_t v : s)
        atRails += v == 32767 || v == -32768;
    EXPECT_GT(atRails, s.size() / 4);

    FilterPtr quiet = makeFilter(2);
    std::vector<int16_t> q = sine(440, 1000, 8192, 2);
    EXPECT_FALSE(run(*quiet, q, 8192));
}

// Buffers shorter than a block give silence until a whole block of n
// frames has arrived; afterwards the stream continues without gaps.
TEST(FftFilter, ShortBuffersGiveSilenceUntilABlockHasArrived) {
    FilterPtr f = makeFilter(2, 1024, 256);
    const std::vector<int16_t> in = sine(500, 8000, 16384, 2);
    std::vector<int16_t> out = in;
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    // One block is 4096 bytes: 15 calls of 256 bytes cannot complete it.
    for (int call = 0; call < 15; ++call) {
        f->process(Channels::Both, p + 256 * call, 256);
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(out[128 * call + i], 0) << "call " << call;
    }
    for (size_t pos = 15 * 256; pos + 256 <= out.size() * 2; pos += 256)
        f->process(Channels::Both, p + pos, 256);

    // Same result as whole-block buffers, shifted by the bytes held back.
    FilterPtr ref = makeFilter(2);
    std::vector<int16_t> whole = in;
    run(*ref, whole, 4096);
    const size_t lag = 4096 / 2 - 128; // samples still waiting after each call
    for (size_t i = lag; i < out.size(); ++i)
        ASSERT_EQ(out[i], whole[i - lag]) << i;
}

// Channels::Left/Channels::Right filter one channel of a stereo stream; the other keeps
// the caller's samples.
TEST(FftFilter, SingleChannelModesLeaveTheOtherChannelAlone) {
    struct Case {
        int mode, filtered;
    } cases[] = {{Channels::Left, 0}, {Channels::Right, 1}};
    for (const Case& c : cases) {
        FilterPtr f = makeFilter(2);
        f->setBand(0, 22050, -12);
        std::vector<int16_t> in = sine(800, 10000, 8192, 2);
        for (size_t t = 0; t < in.size(); t += 2)
            in[t + 1] = int16_t(-in[t + 1] / 2); // tell the channels apart
        std::vector<int16_t> out = in;
        run(*f, out, 8192, c.mode);
        const int other = 1 - c.filtered;
        for (size_t t = 0; t < 8192; ++t)
            ASSERT_EQ(out[2 * t + other], in[2 * t + other]) << "mode " << c.mode;
        EXPECT_NEAR(db(rms(out, 2, c.filtered, 1024, 8192) / rms(in, 2, c.filtered, 1024, 8192)),
                    -12.0, 0.5);
    }
    // Mono with Channels::Right filters the only channel.
    FilterPtr mono = makeFilter(1);
    mono->setBand(0, 22050, -12);
    std::vector<int16_t> m = sine(800, 10000, 8192, 1);
    const std::vector<int16_t> m0 = m;
    run(*mono, m, 8192, Channels::Right);
    EXPECT_NEAR(db(rms(m, 1, 0, 1024, 8192) / rms(m0, 1, 0, 1024, 8192)), -12.0, 0.5);
}

// After a reset the filter behaves as a new one with the same response.
TEST(FftFilter, ResetRestartsFromSilenceButKeepsTheResponse) {
    FilterPtr f = makeFilter(2);
    f->setBand(250, 460, 9);
    std::vector<int16_t> noise = sine(3000, 20000, 4096, 2);
    run(*f, noise, 4000); // leaves bytes waiting in the stores
    f->reset();

    FilterPtr fresh = makeFilter(2);
    fresh->setBand(250, 460, 9);
    std::vector<int16_t> a = sine(300, 5000, 8192, 2), b = a;
    run(*f, a, 8192);
    run(*fresh, b, 8192);
    EXPECT_EQ(a, b);
}

// Band changes and resets from a second thread while buffers flow neither
// crash nor tear (checked by the sanitizers), and the output stays bounded.
TEST(FftFilter, ChangesWhileFilteringAreSerialised) {
    FilterPtr f = makeFilter(2, 1024, 8192);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<int16_t> buf = sine(1000, 8000, 2048, 2);
        while (!stop.load()) {
            f->process(Channels::Both, buf.data(), 8192);
            f->process(Channels::Both, buf.data(), 1000);
        }
    });
    for (int i = 0; i < 200; ++i) {
        f->setBand(float(i * 10), float(i * 10 + 500), float(i % 24 - 12));
        if (i % 10 == 0) f->reset();
        if (i % 50 == 0) f->setWindow(i / 50);
    }
    stop = true;
    audio.join();
    EXPECT_LE(f->pendingBytes(), 2 * 4096 + 8192);
}

// A set of bands reaches the audio thread whole: a cut that the set's next
// band undoes never shows in the output, however the threads interleave.
TEST(FftFilter, BandSetsReachTheAudioThreadWhole) {
    const FftFilter::Band cutThenUndo[] = {{0, 22050, -24}, {0, 22050, 0}};
    const std::vector<int16_t> in = sine(1000, 8000, 512 * 2048, 2);
    std::vector<int16_t> want = in;
    run(*makeFilter(2, 1024, 8192), want, 8192);

    FilterPtr f = makeFilter(2, 1024, 8192);
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        while (!stop.load())
            f->setBands(cutThenUndo);
    });
    std::vector<int16_t> got = in;
    run(*f, got, 8192);
    stop = true;
    ui.join();
    size_t differing = 0;
    for (size_t i = 0; i < got.size(); ++i)
        differing += got[i] != want[i];
    EXPECT_EQ(differing, 0u);
}

// The plain kernel that CPUs without AVX2 and FMA get filters the same
// audio as the vector one this CPU chose, to within one step of the 16-bit
// output (the kernels round differently where one fuses multiply and add),
// for every transform length the filter uses from the smallest up.
TEST(FftFilter, PortableKernelFiltersAsTheChosenOne) {
    const std::string chosen = fftKernelName();
    if (chosen == "generic") GTEST_SKIP() << "this CPU runs the portable kernel only";
    std::vector<int16_t> in = sine(440, 9000, 44100 / 4, 2);
    const std::vector<int16_t> high = sine(7000.3, 5000, in.size() / 2, 2);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = int16_t(in[i] + (i % 2 ? high[i] : -high[i]));
    for (int n : {1024, 512, 64, 16, 8, 4, 2}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        std::vector<int16_t> out[2];
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(detail::selectKernel(k == 0 ? chosen : "generic"));
            FilterPtr f = makeFilter(2, n, 8192);
            for (int b = 0; b < 8; ++b)
                f->setBand(float(b) * 2756, float(b + 1) * 2756, float((b * 7) % 13 - 6));
            out[k] = in;
            run(*f, out[k], 8192);
        }
        ASSERT_TRUE(detail::selectKernel(chosen));
        int worst = 0;
        for (size_t i = 0; i < in.size(); ++i)
            worst = std::max(worst, std::abs(out[0][i] - out[1][i]));
        EXPECT_LE(worst, 1);
    }
}
