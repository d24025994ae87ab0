// SPDX-License-Identifier: MIT
// The equalizer component: settings, life cycle in a chain, band updates,
// switching on and off, overflow notices and the response display.
#include "eq/Equalizer.h"
#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <thread>
#include <vector>

using namespace dsp;
using namespace eq;
using namespace stream;
using namespace platform;

namespace {

// Head of a test chain: fills every pulled buffer from a sample vector.
class TestSource : public StreamComponent {
  public:
    explicit TestSource(int bits = 16) {
        WaveFormat fmt;
        makePcmFormat(fmt, bits, 2, 44100);
        setFormat(&fmt);
    }
    bool publishesOutput() const override { return true; }
    void pull(AudioBlock* hdr, bool& more) override {
        const size_t bytes = std::min<size_t>(hdr->capacity, (samples.size() - pos) * 2);
        std::memcpy(hdr->data, samples.data() + pos, bytes);
        pos += bytes / 2;
        hdr->length = uint32_t(bytes);
        more = pos < samples.size();
    }
    std::vector<int16_t> samples;
    size_t pos = 0;
};

std::vector<int16_t> pull(Equalizer& eq, size_t bytes) {
    std::vector<int16_t> buf(bytes / 2);
    AudioBlock hdr{};
    hdr.data = reinterpret_cast<char*>(buf.data());
    hdr.capacity = uint32_t(bytes);
    bool more = false;
    eq.pull(&hdr, more);
    buf.resize(hdr.length / 2);
    return buf;
}

std::vector<int16_t> stereoSine(double hz, double amp, size_t frames) {
    std::vector<int16_t> s(2 * frames);
    for (size_t t = 0; t < frames; ++t)
        s[2 * t] = s[2 * t + 1] = int16_t(std::lround(amp * std::sin(2 * M_PI * hz * t / 44100)));
    return s;
}

// Source -> Eq with the player's settings, opened and started.
struct Chain {
    TestSource src;
    Equalizer eq;
    explicit Chain(std::vector<int16_t> samples = stereoSine(1000, 8000, 44100)) {
        src.samples = std::move(samples);
        eq.setInput(&src);
        setDefaultBands(eq);
        eq.setBufferSize(8192);
        eq.open();
        eq.start();
    }
};

float gainOf(double db) {
    return float(std::pow(10.0, (db + 6.0) / 20.0));
}

} // namespace

TEST(Equalizer, DefaultsAndClamping) {
    Equalizer eq;
    EXPECT_TRUE(eq.enabled());
    EXPECT_EQ(eq.sampleRate(), 4000);
    EXPECT_EQ(eq.fftLength(), 256);
    EXPECT_EQ(eq.description(), "Untitled");
    EXPECT_EQ(eq.channel(), Channels::Both);
    EXPECT_EQ(eq.window(), Window::Hamming);
    EXPECT_EQ(eq.filters().count(), 0);

    struct Case {
        int set, want;
    } lengths[] = {{1000, 512}, {3, 8}, {10000, 4096}, {-5, 8}, {1024, 1024}};
    for (const Case& c : lengths) {
        eq.setFftLength(c.set);
        EXPECT_EQ(eq.fftLength(), c.want) << c.set;
    }
    const Case rates[] = {{1000, 4000}, {200000, 100000}, {48000, 48000}};
    for (const Case& c : rates) {
        eq.setSampleRate(c.set);
        EXPECT_EQ(eq.sampleRate(), c.want) << c.set;
    }
}

TEST(Equalizer, FormatsOtherThan16BitPcmAreRefused) {
    TestSource src8(8);
    Equalizer eq;
    try {
        eq.setInput(&src8);
        ADD_FAILURE() << "8-bit audio accepted";
    } catch (const EqualizerError& e) {
        EXPECT_STREQ(e.what(), "Invalid WaveFormat");
    }
    EXPECT_EQ(eq.format(), nullptr);

    TestSource src16;
    eq.setInput(&src16);
    ASSERT_NE(eq.format(), nullptr);
    EXPECT_EQ(eq.sampleRate(), 44100);
}

TEST(Equalizer, OpenPreparesTheAudioFilterAndCloseReleasesIt) {
    Chain c;
    ASSERT_TRUE(c.eq.prepared());
    const FftFilter* f = c.eq.audioFilter();
    EXPECT_EQ(f->length(), 1024);
    EXPECT_EQ(f->bufferSize(), 65536);
    // A length of 4096 is kept, the filter uses 1024.
    c.eq.setFftLength(4096);
    EXPECT_EQ(c.eq.fftLength(), 4096);
    EXPECT_EQ(c.eq.audioFilter()->length(), 1024);
    c.eq.setFftLength(256);
    EXPECT_EQ(c.eq.audioFilter()->length(), 256);
    c.eq.close();
    EXPECT_FALSE(c.eq.prepared());
    EXPECT_EQ(c.eq.audioFilter(), nullptr);
    // Unprepared, buffers pass untouched.
    const std::vector<int16_t> out = pull(c.eq, 8192);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), c.src.samples.begin()));
}

