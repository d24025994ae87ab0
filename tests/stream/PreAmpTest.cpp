// SPDX-License-Identifier: MIT
#include "stream/PreAmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace stream;

namespace {

WaveFormat fmt(int bits, int channels) {
    WaveFormat f{};
    makePcmFormat(f, bits, channels, 44100);
    return f;
}

// The arithmetic as written out: multiply, shift, clip, one sample at a time.
int16_t ref16(int16_t s, int32_t g, bool& clipped) {
    // Gains are fixed point with 16384 as unity, so the product is shifted right by 14. An
    // arithmetic shift rounds towards minus infinity: -3 * 8192 = -24576, and -24576 >> 14 = -2.
    int32_t v = (int32_t(s) * g) >> 14;
    if (v > 32767) {
        v = 32767;
        clipped = true;
    } else if (v < -32768) {
        v = -32768;
        clipped = true;
    }
    return int16_t(v);
}

} // namespace

// 8-bit samples are unsigned around 128 and scale about that centre: 255 at gain 8192 gives 128 +
// (127 * 8192 >> 14) = 191. At gain 0 every 8-bit sample becomes 128 and every 16-bit one becomes
// 0.
TEST(ScalePcm, SampleCases) {
    struct Case {
        int bits, channels;
        int32_t gl, gr;
        std::vector<int> in, out;
        bool clipped;
    } cases[] = {
        {16, 1, 32768, 32768, {20000}, {32767}, true},
        {16, 1, 32768, 32768, {-20000}, {-32768}, true},
        {16, 1, 8192, 8192, {-1, -3, 3}, {-1, -2, 1}, false}, // towards minus infinity
        {16, 2, 8192, 16384, {1000, 1000}, {500, 1000}, false},
        {16, 2, 16384, 0, {1000, 1000}, {1000, 0}, false},
        {8, 1, 8192, 8192, {0, 255, 128}, {64, 191, 128}, false},
        {8, 1, 32768, 32768, {0, 255}, {0, 255}, true},
        {8, 2, 0, 0, {0, 255}, {128, 128}, false},
        {16, 1, 0, 0, {-32768, 32767}, {0, 0}, false},
    };
    for (const auto& k : cases) {
        const auto f = fmt(k.bits, k.channels);
        std::vector<uint8_t> buf;
        for (int v : k.in) {
            if (k.bits == 8)
                buf.push_back(uint8_t(v));
            else {
                // 16-bit values are copied in the machine's own byte order, which is the order
                // scalePcm reads them in.
                int16_t s = int16_t(v);
                uint8_t b[2];
                std::memcpy(b, &s, 2);
                buf.insert(buf.end(), b, b + 2);
            }
        }
        // scalePcm scales the buffer in place, left and right gains on alternate samples. It
        // returns whether any sample hit the limits.
        const bool clipped = scalePcm(&f, buf.data(), int32_t(buf.size()), k.gl, k.gr);
        EXPECT_EQ(clipped, k.clipped) << k.bits << "/" << k.channels << " gain " << k.gl;
        for (size_t i = 0; i < k.out.size(); ++i) {
            int got;
            if (k.bits == 8)
                got = buf[i];
            else {
                int16_t s;
                std::memcpy(&s, &buf[2 * i], 2);
                got = s;
            }
            EXPECT_EQ(got, k.out[i]) << "sample " << i << " of " << k.bits << "/" << k.channels;
        }
    }
}

// Unity gain leaves a buffer alone; a trailing part-frame is never touched;
// non-PCM formats are left alone.
TEST(ScalePcm, UnityTrailingBytesAndForeignFormats) {
    const auto f = fmt(16, 2);
    // 8190 bytes hold 2047 whole 4-byte stereo frames plus 2 bytes. At unity gain nothing changes
    // and nothing clips.
    std::vector<uint8_t> buf(8190, 0x40), orig = buf;
    EXPECT_FALSE(scalePcm(&f, buf.data(), 8190, 16384, 16384));
    EXPECT_EQ(buf, orig);
    scalePcm(&f, buf.data(), 8190, 8192, 8192);
    // Byte 8187 belongs to the right sample of frame 2046, the last whole frame. Bytes 8188 and
    // 8189 are the part-frame.
    EXPECT_NE(buf[8187], orig[8187]); // last whole frame scaled
    EXPECT_EQ(buf[8188], orig[8188]);
    EXPECT_EQ(buf[8189], orig[8189]);

    auto other = f;
    // With any other format tag, even gain 0 must leave the buffer alone and report no clipping.
    other.formatTag = 3;
    buf = orig;
    EXPECT_FALSE(scalePcm(&other, buf.data(), 8190, 0, 0));
    EXPECT_EQ(buf, orig);
    EXPECT_FALSE(scalePcm(nullptr, buf.data(), 8190, 0, 0));
}

