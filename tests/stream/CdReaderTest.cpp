// SPDX-License-Identifier: MIT
// TMMCDReader over the simulated drive and images: chunk serving, ranges,
// copy modes, Stop from another thread, refusals while open, identity, status.
#include "discinfo/DiscId.h"
#include "discinfo/Msf.h"
#include "stream/CdReader.h"
#include "tests/support/CddaTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using namespace cddatest;

namespace {

const cdda::DiscLayout kDisc{{150, 15150, 32850}, 57851, {}, false};

// A reader on a fresh simulated drive holding kDisc (or layout).
class CDReader : public ::testing::Test {
  protected:
    void Use(const cdda::DiscLayout& layout) {
        FLayout = layout;
        FSim = AddSimDrive(layout);
        FReader = std::make_unique<TMMCDReader>();
        FReader->SetDeviceID(FSim);
        FReader->OpenDevice();
    }
    void SetUp() override { Use(kDisc); }
    void TearDown() override {
        if (FReader && FReader->Copying()) FReader->Stop();
        if (FReader && FReader->CopyOpen()) FReader->Close();
    }
    void OpenAndStart(int32_t startFrame, int32_t endFrame) {
        FReader->SetFrameRange(startFrame, endFrame);
        FReader->Open();
        FReader->Start();
    }
    // One load request of size bytes.
    std::vector<uint8_t> Load(uint32_t size, bool& more) {
        std::vector<uint8_t> buf(size, 0xEE);
        WAVEHDR hdr{};
        hdr.lpData = reinterpret_cast<char*>(buf.data());
        hdr.dwBufferLength = size;
        FReader->BufferLoad(&hdr, more);
        buf.resize(hdr.dwBytesRecorded);
        return buf;
    }
    int32_t Reads() const { return Lib().SimReadCount(FSim); }

