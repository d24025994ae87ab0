// SPDX-License-Identifier: MIT
#include "vis/LevelMeter.h"

#include "platform/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace vis;
using namespace std::chrono_literals;

namespace {

// 16-bit frames: left and right values repeated.
std::vector<int16_t> frames(int n, int16_t left, int16_t right) {
    std::vector<int16_t> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(left);
        v.push_back(right);
    }
    return v;
}

// A full-scale square wave on both channels.
std::vector<int16_t> square(int n) {
    std::vector<int16_t> v;
    for (int i = 0; i < n; ++i) {
        const int16_t s = (i / 4) % 2 ? int16_t(-32767) : int16_t(32767);
        v.push_back(s);
        v.push_back(s);
    }
    return v;
}

// A meter as the window's left one, 112 x 6 (28 spots), without smoothing
// so that one measurement shows its level, on a clock the test moves.
struct LevelMeterFixture : ::testing::Test {
    LevelMeterFixture() {
        meter.setSize(112, 6);
        meter.setSpotWidth(3);
        meter.setBarColor(2, colors::white);
        meter.setInactiveColor(2, colors::gray);
        meter.setInactiveDotted(true);
        meter.setPoint2(70);
        meter.setBitLength(SampleBits::Bits16);
        meter.setMode(SampleMode::Stereo);
        meter.setChannel(Channel::Left);
        meter.setSensitivity(-25);
        meter.setPeakDelay(30);
        meter.setPeakSpeed(1);
    }
    void feed(const std::vector<int16_t>& v) { meter.processLevelData(v.data()); }
    void feedLeft(int16_t left) { feed(frames(meter.samples(), left, 0)); }

    platform::ManualClock clock;
    PeakTimer timer{clock};
    LevelMeter meter{timer};
};

} // namespace

// Known signals light the spots the decibel scale gives them.
TEST_F(LevelMeterFixture, KnownSignalsLightTheirSpots) {
    ASSERT_EQ(meter.spotCount(), 28);
    struct Case {
        const char* what;
        SampleBits bits;
        SampleMode mode;
        Channel channel;
        int dcLeft;
        std::vector<unsigned char> frame; // one frame, repeated
        int lit;
    };
    auto le16 = [](std::initializer_list<int16_t> s) {
        std::vector<unsigned char> b(s.size() * 2);
        std::memcpy(b.data(), s.begin(), b.size());
        return b;
    };
    const Case cases[] = {
        {"silence", SampleBits::Bits16, SampleMode::Stereo, Channel::Left, 0, le16({0, 0}), 0},
        {"8192 left (-12.04 dBFS)", SampleBits::Bits16, SampleMode::Stereo, Channel::Left, 0,
         le16({8192, 0}), 15},
        {"-8192 right", SampleBits::Bits16, SampleMode::Stereo, Channel::Right, 0, le16({0, -8192}),
         15},
        {"both: mean of 16384 and 0", SampleBits::Bits16, SampleMode::Stereo, Channel::Both, 0,
         le16({16384, 0}), 15},
        {"mono with a DC offset", SampleBits::Bits16, SampleMode::Mono, Channel::Both, 8192,
         le16({0}), 15},
        {"below -25 dBFS", SampleBits::Bits16, SampleMode::Mono, Channel::Both, 0, le16({1800}), 0},
        {"8-bit mono 192 (-6 dBFS)",
         SampleBits::Bits8,
         SampleMode::Mono,
         Channel::Both,
         0,
         {192},
         21},
        {"8-bit stereo right 64",
         SampleBits::Bits8,
         SampleMode::Stereo,
         Channel::Right,
         0,
         {128, 64},
         21},
        {"8-bit silence is 128",
         SampleBits::Bits8,
         SampleMode::Stereo,
         Channel::Both,
         0,
         {128, 128},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meter.resetData();
        meter.setBitLength(c.bits);
        meter.setMode(c.mode);
        meter.setChannel(c.channel);
        meter.setDcOffsetLeft(c.dcLeft);
        std::vector<unsigned char> data;
        for (int i = 0; i < meter.samples(); ++i)
            data.insert(data.end(), c.frame.begin(), c.frame.end());
        ASSERT_EQ(int(data.size()), meter.dataSize());
        meter.processLevelData(data.data());
        EXPECT_EQ(meter.litSpots(), c.lit);
    }
}

// A full-scale square wave lights every spot and reports the overflow; one
// sample short of full scale does not.
TEST_F(LevelMeterFixture, FullScaleLightsEverySpotAndReportsOverflow) {
    int overflows = 0;
    meter.onPcmOverflow = [&] { ++overflows; };
    meter.setChannel(Channel::Both);
    feed(square(meter.samples()));
    EXPECT_EQ(meter.litSpots(), 28);
    EXPECT_EQ(overflows, 1);
    feed(frames(meter.samples(), 32766, 32766));
    EXPECT_EQ(overflows, 1);

    // With the window's exponential decay the bar climbs to full in a few
    // measurements.
    meter.setDecayMode(DecayMode::Exponential);
    meter.setDecay(3);
    meter.resetData();
    feed(square(meter.samples()));
    EXPECT_LT(meter.litSpots(), 28);
    for (int i = 0; i < 10; ++i)
        feed(square(meter.samples()));
    EXPECT_EQ(meter.litSpots(), 28);
}

// A gain beyond full scale draws the bar full and says so.
TEST_F(LevelMeterFixture, GainOverflowDrawsFull) {
    int overflows = 0;
    meter.onGainOverflow = [&] { ++overflows; };
    meter.setGain(32);
    feedLeft(16384);
    EXPECT_EQ(meter.litSpots(), 28);
    EXPECT_EQ(overflows, 1);
    meter.setGain(40); // ignored
    EXPECT_EQ(meter.gain(), 32);
}

// Silence with nothing lit redraws nothing; an unchanged reading neither.
TEST_F(LevelMeterFixture, RedrawsOnlyWhatChanged) {
    meter.takeDirty();
    const auto before = meter.redraws();
    int drawn = 0;
    meter.onDrawn = [&] { ++drawn; };
    feedLeft(0);
    feedLeft(0);
    EXPECT_EQ(meter.redraws(), before);
    EXPECT_TRUE(meter.takeDirty().empty());
    EXPECT_EQ(drawn, 0);

    feedLeft(8192);
    EXPECT_EQ(meter.redraws(), before + 1);
    Rect r = meter.takeDirty();
    // Spots 1 to 15 of 4-pixel pitch, from the left.
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.width, 15 * 4 - 1);
    feedLeft(8192);
    EXPECT_EQ(meter.redraws(), before + 1);
    EXPECT_TRUE(meter.takeDirty().empty());
}