// The vectorised loop gives the sample-by-sample result on random data, at
// unaligned addresses too.
TEST(ScalePcm, MatchesTheScalarArithmeticOnRandomData) {
    // The fixed seed makes the data repeatable. One spare byte lets the buffer start at an odd
    // address.
    std::mt19937 rng(1234);
    const auto f = fmt(16, 2);
    std::vector<uint8_t> raw(4 * 1000 + 1);
    for (auto& b : raw)
        b = uint8_t(rng());
    // With gr = 65535 - gl, each pass pairs a small gain with a large one, so clipping happens on
    // one side in most passes.
    for (int32_t gl : {0, 1, 8191, 16383, 20000, 32768, 65535}) {
        const int32_t gr = 65535 - gl;
        std::vector<uint8_t> buf = raw;
        bool refClipped = false;
        std::vector<uint8_t> want = raw;
        for (size_t i = 0; i + 3 < 4000; i += 4) {
            int16_t l, r;
            std::memcpy(&l, &want[1 + i], 2);
            std::memcpy(&r, &want[1 + i + 2], 2);
            l = ref16(l, gl, refClipped);
            r = ref16(r, gr, refClipped);
            std::memcpy(&want[1 + i], &l, 2);
            std::memcpy(&want[1 + i + 2], &r, 2);
        }
        // Scaling starts at byte 1, so the int16 samples are misaligned.
        const bool clipped = scalePcm(&f, buf.data() + 1, 4000, gl, gr);
        EXPECT_EQ(clipped, refClipped) << gl;
        EXPECT_EQ(buf, want) << gl;
    }
}

// A right gain of 16384 at panning 8192 shows the volume starts at unity. Positive panning lowers
// the left gain by its amount (16384 - 8192), and negative panning lowers the right gain (16384 -
// 16384 = 0). The volume then scales both gains, so 32768 doubles the left gain and the right
// stays 0.
TEST(PreAmp, GainsFromVolumeAndPanning) {
    PreAmp v;
    v.setPanning(8192);
    EXPECT_EQ(v.leftGain(), 8192);
    EXPECT_EQ(v.rightGain(), 16384);
    v.setPanning(-16384);
    EXPECT_EQ(v.leftGain(), 16384);
    EXPECT_EQ(v.rightGain(), 0);
    v.setVolume(32768);
    EXPECT_EQ(v.leftGain(), 32768);
    EXPECT_EQ(v.rightGain(), 0);
}

TEST(PreAmp, RefusesFormatsItCannotScale) {
    PreAmp v;
    auto f = fmt(16, 2);
    v.setFormat(&f);
    auto bad = f;
    bad.bitsPerSample = 24;
    // The refused format must raise PreAmpError and leave the accepted 16-bit one in place.
    try {
        v.setFormat(&bad);
        FAIL() << "24-bit accepted";
    } catch (const PreAmpError& e) {
        EXPECT_STREQ(e.what(), "Invalid WaveFormat");
    }
    EXPECT_EQ(v.format()->bitsPerSample, 16); // keeps the old one
}

// In a chain the volume scales what it pulls, only while open, only when enabled.
TEST(PreAmp, ScalesPulledBuffersWhileOpenAndEnabled) {
    PreAmp v;
    StreamComponent* src = nullptr;
    // Stub input that fills every pull with the single frame {1000, -1000}.
    struct Source : StreamComponent {
        bool publishesOutput() const override { return true; }
        void pull(AudioBlock* h, bool& more) override {
            int16_t s[2] = {1000, -1000};
            std::memcpy(h->data, s, 4);
            h->length = 4;
            more = true;
        }
    } source;
    src = &source;
    v.setInput(src);
    auto f = fmt(16, 2);
    source.setFormat(&f);
    // Gain 8192 halves samples, so 1000 becomes 500 once scaling applies.
    v.setVolume(8192);

    int16_t out[2];
    AudioBlock h{};
    h.data = reinterpret_cast<char*>(out);
    h.capacity = 4;
    bool more = false;
    v.pull(&h, more);
    EXPECT_EQ(out[0], 1000); // not open: passes unchanged
    v.open();
    v.pull(&h, more);
    EXPECT_EQ(out[0], 500);
    EXPECT_EQ(out[1], -500);
    v.setEnabled(false);
    v.pull(&h, more);
    EXPECT_EQ(out[0], 1000);
    // source is destroyed before v because it is declared later, so the link is dropped first.
    v.setInput(nullptr);
}