// The player's ten bands cover bins 0-2, 2-5, 5-10, ...; a slider move
// rewrites only its band, a later Start re-applies all ten (later bands win
// at shared bins).
TEST(Equalizer, SliderMovesChangeOnlyTheirBandUntilTheNextUpdate) {
    Chain c;
    const FftFilter* f = c.eq.audioFilter();
    int changes = 0;
    c.eq.onChange = [&](Equalizer*) { ++changes; };
    c.eq.filters().items(2)->setValue(2, 6);
    EXPECT_EQ(changes, 1);
    for (int k = 0; k <= 512; ++k)
        ASSERT_FLOAT_EQ(f->gains()[k], gainOf(k >= 5 && k <= 10 ? 6 : 0)) << k;

    c.eq.stop();
    c.eq.start();
    for (int k = 0; k <= 12; ++k)
        ASSERT_FLOAT_EQ(f->gains()[k], gainOf(k >= 5 && k <= 9 ? 6 : 0)) << k;

    // Disabling a band sets its bins to 0 dB at once; after an update a
    // band that shares a bin gives it its own gain again.
    c.eq.filters().items(3)->setValue(2, -6);
    c.eq.filters().items(2)->setEnabled(false);
    EXPECT_FLOAT_EQ(f->gains()[10], gainOf(0));
    c.eq.updateFilters();
    EXPECT_FLOAT_EQ(f->gains()[10], gainOf(-6));
    EXPECT_FLOAT_EQ(f->gains()[7], gainOf(0));
}

// Off: bit-exact and without delay. On again: the stream restarts from
// empty history, so the first n/4 samples are the delayed start (silence).
TEST(Equalizer, SwitchingOffPassesUnchangedAndOnRestartsFromSilence) {
    Chain c;
    pull(c.eq, 8192);
    c.eq.setEnabled(false);
    std::vector<int16_t> off = pull(c.eq, 8192);
    EXPECT_TRUE(std::equal(off.begin(), off.end(), c.src.samples.begin() + 4096));

    c.eq.setEnabled(true);
    const size_t start = c.src.pos;
    std::vector<int16_t> on = pull(c.eq, 8192);
    for (size_t i = 0; i < 2 * 256; ++i)
        ASSERT_EQ(on[i], 0) << i;
    for (size_t t = 300; t < 2048; t += 17)
        ASSERT_NEAR(on[2 * t], 0.9976 * c.src.samples[start + 2 * (t - 256)], 4) << t;
}

// A clipping buffer moved on another thread raises onPcmOverflow once, on
// the main thread, while that thread waits.
TEST(Equalizer, OverflowIsReportedOncePerBufferInTheMainThread) {
    std::vector<int16_t> square(2 * 4096);
    for (size_t t = 0; t < 4096; ++t)
        square[2 * t] = square[2 * t + 1] = (t / 40) % 2 ? -32768 : 32767;
    Chain c(square);
    for (int i = 0; i < 10; ++i)
        c.eq.filters().items(i)->setValue(2, 20);

    int calls = 0;
    std::thread::id where;
    c.eq.onPcmOverflow = [&](Equalizer*) {
        ++calls;
        where = std::this_thread::get_id();
    };
    std::atomic<bool> done{false};
    std::thread audio([&] {
        pull(c.eq, 8192);
        done = true;
    });
    auto& main = platform::mainDispatcher();
    for (int i = 0; i < 3000 && !done; ++i)
        main.waitAndProcess(10);
    audio.join();
    main.processPending();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(where, std::this_thread::get_id());

    // Unclipped buffers raise nothing.
    Chain quiet;
    quiet.eq.onPcmOverflow = [&](Equalizer*) { ++calls; };
    pull(quiet.eq, 8192);
    EXPECT_EQ(calls, 1);
}

TEST(Equalizer, LoadingAListWhileOpenRebuildsTheResponse) {
    Chain c;
    Equalizer other;
    setDefaultBands(other);
    other.filters().items(5)->setValue(2, -12);
    other.setDescription("Vocal");
    other.setWindow(Window::Blackman);
    other.setChannel(Channels::Right);
    c.eq.assign(other);
    EXPECT_EQ(c.eq.description(), "Vocal");
    EXPECT_EQ(c.eq.window(), Window::Blackman);
    EXPECT_EQ(c.eq.channel(), Channels::Right);
    EXPECT_EQ(c.eq.audioFilter()->window(), Window::Blackman);
    EXPECT_FLOAT_EQ(c.eq.audioFilter()->gains()[60], gainOf(-12));
    // The copied items report to their new owner.
    c.eq.filters().items(5)->setValue(2, 3);
    EXPECT_FLOAT_EQ(c.eq.audioFilter()->gains()[60], gainOf(3));
}

// The display filter's impulse response carries the equalizer's curve.
TEST(Equalizer, ResponseDisplayDrawsTheCurveAsAnImpulseResponse) {
    Equalizer eq;
    setDefaultBands(eq);
    eq.filters().items(4)->setValue(2, 12); // 800-2000 Hz
    std::vector<int16_t> buf(Equalizer::kResponseBufferBytes / 2, 7);
    eq.drawResponse(buf.data(), 4096); // no display: nothing happens
    EXPECT_EQ(buf[0], 7);

    eq.setResponseDisplay(true);
    eq.drawResponse(buf.data(), 4096);
    // The spectrum of the first 1024 samples at three frequencies.
    const auto mag = [&](double hz) {
        std::complex<double> s = 0;
        for (int t = 0; t < 1024; ++t)
            s += double(buf[t]) * std::polar(1.0, -2 * M_PI * hz * t / 44100);
        return std::abs(s);
    };
    const double flat = 21500 * 0.9976;
    EXPECT_NEAR(20 * std::log10(mag(1300) / flat), 12.0, 1.0);
    EXPECT_NEAR(20 * std::log10(mag(6000) / flat), 0.0, 0.5);
    EXPECT_NEAR(20 * std::log10(mag(300) / flat), 0.0, 0.5);
    // The rest of the buffer stays silent, and a second drawing is the same.
    for (size_t i = 2048; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], 0);
    std::vector<int16_t> again(buf.size());
    eq.drawResponse(again.data(), 4096);
    EXPECT_EQ(again, buf);
    eq.setResponseDisplay(false);
    EXPECT_FALSE(eq.responseDisplay());
}
