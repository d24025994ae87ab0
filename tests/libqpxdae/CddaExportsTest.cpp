// SPDX-License-Identifier: MIT
// libqpxdae.so through its C functions: image and simulated drives, the
// three copy modes, and clear errors for bad images.
#include "discinfo/Msf.h"
#include "platform/cdda/CddaLoader.h"
#include "tests/support/CddaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

using namespace cddatest;

namespace {

class CddaLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        Lib();
        int32_t error = CDDA_ERR_INIT_PENDING;
        uint8_t g = 0;
        FHandle = CDDA().cdda_Init(&error, &g);
        ASSERT_EQ(error, 0);
    }
    void TearDown() override { CDDA().cdda_Done(&FHandle); }

    std::string Text(int32_t code) {
        char buf[256] = {};
        CDDA().cdda_GetErrorText(code, buf, sizeof buf);
        return buf;
    }
    int32_t Select(int32_t drive) {
        if (int32_t rc = CDDA().cdda_SetDeviceID(FHandle, drive)) return rc;
        return CDDA().cdda_OpenDevice(FHandle, 1);
    }
    int32_t AddImage(const cdda::DiscLayout& layout, const std::string& name = "disc.cue") {
        const std::string cue = FDir.File(name);
        cdda::WriteDiscImage(cue, layout);
        return Lib().AddImageDrive(cue.c_str());
    }

    TempDir FDir;
    uint32_t FHandle = 0;
};

const cdda::DiscLayout kExample{{150, 15150, 32850}, 57851, {}, false};

// The loader finds every one of the library's 34 entry points, the eight that
// nothing calls included.
TEST(CddaLoader, FindsAllThirtyFourEntryPoints) {
    ASSERT_TRUE(LoadCDDALibrary());
    constexpr size_t kEntries = 34;
    static_assert(sizeof(TCDDAFunctions) == kEntries * sizeof(void (*)()));
    void (*slots[kEntries])();
    std::memcpy(slots, &CDDA(), sizeof slots);
    for (size_t i = 0; i < kEntries; ++i)
        EXPECT_NE(slots[i], nullptr) << "entry " << i;
    EXPECT_EQ(CDDA().cdda_Version(), 0x0100u);
}

TEST_F(CddaLibrary, ImageTableOfContentsKeepsEveryFrameOfEveryTrack) {
    ASSERT_EQ(Select(AddImage(kExample)), 0);
    TMMCDTOC toc{};
    ASSERT_EQ(CDDA().cdda_ReadTOC(FHandle, &toc), 0);
    ASSERT_EQ(toc.Count, 3);
    const int32_t next[] = {15150, 32850, 57851};
    for (int i = 0; i < 3; ++i) {
        const TMMCDTrack& t = toc.Tracks[i];
        EXPECT_EQ(MSFToFrames(t.StartMSF), kExample.starts[static_cast<size_t>(i)]);
        EXPECT_EQ(MSFToFrames(t.StartMSF) + MSFToFrames(t.LengthMSF) + 1, next[i])
            << "track " << i + 1;
        EXPECT_EQ(t.IsAudio, 1);
    }
    EXPECT_EQ(MSFToFrames(toc.Tracks[2].LengthMSF), 25000);
}

TEST_F(CddaLibrary, ImageWithPregapAndDataTrack) {
    const cdda::DiscLayout layout{{450, 3000, 9000}, 12000, {false, false, true}, false};
    ASSERT_EQ(Select(AddImage(layout)), 0);
    TMMCDTOC toc{};
    ASSERT_EQ(CDDA().cdda_ReadTOC(FHandle, &toc), 0);
    ASSERT_EQ(toc.Count, 3);
    EXPECT_EQ(MSFToFrames(toc.Tracks[0].StartMSF), 450);
    EXPECT_EQ(toc.Tracks[1].IsAudio, 1);
    EXPECT_EQ(toc.Tracks[2].IsAudio, 0);
    EXPECT_EQ(MSFToFrames(toc.Tracks[2].StartMSF) + MSFToFrames(toc.Tracks[2].LengthMSF) + 1,
              12000);
}