    cdda::DiscLayout FLayout;
    int32_t FSim = -1;
    std::unique_ptr<TMMCDReader> FReader;
};

struct ChunkCase {
    const char* name;
    int32_t blockCount;
    std::vector<uint32_t> requests;
    std::vector<int32_t> readsAfter; // library reads after each request
};

class CDReaderChunks : public CDReader, public ::testing::WithParamInterface<ChunkCase> {};

// Requests are filled completely from whole-chunk reads, the unused part of a
// chunk is handed out first next time, and the bytes are the disc's, in order.
TEST_P(CDReaderChunks, ServesRequestsFromWholeChunks) {
    const ChunkCase& c = GetParam();
    FReader->SetBlockCount(c.blockCount);
    const int32_t start = 1000;
    OpenAndStart(start, start + 2000);
    std::vector<uint8_t> all;
    for (size_t i = 0; i < c.requests.size(); ++i) {
        bool more = false;
        const auto got = Load(c.requests[i], more);
        EXPECT_EQ(got.size(), c.requests[i]) << "request " << i;
        EXPECT_TRUE(more);
        EXPECT_EQ(Reads(), c.readsAfter[i]) << "after request " << i;
        all.insert(all.end(), got.begin(), got.end());
    }
    const int32_t frames = static_cast<int32_t>((all.size() + 2351) / 2352);
    auto expected = SynthFrames(kDisc, start, frames);
    expected.resize(all.size());
    EXPECT_TRUE(all == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CDReaderChunks,
    ::testing::Values(
        // The ring buffer's requests against the player's 26-frame chunks:
        // 61152 straight in + 4384 of a second chunk; 56768 left + 8768 of a third; ...
        ChunkCase{"ring_buffer", 26, {65536, 65536, 65536, 65536}, {2, 3, 4, 5}},
        ChunkCase{"smaller_than_a_chunk", 10, {1000, 1000, 21520, 1000}, {1, 1, 1, 2}},
        ChunkCase{"exact_chunks", 10, {2 * 23520, 23520, 1}, {2, 3, 4}},
        ChunkCase{"straddling", 10, {23519, 2, 23519}, {1, 2, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CDReader, RangeEndsWithAShortLastChunk) {
    FReader->SetBlockCount(26);
    OpenAndStart(500, 530); // 26 + 4 frames
    bool more = false;
    auto a = Load(26 * 2352, more);
    EXPECT_EQ(a.size(), 26u * 2352);
    EXPECT_TRUE(more);
    auto b = Load(2352, more);
    EXPECT_EQ(b.size(), 2352u);
    EXPECT_TRUE(more) << "three frames of the short chunk are still held";
    auto c = Load(65536, more);
    EXPECT_EQ(c.size(), 3u * 2352);
    EXPECT_FALSE(more);
    EXPECT_EQ(Reads(), 2);
    EXPECT_EQ(StampOf(c.data() + 2 * 2352), 529);
    EXPECT_EQ(Load(65536, more).size(), 0u);
    EXPECT_FALSE(more);
    EXPECT_EQ(Reads(), 2);
}

TEST_F(CDReader, ZeroLengthRangeGivesNothing) {
    OpenAndStart(700, 700);
    bool more = true;
    EXPECT_EQ(Load(65536, more).size(), 0u);
    EXPECT_FALSE(more);
    EXPECT_EQ(Reads(), 0);
}

TEST_F(CDReader, ClosedReaderServesNothingAndFiresNoEvent) {
    int events = 0;
    FReader->OnDataRead = [&](void*) { ++events; };
    bool more = true;
    EXPECT_EQ(Load(4096, more).size(), 0u);
    EXPECT_EQ(events, 0);
}

// A track's range from its TOC entry covers every one of its frames: the
// frame at StartMSF + LengthMSF is the track's last.
TEST_F(CDReader, TrackRangeCoversEveryFrameOfTheTrack) {
    ASSERT_TRUE(FReader->ReadTOC());
    const TMMCDTrack t = FReader->GetTrack(0);
    FReader->SetRange(t.StartMSF, t.LengthMSF);
    EXPECT_EQ(FReader->StartFrame(), 0);
    EXPECT_EQ(FReader->EndFrame(), 15000);
    FReader->SetBlockCount(26);
    FReader->Open();
    FReader->Start();
    std::vector<uint8_t> all;
    bool more = true;
    while (more) {
        auto got = Load(65536, more);
        all.insert(all.end(), got.begin(), got.end());
    }
    ASSERT_EQ(all.size(), 15000u * 2352);
    EXPECT_EQ(StampOf(all.data() + all.size() - 2352), 14999);
}

// Each copy mode reads a range of an image into exactly the bin's bytes.
TEST_F(CDReader, CopyModesProduceTheImageBytes) {
    TempDir dir;
    const cdda::DiscLayout layout{{150, 900, 1800}, 2600, {}, false};
    cdda::WriteDiscImage(dir.File("d.cue"), layout);
    const int32_t drive = Lib().AddImageDrive(dir.File("d.cue").c_str());
    const auto bin = ReadAll(dir.File("d.bin"));
    TMMCDReader reader;
    reader.SetDeviceID(drive);
    ASSERT_TRUE(reader.ReadTOC());
    const TMMCDTrack t = reader.GetTrack(1);
    reader.SetRange(t.StartMSF, t.LengthMSF);
    const std::vector<uint8_t> expected(bin.begin() + 750 * 2352, bin.begin() + 1650 * 2352);
    for (TMMCDCopyMode mode : {cmNormal, cmBurst, cmSync}) {
        SCOPED_TRACE(mode);
        reader.SetCopyMode(mode);
        reader.SetBlockCount(26);
        reader.Open();
        reader.Start();
        std::vector<uint8_t> all;
        std::vector<uint8_t> buf(65536);
        WAVEHDR hdr{};
        hdr.lpData = reinterpret_cast<char*>(buf.data());
        hdr.dwBufferLength = static_cast<uint32_t>(buf.size());
        bool more = true;
        while (more) {
            reader.BufferLoad(&hdr, more);
            all.insert(all.end(), buf.begin(), buf.begin() + hdr.dwBytesRecorded);
        }
        reader.Stop();
        reader.Close();
        EXPECT_TRUE(all == expected) << all.size() << " bytes";
    }
}

TEST_F(CDReader, StopAndStartAgainReplaysTheRange) {
    FReader->SetBlockCount(10);
    OpenAndStart(300, 400);
    bool more;
    const auto first = Load(5000, more);
    FReader->Stop();
    FReader->Start();
    EXPECT_TRUE(Load(5000, more) == first);
}

// Stop on the main thread while the pulling thread waits on a late read: the
// request returns what it has, and the interrupted read raises nothing.
TEST_F(CDReader, StopDuringARequestEndsItWithoutError) {
    for (TMMCDCopyMode mode : {cmBurst, cmSync, cmNormal}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Lib().SimCommand(FSim, "delay 20 600000"), 0) << "the third chunk is late";
        FReader->SetCopyMode(mode);
        FReader->SetBlockCount(10);
        OpenAndStart(0, 1000);
        const int32_t readsBefore = Reads();
        auto request = std::async(std::launch::async, [&] {
            bool more = false;
            return Load(10 * 23520, more).size();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Reads() < readsBefore + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(Reads(), readsBefore + 2);
        FReader->Stop();
        // A plain read has no copy for Stop to end: release it by hand.
        ASSERT_EQ(Lib().SimCommand(FSim, "clear"), 0);
        ASSERT_EQ(request.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        size_t got = 0;
        ASSERT_NO_THROW(got = request.get());
        EXPECT_GE(got, 2u * 23520);
        EXPECT_LE(got, 3u * 23520);
        FReader->Close();
        ASSERT_EQ(Lib().SimCommand(FSim, "clear"), 0);
    }
}

TEST_F(CDReader, ReadFailureWhileCopyingRaisesWithThePosition) {
    ASSERT_EQ(Lib().SimCommand(FSim, "fail 4500"), 0);
    FReader->SetBlockCount(26);
    OpenAndStart(4400, 4600);
    bool more;
    try {
        Load(65536 * 4, more);
        FAIL() << "no error";
    } catch (const EMMCDDAError& e) {
        EXPECT_STREQ(e.what(), "read error at 01:00.00");
    }
}

TEST_F(CDReader, PropertiesThatReshapeTheCopyAreRefusedWhileOpen) {
    FReader->SetFrameRange(10, 20);
    FReader->Open();
    const std::function<void()> refused[] = {
        [&] { FReader->SetRange(MakeMSF(0, 2, 0), MakeMSF(0, 1, 0)); },
        [&] { FReader->SetFrameRange(0, 5); },
        [&] { FReader->SetDeviceID(FSim + 1); },
        [&] { FReader->SetCopyMode(cmSync); },
        [&] { FReader->SetIgnoreSpeed(true); },
        [&] { FReader->SetSpeed(4); },
        [&] { FReader->SetBlockCount(4); },
    };
    for (const auto& change : refused) {
        try {
            change();
            ADD_FAILURE() << "accepted";
        } catch (const EMMCDDAError& e) {
            EXPECT_STREQ(e.what(), "Change to property while device was open");
        }
    }
    EXPECT_EQ(FReader->StartFrame(), 10);
    EXPECT_EQ(FReader->EndFrame(), 20);
    EXPECT_EQ(FReader->CopyMode(), cmNormal);
    FReader->SetCopyVolume(8192);
    EXPECT_EQ(FReader->CopyVolume(), 8192);
    FReader->Close();
    FReader->SetCopyMode(cmSync);
    EXPECT_EQ(FReader->CopyMode(), cmSync);
}

// The gain is clamped to 0..32768; at 32768 each sample doubles and saturates.
// The image is filled with loud samples so that saturation really happens.
TEST_F(CDReader, CopyVolumeIsClampedAndSaturates) {
    FReader->SetCopyVolume(-5);
    EXPECT_EQ(FReader->CopyVolume(), 0);
    FReader->SetCopyVolume(40000);
    EXPECT_EQ(FReader->CopyVolume(), 32768);

    TempDir dir;
    cdda::WriteDiscImage(dir.File("loud.cue"), cdda::DiscLayout{{150}, 160, {}, false});
    const int16_t pattern[] = {20000, -20000, 32767, -32768, 100, -100, 16383, -16384, 0, 1};
    std::vector<int16_t> samples(10 * 2352 / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = pattern[i % std::size(pattern)];
    WriteText(dir.File("loud.bin"),
              std::string(reinterpret_cast<const char*>(samples.data()), 10 * 2352));
    const int32_t drive = Lib().AddImageDrive(dir.File("loud.cue").c_str());
    TMMCDReader reader;
    reader.SetDeviceID(drive);
    reader.SetCopyVolume(32768);
    reader.SetFrameRange(0, 10);
    reader.Open();
    reader.Start();
    std::vector<int16_t> out(samples.size());
    ASSERT_EQ(reader.ReadBytes(reinterpret_cast<char*>(out.data()), 10 * 2352), 10 * 2352);
    reader.Stop();
    reader.Close();
    const int16_t doubled[] = {32767, -32768, 32767, -32768, 200, -200, 32766, -32768, 0, 2};
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], doubled[i % std::size(doubled)]) << "sample " << i;
}

TEST_F(CDReader, DiscIdentityAddsTheLeadOutOnlyForOneToThreeTracks) {
    ASSERT_TRUE(FReader->ReadTOC());
    // 0:02:00, 3:22:00, 7:18:00 packed in reverse byte order, plus the lead-out 57851.
    EXPECT_EQ(FReader->DiscIdentity(),
              (2u * 256) + (3u * 65536 + 22 * 256) + (7u * 65536 + 18 * 256) + 57851);

    for (const cdda::DiscLayout& layout :
         {cdda::DiscLayout{{150, 300, 450, 600}, 900, {}, false},
          cdda::DiscLayout{{150, 300, 450, 600, 750}, 900, {}, false}}) {
        Use(layout);
        ASSERT_TRUE(FReader->ReadTOC());
        uint32_t sum = 0;
        for (int32_t s : layout.starts)
            sum += static_cast<uint32_t>(s / 75 * 256 + s % 75);
        EXPECT_EQ(FReader->DiscIdentity(), sum) << layout.starts.size() << " tracks";
    }

    ASSERT_EQ(Lib().SimCommand(FSim, "nodisc"), 0);
    EXPECT_FALSE(FReader->ReadTOC());
    EXPECT_EQ(FReader->LastErrorText(), "no disc in drive");
}

TEST_F(CDReader, IdentifierAndQueryOfTheExampleDisc) {
    FReader->ReadTOC();
    EXPECT_EQ(FReader->TrackCount(), 3);
    EXPECT_EQ(CDDBQueryOf(FReader->TOC()), "15030103 3 150 15150 32850 771");
    EXPECT_EQ(DiscIdOf(FReader->TOC()), 0x15030103u);

    Use(cdda::DiscLayout{});
    ASSERT_EQ(Lib().SimCommand(FSim, "disc /150"), 0); // a disc without tracks
    FReader->ReadTOC();
    EXPECT_EQ(DiscIdOf(FReader->TOC()), 0u);
    EXPECT_EQ(FReader->TrackCount(), 0);
    EXPECT_EQ(CDDBQueryOf(FReader->TOC()), "");
}

TEST_F(CDReader, DeviceStatusMapsTheLibraryCodes) {
    uint32_t other = 0;
    int32_t err = 1;
    uint8_t g = 0;
    other = CDDA().cdda_Init(&err, &g);
    ASSERT_EQ(CDDA().cdda_SetDeviceID(other, FSim), 0);
    ASSERT_EQ(CDDA().cdda_OpenDevice(other, 0), 0);
    const struct {
        std::function<void()> act;
        int32_t status;
    } steps[] = {
        {[] {}, 1},
        {[&] { CDDA().cdda_PlayAudio(other, 0, 100); }, 2},
        {[&] { CDDA().cdda_PauseAudio(other); }, 3},
        {[&] { CDDA().cdda_StopAudio(other); }, 1},
        {[&] { Lib().SimCommand(FSim, "nodisc"); }, 4},
        {[&] { FReader->LoadMedia(false); }, 5},
        {[&] { Lib().SimCommand(FSim, "busy on"); }, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].act();
        EXPECT_EQ(FReader->DeviceStatus(), steps[i].status) << "step " << i;
    }
    CDDA().cdda_Done(&other);
}

TEST_F(CDReader, DrivesAndSelection) {
    EXPECT_EQ(FReader->DeviceName(), "Simulated drive");
    EXPECT_EQ(FReader->Speeds().Items.size(), 1u);
    EXPECT_EQ(FReader->Speeds().Items[0].second, 65535);
    TMMCDReader fresh;
    EXPECT_EQ(fresh.DeviceID(), -1);
    EXPECT_EQ(fresh.DeviceName(), "Invalid DeviceID");
    EXPECT_EQ(fresh.DriveLetter(), "Invalid DeviceID");
    EXPECT_EQ(fresh.DeviceType(), dtAUTO);
    EXPECT_THROW(fresh.SetDeviceID(100000), EMMCDDAError);
    // A drive the library gained after the reader listed its drives.
    const int32_t late = Lib().SimAddDrive();
    EXPECT_THROW(fresh.SetDeviceID(late), std::out_of_range);
    EXPECT_EQ(fresh.DeviceID(), -1);

    fresh.SetDeviceID(FSim);
    fresh.SetDeviceType(dtPLEXTOR);
    EXPECT_EQ(fresh.DeviceType(), dtPLEXTOR);

    WAVEFORMATEX mono{};
    BuildPCMFormat(mono, 8, 1, 22050);
    try {
        fresh.SetPWaveFormat(&mono);
        ADD_FAILURE() << "accepted";
    } catch (const EMMCDDAError& e) {
        EXPECT_STREQ(e.what(), "It's not allowed to change the WaveFormat");
    }
    EXPECT_EQ(fresh.GetPWaveFormat()->nSamplesPerSec, 44100u);
}

} // namespace
