// SPDX-License-Identifier: MIT
#include "tests/support/PlaybackHarness.h"
#include "stream/VisualFeed.h"

#include <gtest/gtest.h>

#include <thread>

using namespace playtest;

namespace {

// A started, activated connector on an injected clock, fed by hand with
// played buffers, with one recording level meter of DataSize 4096.
struct ConnectorFixture : ::testing::Test {
    void SetUp() override {
        conn.SetAutoTrigger(false);
        conn.SetClock([this] { return now.load(); });
        conn.SetInput(&source);
        conn.SetLevel1(&level);
        conn.SetBufferSize(8192);
        conn.Open();
        conn.Start();
        ASSERT_TRUE(PumpUntil([&] { return conn.Active(); }));
    }
    void TearDown() override { conn.Stop(); }

    void Played(uint64_t from, uint32_t bytes = 8192) {
        data = Pattern(bytes, from);
        WAVEHDR h{};
        h.lpData = data.data();
        h.dwBufferLength = h.dwBytesRecorded = bytes;
        conn.BufferReady(&h);
    }
    void At(double ms) { now = static_cast<int64_t>(ms * 1000); }

    std::atomic<int64_t> now{0};
    TestSource source;
    TMMConnector conn;
    RecordingLevel level{4096};
    std::vector<char> data;
};

} // namespace

// DataSize 4096 with 8192-byte buffers: the first piece at once, the second
// only once 4096/176400 s (23.2 ms) have passed, then the buffer is done.
TEST_F(ConnectorFixture, SteppingFollowsThePlayingClock) {
    At(1000);
    Played(0);
    conn.Trigger();
    ASSERT_EQ(level.Pieces.size(), 1u);
    EXPECT_EQ(level.Pieces[0], Pattern(4096, 0));
    At(1000 + 23.0);
    conn.Trigger();
    EXPECT_EQ(level.Pieces.size(), 1u); // not due yet
    At(1000 + 23.3);
    conn.Trigger();
    ASSERT_EQ(level.Pieces.size(), 2u);
    EXPECT_EQ(level.Pieces[1], Pattern(4096, 4096));
    At(1000 + 46.5);
    conn.Trigger();
    conn.Trigger();
    EXPECT_EQ(level.Pieces.size(), 2u); // no complete piece left
    At(1050);
    Played(8192);
    conn.Trigger();
    ASSERT_EQ(level.Pieces.size(), 3u);
    EXPECT_EQ(level.Pieces[2], Pattern(4096, 8192));
}

TEST_F(ConnectorFixture, WithoutSynchronizeEveryTriggerSteps) {
    conn.SetSynchronize(false);
    Played(0);
    for (int i = 0; i < 3; ++i) conn.Trigger();
    ASSERT_EQ(level.Pieces.size(), 2u);
    EXPECT_EQ(level.Pieces[1], Pattern(4096, 4096));
}

// With Synchronize the buffer heard is the one played after the returned one
// (NextHeader); an empty played buffer is stored as it is and shows nothing.
TEST_F(ConnectorFixture, StoresTheBufferNowPlaying) {
    TMMWaveBlock* played = AllocWaveBlock(8192);
    TMMWaveBlock* next = AllocWaveBlock(8192);
    auto p = Pattern(8192, 0), n = Pattern(8192, 50000);
    std::memcpy(played->Data(), p.data(), 8192);
    std::memcpy(next->Data(), n.data(), 8192);
    played->Header.dwBytesRecorded = next->Header.dwBytesRecorded = 8192;
    played->NextHeader = &next->Header;
    conn.BufferReady(&played->Header);
    conn.Trigger();
    ASSERT_EQ(level.Pieces.size(), 1u);
    EXPECT_EQ(level.Pieces[0], Pattern(4096, 50000));

    played->Header.dwBytesRecorded = 0;
    conn.BufferReady(&played->Header);
    EXPECT_EQ(conn.DataLength(), 0);
    conn.Trigger();
    EXPECT_EQ(level.Pieces.size(), 1u);
    FreeWaveBlock(played);
    FreeWaveBlock(next);
}

// Trigger from another thread is served on the main thread; while one request
// is pending, further ones are ignored.
TEST_F(ConnectorFixture, OffThreadTriggerPostsAtMostOneRequest) {
    conn.SetSynchronize(false);
    Played(0);
    std::thread t([&] {
        conn.Trigger();
        conn.Trigger();
    });
    t.join();
    EXPECT_EQ(conn.Pending(), 1);
    EXPECT_TRUE(level.Pieces.empty());
    ASSERT_TRUE(PumpUntil([&] { return conn.Pending() == 0; }));
    Pump(20);
    EXPECT_EQ(level.Pieces.size(), 1u);
}

// Paused, the displays receive silence every buffer period until Restart;
// Stop with RefreshOnStop blanks them.
TEST_F(ConnectorFixture, PauseFeedsSilenceAndStopBlanks) {
    conn.SetSynchronize(false);
    Played(0);
    conn.Pause();
    EXPECT_TRUE(conn.Paused());
    ASSERT_TRUE(PumpUntil([&] {
        conn.Trigger();
        return level.Pieces.size() >= 4;
    }));
    for (auto& piece : level.Pieces) EXPECT_EQ(piece, std::vector<char>(4096, 0));
    conn.Restart();
    EXPECT_FALSE(conn.Paused());
    int resets = level.Resets;
    conn.Stop();
    EXPECT_EQ(level.Resets, resets + 1);
}

TEST(Connector, SlotsAndClamps) {
    TMMConnector conn;
    RecordingLevel a(4096), b(4096);
    conn.SetLevel1(&a);
    conn.SetLevel2(&a); // the same meter twice: ignored
    EXPECT_EQ(conn.Level2(), nullptr);
    conn.SetLevel2(&b);
    EXPECT_EQ(conn.Level2(), &b);
    conn.SetSpeed(0);
    EXPECT_EQ(conn.Speed(), 1);
    conn.SetSpeed(6000);
    EXPECT_EQ(conn.Speed(), 5000);
    {
        RecordingSpectrum s(2048);
        conn.SetSpectrum(2, &s);
        EXPECT_EQ(conn.Spectrum(2), &s);
    }
    EXPECT_EQ(conn.Spectrum(2), nullptr); // cleared when the analyser went
    TestSource src;
    conn.SetInput(&src);
    conn.Open();
    EXPECT_THROW(conn.SetRealTime(false), EMMConnectorError);
    conn.Close();
}
