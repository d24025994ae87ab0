// SPDX-License-Identifier: MIT
// CdReader over the simulated drive and images: chunk serving, ranges,
// copy modes, Stop from another thread, refusals while open, identity, status.
#include "stream/CdReader.h"
#include "discinfo/DiscId.h"
#include "discinfo/Msf.h"
#include "tests/support/CddaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using namespace discinfo;
using namespace libqpxdae;
using namespace platform::cdda;
using namespace stream;

using namespace cddatest;

namespace {

const libqpxdae::DiscLayout kDisc{{150, 15150, 32850}, 57851, {}, false};

// A reader on a fresh simulated drive holding kDisc (or layout).
class CdReaderTest : public ::testing::Test {
  protected:
    void use(const libqpxdae::DiscLayout& layout) {
        layout_ = layout;
        sim_ = addSimDrive(layout);
        reader_ = std::make_unique<CdReader>();
        reader_->setDeviceId(sim_);
        reader_->openDevice();
    }
    void SetUp() override { use(kDisc); }
    void TearDown() override {
        if (reader_ && reader_->copying()) reader_->stop();
        if (reader_ && reader_->copyOpen()) reader_->close();
    }
    void openAndStart(int32_t startFrame, int32_t endFrame) {
        reader_->setFrameRange(startFrame, endFrame);
        reader_->open();
        reader_->start();
    }
    // One load request of size bytes.
    std::vector<uint8_t> load(uint32_t size, bool& more) {
        std::vector<uint8_t> buf(size, 0xEE);
        AudioBlock hdr{};
        hdr.data = reinterpret_cast<char*>(buf.data());
        hdr.capacity = size;
        reader_->pull(&hdr, more);
        buf.resize(hdr.length);
        return buf;
    }
    int32_t reads() const { return lib().simReadCount(sim_); }