// Normal, burst and sync copies of a range across a track boundary deliver the
// image's own bytes, chunk by chunk, the last chunk short.
TEST_F(CddaLibrary, CopyModesDeliverTheImageBytes) {
    const cdda::DiscLayout layout{{150, 1150}, 2150, {}, false};
    const int32_t drive = AddImage(layout);
    const auto bin = ReadAll(cdda::BinPathFor(FDir.File("disc.cue")));
    ASSERT_EQ(bin.size(), 2000u * 2352);
    ASSERT_EQ(Select(drive), 0);
    const int32_t first = 900, count = 237, block = 26;
    const std::vector<uint8_t> expected(bin.begin() + first * 2352,
                                        bin.begin() + (first + count) * 2352);
    EXPECT_EQ(expected, SynthFrames(layout, first, count))
        << "the image holds the synthetic frames";

    std::vector<uint8_t> normal(expected.size());
    for (int32_t at = 0; at < count; at += block) {
        const int32_t n = std::min(block, count - at);
        ASSERT_EQ(CDDA().cdda_ReadAudio(FHandle, normal.data() + at * 2352, first + at, n), 0);
    }
    EXPECT_TRUE(normal == expected);

    const struct {
        const char* name;
        decltype(&cdda_InitBurstCopy) init;
        decltype(&cdda_ReadAudioBurst) read;
        decltype(&cdda_DoneBurstCopy) done;
    } modes[] = {
        {"burst", CDDA().cdda_InitBurstCopy, CDDA().cdda_ReadAudioBurst, CDDA().cdda_DoneBurstCopy},
        {"sync", CDDA().cdda_InitSyncCopy, CDDA().cdda_ReadAudioSync, CDDA().cdda_DoneSyncCopy}};
    for (const auto& m : modes) {
        // One spare chunk past the end shows that nothing is written beyond the range.
        std::vector<uint8_t> got(expected.size() + block * 2352, 0xA5);
        ASSERT_EQ(m.init(FHandle, block, first, count), 0) << m.name;
        for (int32_t at = 0; at < count; at += block)
            ASSERT_EQ(m.read(FHandle, got.data() + at * 2352), 0) << m.name;
        EXPECT_EQ(m.read(FHandle, got.data()), CDDA_ERR_COPY_END) << m.name;
        EXPECT_EQ(m.done(FHandle), 0);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << m.name;
        EXPECT_EQ(got[expected.size()], 0xA5) << m.name;
        EXPECT_EQ(got.back(), 0xA5) << m.name;
    }
}

