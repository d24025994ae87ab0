// SPDX-License-Identifier: MIT
#include "platform/audio/VirtualCard.h"

#include "platform/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platform::audio;
using namespace std::chrono_literals;

namespace {

// A card playing in real time on a clock the test moves: 8000 frames of one
// byte a second, so 8 frames a millisecond (unless reopened in another
// format).
struct RealTimeCard {
    ManualClock clock;
    VirtualCard card;
    PcmFormat format{8000, 1, 8};
    std::unique_ptr<WaveOutStream> dev;
    std::mutex m;
    std::vector<std::pair<int, int64_t>> done; // buffer number, ms on the clock
    bool readPositionOnDone = false;
    std::vector<uint32_t> positionsOnDone;
    std::vector<std::vector<char>> data;
    std::vector<WaveOutBuffer> buffers = std::vector<WaveOutBuffer>(8);

    VirtualCard::Config config(VirtualCard::Config c) {
        c.speed = VirtualCard::Speed::RealTime;
        c.clock = &clock;
        return c;
    }

    explicit RealTimeCard(VirtualCard::Config c = {}) : card(config(std::move(c))) { open(); }

    void open() {
        const auto cb = [this](WaveOutMsg msg, WaveOutBuffer* b) {
            if (msg != WaveOutMsg::BufferDone) return;
            uint32_t p = 0;
            if (readPositionOnDone) dev->position(p);
            std::lock_guard l(m);
            done.emplace_back(static_cast<int>(b - buffers.data()), clock.now() / 1ms);
            if (readPositionOnDone) positionsOnDone.push_back(p);
        };
        EXPECT_EQ(card.open(0, format, cb, dev), AudioError::None);
    }
    void close() {
        dev->reset();
        EXPECT_EQ(dev->close(), AudioError::None);
        dev.reset();
    }
    ~RealTimeCard() {
        if (dev) close();
    }

    // Writes buffer i of the given frames, filled with the byte 'a' + i.
    void write(int i, uint32_t frames) {
        data.emplace_back(frames * format.blockAlign(), static_cast<char>('a' + i));
        WaveOutBuffer& b = buffers[i];
        b.data = data.back().data();
        b.bytes = uint32_t(data.back().size());
        dev->prepare(&b);
        ASSERT_EQ(dev->write(&b), AudioError::None);
        clock.advance(0ms); // the card takes notice before time moves on
    }
    uint32_t position() {
        uint32_t p = 0;
        dev->position(p);
        return p;
    }
    std::vector<std::pair<int, int64_t>> returned() {
        std::lock_guard l(m);
        return done;
    }
    std::string recorded() {
        const std::vector<char> r = card.recorded();
        return std::string(r.begin(), r.end());
    }
};

using Done = std::vector<std::pair<int, int64_t>>;

} // namespace

// Each buffer comes back when its last frame is due, the position follows
// the clock in between, and a queue that ran dry starts again from the next
// write, not from when it ran dry.
TEST(VirtualCardRealTime, BuffersReturnWhenTheirLastFrameIsDue) {
    RealTimeCard c;
    c.write(0, 80); // 10 ms
    c.write(1, 80);
    c.write(2, 40);
    c.clock.advance(9ms);
    EXPECT_EQ(c.position(), 72u);
    EXPECT_EQ(c.returned(), Done{});
    c.clock.advance(1ms);
    EXPECT_EQ(c.returned(), (Done{{0, 10}}));
    EXPECT_EQ(c.position(), 80u);
    c.clock.advance(40ms);
    EXPECT_EQ(c.returned(), (Done{{0, 10}, {1, 20}, {2, 25}}));
    EXPECT_EQ(c.position(), 200u);

    c.write(3, 16); // at 50 ms
    c.clock.advance(1ms);
    EXPECT_EQ(c.position(), 208u);
    c.clock.advance(1ms);
    EXPECT_EQ(c.returned().back(), (std::pair<int, int64_t>{3, 52}));
    EXPECT_EQ(c.recorded(), std::string(80, 'a') + std::string(80, 'b') + std::string(40, 'c') +
                                std::string(16, 'd'));
}

// The output reads the position when a buffer comes back, and takes a
// position lower than the one before for a wrap of the counter: read there,
// it must be what has been heard, not run ahead by the frames just played.
TEST(VirtualCardRealTime, PositionReadAsABufferReturnsIsWhatWasHeard) {
    RealTimeCard c;
    c.readPositionOnDone = true;
    c.write(0, 80);
    c.write(1, 80);
    c.write(2, 80);
    c.clock.advance(10ms);
    c.clock.advance(15ms);
    c.clock.advance(5ms);
    std::lock_guard l(c.m);
    EXPECT_EQ(c.positionsOnDone, (std::vector<uint32_t>{80, 160, 240}));
}

