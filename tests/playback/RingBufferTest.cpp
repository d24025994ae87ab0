// SPDX-License-Identifier: MIT
#include "PlaybackHarness.h"
#include "stream/MMRingBf.h"

#include <gtest/gtest.h>

#include <thread>

using namespace playtest;

namespace {

// Source -> RingBuffer, opened and started as the wave output would, with the
// ring read directly through BufferLoad.
struct RingFixture : ::testing::Test {
    void Build(int64_t total, int32_t bufferSize = 8192, int32_t numBuffers = 50, int bits = 16) {
        source = std::make_unique<TestSource>(total, bits);
        ring = std::make_unique<TMMRingBuffer>();
        ring->SetQueueMode(qmRead);
        ring->SetBufferSize(bufferSize);
        ring->SetNumBuffers(numBuffers);
        ring->SetInput(source.get());
        ring->OnFillQueue = [this](void*) { ++fills; };
        ring->OnFillQueueEnd = [this](void*) { ++fillEnds; };
    }
    void OpenAndStart() {
        source->Open();
        ring->Open();
        source->Start();
        ring->Start();
    }
    // Pulls up to n bytes; returns what came and the MoreBuffers answer.
    std::vector<char> Read(uint32_t n, bool* more = nullptr) {
        buf.assign(n, char(0x55));
        WAVEHDR h{};
        h.lpData = buf.data();
        h.dwBufferLength = n;
        bool m = false;
        ring->BufferLoad(&h, m);
        if (more) *more = m;
        return std::vector<char>(buf.begin(), buf.begin() + h.dwBytesRecorded);
    }
    void TearDown() override {
        if (source) source->Release();
        ring.reset();
    }

    std::unique_ptr<TestSource> source;
    std::unique_ptr<TMMRingBuffer> ring;
    std::vector<char> buf;
    std::atomic<int> fills{0}, fillEnds{0};
};

} // namespace

// The first read waits for a full queue; the thread is woken again only when
// fewer than half the entries are left, and then fills to the top.
TEST_F(RingFixture, PrimesFullQueueAndRefillsBelowHalf) {
    Build(-1);
    OpenAndStart();
    std::vector<char> got = Read(8192);
    ASSERT_EQ(got, Pattern(8192));
    EXPECT_EQ(ring->Count(), 49);
    EXPECT_EQ(source->Position, 50u * 8192);
    for (int i = 0; i < 25; ++i) Read(8192); // Count 49 -> 24; the last read saw 25
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(ring->Count(), 24);
    Read(8192); // sees 24 < 25: wakes the thread, does not wait
    ASSERT_TRUE(PumpUntil([&] { return fillEnds == 2; }));
    EXPECT_EQ(fills, 2);
    // The refill tops the queue up to all 50 entries; this read may have
    // taken its entry before or after the fill reached the top.
    const int32_t count = ring->Count();
    EXPECT_GE(count, 49);
    EXPECT_EQ(source->Position, uint64_t(27 + count) * 8192);
}

// Pulls of any size reproduce the source's bytes in order, a short pull
// leaving the rest of its entry at the head of the queue.
TEST_F(RingFixture, PullsOfMixedSizesKeepTheStreamIntact) {
    Build(-1, 8192, 8);
    OpenAndStart();
    // A pull never goes past the entry at the head of the queue.
    const struct {
        uint32_t pull, expect;
    } pulls[] = {{4096, 4096}, {4096, 4096}, {8192, 8192}, {100, 100}, {8092, 8092},
                 {3, 3},       {16384, 8189}, {8189, 8189}, {8192, 3}, {8192, 8192}};
    uint64_t at = 0;
    for (auto [n, expect] : pulls) {
        std::vector<char> got = Read(n);
        ASSERT_EQ(got.size(), expect) << "pull of " << n;
        ASSERT_EQ(got, Pattern(expect, at));
        at += expect;
    }
}

// A source that ends with 10000 bytes: one full entry and one of 1808 bytes
// carrying the end, which becomes MoreBuffers = false.
TEST_F(RingFixture, EndOfSourceTravelsToMoreBuffers) {
    Build(10000);
    OpenAndStart();
    bool more = false;
    EXPECT_EQ(Read(8192, &more).size(), 8192u);
    EXPECT_TRUE(more);
    std::vector<char> last = Read(8192, &more);
    EXPECT_EQ(last, Pattern(1808, 8192));
    EXPECT_FALSE(more);
}

// A source that stops delivering without announcing its end: the newest entry
// takes the end mark, so the stream still ends instead of playing silence.
TEST_F(RingFixture, SourceFallingSilentEndsTheStream) {
    Build(-1);
    OpenAndStart();
    bool more = true;
    uint64_t at = 0;
    for (int i = 0; i < 27; ++i) { // the last of these sees 24 entries and wakes the thread
        ASSERT_EQ(Read(8192, &more), Pattern(8192, at));
        at += 8192;
        source->DeliverNothing = true; // from the first refill on
    }
    ASSERT_TRUE(PumpUntil([&] { return fillEnds == 2; }));
    ASSERT_EQ(ring->Count(), 23);
    for (int i = 0; i < 23; ++i) {
        ASSERT_TRUE(more);
        ASSERT_EQ(Read(8192, &more), Pattern(8192, at));
        at += 8192;
    }
    EXPECT_FALSE(more);
}