// Bad images: a clear error from the first call that meets the fault, never a crash.
TEST_F(CddaLibrary, BadImagesGiveClearErrors) {
    cdda::WriteDiscImage(FDir.File("short.cue"), kExample);
    std::filesystem::resize_file(FDir.File("short.bin"), 20000u * 2352); // ends inside track 2
    std::string hundred = "FILE \"hundred.bin\" BINARY\n";
    for (int i = 1; i <= 100; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:00\n", i,
                      (i - 1) / 60, (i - 1) % 60);
        hundred += line;
    }
    WriteText(FDir.File("hundred.bin"), std::string(2352 * 75 * 100, '\0'));
    WriteText(FDir.File("hundred.cue"), hundred);
    WriteText(FDir.File("missing.cue"),
              "FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    WriteText(FDir.File("notracks.bin"), std::string(2352 * 10, '\0'));
    WriteText(FDir.File("notracks.cue"), "FILE \"notracks.bin\" BINARY\n");
    WriteText(FDir.File("garbage.cue"), "this is a shopping list\nmilk\n");
    WriteText(FDir.File("misnamed.cue"),
              "FILE \"notracks.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    WriteText(FDir.File("photo.jpg"), "\xff\xd8\xff\xe0 not a disc");

    const struct {
        const char* file;
        const char* says; // part of the error text
    } cases[] = {
        {"short.cue", "track 3"},
        {"misnamed.cue", "rename or link notracks.bin to misnamed.bin"},
        {"hundred.cue", "lists 100 tracks"},
        {"missing.cue", "missing.cue"},
        {"notracks.cue", "lists no tracks"},
        {"garbage.cue", "garbage.cue"},
        {"photo.jpg", "photo.jpg"},
        {"nothing-here.cue", "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const int32_t drive = Lib().AddImageDrive(FDir.File(c.file).c_str());
        ASSERT_GE(drive, 0);
        ASSERT_EQ(CDDA().cdda_SetDeviceID(FHandle, drive), 0);
        int32_t rc = CDDA().cdda_GetDeviceReady(FHandle);
        TMMCDTOC toc{};
        if (rc == 0) rc = CDDA().cdda_ReadTOC(FHandle, &toc);
        ASSERT_NE(rc, 0);
        EXPECT_NE(Text(rc).find(c.says), std::string::npos) << Text(rc);
    }
}

// A bin cut short inside its last track: the table of contents ends with the
// bin, and a read past it names the position.
TEST_F(CddaLibrary, ReadPastTheEndOfAShortBinNamesThePosition) {
    cdda::WriteDiscImage(FDir.File("cut.cue"), kExample);
    std::filesystem::resize_file(FDir.File("cut.bin"), 40000u * 2352);
    ASSERT_EQ(Select(Lib().AddImageDrive(FDir.File("cut.cue").c_str())), 0);
    TMMCDTOC toc{};
    ASSERT_EQ(CDDA().cdda_ReadTOC(FHandle, &toc), 0);
    EXPECT_EQ(MSFToFrames(toc.Tracks[2].StartMSF) + MSFToFrames(toc.Tracks[2].LengthMSF) + 1,
              40150);
    std::vector<uint8_t> buf(26 * 2352);
    const int32_t rc = CDDA().cdda_ReadAudio(FHandle, buf.data(), 39990, 26);
    ASSERT_NE(rc, 0);
    EXPECT_NE(Text(rc).find("read error at 08:53.25"), std::string::npos) << Text(rc);
}

TEST_F(CddaLibrary, ImageTrayOpensAndCloses) {
    ASSERT_EQ(Select(AddImage(kExample)), 0);
    EXPECT_EQ(CDDA().cdda_GetDeviceStatus(FHandle), CDDA_STATUS_READY);
    ASSERT_EQ(CDDA().cdda_LoadMedia(FHandle, 0), 0);
    EXPECT_EQ(CDDA().cdda_GetDeviceStatus(FHandle), CDDA_STATUS_TRAY_OPEN);
    EXPECT_EQ(Text(CDDA().cdda_GetDeviceReady(FHandle)), "the drive's tray is open");
    ASSERT_EQ(CDDA().cdda_LoadMedia(FHandle, 1), 0);
    EXPECT_EQ(CDDA().cdda_GetDeviceReady(FHandle), 0);
    ASSERT_EQ(CDDA().cdda_LockMedia(FHandle, 1), 0);
    EXPECT_NE(CDDA().cdda_LoadMedia(FHandle, 0), 0) << "a locked tray stays shut";
    ASSERT_EQ(CDDA().cdda_LockMedia(FHandle, 0), 0);
}

TEST_F(CddaLibrary, SimulatedDriveGivesTheImageBytesAndObeysItsCommands) {
    const int32_t sim = AddSimDrive(kExample);
    ASSERT_EQ(Select(sim), 0);
    std::vector<uint8_t> got(30 * 2352);
    ASSERT_EQ(CDDA().cdda_ReadAudio(FHandle, got.data(), 14990, 30), 0);
    EXPECT_TRUE(got == SynthFrames(kExample, 14990, 30));
    EXPECT_EQ(StampOf(got.data() + 2352 * 29), 15019);

    const struct {
        const char* command;
        int32_t status;
        const char* ready; // nullptr: ready
    } steps[] = {
        {"open", CDDA_STATUS_TRAY_OPEN, "the drive's tray is open"},
        {"close", CDDA_STATUS_READY, nullptr},
        {"nodisc", CDDA_STATUS_NO_DISC, "no disc in drive"},
        {"disc 150,15150,32850/57851", CDDA_STATUS_READY, nullptr},
        {"busy on", CDDA_STATUS_UNKNOWN, "drive busy"},
        {"clear", CDDA_STATUS_READY, nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.command);
        ASSERT_EQ(Lib().SimCommand(sim, s.command), 0);
        EXPECT_EQ(CDDA().cdda_GetDeviceStatus(FHandle), s.status);
        const int32_t rc = CDDA().cdda_GetDeviceReady(FHandle);
        if (s.ready)
            EXPECT_EQ(Text(rc), s.ready);
        else
            EXPECT_EQ(rc, 0);
    }

    ASSERT_EQ(Lib().SimCommand(sim, "fail 1000"), 0);
    EXPECT_EQ(CDDA().cdda_ReadAudio(FHandle, got.data(), 970, 30), 0)
        << "frames before the fault read";
    const int32_t rc = CDDA().cdda_ReadAudio(FHandle, got.data(), 990, 30);
    EXPECT_EQ(Text(rc), "read error at 00:13.25");
    EXPECT_NE(Lib().SimCommand(sim, "fail soon"), 0);
    EXPECT_NE(Lib().SimCommand(sim, "teleport"), 0);
}

TEST_F(CddaLibrary, TableOfContentsOfNoneOrAHundredTracksIsRefused) {
    const int32_t sim = Lib().SimAddDrive();
    ASSERT_EQ(CDDA().cdda_SetDeviceID(FHandle, sim), 0);
    std::string hundred = "disc ";
    for (int i = 0; i < 100; ++i)
        hundred += std::to_string(150 + 300 * i) + ",";
    const struct {
        std::string command;
        const char* says;
    } cases[] = {{"disc /150", "0 tracks"}, {hundred, "100 tracks"}};
    for (const auto& c : cases) {
        ASSERT_EQ(Lib().SimCommand(sim, c.command.c_str()), 0);
        TMMCDTOC toc{};
        const int32_t rc = CDDA().cdda_ReadTOC(FHandle, &toc);
        ASSERT_NE(rc, 0);
        EXPECT_NE(Text(rc).find(c.says), std::string::npos) << Text(rc);
    }
}

// The most tracks a disc can hold, the first starting after a longer pregap:
// every track is listed and the last ends at the lead-out.
TEST_F(CddaLibrary, ImageOfNinetyNineTracks) {
    cdda::DiscLayout layout;
    for (int32_t i = 0; i < 99; ++i)
        layout.starts.push_back(300 + 40 * i);
    layout.leadout = layout.starts.back() + 40;
    ASSERT_EQ(Select(AddImage(layout, "ninety-nine.cue")), 0);
    TMMCDTOC toc{};
    ASSERT_EQ(CDDA().cdda_ReadTOC(FHandle, &toc), 0);
    ASSERT_EQ(toc.Count, 99);
    EXPECT_EQ(MSFToFrames(toc.Tracks[0].StartMSF), 300);
    EXPECT_EQ(MSFToFrames(toc.Tracks[98].StartMSF), layout.starts.back());
    EXPECT_EQ(MSFToFrames(toc.Tracks[98].StartMSF) + MSFToFrames(toc.Tracks[98].LengthMSF) + 1,
              layout.leadout);
    std::vector<uint8_t> got(40 * 2352);
    ASSERT_EQ(CDDA().cdda_ReadAudio(FHandle, got.data(), layout.starts.back() - 150, 40), 0);
    EXPECT_TRUE(got == SynthFrames(layout, layout.starts.back() - 150, 40));
}

// A silent 74-minute image is a sparse file: full length, (almost) no blocks,
// and it reads as silence.
TEST_F(CddaLibrary, SilentImageIsSparseAndReadsAsSilence) {
    const cdda::DiscLayout layout{{150, 150 + 37 * 4500}, 150 + 74 * 4500, {}, true};
    const int32_t drive = AddImage(layout, "silent.cue");
    struct stat st {};
    ASSERT_EQ(::stat(FDir.File("silent.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 74LL * 4500 * 2352);
    EXPECT_LT(st.st_blocks * 512LL, 1LL << 20) << "the bin was written out";
    ASSERT_EQ(Select(drive), 0);
    std::vector<uint8_t> got(26 * 2352, 0xA5);
    ASSERT_EQ(CDDA().cdda_ReadAudio(FHandle, got.data(), 74 * 4500 - 26, 26), 0);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0; }));
}

TEST(DiscImageWriter, RefusesDiscsThatCannotExist) {
    TempDir dir;
    std::vector<int32_t> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(150 + 100 * i);
    const struct {
        cdda::DiscLayout layout;
        const char* says;
    } cases[] = {
        {{{}, 1000, {}, false}, "at least one track"},
        {{hundred, 20000, {}, false}, "at most 99 tracks"},
        {{{100, 500}, 1000, {}, false}, "before frame 150"},
        {{{150, 900, 800}, 1000, {}, false}, "track 3"},
        {{{150, 900}, 900, {}, false}, "lead-out"},
    };
    for (const auto& c : cases) {
        try {
            cdda::WriteDiscImage(dir.File("x.cue"), c.layout);
            ADD_FAILURE() << "accepted: " << c.says;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(cdda::WriteDiscImage(dir.File("no/such/folder/x.cue"), kExample),
                 std::runtime_error);
}

TEST_F(CddaLibrary, CallsWithoutAnOpenDriveOrValidHandleFailCleanly) {
    std::vector<uint8_t> buf(2352);
    EXPECT_EQ(CDDA().cdda_ReadAudio(FHandle, buf.data(), 0, 1), CDDA_ERR_NOT_OPEN);
    EXPECT_EQ(CDDA().cdda_ReadAudioBurst(FHandle, buf.data()), CDDA_ERR_NO_COPY);
    EXPECT_EQ(CDDA().cdda_GetDeviceReady(FHandle), CDDA_ERR_NO_DRIVE_SELECTED);
    EXPECT_EQ(CDDA().cdda_SetDeviceID(FHandle, 100000), CDDA_ERR_BAD_DRIVE);
    EXPECT_EQ(CDDA().cdda_CloseDevice(FHandle), 0) << "closing a closed drive is no failure";
    EXPECT_EQ(CDDA().cdda_OpenDevice(12345, 0), CDDA_ERR_BAD_HANDLE);
    char text[256];
    EXPECT_NE(CDDA().cdda_GetErrorText(987654, text, sizeof text), 0);
}

} // namespace