    libqpxdae::DiscLayout layout_;
    int32_t sim_ = -1;
    std::unique_ptr<CdReader> reader_;
};

struct ChunkCase {
    const char* name;
    int32_t blockCount;
    std::vector<uint32_t> requests;
    std::vector<int32_t> readsAfter; // library reads after each request
};

class CdReaderChunks : public CdReaderTest, public ::testing::WithParamInterface<ChunkCase> {};

// Requests are filled completely from whole-chunk reads, the unused part of a
// chunk is handed out first next time, and the bytes are the disc's, in order.
TEST_P(CdReaderChunks, ServesRequestsFromWholeChunks) {
    const ChunkCase& c = GetParam();
    reader_->setBlockCount(c.blockCount);
    const int32_t start = 1000;
    openAndStart(start, start + 2000);
    std::vector<uint8_t> all;
    for (size_t i = 0; i < c.requests.size(); ++i) {
        bool more = false;
        const auto got = load(c.requests[i], more);
        EXPECT_EQ(got.size(), c.requests[i]) << "request " << i;
        EXPECT_TRUE(more);
        EXPECT_EQ(reads(), c.readsAfter[i]) << "after request " << i;
        all.insert(all.end(), got.begin(), got.end());
    }
    const int32_t frames = static_cast<int32_t>((all.size() + 2351) / 2352);
    auto expected = synthFrames(kDisc, start, frames);
    expected.resize(all.size());
    EXPECT_TRUE(all == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CdReaderChunks,
    ::testing::Values(
        // The ring buffer's requests against the player's 26-frame chunks:
        // 61152 straight in + 4384 of a second chunk; 56768 left + 8768 of a third; ...
        ChunkCase{"ring_buffer", 26, {65536, 65536, 65536, 65536}, {2, 3, 4, 5}},
        ChunkCase{"smaller_than_a_chunk", 10, {1000, 1000, 21520, 1000}, {1, 1, 1, 2}},
        ChunkCase{"exact_chunks", 10, {2 * 23520, 23520, 1}, {2, 3, 4}},
        ChunkCase{"straddling", 10, {23519, 2, 23519}, {1, 2, 2}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(CdReaderTest, RangeEndsWithAShortLastChunk) {
    reader_->setBlockCount(26);
    openAndStart(500, 530); // 26 + 4 frames
    bool more = false;
    auto a = load(26 * 2352, more);
    EXPECT_EQ(a.size(), 26u * 2352);
    EXPECT_TRUE(more);
    auto b = load(2352, more);
    EXPECT_EQ(b.size(), 2352u);
    EXPECT_TRUE(more) << "three frames of the short chunk are still held";
    auto c = load(65536, more);
    EXPECT_EQ(c.size(), 3u * 2352);
    EXPECT_FALSE(more);
    EXPECT_EQ(reads(), 2);
    EXPECT_EQ(stampOf(c.data() + 2 * 2352), 529);
    EXPECT_EQ(load(65536, more).size(), 0u);
    EXPECT_FALSE(more);
    EXPECT_EQ(reads(), 2);
}

TEST_F(CdReaderTest, ZeroLengthRangeGivesNothing) {
    openAndStart(700, 700);
    bool more = true;
    EXPECT_EQ(load(65536, more).size(), 0u);
    EXPECT_FALSE(more);
    EXPECT_EQ(reads(), 0);
}

TEST_F(CdReaderTest, ClosedReaderServesNothingAndFiresNoEvent) {
    int events = 0;
    reader_->onDataRead = [&](void*) { ++events; };
    bool more = true;
    EXPECT_EQ(load(4096, more).size(), 0u);
    EXPECT_EQ(events, 0);
}

// A track's range from its toc entry covers every one of its frames: the
// frame at startMsf + lengthMsf is the track's last.
TEST_F(CdReaderTest, TrackRangeCoversEveryFrameOfTheTrack) {
    ASSERT_TRUE(reader_->readToc());
    const TocTrack t = reader_->track(0);
    reader_->setRange(t.startMsf, t.lengthMsf);
    EXPECT_EQ(reader_->startFrame(), 0);
    EXPECT_EQ(reader_->endFrame(), 15000);
    reader_->setBlockCount(26);
    reader_->open();
    reader_->start();
    std::vector<uint8_t> all;
    bool more = true;
    while (more) {
        auto got = load(65536, more);
        all.insert(all.end(), got.begin(), got.end());
    }
    ASSERT_EQ(all.size(), 15000u * 2352);
    EXPECT_EQ(stampOf(all.data() + all.size() - 2352), 14999);
}

// Each copy mode reads a range of an image into exactly the bin's bytes.
TEST_F(CdReaderTest, CopyModesProduceTheImageBytes) {
    TempDir dir;
    const libqpxdae::DiscLayout layout{{150, 900, 1800}, 2600, {}, false};
    libqpxdae::writeDiscImage(dir.file("d.cue"), layout);
    const int32_t drive = lib().addImageDrive(dir.file("d.cue").c_str());
    const auto bin = readAll(dir.file("d.bin"));
    CdReader reader;
    reader.setDeviceId(drive);
    ASSERT_TRUE(reader.readToc());
    const TocTrack t = reader.track(1);
    reader.setRange(t.startMsf, t.lengthMsf);
    const std::vector<uint8_t> expected(bin.begin() + 750 * 2352, bin.begin() + 1650 * 2352);
    for (ReadMode mode : {ReadMode::Normal, ReadMode::Burst, ReadMode::Sync}) {
        SCOPED_TRACE(static_cast<int>(mode));
        reader.setReadMode(mode);
        reader.setBlockCount(26);
        reader.open();
        reader.start();
        std::vector<uint8_t> all;
        std::vector<uint8_t> buf(65536);
        AudioBlock hdr{};
        hdr.data = reinterpret_cast<char*>(buf.data());
        hdr.capacity = static_cast<uint32_t>(buf.size());
        bool more = true;
        while (more) {
            reader.pull(&hdr, more);
            all.insert(all.end(), buf.begin(), buf.begin() + hdr.length);
        }
        reader.stop();
        reader.close();
        EXPECT_TRUE(all == expected) << all.size() << " bytes";
    }
}

TEST_F(CdReaderTest, StopAndStartAgainReplaysTheRange) {
    reader_->setBlockCount(10);
    openAndStart(300, 400);
    bool more;
    const auto first = load(5000, more);
    reader_->stop();
    reader_->start();
    EXPECT_TRUE(load(5000, more) == first);
}

// Stop on the main thread while the pulling thread waits on a late read: the
// request returns what it has, and the interrupted read raises nothing.
TEST_F(CdReaderTest, StopDuringARequestEndsItWithoutError) {
    for (ReadMode mode : {ReadMode::Burst, ReadMode::Sync, ReadMode::Normal}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ASSERT_EQ(lib().simCommand(sim_, "delay 20 600000"), 0) << "the third chunk is late";
        reader_->setReadMode(mode);
        reader_->setBlockCount(10);
        openAndStart(0, 1000);
        const int32_t readsBefore = reads();
        auto request = std::async(std::launch::async, [&] {
            bool more = false;
            return load(10 * 23520, more).size();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (reads() < readsBefore + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(reads(), readsBefore + 2);
        reader_->stop();
        // A plain read has no copy for Stop to end: release it by hand.
        ASSERT_EQ(lib().simCommand(sim_, "clear"), 0);
        ASSERT_EQ(request.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        size_t got = 0;
        ASSERT_NO_THROW(got = request.get());
        EXPECT_GE(got, 2u * 23520);
        EXPECT_LE(got, 3u * 23520);
        reader_->close();
        ASSERT_EQ(lib().simCommand(sim_, "clear"), 0);
    }
}

TEST_F(CdReaderTest, ReadFailureWhileCopyingRaisesWithThePosition) {
    ASSERT_EQ(lib().simCommand(sim_, "fail 4500"), 0);
    reader_->setBlockCount(26);
    openAndStart(4400, 4600);
    bool more;
    try {
        load(65536 * 4, more);
        FAIL() << "no error";
    } catch (const CdReaderError& e) {
        EXPECT_STREQ(e.what(), "read error at 01:00.00");
    }
}

TEST_F(CdReaderTest, PropertiesThatReshapeTheCopyAreRefusedWhileOpen) {
    reader_->setFrameRange(10, 20);
    reader_->open();
    const std::function<void()> refused[] = {
        [&] { reader_->setRange(makeMsf(0, 2, 0), makeMsf(0, 1, 0)); },
        [&] { reader_->setFrameRange(0, 5); },
        [&] { reader_->setDeviceId(sim_ + 1); },
        [&] { reader_->setReadMode(ReadMode::Sync); },
        [&] { reader_->setIgnoreSpeed(true); },
        [&] { reader_->setSpeed(4); },
        [&] { reader_->setBlockCount(4); },
    };
    for (const auto& change : refused) {
        try {
            change();
            ADD_FAILURE() << "accepted";
        } catch (const CdReaderError& e) {
            EXPECT_STREQ(e.what(), "Change to property while device was open");
        }
    }
    EXPECT_EQ(reader_->startFrame(), 10);
    EXPECT_EQ(reader_->endFrame(), 20);
    EXPECT_EQ(reader_->readMode(), ReadMode::Normal);
    reader_->setCopyVolume(8192);
    EXPECT_EQ(reader_->copyVolume(), 8192);
    reader_->close();
    reader_->setReadMode(ReadMode::Sync);
    EXPECT_EQ(reader_->readMode(), ReadMode::Sync);
}

// The gain is clamped to 0..32768; at 32768 each sample doubles and saturates.
// The image is filled with loud samples so that saturation really happens.
TEST_F(CdReaderTest, CopyVolumeIsClampedAndSaturates) {
    reader_->setCopyVolume(-5);
    EXPECT_EQ(reader_->copyVolume(), 0);
    reader_->setCopyVolume(40000);
    EXPECT_EQ(reader_->copyVolume(), 32768);

    TempDir dir;
    libqpxdae::writeDiscImage(dir.file("loud.cue"), libqpxdae::DiscLayout{{150}, 160, {}, false});
    const int16_t pattern[] = {20000, -20000, 32767, -32768, 100, -100, 16383, -16384, 0, 1};
    std::vector<int16_t> samples(10 * 2352 / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = pattern[i % std::size(pattern)];
    writeText(dir.file("loud.bin"),
              std::string(reinterpret_cast<const char*>(samples.data()), 10 * 2352));
    const int32_t drive = lib().addImageDrive(dir.file("loud.cue").c_str());
    CdReader reader;
    reader.setDeviceId(drive);
    reader.setCopyVolume(32768);
    reader.setFrameRange(0, 10);
    reader.open();
    reader.start();
    std::vector<int16_t> out(samples.size());
    ASSERT_EQ(reader.readBytes(reinterpret_cast<char*>(out.data()), 10 * 2352), 10 * 2352);
    reader.stop();
    reader.close();
    const int16_t doubled[] = {32767, -32768, 32767, -32768, 200, -200, 32766, -32768, 0, 2};
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], doubled[i % std::size(doubled)]) << "sample " << i;
}

TEST_F(CdReaderTest, DiscIdentityAddsTheLeadOutOnlyForOneToThreeTracks) {
    ASSERT_TRUE(reader_->readToc());
    // 0:02:00, 3:22:00, 7:18:00 packed in reverse byte order, plus the lead-out 57851.
    EXPECT_EQ(reader_->tocChecksum(),
              (2u * 256) + (3u * 65536 + 22 * 256) + (7u * 65536 + 18 * 256) + 57851);

    for (const libqpxdae::DiscLayout& layout :
         {libqpxdae::DiscLayout{{150, 300, 450, 600}, 900, {}, false},
          libqpxdae::DiscLayout{{150, 300, 450, 600, 750}, 900, {}, false}}) {
        use(layout);
        ASSERT_TRUE(reader_->readToc());
        uint32_t sum = 0;
        for (int32_t s : layout.starts)
            sum += static_cast<uint32_t>(s / 75 * 256 + s % 75);
        EXPECT_EQ(reader_->tocChecksum(), sum) << layout.starts.size() << " tracks";
    }

    ASSERT_EQ(lib().simCommand(sim_, "nodisc"), 0);
    EXPECT_FALSE(reader_->readToc());
    EXPECT_EQ(reader_->lastErrorText(), "no disc in drive");
}

TEST_F(CdReaderTest, IdentifierAndQueryOfTheExampleDisc) {
    reader_->readToc();
    EXPECT_EQ(reader_->trackCount(), 3);
    EXPECT_EQ(cddbQuery(reader_->toc()), "15030103 3 150 15150 32850 771");
    EXPECT_EQ(discId(reader_->toc()), 0x15030103u);

    use(libqpxdae::DiscLayout{});
    ASSERT_EQ(lib().simCommand(sim_, "disc /150"), 0); // a disc without tracks
    reader_->readToc();
    EXPECT_EQ(discId(reader_->toc()), 0u);
    EXPECT_EQ(reader_->trackCount(), 0);
    EXPECT_EQ(cddbQuery(reader_->toc()), "");
}

TEST_F(CdReaderTest, DeviceStatusMapsTheLibraryCodes) {
    uint32_t other = 0;
    int32_t err = 1;
    uint8_t g = 0;
    other = cddaLibrary().cdda_Init(&err, &g);
    ASSERT_EQ(cddaLibrary().cdda_SetDeviceID(other, sim_), 0);
    ASSERT_EQ(cddaLibrary().cdda_OpenDevice(other, 0), 0);
    const struct {
        std::function<void()> act;
        int32_t status;
    } steps[] = {
        {[] {}, 1},
        {[&] { cddaLibrary().cdda_PlayAudio(other, 0, 100); }, 2},
        {[&] { cddaLibrary().cdda_PauseAudio(other); }, 3},
        {[&] { cddaLibrary().cdda_StopAudio(other); }, 1},
        {[&] { lib().simCommand(sim_, "nodisc"); }, 4},
        {[&] { reader_->loadMedia(false); }, 5},
        {[&] { lib().simCommand(sim_, "busy on"); }, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].act();
        EXPECT_EQ(reader_->deviceStatus(), steps[i].status) << "step " << i;
    }
    cddaLibrary().cdda_Done(&other);
}

TEST_F(CdReaderTest, DrivesAndSelection) {
    EXPECT_EQ(reader_->deviceName(), "Simulated drive");
    EXPECT_EQ(reader_->speeds().items.size(), 1u);
    EXPECT_EQ(reader_->speeds().items[0].second, 65535);
    CdReader fresh;
    EXPECT_EQ(fresh.deviceId(), -1);
    EXPECT_EQ(fresh.deviceName(), "Invalid DeviceID");
    EXPECT_EQ(fresh.driveLetter(), "Invalid DeviceID");
    EXPECT_EQ(fresh.deviceType(), DriveType::Auto);
    EXPECT_THROW(fresh.setDeviceId(100000), CdReaderError);
    // A drive the library gained after the reader listed its drives (an
    // image handed to the running player) is listed when it is chosen.
    const int32_t late = lib().simAddDrive();
    fresh.setDeviceId(late);
    EXPECT_EQ(fresh.deviceId(), late);
    EXPECT_EQ(fresh.deviceName(), "Simulated drive");

    fresh.setDeviceId(sim_);
    fresh.setDeviceType(DriveType::Plextor);
    EXPECT_EQ(fresh.deviceType(), DriveType::Plextor);

    WaveFormat mono{};
    makePcmFormat(mono, 8, 1, 22050);
    try {
        fresh.setFormat(&mono);
        ADD_FAILURE() << "accepted";
    } catch (const CdReaderError& e) {
        EXPECT_STREQ(e.what(), "It's not allowed to change the WaveFormat");
    }
    EXPECT_EQ(fresh.format()->sampleRate, 44100u);
}

} // namespace

namespace {

// The largest step between neighbouring samples of one channel in
// [from, to) (stereo sample indices).
int maxStep(const std::vector<uint8_t>& pcm, size_t from, size_t to) {
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    int most = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
        for (size_t c = 0; c < 2; ++c)
            most = std::max(most, std::abs(s[2 * i + c] - s[2 * (i - 1) + c]));
    return most;
}

} // namespace

// Sectors that cannot be read are concealed without a click: a gap inside a
// chunk is bridged by a straight line, one that ends a chunk fades out to
// silence and the next chunk fades in; everything else is the disc's own,
// and the track's counts say how many and where the first was.
TEST_F(CdReaderTest, UnreadableSectorsAreConcealedAndCounted) {
    ASSERT_EQ(lib().simCommand(sim_, "scratch 4510 4511"), 0);
    ASSERT_EQ(lib().simCommand(sim_, "scratch 4549 4551"), 0);
    std::atomic<int> told{0};
    reader_->onReadCountsChanged = [&] { ++told; };
    reader_->setBlockCount(26);
    reader_->setReadMode(ReadMode::Sync);
    reader_->resetReadCounts();
    openAndStart(4500, 4600);
    bool more = true;
    const std::vector<uint8_t> got = load(100 * 2352, more);
    ASSERT_EQ(got.size(), 100u * 2352);
    const std::vector<uint8_t> clean = synthFrames(kDisc, 4500, 100);
    const size_t spf = 588;
    const size_t gapA = 10 * spf, gapAEnd = 12 * spf, gapB = 49 * spf, gapBEnd = 52 * spf;
    const size_t fadeEnd = gapBEnd + CdReader::kConcealFadeSamples;
    for (size_t i = 0; i < 100 * spf; ++i) {
        const bool concealed = (i >= gapA && i < gapAEnd) || (i >= gapB && i < fadeEnd);
        if (concealed) continue;
        ASSERT_EQ(std::memcmp(&got[i * 4], &clean[i * 4], 4), 0) << "sample " << i;
    }
    // A fade adds at most a 133th of full scale to a step of the music; a
    // click would be thousands.
    const int cleanStep = maxStep(clean, 0, 100 * spf);
    EXPECT_LE(maxStep(got, gapA - 1, gapAEnd + 1), cleanStep);
    EXPECT_LE(maxStep(got, gapB - 1, fadeEnd + 1), cleanStep + 32768 / 133);
    // The bridge is no silence; the fade reaches it.
    EXPECT_NE(maxStep(got, gapA, gapAEnd), 0);
    const auto* s = reinterpret_cast<const int16_t*>(got.data());
    EXPECT_EQ(s[2 * (gapBEnd - 1)], 0);
    EXPECT_EQ(s[2 * (gapBEnd - 1) + 1], 0);

    const TrackReadCounts c = reader_->readCounts(0);
    EXPECT_EQ(c.sectorsConcealed, 5);
    EXPECT_EQ(c.firstConcealed, 4510);
    EXPECT_GT(c.readsRetried, 0);
    EXPECT_EQ(reader_->readCounts(1), TrackReadCounts{});
    EXPECT_GT(told.load(), 0);
}

// A second of sectors in a row that cannot be read is a disc that cannot be
// read there: the play ends with the drive's message for the first of them.
TEST_F(CdReaderTest, ALongRunOfUnreadableSectorsEndsTheCopy) {
    ASSERT_EQ(lib().simCommand(sim_, "scratch 4520 4700"), 0);
    reader_->setBlockCount(26);
    reader_->setReadMode(ReadMode::Sync);
    openAndStart(4500, 4800);
    bool more;
    try {
        load(300 * 2352, more);
        FAIL() << "no error";
    } catch (const CdReaderError& e) {
        EXPECT_STREQ(e.what(), "read error at 01:00.20");
    }
}
