// SPDX-License-Identifier: MIT
#include "stream/RingBuffer.h"
#include "tests/support/PlaybackHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace platform;
using namespace stream;

using namespace playtest;

namespace {

// Source -> ringBuffer_, opened and started as the wave output would, with the
// ring read directly through pull.
struct RingFixture : ::testing::Test {
    void build(int64_t total, int32_t bufferSize = 8192, int32_t numBuffers = 50, int bits = 16) {
        source = std::make_unique<TestSource>(total, bits);
        ring = std::make_unique<RingBuffer>();
        ring->setQueueMode(QueueMode::Read);
        ring->setBufferSize(bufferSize);
        ring->setNumBuffers(numBuffers);
        ring->setInput(source.get());
        ring->onFillQueue = [this](void*) { ++fills; };
        ring->onFillQueueEnd = [this](void*) { ++fillEnds; };
    }
    void openAndStart() {
        source->open();
        ring->open();
        source->start();
        ring->start();
    }
    // Pulls up to n bytes; returns what came and the moreBuffers answer.
    std::vector<char> read(uint32_t n, bool* more = nullptr) {
        buf.assign(n, char(0x55));
        AudioBlock h{};
        h.data = buf.data();
        h.capacity = n;
        bool m = false;
        ring->pull(&h, m);
        if (more) *more = m;
        return std::vector<char>(buf.begin(), buf.begin() + h.length);
    }
    void TearDown() override {
        if (source) source->release();
        ring.reset();
    }

    std::unique_ptr<TestSource> source;
    std::unique_ptr<RingBuffer> ring;
    std::vector<char> buf;
    std::atomic<int> fills{0}, fillEnds{0};
};

} // namespace

// The first read waits for a full queue; the thread is woken again only when
// fewer than half the entries are left, and then fills to the top.
TEST_F(RingFixture, PrimesFullQueueAndRefillsBelowHalf) {
    build(-1);
    openAndStart();
    std::vector<char> got = read(8192);
    ASSERT_EQ(got, pattern(8192));
    EXPECT_EQ(ring->count(), 49);
    EXPECT_EQ(source->position, 50u * 8192);
    for (int i = 0; i < 25; ++i)
        read(8192); // Count 49 -> 24; the last read saw 25
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(ring->count(), 24);
    read(8192); // sees 24 < 25: wakes the thread, does not wait
    ASSERT_TRUE(pumpUntil([&] { return fillEnds == 2; }));
    EXPECT_EQ(fills, 2);
    // The refill tops the queue up to all 50 entries; this read may have
    // taken its entry before or after the fill reached the top.
    const int32_t count = ring->count();
    EXPECT_GE(count, 49);
    EXPECT_EQ(source->position, uint64_t(27 + count) * 8192);
}

// Pulls of any size reproduce the source's bytes in order, a short pull
// leaving the rest of its entry at the head of the queue.
TEST_F(RingFixture, PullsOfMixedSizesKeepTheStreamIntact) {
    build(-1, 8192, 8);
    openAndStart();
    // A pull never goes past the entry at the head of the queue.
    const struct {
        uint32_t pull, expect;
    } pulls[] = {{4096, 4096}, {4096, 4096},  {8192, 8192}, {100, 100}, {8092, 8092},
                 {3, 3},       {16384, 8189}, {8189, 8189}, {8192, 3},  {8192, 8192}};
    uint64_t at = 0;
    for (auto [n, expect] : pulls) {
        std::vector<char> got = read(n);
        ASSERT_EQ(got.size(), expect) << "pull of " << n;
        ASSERT_EQ(got, pattern(expect, at));
        at += expect;
    }
}

// A source that ends with 10000 bytes: one full entry and one of 1808 bytes
// carrying the end, which becomes moreBuffers = false.
TEST_F(RingFixture, EndOfSourceTravelsToMoreBuffers) {
    build(10000);
    openAndStart();
    bool more = false;
    EXPECT_EQ(read(8192, &more).size(), 8192u);
    EXPECT_TRUE(more);
    std::vector<char> last = read(8192, &more);
    EXPECT_EQ(last, pattern(1808, 8192));
    EXPECT_FALSE(more);
}

// A source that stops delivering without announcing its end: the newest entry
// takes the end mark, so the stream still ends instead of playing silence.
TEST_F(RingFixture, SourceFallingSilentEndsTheStream) {
    build(-1);
    openAndStart();
    bool more = true;
    uint64_t at = 0;
    for (int i = 0; i < 27; ++i) { // the last of these sees 24 entries and wakes the thread
        ASSERT_EQ(read(8192, &more), pattern(8192, at));
        at += 8192;
        source->deliverNothing = true; // from the first refill on
    }
    ASSERT_TRUE(pumpUntil([&] { return fillEnds == 2; }));
    ASSERT_EQ(ring->count(), 23);
    for (int i = 0; i < 23; ++i) {
        ASSERT_TRUE(more);
        ASSERT_EQ(read(8192, &more), pattern(8192, at));
        at += 8192;
    }
    EXPECT_FALSE(more);
}

