// SPDX-License-Identifier: MIT
// The equalizer component: settings, life cycle in a chain, band updates,
// the pulled stream's timing (latency taken off, tail flushed, a flat or
// disabled equalizer bit-exact), overflow notices and the response display.
#include "eq/Equalizer.h"
#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <string>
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
        if (bytes) std::memcpy(hdr->data, samples.data() + pos, bytes);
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

// Pulls `bytes` at a time until the equalizer says no more; every pull but
// the last must say more.
std::vector<int16_t> pullAll(Equalizer& eq, size_t bytes) {
    std::vector<int16_t> all;
    for (int guard = 0; guard < 100000; ++guard) {
        std::vector<char> buf(bytes);
        AudioBlock hdr{};
        hdr.data = buf.data();
        hdr.capacity = uint32_t(bytes);
        bool more = false;
        eq.pull(&hdr, more);
        const auto* p = reinterpret_cast<const int16_t*>(buf.data());
        all.insert(all.end(), p, p + hdr.length / 2);
        if (!more) return all;
        if (hdr.length == 0) {
            ADD_FAILURE() << "an empty pull that promises more";
            return all;
        }
    }
    ADD_FAILURE() << "the stream never ended";
    return all;
}

// Stereo noise, not periodic at any block length.
std::vector<int16_t> noise(size_t frames, int amp = 6000) {
    std::mt19937 rng(20);
    std::uniform_int_distribution<int> d(-amp, amp);
    std::vector<int16_t> s(2 * frames);
    for (auto& v : s)
        v = int16_t(d(rng));
    return s;
}

// What the audio filter alone makes of `in` (whole blocks, zeros behind):
// the reference the equalizer's output must equal once aligned.
std::vector<int16_t> filteredAlone(const Equalizer& eq, std::vector<int16_t> in) {
    auto f = FftFilter::create(eq.sampleRate(), 2, 16, eq.fftLength(), 65536);
    std::vector<FftFilter::Band> bands{{0.0f, eq.sampleRate() * 0.5f, 0.0f}};
    for (int i = 0; i < eq.filters().count(); ++i) {
        const EqBand* b = eq.filters().items(i);
        if (b->enabled()) bands.push_back({b->f1(), b->f2(), b->gain()});
    }
    f->setBands(bands);
    f->setWindow(eq.window());
    const size_t block = 2 * size_t(f->length());
    in.resize((in.size() + 2 * Equalizer::kLatencyFrames + block - 1) / block * block, 0);
    for (size_t pos = 0; pos < in.size(); pos += 16384)
        f->process(eq.channel(), in.data() + pos,
                   int(2 * std::min<size_t>(16384, in.size() - pos)));
    return in;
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

// A run comes out whole and on time: as many frames as went in, none
// delayed; with every band at 0 dB, or switched off, bit for bit the input.
// Any input length, any pull size, either transform length.
TEST(Equalizer, PulledRunsComeOutWholeAndBitExactWhenFlatOrOff) {
    struct Case {
        size_t frames;
        size_t pullBytes;
        int fftLength;
        bool enabled;
    } cases[] = {
        {0, 8192, 1024, true},     {1, 8192, 1024, true},      {100, 8192, 1024, true},
        {1023, 8192, 1024, true},  {1024, 8192, 1024, true},   {1025, 4100, 1024, true},
        {44100, 8192, 1024, true}, {44100, 6, 1024, true},     {4133, 20000, 1024, true},
        {44100, 8192, 256, true},  {44100, 8192, 1024, false}, {5000, 8192, 256, false},
    };
    for (const Case& c : cases) {
        Chain chain(noise(c.frames));
        chain.eq.setFftLength(c.fftLength);
        if (!c.enabled) chain.eq.filters().items(4)->setValue(2, 12);
        chain.eq.setEnabled(c.enabled);
        EXPECT_EQ(chain.eq.flat(), c.enabled);
        const std::vector<int16_t> out = pullAll(chain.eq, c.pullBytes);
        ASSERT_EQ(out.size(), chain.src.samples.size()) << c.frames << " / " << c.pullBytes;
        EXPECT_TRUE(out == chain.src.samples) << c.frames << " / " << c.pullBytes;
    }
}

// With a response, the output is the filter's own output taken n/4 frames
// earlier (its latency), bit for bit, tail included; with one channel chosen,
// the other passes as it came in. Stop and start begin a new run.
TEST(Equalizer, FilteredOutputIsTheFiltersAlignedWithTheInput) {
    struct Case {
        int fftLength;
        int channel;
    } cases[] = {{1024, Channels::Both}, {256, Channels::Both}, {1024, Channels::Right}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.fftLength) + "/" + std::to_string(c.channel);
        Chain chain(noise(5000));
        chain.eq.setFftLength(c.fftLength);
        chain.eq.setChannel(c.channel);
        chain.eq.filters().items(4)->setValue(2, 6);
        chain.eq.filters().items(7)->setValue(2, -9);
        chain.eq.updateFilters(); // shared bins as the reference has them
        const std::vector<int16_t> ref = filteredAlone(chain.eq, chain.src.samples);
        const size_t shift = 2 * size_t(std::min(c.fftLength, 1024) / 4);
        for (int run = 0; run < 2; ++run) {
            const std::vector<int16_t> out = pullAll(chain.eq, 8192);
            ASSERT_EQ(out.size(), chain.src.samples.size()) << what;
            for (size_t i = 0; i < out.size(); ++i) {
                const bool filtered = c.channel == Channels::Both || i % 2 == 1;
                ASSERT_EQ(out[i], filtered ? ref[i + shift] : chain.src.samples[i])
                    << what << " sample " << i << " run " << run;
            }
            chain.eq.stop();
            chain.src.pos = 0;
            chain.eq.start();
        }
    }
}