// An empty queue after priming plays a full buffer of silence (128 for 8-bit
// samples) and the stream goes on; LoopIfEmpty repeats the last entry instead.
TEST_F(RingFixture, EmptyQueuePlaysSilenceOrRepeats) {
    struct Case {
        int bits;
        bool loop;
    } cases[] = {{16, false}, {8, false}, {16, true}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, loop " << c.loop);
        Build(-1, 8192, 4, c.bits);
        ring->SetLoopIfEmpty(c.loop);
        int empties = 0;
        ring->OnEmpty = [&](void*) { ++empties; };
        OpenAndStart();
        for (int i = 0; i < 3; ++i) Read(8192); // Count 4 -> 1, never below half
        source->Hold(); // the refill this next read starts blocks in the source
        std::vector<char> lastEntry = Read(8192);
        ASSERT_TRUE(PumpUntil([&] { return source->Calls.load() >= 2; }));
        bool more = false;
        std::vector<char> got = Read(8192, &more);
        EXPECT_TRUE(more);
        EXPECT_EQ(empties, 1);
        if (c.loop)
            EXPECT_EQ(got, lastEntry);
        else
            EXPECT_EQ(got, std::vector<char>(8192, c.bits == 8 ? char(128) : char(0)));
        source->Release();
        ring.reset();
    }
}

// A source slower than TimeOut: the priming read gives up with 0 bytes.
TEST_F(RingFixture, PrimingGivesUpAfterTimeOut) {
    Build(-1);
    ring->SetTimeOut(100);
    source->Hold();
    OpenAndStart();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Read(8192).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
    source->Release();
}

// Stop empties the queue; the next start waits for a full queue again.
TEST_F(RingFixture, StopEmptiesAndStartPrimesAgain) {
    Build(-1, 8192, 10);
    OpenAndStart();
    Read(8192);
    ring->Stop();
    EXPECT_EQ(ring->Count(), 0);
    ring->Start();
    uint64_t before = source->Position;
    std::vector<char> got = Read(8192);
    EXPECT_EQ(got, Pattern(8192, before));
    EXPECT_EQ(ring->Count(), 9);
}

TEST_F(RingFixture, PropertiesClampAndRefuseChangesWhileOpen) {
    Build(-1, 16, 1);
    EXPECT_EQ(ring->GetBufferSize(), 32);
    EXPECT_EQ(ring->NumBuffers(), 20); // 1 ignored
    OpenAndStart();
    for (auto change : std::vector<std::function<void()>>{
             [&] { ring->SetNumBuffers(8); }, [&] { ring->SetBufferSize(4096); },
             [&] { ring->SetQueueMode(qmWrite); }}) {
        try {
            change();
            ADD_FAILURE() << "no error";
        } catch (const EMMBufferError& e) {
            EXPECT_STREQ(e.what(), MMErrorText(60));
        }
    }
}

// A source failing on its thread: the error reaches the application's
// handler, the queue goes out of service (reads deliver nothing) and
// closing does not hang.
TEST_F(RingFixture, SourceFailureIsHandedOnAndNothingHangs) {
    ErrorCatcher errors;
    Build(-1, 8192, 8);
    OpenAndStart();
    Read(8192);
    source->FailAtCall = source->Calls + 1;
    for (int i = 0; i < 8; ++i) Read(8192); // drains below half: refill fails
    ASSERT_TRUE(PumpUntil([&] { return errors.count() == 1; }));
    EXPECT_NE(errors.all().find("read failed"), std::string::npos);
    EXPECT_TRUE(ring->ThreadFailed());
    EXPECT_TRUE(Read(8192).empty());
    ring->Stop();
    ring->Close();
    EXPECT_FALSE(ring->QueueOpened());
}

// A reader on a second thread racing the fill thread over several megabytes:
// every byte arrives once, in order. The reader outruns the source at times;
// the buffers of silence it then gets (each announced by OnEmpty on its own
// thread) are left out.
TEST_F(RingFixture, ConcurrentReaderSeesEveryByteOnce) {
    const uint64_t total = 6u << 20;
    Build(total, 8192, 10);
    OpenAndStart();
    std::vector<char> all;
    all.reserve(total);
    bool emptied = false; // written and read on the reader's thread only
    ring->OnEmpty = [&](void*) { emptied = true; };
    std::thread reader([&] {
        WAVEHDR h{};
        std::vector<char> b(5000);
        bool more = true;
        while (more) {
            h.lpData = b.data();
            h.dwBufferLength = static_cast<uint32_t>(b.size());
            h.dwBytesRecorded = 0;
            emptied = false;
            ring->BufferLoad(&h, more);
            if (emptied) {
                ASSERT_EQ(h.dwBytesRecorded, b.size());
                ASSERT_TRUE(std::all_of(b.begin(), b.end(), [](char c) { return c == 0; }));
                continue;
            }
            all.insert(all.end(), b.begin(), b.begin() + h.dwBytesRecorded);
            if (all.size() > total) break;
        }
    });
    reader.join();
    ASSERT_EQ(all.size(), total);
    EXPECT_TRUE(all == Pattern(total));
}