// An empty queue after priming plays a full buffer of silence (128 for 8-bit
// samples) and the stream goes on; loopIfEmpty repeats the last entry instead.
TEST_F(RingFixture, EmptyQueuePlaysSilenceOrRepeats) {
    struct Case {
        int bits;
        bool loop;
    } cases[] = {{16, false}, {8, false}, {16, true}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, loop " << c.loop);
        build(-1, 8192, 4, c.bits);
        ring->setLoopIfEmpty(c.loop);
        int empties = 0;
        ring->onEmpty = [&](void*) { ++empties; };
        openAndStart();
        for (int i = 0; i < 3; ++i)
            read(8192); // Count 4 -> 1, never below half
        source->hold(); // the refill this next read starts blocks in the source
        std::vector<char> lastEntry = read(8192);
        ASSERT_TRUE(pumpUntil([&] { return source->calls.load() >= 2; }));
        bool more = false;
        std::vector<char> got = read(8192, &more);
        EXPECT_TRUE(more);
        EXPECT_EQ(empties, 1);
        if (c.loop)
            EXPECT_EQ(got, lastEntry);
        else
            EXPECT_EQ(got, std::vector<char>(8192, c.bits == 8 ? char(128) : char(0)));
        source->release();
        ring.reset();
    }
}

// A source slower than timeOut: the priming read gives up with 0 bytes while
// the source is still busy with the first chunk.
TEST_F(RingFixture, PrimingGivesUpAfterTimeOut) {
    build(-1);
    ring->setTimeOut(100);
    source->hold();
    openAndStart();
    EXPECT_TRUE(read(8192).empty());
    EXPECT_EQ(source->calls, 1);
    EXPECT_EQ(source->position, 0u);
    source->release();
}

// Stop empties the queue; the next start waits for a full queue again.
TEST_F(RingFixture, StopEmptiesAndStartPrimesAgain) {
    build(-1, 8192, 10);
    openAndStart();
    read(8192);
    ring->stop();
    EXPECT_EQ(ring->count(), 0);
    ring->start();
    uint64_t before = source->position;
    std::vector<char> got = read(8192);
    EXPECT_EQ(got, pattern(8192, before));
    EXPECT_EQ(ring->count(), 9);
}

TEST_F(RingFixture, PropertiesClampAndRefuseChangesWhileOpen) {
    build(-1, 16, 1);
    EXPECT_EQ(ring->bufferSize(), 32);
    EXPECT_EQ(ring->numBuffers(), 20); // 1 ignored
    openAndStart();
    for (auto change : std::vector<std::function<void()>>{
             [&] { ring->setNumBuffers(8); }, [&] { ring->setBufferSize(4096); },
             [&] { ring->setQueueMode(QueueMode::Write); }}) {
        try {
            change();
            ADD_FAILURE() << "no error";
        } catch (const RingBufferError& e) {
            EXPECT_STREQ(e.what(), StreamError::text(StreamError::ChangedWhileOpen));
        }
    }
}

// A source failing on its thread: the error reaches the application's
// handler, the queue goes out of service (reads deliver nothing) and
// closing does not hang.
TEST_F(RingFixture, SourceFailureIsHandedOnAndNothingHangs) {
    ErrorCatcher errors;
    build(-1, 8192, 8);
    openAndStart();
    read(8192);
    source->failAtCall = source->calls + 1;
    for (int i = 0; i < 8; ++i)
        read(8192); // drains below half: refill fails
    ASSERT_TRUE(pumpUntil([&] { return errors.count() == 1; }));
    EXPECT_NE(errors.all().find("read failed"), std::string::npos);
    EXPECT_TRUE(ring->threadFailed());
    EXPECT_TRUE(read(8192).empty());
    ring->stop();
    ring->close();
    EXPECT_FALSE(ring->queueOpened());
}

// A reader on a second thread racing the fill thread over several megabytes:
// every byte arrives once, in order. The reader outruns the source at times;
// the buffers of silence it then gets (each announced by onEmpty on its own
// thread) are left out.
TEST_F(RingFixture, ConcurrentReaderSeesEveryByteOnce) {
    const uint64_t total = 6u << 20;
    build(total, 8192, 10);
    openAndStart();
    std::vector<char> all;
    all.reserve(total);
    bool emptied = false; // written and read on the reader's thread only
    ring->onEmpty = [&](void*) { emptied = true; };
    std::thread reader([&] {
        AudioBlock h{};
        std::vector<char> b(5000);
        bool more = true;
        while (more) {
            h.data = b.data();
            h.capacity = static_cast<uint32_t>(b.size());
            h.length = 0;
            emptied = false;
            ring->pull(&h, more);
            if (emptied) {
                ASSERT_EQ(h.length, b.size());
                ASSERT_TRUE(std::all_of(b.begin(), b.end(), [](char c) { return c == 0; }));
                continue;
            }
            all.insert(all.end(), b.begin(), b.begin() + h.length);
            if (all.size() > total) break;
        }
    });
    reader.join();
    ASSERT_EQ(all.size(), total);
    EXPECT_TRUE(all == pattern(total));
}