// The peak holds for 2 * PeakDelay + 1 ticks of the 25 ms timer, then falls
// one spot per PeakSpeed ticks; with PeakSpeed 0 it drops at once.
TEST_F(LevelMeterFixture, PeakHoldsThenFallsOnTheTimer) {
    feedLeft(8192);
    feedLeft(0);
    EXPECT_EQ(meter.litSpots(), 0);
    EXPECT_EQ(meter.peakSpot(), 15);
    clock.advance(60 * 25ms);
    EXPECT_EQ(meter.peakSpot(), 15);
    clock.advance(25ms);
    EXPECT_EQ(meter.peakSpot(), 14);
    clock.advance(3 * 25ms);
    EXPECT_EQ(meter.peakSpot(), 11);
    // The fallen peak is drawn at the next measurement, even of silence.
    const auto before = meter.redraws();
    feedLeft(0);
    EXPECT_EQ(meter.redraws(), before + 1);

    meter.setPeakSpeed(0);
    meter.setPeakDelay(2);
    feedLeft(8192);
    clock.advance(4 * 25ms);
    EXPECT_EQ(meter.peakSpot(), 15);
    clock.advance(25ms);
    EXPECT_EQ(meter.peakSpot(), 0);

    // Without peaks nothing is held.
    meter.setNumPeaks(0);
    feedLeft(8192);
    feedLeft(0);
    EXPECT_EQ(meter.peakSpot(), 0);
}