// Switching off and on, and to flat, mid-run: each frame is either the
// input's or the filter's for that same instant, never shifted, lost or
// repeated, and the switches come out in order.
TEST(Equalizer, SwitchingMidRunStaysAligned) {
    Chain c(noise(40000));
    for (int i = 0; i < 10; ++i)
        c.eq.filters().items(i)->setValue(2, -6);
    c.eq.updateFilters();
    const std::vector<int16_t> ref = filteredAlone(c.eq, c.src.samples);
    std::vector<int16_t> out;
    const auto take = [&](int pulls) {
        for (int i = 0; i < pulls; ++i) {
            const std::vector<int16_t> got = pull(c.eq, 8192);
            out.insert(out.end(), got.begin(), got.end());
        }
    };
    take(3);
    c.eq.setEnabled(false);
    take(3);
    c.eq.setEnabled(true);
    take(3);
    for (int i = 0; i < 10; ++i)
        c.eq.filters().items(i)->setValue(2, 0);
    const std::vector<int16_t> rest = pullAll(c.eq, 8192);
    out.insert(out.end(), rest.begin(), rest.end());

    ASSERT_EQ(out.size(), c.src.samples.size());
    std::string modes; // one letter per stretch: F filtered, D as it came in
    for (size_t t = 0; t < out.size() / 2; ++t) {
        const bool dry =
            out[2 * t] == c.src.samples[2 * t] && out[2 * t + 1] == c.src.samples[2 * t + 1];
        const bool wet = out[2 * t] == ref[2 * t + 512] && out[2 * t + 1] == ref[2 * t + 513];
        ASSERT_TRUE(dry || wet) << "frame " << t;
        const char m = dry ? 'D' : 'F';
        if (dry != wet && (modes.empty() || modes.back() != m)) modes += m;
    }
    EXPECT_EQ(modes, "FDFD");
}

// Clipping on another thread is reported on the main thread without that
// thread waiting: the pull finishes with nobody serving the main thread's
// queue, and however many blocks clipped meanwhile, one notice comes. A
// notice still queued when the equalizer goes calls nothing.
TEST(Equalizer, OverflowIsPostedToTheMainThreadWithoutWaiting) {
    std::vector<int16_t> square(2 * 8192);
    for (size_t t = 0; t < 8192; ++t)
        square[2 * t] = square[2 * t + 1] = (t / 40) % 2 ? -32768 : 32767;
    auto& main = platform::mainDispatcher();
    main.processPending();

    auto c = std::make_unique<Chain>(square);
    for (int i = 0; i < 10; ++i)
        c->eq.filters().items(i)->setValue(2, 20);
    int calls = 0;
    std::thread::id where;
    c->eq.onPcmOverflow = [&](Equalizer*) {
        ++calls;
        where = std::this_thread::get_id();
    };
    std::thread audio([&] {
        pull(c->eq, 8192);
        pull(c->eq, 8192);
    });
    audio.join();
    EXPECT_EQ(calls, 0);
    main.processPending();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(where, std::this_thread::get_id());
    // Reported, so the next clipping reports again.
    pull(c->eq, 8192);
    main.processPending();
    EXPECT_EQ(calls, 2);

    pull(c->eq, 8192);
    c.reset();
    main.processPending();
    EXPECT_EQ(calls, 2);

    // Unclipped buffers raise nothing.
    Chain quiet;
    quiet.eq.onPcmOverflow = [&](Equalizer*) { ++calls; };
    pull(quiet.eq, 8192);
    main.processPending();
    EXPECT_EQ(calls, 2);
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

// Band changes and changes of the transform length from another thread
// while the pulling thread plays a long run: the pulls never wait for them
// (the filter takes a new response at its next block, and a replaced filter
// is let go of by the pulling thread before it is freed, which
// ThreadSanitizer checks) and the run still comes out whole.
TEST(Equalizer, BandAndLengthChangesDuringPullsKeepTheRunWhole) {
    Chain chain(noise(44100 * 4));
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread ui([&] {
        for (int step = 0; !stop.load(); ++step) {
            chain.eq.filters().items(step % 10)->setValue(2, float(step % 25 - 12));
            if (step % 40 == 0) chain.eq.setFftLength(step % 80 == 0 ? 256 : 1024);
            ++changes;
        }
    });
    const std::vector<int16_t> out = pullAll(chain.eq, 8192);
    stop = true;
    ui.join();
    EXPECT_GT(changes.load(), 0);
    EXPECT_EQ(out.size(), chain.src.samples.size());
}
