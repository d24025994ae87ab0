// SPDX-License-Identifier: MIT
#include "stream/VisualFeed.h"
#include "tests/support/PlaybackHarness.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;
using namespace stream;

using namespace playtest;

namespace {

// A started, activated connector on an injected clock, fed by hand with
// played buffers, with one recording level meter of dataSize 4096.
struct VisualFeedFixture : ::testing::Test {
    void SetUp() override {
        conn.setAutoTrigger(false);
        conn.setClock([this] { return now.load(); });
        conn.setInput(&source);
        conn.setLevel1(&level);
        conn.setBufferSize(8192);
        conn.open();
        conn.start();
        ASSERT_TRUE(pumpUntil([&] { return conn.active(); }));
    }
    void TearDown() override { conn.stop(); }

    void played(uint64_t from, uint32_t bytes = 8192) {
        data = pattern(bytes, from);
        AudioBlock h{};
        h.data = data.data();
        h.capacity = h.length = bytes;
        conn.push(&h);
    }
    void at(double ms) { now = static_cast<int64_t>(ms * 1000); }

    std::atomic<int64_t> now{0};
    TestSource source;
    VisualFeed conn;
    RecordingLevel level{4096};
    std::vector<char> data;
};

} // namespace

// dataSize 4096 with 8192-byte buffers: the first piece at once, the second
// only once 4096/176400 s (23.2 ms) have passed, then the buffer is done.
TEST_F(VisualFeedFixture, SteppingFollowsThePlayingClock) {
    at(1000);
    played(0);
    conn.trigger();
    ASSERT_EQ(level.pieces.size(), 1u);
    EXPECT_EQ(level.pieces[0], pattern(4096, 0));
    at(1000 + 23.0);
    conn.trigger();
    EXPECT_EQ(level.pieces.size(), 1u); // not due yet
    at(1000 + 23.3);
    conn.trigger();
    ASSERT_EQ(level.pieces.size(), 2u);
    EXPECT_EQ(level.pieces[1], pattern(4096, 4096));
    at(1000 + 46.5);
    conn.trigger();
    conn.trigger();
    EXPECT_EQ(level.pieces.size(), 2u); // no complete piece left
    at(1050);
    played(8192);
    conn.trigger();
    ASSERT_EQ(level.pieces.size(), 3u);
    EXPECT_EQ(level.pieces[2], pattern(4096, 8192));
}

TEST_F(VisualFeedFixture, WithoutSynchronizeEveryTriggerSteps) {
    conn.setSynchronize(false);
    played(0);
    for (int i = 0; i < 3; ++i)
        conn.trigger();
    ASSERT_EQ(level.pieces.size(), 2u);
    EXPECT_EQ(level.pieces[1], pattern(4096, 4096));
}

// With Synchronize the buffer heard is the one played after the returned one
// (nextHeader); an empty played buffer is stored as it is and shows nothing.
TEST_F(VisualFeedFixture, StoresTheBufferNowPlaying) {
    OutputBlock* played = allocOutputBlock(8192);
    OutputBlock* next = allocOutputBlock(8192);
    auto p = pattern(8192, 0), n = pattern(8192, 50000);
    std::memcpy(played->data(), p.data(), 8192);
    std::memcpy(next->data(), n.data(), 8192);
    played->header.length = next->header.length = 8192;
    played->nextHeader = &next->header;
    conn.push(&played->header);
    conn.trigger();
    ASSERT_EQ(level.pieces.size(), 1u);
    EXPECT_EQ(level.pieces[0], pattern(4096, 50000));

    played->header.length = 0;
    conn.push(&played->header);
    EXPECT_EQ(conn.dataLength(), 0);
    conn.trigger();
    EXPECT_EQ(level.pieces.size(), 1u);
    freeOutputBlock(played);
    freeOutputBlock(next);
}

// Trigger from another thread is served on the main thread; while one request
// is pending, further ones are ignored.
TEST_F(VisualFeedFixture, OffThreadTriggerPostsAtMostOneRequest) {
    conn.setSynchronize(false);
    played(0);
    std::thread t([&] {
        conn.trigger();
        conn.trigger();
    });
    t.join();
    EXPECT_EQ(conn.pending(), 1);
    EXPECT_TRUE(level.pieces.empty());
    ASSERT_TRUE(pumpUntil([&] { return conn.pending() == 0; }));
    pump(20);
    EXPECT_EQ(level.pieces.size(), 1u);
}

// Paused, the refreshes hand the displays a buffer of silence once every
// buffer period (8192 bytes: 46 ms), none in between and no burst for the
// periods nobody refreshed in: no timer of the connector's runs for it.
// Restart ends it; Stop with refreshOnStop blanks the displays.
TEST_F(VisualFeedFixture, PauseFeedsSilenceAndStopBlanks) {
    conn.setSynchronize(false);
    at(1000);
    played(0);
    conn.pause();
    EXPECT_TRUE(conn.paused());
    const struct {
        double ms;
        size_t pieces; // after three triggers at ms
    } steps[] = {{1000, 0}, {1045, 0}, {1046.5, 2}, {1080, 2}, {1093, 4}, {1500, 6}};
    for (const auto& step : steps) {
        at(step.ms);
        for (int i = 0; i < 3; ++i)
            conn.trigger();
        EXPECT_EQ(level.pieces.size(), step.pieces) << step.ms;
    }
    for (auto& piece : level.pieces)
        EXPECT_EQ(piece, std::vector<char>(4096, 0));
    conn.restart();
    EXPECT_FALSE(conn.paused());
    at(2000);
    conn.trigger();
    EXPECT_EQ(level.pieces.size(), 6u);
    int resets = level.resets;
    conn.stop();
    EXPECT_EQ(level.resets, resets + 1);
}

TEST(VisualFeed, SlotsAndClamps) {
    VisualFeed conn;
    RecordingLevel a(4096), b(4096);
    conn.setLevel1(&a);
    conn.setLevel2(&a); // the same meter twice: ignored
    EXPECT_EQ(conn.level2(), nullptr);
    conn.setLevel2(&b);
    EXPECT_EQ(conn.level2(), &b);
    conn.setSpeed(0);
    EXPECT_EQ(conn.speed(), 1);
    conn.setSpeed(6000);
    EXPECT_EQ(conn.speed(), 5000);
    {
        RecordingSpectrum s(2048);
        conn.setSpectrum(2, &s);
        EXPECT_EQ(conn.spectrum(2), &s);
    }
    EXPECT_EQ(conn.spectrum(2), nullptr); // cleared when the analyser went
    TestSource src;
    conn.setInput(&src);
    conn.open();
    EXPECT_THROW(conn.setRealTime(false), VisualFeedError);
    conn.close();
}

// Visuals that outlive their connector are let go by it: destroying them
// afterwards touches nothing of the connector (ASan sees a use after free
// otherwise).
TEST(VisualFeed, VisualsOutliveTheirConnector) {
    RecordingLevel level(4096);
    RecordingSpectrum spectrum(2048);
    {
        VisualFeed conn;
        conn.setLevel1(&level);
        conn.setSpectrum(1, &spectrum);
    }
    SUCCEED();
}
