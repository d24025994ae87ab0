// SPDX-License-Identifier: MIT
#include "tests/support/PlaybackHarness.h"
#include "stream/RingBuffer.h"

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

// A source slower than TimeOut: the priming read gives up with 0 bytes while
// the source is still busy with the first chunk.
TEST_F(RingFixture, PrimingGivesUpAfterTimeOut) {
    Build(-1);
    ring->SetTimeOut(100);
    source->Hold();
    OpenAndStart();
    EXPECT_TRUE(Read(8192).empty());
    EXPECT_EQ(source->Calls, 1);
    EXPECT_EQ(source->Position, 0u);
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

namespace {

// Records every buffer pushed into it.
class PushSink : public TMMDSPComponent {
public:
    bool PublishesInput() const override { return true; }
    void BufferReady(PWaveHdr hdr) override {
        std::lock_guard l(m);
        data.insert(data.end(), hdr->lpData, hdr->lpData + hdr->dwBytesRecorded);
        ++pushes;
    }
    std::vector<char> Data() {
        std::lock_guard l(m);
        return data;
    }
    std::mutex m;
    std::vector<char> data;
    int pushes = 0;
};

void Push(TMMRingBuffer& ring, const std::vector<char>& bytes, uint32_t user = 0) {
    WAVEHDR h{};
    h.lpData = const_cast<char*>(bytes.data());
    h.dwBufferLength = h.dwBytesRecorded = static_cast<uint32_t>(bytes.size());
    h.dwUser = user;
    ring.BufferReady(&h);
}

} // namespace

// qmNone: no queue and no thread; pulls go straight to the Input, pushes
// straight to the Output.
TEST_F(RingFixture, QueueModeNonePassesStraightThrough) {
    Build(-1, 8192, 4);
    ring->SetQueueMode(qmNone);
    PushSink sink;
    ring->SetOutput(&sink);
    OpenAndStart();
    EXPECT_EQ(Read(3000), Pattern(3000));
    EXPECT_EQ(source->Calls, 1);
    EXPECT_EQ(ring->Count(), 0);
    Push(*ring, Pattern(100, 7));
    EXPECT_EQ(sink.Data(), Pattern(100, 7));
    ring.reset();
}

// qmWrite: pushed buffers are queued, not passed on; the thread flushes the
// queue to the Output once it is half full (OnFlushQueue .. OnFlushQueueEnd),
// Stop flushes the rest, and a full queue drops what comes with OnOverlow.
TEST_F(RingFixture, QueueModeWriteFlushesToTheOutputAndDropsWhenFull) {
    Build(-1, 1024, 8);
    ring->SetQueueMode(qmWrite);
    PushSink sink;
    ring->SetOutput(&sink);
    std::atomic<int> overflows{0}, flushes{0}, flushEnds{0};
    ring->OnOverlow = [&](void*) { ++overflows; };
    ring->OnFlushQueue = [&](void*) { ++flushes; };
    ring->OnFlushQueueEnd = [&](void*) { ++flushEnds; };
    OpenAndStart();
    for (int i = 0; i < 3; ++i) Push(*ring, Pattern(1024, i * 1024));
    EXPECT_EQ(ring->Count(), 3);
    Push(*ring, Pattern(1024, 3072)); // Count + 1 reaches half: the thread is woken
    ASSERT_TRUE(PumpUntil([&] { return flushEnds == 1; }));
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(sink.Data(), Pattern(4096));
    Push(*ring, Pattern(500, 4096));
    ring->Stop(); // the rest goes out on this thread
    EXPECT_EQ(sink.Data(), Pattern(4596));
    EXPECT_EQ(ring->Count(), 0);
    EXPECT_EQ(overflows, 0);

    // The thread held in the Output (after taking what was queued): the
    // queue fills up and a further push is dropped.
    ring->Start();
    {
        std::lock_guard hold(sink.m);
        for (int i = 0; i < 100 && overflows == 0; ++i) Push(*ring, Pattern(1024));
        EXPECT_EQ(ring->Count(), 8);
    }
    EXPECT_EQ(overflows, 1);
    ring.reset();
}

// qmDuplex: pushes fill the queue, pulls read it; the stream never ends from
// the queue's side and the dwUser of a pushed buffer travels with its bytes.
TEST_F(RingFixture, QueueModeDuplexReadsWhatWasPushed) {
    Build(-1, 4096, 8);
    ring->SetQueueMode(qmDuplex);
    OpenAndStart();
    for (int i = 0; i < 6; ++i) Push(*ring, Pattern(4096, i * 4096), 40 + i);
    EXPECT_EQ(ring->Count(), 6);
    // Before it is primed (more than half of the queue filled once read)
    // the first pull gets the transfer block, not the queue.
    for (int i = 0; i < 6; ++i) {
        WAVEHDR h{};
        buf.assign(4096, 0);
        h.lpData = buf.data();
        h.dwBufferLength = 4096;
        bool more = false;
        ring->BufferLoad(&h, more);
        EXPECT_TRUE(more);
        if (i == 0) {
            EXPECT_EQ(h.dwUser, 0u);
            continue;
        }
        ASSERT_EQ(h.dwUser, 40u + i - 1);
        ASSERT_EQ(h.dwBytesRecorded, 4096u);
        EXPECT_EQ(buf, Pattern(4096, (i - 1) * 4096));
    }
    EXPECT_EQ(ring->Count(), 1);
    EXPECT_EQ(source->Calls, 0); // the Input is never pulled
}