namespace {

// Records every buffer pushed into it.
class PushSink : public StreamComponent {
  public:
    bool publishesInput() const override { return true; }
    void push(AudioBlock* hdr) override {
        std::lock_guard l(m);
        data.insert(data.end(), hdr->data, hdr->data + hdr->length);
        ++pushes;
    }
    std::vector<char> received() {
        std::lock_guard l(m);
        return data;
    }
    std::mutex m;
    std::vector<char> data;
    int pushes = 0;
};

void push(RingBuffer& ring, const std::vector<char>& bytes, uint32_t user = 0) {
    AudioBlock h{};
    h.data = const_cast<char*>(bytes.data());
    h.capacity = h.length = static_cast<uint32_t>(bytes.size());
    h.user = user;
    ring.push(&h);
}

} // namespace

// QueueMode::None: no queue and no thread; pulls go straight to the Input, pushes
// straight to the Output.
TEST_F(RingFixture, QueueModeNonePassesStraightThrough) {
    build(-1, 8192, 4);
    ring->setQueueMode(QueueMode::None);
    PushSink sink;
    ring->setOutput(&sink);
    openAndStart();
    EXPECT_EQ(read(3000), pattern(3000));
    EXPECT_EQ(source->calls, 1);
    EXPECT_EQ(ring->count(), 0);
    push(*ring, pattern(100, 7));
    EXPECT_EQ(sink.received(), pattern(100, 7));
    ring.reset();
}

// QueueMode::Write: pushed buffers are queued, not passed on; the thread flushes the
// queue to the Output once it is half full (onFlushQueue .. onFlushQueueEnd),
// Stop flushes the rest, and a full queue drops what comes with onOverflow.
TEST_F(RingFixture, QueueModeWriteFlushesToTheOutputAndDropsWhenFull) {
    build(-1, 1024, 8);
    ring->setQueueMode(QueueMode::Write);
    PushSink sink;
    ring->setOutput(&sink);
    std::atomic<int> overflows{0}, flushes{0}, flushEnds{0};
    ring->onOverflow = [&](void*) { ++overflows; };
    ring->onFlushQueue = [&](void*) { ++flushes; };
    ring->onFlushQueueEnd = [&](void*) { ++flushEnds; };
    openAndStart();
    for (int i = 0; i < 3; ++i)
        push(*ring, pattern(1024, i * 1024));
    EXPECT_EQ(ring->count(), 3);
    push(*ring, pattern(1024, 3072)); // Count + 1 reaches half: the thread is woken
    ASSERT_TRUE(pumpUntil([&] { return flushEnds == 1; }));
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(sink.received(), pattern(4096));
    push(*ring, pattern(500, 4096));
    ring->stop(); // the rest goes out on this thread
    EXPECT_EQ(sink.received(), pattern(4596));
    EXPECT_EQ(ring->count(), 0);
    EXPECT_EQ(overflows, 0);

    // The thread held in the Output (after taking what was queued): the
    // queue fills up and a further push is dropped. The thread is let take
    // the first half before the rest comes; on a busy machine it could
    // otherwise wake only once the queue is full and take all of it.
    ring->start();
    {
        std::lock_guard hold(sink.m);
        for (int i = 0; i < 4; ++i)
            push(*ring, pattern(1024));
        ASSERT_TRUE(pumpUntil([&] { return ring->count() == 0; }));
        for (int i = 0; i < 100 && overflows == 0; ++i)
            push(*ring, pattern(1024));
        EXPECT_EQ(ring->count(), 8);
    }
    EXPECT_EQ(overflows, 1);
    ring.reset();
}

// QueueMode::Duplex: pushes fill the queue, pulls read it; the stream never ends from
// the queue's side and the user of a pushed buffer travels with its bytes.
TEST_F(RingFixture, QueueModeDuplexReadsWhatWasPushed) {
    build(-1, 4096, 8);
    ring->setQueueMode(QueueMode::Duplex);
    openAndStart();
    for (int i = 0; i < 6; ++i)
        push(*ring, pattern(4096, i * 4096), 40 + i);
    EXPECT_EQ(ring->count(), 6);
    // Before it is primed (more than half of the queue filled once read)
    // the first pull gets the transfer block, not the queue.
    for (int i = 0; i < 6; ++i) {
        AudioBlock h{};
        buf.assign(4096, 0);
        h.data = buf.data();
        h.capacity = 4096;
        bool more = false;
        ring->pull(&h, more);
        EXPECT_TRUE(more);
        if (i == 0) {
            EXPECT_EQ(h.user, 0u);
            continue;
        }
        ASSERT_EQ(h.user, 40u + i - 1);
        ASSERT_EQ(h.length, 4096u);
        EXPECT_EQ(buf, pattern(4096, (i - 1) * 4096));
    }
    EXPECT_EQ(ring->count(), 1);
    EXPECT_EQ(source->calls, 0); // the Input is never pulled
}