// A pause or a stall holds the position and the buffers for as long as it
// lasts; afterwards play goes on where it stopped, nothing lost or repeated.
TEST(VirtualCardRealTime, PauseAndStallHoldPlay) {
    struct Hold {
        const char* name;
        void (*begin)(RealTimeCard&);
        void (*end)(RealTimeCard&);
    } holds[] = {
        {"pause", [](RealTimeCard& c) { c.dev->pause(); },
         [](RealTimeCard& c) { c.dev->restart(); }},
        {"stall", [](RealTimeCard& c) { c.card.setStalled(true); },
         [](RealTimeCard& c) { c.card.setStalled(false); }},
    };
    for (const Hold& h : holds) {
        SCOPED_TRACE(h.name);
        RealTimeCard c;
        c.write(0, 80);
        c.write(1, 80);
        c.clock.advance(15ms);
        h.begin(c);
        c.clock.advance(100ms);
        EXPECT_EQ(c.position(), 120u);
        EXPECT_EQ(c.returned(), (Done{{0, 10}}));
        h.end(c);
        c.clock.advance(4ms);
        EXPECT_EQ(c.position(), 152u);
        c.clock.advance(1ms);
        EXPECT_EQ(c.returned(), (Done{{0, 10}, {1, 120}}));
        EXPECT_EQ(c.recorded(), std::string(80, 'a') + std::string(80, 'b'));
    }
}

// A reset returns every buffer at once; what was heard before it is what the
// card recorded, and the position starts from 0 again.
TEST(VirtualCardRealTime, ResetRecordsWhatWasHeard) {
    RealTimeCard c;
    c.write(0, 80);
    c.write(1, 80);
    c.clock.advance(5ms);
    EXPECT_EQ(c.dev->reset(), AudioError::None);
    EXPECT_EQ(c.returned(), (Done{{0, 5}, {1, 5}}));
    EXPECT_EQ(c.recorded(), std::string(40, 'a'));
    EXPECT_EQ(c.position(), 0u);
    c.clock.advance(20ms);
    EXPECT_EQ(c.position(), 0u);
}

// With gaps recorded, the recording is what a listener heard on the clock:
// silence (128 in 8 bits, 0 in 16) for the time before the first write, a
// queue run dry, a pause, the end of the open after the last buffer and the
// time closed before the next open, in the format of the device. Instants
// off the frame grid count as the card counts frames (whole frames due),
// so the first open's recording is as long as the open, to the frame; the
// WAV file holds the same bytes.
TEST(VirtualCardRealTime, GapsAreRecordedAsSilenceOfTheirLength) {
    const std::string wav = (std::filesystem::temp_directory_path() /
                             ("opal-gaps-" + std::to_string(::getpid()) + ".wav"))
                                .string();
    VirtualCard::Config cfg;
    cfg.recordGaps = true;
    cfg.wavPath = wav;
    RealTimeCard c(cfg);
    c.clock.advance(1300us); // 10.4 frames
    c.write(0, 80);
    c.clock.advance(20ms); // played to 11.3 ms, then dry
    c.write(1, 40);        // at 21.3 ms: 170.4 frames into the open
    c.clock.advance(2ms);
    c.dev->pause();
    c.clock.advance(3ms);
    c.dev->restart();
    c.clock.advance(5ms); // played to 29.3 ms
    c.close();            // at 31.3 ms: frame 250.4
    EXPECT_EQ(c.recorded().size(), 250u);

    c.clock.advance(4ms);
    c.format = PcmFormat{8000, 2, 16};
    c.open();
    c.write(2, 8);
    c.clock.advance(1ms);
    c.close();

    const auto quiet = [](size_t n) { return std::string(n, '\x80'); };
    const std::string want = quiet(10) + std::string(80, 'a') + quiet(80) + std::string(16, 'b') +
                             quiet(24) + std::string(24, 'b') + quiet(16) +
                             std::string(32 * 4, '\0') + std::string(8 * 4, 'c');
    EXPECT_EQ(c.recorded(), want);

    c.card.finishWav();
    std::ifstream in(wav, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(wav);
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(file.substr(44), want);
}

TEST(VirtualCardEnvironment, GapsAreAskedForWithOne) {
    const struct {
        const char* value;
        bool gaps;
    } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"yes", false}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("OPAL_VIRTUAL_AUDIO_GAPS", c.value, 1);
        else
            ::unsetenv("OPAL_VIRTUAL_AUDIO_GAPS");
        EXPECT_EQ(VirtualCard::configFromEnvironment().recordGaps, c.gaps)
            << (c.value ? c.value : "unset");
    }
    ::unsetenv("OPAL_VIRTUAL_AUDIO_GAPS");
}