// The smoothing's factors and lengths, and one step of each mode.
TEST(Smoothing, DecayFactorsAndModes) {
    EXPECT_NEAR(decayFactor(1), 0.01, 1e-6);
    EXPECT_NEAR(decayFactor(3), 0.316228, 1e-5);
    EXPECT_NEAR(decayFactor(6), 0.865964, 1e-5);
    EXPECT_NEAR(decayFactor(16), 0.999859, 1e-6);
    EXPECT_EQ(decayLength(1), 1);
    EXPECT_EQ(decayLength(16), 30);
    EXPECT_EQ(decayLength(3), 4);

    struct Case {
        DecayMode mode;
        int decay;
        int32_t afterLoud, afterSilence;
    } cases[] = {
        {DecayMode::None, 1, 10000, 0},        {DecayMode::Exponential, 1, 9900, 99}, // keeps 1 %
        {DecayMode::Exponential, 16, 1, 1},    // keeps 99.986 %
        {DecayMode::StepUp, 6, 10000, 8659},   // falls to 0.866
        {DecayMode::Uniform, 1, 10000, 0},     // one measurement
        {DecayMode::Uniform, 16, 10000, 5000}, // mean of those so far
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode) * 100 + c.decay);
        Smoother s;
        s.configure(c.mode, c.decay);
        // Within one unit: the smoothing runs in float32.
        EXPECT_NEAR(s.apply(10000), c.afterLoud, 1);
        EXPECT_NEAR(s.apply(0), c.afterSilence, 1);
    }
}

// Where spot 1 lies and how lit and unlit spots look, by orientation.
TEST(LevelMeterDrawing, OrientationsDirectionsAndDots) {
    platform::ManualClock clock;
    PeakTimer timer{clock};
    struct Case {
        LevelMeter::Kind kind;
        LevelMeter::Direction direction;
        int x, y;       // a pixel of spot 1 the dots cover
        int gapX, gapY; // its neighbour they leave out
    } cases[] = {
        {LevelMeter::Kind::Horizontal, LevelMeter::Direction::Normal, 2, 0, 1, 0},
        {LevelMeter::Kind::Horizontal, LevelMeter::Direction::Reversed, 38, 0, 37, 0},
        {LevelMeter::Kind::Vertical, LevelMeter::Direction::Normal, 0, 38, 1, 38},
        {LevelMeter::Kind::Vertical, LevelMeter::Direction::Reversed, 0, 2, 1, 2},
    };
    for (const Case& c : cases) {
        LevelMeter m{timer};
        m.setSize(40, 4);
        m.setKind(c.kind);
        m.setDirection(c.direction);
        m.setSpotWidth(2);
        m.setInactiveDotted(true);
        m.setNumPeaks(0);
        SCOPED_TRACE(int(c.kind) * 10 + int(c.direction));
        ASSERT_EQ(m.spotCount(), 13);
        m.setValue(1); // well under the lowest spot's level: nothing lit
        m.withImage([&](const Image& img) {
            EXPECT_EQ(img.pixel(c.x, c.y), colors::teal);
            EXPECT_EQ(img.pixel(c.gapX, c.gapY), colors::black); // dotted
        });
        m.setValue(100);
        m.withImage([&](const Image& img) {
            EXPECT_EQ(img.pixel(c.x, c.y), colors::aqua);
            EXPECT_EQ(img.pixel(c.gapX, c.gapY), colors::aqua); // solid when lit
        });
        EXPECT_EQ(m.value(), 100);
        m.setActiveDotted(true);
        m.withImage([&](const Image& img) { EXPECT_EQ(img.pixel(c.gapX, c.gapY), colors::black); });
    }
}

// Setters clamp or ignore as documented.
TEST(LevelMeterProperties, SettersClamp) {
    platform::ManualClock clock;
    PeakTimer timer{clock};
    LevelMeter m{timer};
    m.setSize(30, 6);
    m.setSpotWidth(50);
    EXPECT_EQ(m.spotWidth(), 10);
    m.setSensitivity(-100);
    EXPECT_EQ(m.sensitivity(), -90);
    m.setSensitivity(0);
    EXPECT_EQ(m.sensitivity(), -9);
    m.setPoint1(0);
    EXPECT_EQ(m.point1(), 1);
    m.setNumPeaks(9);
    EXPECT_EQ(m.numPeaks(), 5);
    m.setDecay(20);
    EXPECT_EQ(m.decay(), 16);
    m.setSamples(0);
    EXPECT_EQ(m.samples(), 1);
    m.setKind(LevelMeter::Kind::Vertical);
    EXPECT_EQ(m.width(), 6);
    EXPECT_EQ(m.height(), 30);
    stream::WaveFormat f{};
    f.formatTag = 3;
    EXPECT_THROW(m.setFormat(&f), LevelMeterError);
    stream::makePcmFormat(f, 16, 2, 44100);
    m.setFormat(&f);
    EXPECT_EQ(m.dataSize(), 4 * m.samples());
}