// The queue's core with a real writer and reader thread on a table of three
// slots, so that it runs full and empty over and over: every record arrives
// once, whole and in order. The records are plain memory handed over by the
// two counters alone, which ThreadSanitizer checks.
TEST(QueueIndices, WriterAndReaderThreadsHandOverEveryRecordWhole) {
    struct Record {
        uint64_t seq, twice, check[6];
    };
    std::vector<Record> slots(3);
    QueueIndices q;
    q.reset(3);
    constexpr uint64_t kRecords = 200000;
    std::thread writer([&] {
        for (uint64_t i = 0; i < kRecords;) {
            if (q.full()) {
                std::this_thread::yield();
                continue;
            }
            Record& r = slots[q.writeSlot()];
            r.seq = i;
            r.twice = 2 * i;
            for (uint64_t& c : r.check)
                c = i ^ 0x5a5a5a5a;
            q.commitWrite();
            ++i;
        }
    });
    uint64_t expect = 0, torn = 0, maxCount = 0;
    while (expect < kRecords) {
        maxCount = std::max<uint64_t>(maxCount, q.count());
        if (q.empty()) {
            std::this_thread::yield();
            continue;
        }
        const Record& r = slots[q.readSlot()];
        torn += r.seq != expect || r.twice != 2 * expect ||
                std::any_of(std::begin(r.check), std::end(r.check),
                            [&](uint64_t c) { return c != (expect ^ 0x5a5a5a5a); });
        q.commitRead();
        ++expect;
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_LE(maxCount, 3u);
    EXPECT_EQ(q.count(), 0u);
    EXPECT_EQ(q.read(), kRecords);
}

namespace {

// Delivers the pattern up to totalBytes and then nothing, without ever
// saying that it has ended.
class FallsSilentSource : public TestSource {
  public:
    explicit FallsSilentSource(uint64_t totalBytes) : total_(totalBytes) {}
    ~FallsSilentSource() override { destroyLinks(); }
    void pull(AudioBlock* hdr, bool& more) override {
        const uint64_t n = std::min<uint64_t>(hdr->capacity, total_ - std::min(total_, at_));
        for (uint64_t i = 0; i < n; ++i)
            hdr->data[i] = patternByte(at_ + i);
        at_ += n;
        hdr->length = static_cast<uint32_t>(n);
        more = true;
    }

  private:
    uint64_t total_, at_ = 0;
};

} // namespace

// The end mark of a source that falls silent against a reader on another
// thread that takes entries in odd sizes from a small queue: whether the
// reader has emptied the newest entry before the fill thread marks the end
// or not, the stream ends after exactly the source's bytes, never in
// endless silence.
TEST(RingBufferRace, SilentSourceEndsTheStreamWhicheverThreadIsFirst) {
    for (uint64_t total : {64u, 5000u, 33333u, 100000u, 262144u}) {
        SCOPED_TRACE(total);
        FallsSilentSource source(total);
        RingBuffer ring;
        ring.setQueueMode(QueueMode::Read);
        ring.setBufferSize(1024);
        ring.setNumBuffers(4);
        ring.setInput(&source);
        source.open();
        ring.open();
        source.start();
        ring.start();
        std::vector<char> got;
        bool emptied = false; // the reader thread's alone
        ring.onEmpty = [&](void*) { emptied = true; };
        std::thread reader([&] {
            std::vector<char> b(700);
            bool more = true;
            for (int pulls = 0; more && pulls < 20000000; ++pulls) {
                AudioBlock h{};
                h.data = b.data();
                h.capacity = static_cast<uint32_t>(b.size());
                emptied = false;
                ring.pull(&h, more);
                if (!emptied) got.insert(got.end(), b.begin(), b.begin() + h.length);
            }
            EXPECT_FALSE(more) << "the stream never ended";
        });
        reader.join();
        ring.stop();
        ring.close();
        // The end may come with one frame of silence after the last byte.
        ASSERT_GE(got.size(), total);
        EXPECT_LE(got.size(), total + 4);
        EXPECT_TRUE(
            std::equal(got.begin(), got.begin() + std::ptrdiff_t(total), pattern(total).begin()));
    }
}
