// SPDX-License-Identifier: MIT
// libqpxdae.so through its C functions: image and simulated drives, the
// three copy modes, and clear errors for bad images.
#include "discinfo/Msf.h"
#include "libqpxdae/ImageCheck.h"
#include "platform/cdda/CddaLoader.h"
#include "tests/support/CddaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

using namespace discinfo;
using namespace libqpxdae;
using namespace platform::cdda;

using namespace cddatest;

namespace {

class CddaExports : public ::testing::Test {
  protected:
    void SetUp() override {
        lib();
        int32_t error = CDDA_ERR_INIT_PENDING;
        uint8_t g = 0;
        handle_ = cddaLibrary().cdda_Init(&error, &g);
        ASSERT_EQ(error, 0);
    }
    void TearDown() override { cddaLibrary().cdda_Done(&handle_); }

    std::string text(int32_t code) {
        char buf[256] = {};
        cddaLibrary().cdda_GetErrorText(code, buf, sizeof buf);
        return buf;
    }
    int32_t select(int32_t drive) {
        if (int32_t rc = cddaLibrary().cdda_SetDeviceID(handle_, drive)) return rc;
        return cddaLibrary().cdda_OpenDevice(handle_, 1);
    }
    int32_t addImage(const libqpxdae::DiscLayout& layout, const std::string& name = "disc.cue") {
        const std::string cue = dir_.file(name);
        libqpxdae::writeDiscImage(cue, layout);
        return lib().addImageDrive(cue.c_str());
    }

    TempDir dir_;
    uint32_t handle_ = 0;
};

const libqpxdae::DiscLayout kExample{{150, 15150, 32850}, 57851, {}, false};

// A small NRG image: 20 frames of audio, then the chunks given (id, data) and
// a version 2 footer pointing at them (or at chainAt when given).
std::string nrgImage(const std::vector<std::pair<std::string, std::string>>& chunks,
                     uint64_t chainAt = 0) {
    auto be = [](uint64_t v, int bytes) {
        std::string s;
        for (int i = bytes - 1; i >= 0; --i)
            s += static_cast<char>(v >> (8 * i) & 0xFF);
        return s;
    };
    std::string s(20 * 2352, '\0');
    const uint64_t chain = chainAt ? chainAt : s.size();
    for (const auto& [id, data] : chunks)
        s += id + be(data.size(), 4) + data;
    return s + "NER5" + be(chain, 8);
}

// A CD-Text block of the given number of title packs, closed by its three
// size-information packs; titlesListed is what the information says.
std::string cdTextBlock(int titles, int titlesListed) {
    std::string block;
    auto pack = [&](int type, int number, const std::string& payload) {
        block += static_cast<char>(type);
        block += static_cast<char>(number);
        block += static_cast<char>(block.size() / 18); // sequence number
        block += '\0';
        block += payload;
        block += std::string(2, '\0'); // CRC, which nobody checks
    };
    for (int i = 0; i < titles; ++i)
        pack(0x80, i, "Title text..");
    std::string info(36, '\0');
    info[2] = static_cast<char>(titles - 1);
    info[4] = static_cast<char>(titlesListed); // packs of type 0x80
    info[19] = 3;                              // packs of type 0x8F
    for (int i = 0; i < 3; ++i)
        pack(0x8F, i, info.substr(static_cast<size_t>(i) * 12, 12));
    return block;
}

// CD-Text in an NRG image reaches libcdio only as whole blocks whose size
// information agrees with their packs: libcdio frees its CD-Text twice when
// it cannot parse it (the image fuzzer's finding).
TEST(ImageCheck, NrgCdTextPassesOnlyAsWholeBlocks) {
    const std::string whole = cdTextBlock(2, 2);
    const struct {
        const char* name;
        std::string cdText;
        bool passes;
    } cases[] = {
        {"one block", whole, true},
        {"two blocks", whole + whole, true},
        {"empty", "", false},
        {"title packs only", whole.substr(0, 36), false},
        {"size information only", whole.substr(36), false},
        {"counts disagree", cdTextBlock(2, 3), false},
        {"a pack after the block", whole + whole.substr(0, 18), false},
        {"cut inside a pack", whole.substr(0, whole.size() - 1), false},
        {"a pack of no CD-Text type", std::string(18, '\0') + whole, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = libqpxdae::imageTextProblem(
            libqpxdae::ImageKind::Nrg, nrgImage({{"CDTX", c.cdText}, {"END!", ""}}));
        if (c.passes)
            EXPECT_EQ(why, "");
        else
            EXPECT_EQ(why, "chunk CDTX does not hold whole CD-Text");
    }
}

// An NRG image's cue chunks hold at most the 200 cue points a disc can have
// (lead-in, index 0 and 1 of 99 tracks, lead-out), counted over all of them:
// libcdio writes past a table of its own on a few more (the image fuzzer's
// finding).
TEST(ImageCheck, NrgCuePointsAtMostThoseOfAFullDisc) {
    const std::string point(8, '\0');
    auto points = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += point;
        return s;
    };
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> chunks;
        bool passes;
    } cases[] = {
        {"200 in one chunk", {{"CUEX", points(200)}, {"END!", ""}}, true},
        {"201 in one chunk", {{"CUEX", points(201)}, {"END!", ""}}, false},
        {"100 and 100", {{"CUEX", points(100)}, {"CUES", points(100)}, {"END!", ""}}, true},
        {"101 and 100", {{"CUEX", points(101)}, {"CUEX", points(100)}, {"END!", ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why =
            libqpxdae::imageTextProblem(libqpxdae::ImageKind::Nrg, nrgImage(c.chunks));
        if (c.passes)
            EXPECT_EQ(why, "");
        else
            EXPECT_EQ(why, "its cue chunks hold more than 200 cue points");
    }
}

// The loader finds every one of the library's 34 entry points, the eight that
// nothing calls included.
TEST(CddaLoader, FindsAllThirtyFourEntryPoints) {
    ASSERT_TRUE(loadCddaLibrary());
    constexpr size_t kEntries = 34;
    static_assert(sizeof(CddaFunctions) == kEntries * sizeof(void (*)()));
    void (*slots[kEntries])();
    std::memcpy(slots, &cddaLibrary(), sizeof slots);
    for (size_t i = 0; i < kEntries; ++i)
        EXPECT_NE(slots[i], nullptr) << "entry " << i;
    EXPECT_EQ(cddaLibrary().cdda_Version(), 0x0100u);
}

TEST_F(CddaExports, ImageTableOfContentsKeepsEveryFrameOfEveryTrack) {
    ASSERT_EQ(select(addImage(kExample)), 0);
    Toc toc{};
    ASSERT_EQ(cddaLibrary().cdda_ReadTOC(handle_, &toc), 0);
    ASSERT_EQ(toc.count, 3);
    const int32_t next[] = {15150, 32850, 57851};
    for (int i = 0; i < 3; ++i) {
        const TocTrack& t = toc.tracks[i];
        EXPECT_EQ(msfToFrames(t.startMsf), kExample.starts[static_cast<size_t>(i)]);
        EXPECT_EQ(msfToFrames(t.startMsf) + msfToFrames(t.lengthMsf) + 1, next[i])
            << "track " << i + 1;
        EXPECT_EQ(t.isAudio, 1);
    }
    EXPECT_EQ(msfToFrames(toc.tracks[2].lengthMsf), 25000);
}

TEST_F(CddaExports, ImageWithPregapAndDataTrack) {
    const libqpxdae::DiscLayout layout{{450, 3000, 9000}, 12000, {false, false, true}, false};
    ASSERT_EQ(select(addImage(layout)), 0);
    Toc toc{};
    ASSERT_EQ(cddaLibrary().cdda_ReadTOC(handle_, &toc), 0);
    ASSERT_EQ(toc.count, 3);
    EXPECT_EQ(msfToFrames(toc.tracks[0].startMsf), 450);
    EXPECT_EQ(toc.tracks[1].isAudio, 1);
    EXPECT_EQ(toc.tracks[2].isAudio, 0);
    EXPECT_EQ(msfToFrames(toc.tracks[2].startMsf) + msfToFrames(toc.tracks[2].lengthMsf) + 1,
              12000);
}

// An image is read and checked once per version of its files, and read
// again when they change: rewritten with another layout, the next table is
// the new one, open or not; without its audio file it is refused, naming it.
TEST_F(CddaExports, AChangedImageIsReadAgain) {
    ASSERT_EQ(select(addImage(kExample)), 0);
    Toc toc{};
    ASSERT_EQ(cddaLibrary().cdda_ReadTOC(handle_, &toc), 0);
    EXPECT_EQ(toc.count, 3);
    ASSERT_EQ(cddaLibrary().cdda_ReadTOC(handle_, &toc), 0);
    EXPECT_EQ(toc.count, 3);
    libqpxdae::writeDiscImage(dir_.file("disc.cue"), {{150, 1150}, 2150, {}, false});
    ASSERT_EQ(cddaLibrary().cdda_ReadTOC(handle_, &toc), 0);
    EXPECT_EQ(toc.count, 2);
    ASSERT_EQ(cddaLibrary().cdda_CloseDevice(handle_), 0);
    libqpxdae::writeDiscImage(dir_.file("disc.cue"), kExample);
    ASSERT_EQ(cddaLibrary().cdda_ReadTOC(handle_, &toc), 0);
    EXPECT_EQ(toc.count, 3);
    std::filesystem::remove(dir_.file("disc.bin"));
    const int32_t rc = cddaLibrary().cdda_ReadTOC(handle_, &toc);
    EXPECT_NE(rc, 0);
    EXPECT_NE(text(rc).find("disc.bin"), std::string::npos) << text(rc);
}

// Normal, burst and sync copies of a range across a track boundary deliver the
// image's own bytes, chunk by chunk, the last chunk short.
TEST_F(CddaExports, CopyModesDeliverTheImageBytes) {
    const libqpxdae::DiscLayout layout{{150, 1150}, 2150, {}, false};
    const int32_t drive = addImage(layout);
    const auto bin = readAll(libqpxdae::binPathFor(dir_.file("disc.cue")));
    ASSERT_EQ(bin.size(), 2000u * 2352);
    ASSERT_EQ(select(drive), 0);
    const int32_t first = 900, count = 237, block = 26;
    const std::vector<uint8_t> expected(bin.begin() + first * 2352,
                                        bin.begin() + (first + count) * 2352);
    EXPECT_EQ(expected, synthFrames(layout, first, count))
        << "the image holds the synthetic frames";

    std::vector<uint8_t> normal(expected.size());
    for (int32_t at = 0; at < count; at += block) {
        const int32_t n = std::min(block, count - at);
        ASSERT_EQ(cddaLibrary().cdda_ReadAudio(handle_, normal.data() + at * 2352, first + at, n),
                  0);
    }
    EXPECT_TRUE(normal == expected);

    const struct {
        const char* name;
        decltype(&cdda_InitBurstCopy) init;
        decltype(&cdda_ReadAudioBurst) read;
        decltype(&cdda_DoneBurstCopy) done;
    } modes[] = {{"burst", cddaLibrary().cdda_InitBurstCopy, cddaLibrary().cdda_ReadAudioBurst,
                  cddaLibrary().cdda_DoneBurstCopy},
                 {"sync", cddaLibrary().cdda_InitSyncCopy, cddaLibrary().cdda_ReadAudioSync,
                  cddaLibrary().cdda_DoneSyncCopy}};
    for (const auto& m : modes) {
        // One spare chunk past the end shows that nothing is written beyond the range.
        std::vector<uint8_t> got(expected.size() + block * 2352, 0xA5);
        ASSERT_EQ(m.init(handle_, block, first, count), 0) << m.name;
        for (int32_t at = 0; at < count; at += block)
            ASSERT_EQ(m.read(handle_, got.data() + at * 2352), 0) << m.name;
        EXPECT_EQ(m.read(handle_, got.data()), CDDA_ERR_COPY_END) << m.name;
        EXPECT_EQ(m.done(handle_), 0);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << m.name;
        EXPECT_EQ(got[expected.size()], 0xA5) << m.name;
        EXPECT_EQ(got.back(), 0xA5) << m.name;
    }
}

// Bad images: a clear error from the first call that meets the fault, never a crash.
TEST_F(CddaExports, BadImagesGiveClearErrors) {
    libqpxdae::writeDiscImage(dir_.file("short.cue"), kExample);
    std::filesystem::resize_file(dir_.file("short.bin"), 20000u * 2352); // ends inside track 2
    std::string hundred = "FILE \"hundred.bin\" BINARY\n";
    for (int i = 1; i <= 100; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:00\n", i,
                      (i - 1) / 60, (i - 1) % 60);
        hundred += line;
    }
    writeText(dir_.file("hundred.bin"), std::string(2352 * 75 * 100, '\0'));
    writeText(dir_.file("hundred.cue"), hundred);
    writeText(dir_.file("missing.cue"),
              "FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    writeText(dir_.file("notracks.bin"), std::string(2352 * 10, '\0'));
    writeText(dir_.file("notracks.cue"), "FILE \"notracks.bin\" BINARY\n");
    writeText(dir_.file("garbage.cue"), "this is a shopping list\nmilk\n");
    writeText(dir_.file("misnamed.cue"),
              "FILE \"notracks.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    writeText(dir_.file("photo.jpg"), "\xff\xd8\xff\xe0 not a disc");
    // What libcdio's parsers take at their word: track numbers, track counts
    // and NRG chunk sizes and offsets.
    writeText(dir_.file("zero.bin"), std::string(2352 * 10, '\0'));
    writeText(dir_.file("zero.cue"),
              "FILE \"zero.bin\" BINARY\n  TRACK 00 AUDIO\n    INDEX 01 00:00:00\n");
    std::string manyToc = "CD_DA\n";
    for (int i = 0; i < 100; ++i)
        manyToc += "TRACK AUDIO\nFILE \"zero.bin\" 0 00:00:01\n";
    writeText(dir_.file("many.toc"), manyToc);
    {
        // A chunk whose size runs past the footer.
        std::string nrg = nrgImage({{"CUEX", std::string(16, '\0')}, {"END!", ""}});
        nrg[20 * 2352 + 7] = '\x7f';
        writeText(dir_.file("chunk.nrg"), nrg);
    }
    writeText(dir_.file("footer.nrg"), nrgImage({{"END!", ""}}, 1u << 30));
    writeText(dir_.file("etn2.nrg"),
              nrgImage({{"ETN2", std::string(7, '\0') + "\x01" + std::string(6, '\0') + "\xff\xff" +
                                     std::string(16, '\0')},
                        {"END!", ""}}));
    writeText(dir_.file("sinf.nrg"),
              nrgImage({{"SINF", std::string("\0\0\x01\0", 4)}, {"END!", ""}}));
    writeText(dir_.file("endless.nrg"), nrgImage({{"MTYP", std::string(4, '\0')}}));
    ::mkfifo(dir_.file("fifo.cue").c_str(), 0600);
    const std::string file = "FILE \"zero.bin\" BINARY\n";
    const std::string track = " AUDIO\n    INDEX 01 00:00:00\n";
    writeText(dir_.file("first82.cue"), file + "  TRACK 82" + track);
    writeText(dir_.file("gap.cue"), file + "  TRACK 01" + track + "  TRACK 03" + track);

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
        {"zero.cue", "track number \"00\" is outside 1 to 99"},
        {"many.toc", "lists 100 tracks"},
        {"chunk.nrg", "chunk CUEX at byte 47040 runs past the end of the file"},
        {"footer.nrg", "chunk chain starts outside the file"},
        {"etn2.nrg", "chunk ETN2 places a track outside the file"},
        {"sinf.nrg", "chunk SINF lists more tracks than a disc can hold"},
        {"endless.nrg", "chunk chain has no end"},
        {"fifo.cue", "fifo.cue (not a regular file)"},
        {"first82.cue", "the first track is numbered 82, not 1"},
        {"gap.cue", "track 3 follows track 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const int32_t drive = lib().addImageDrive(dir_.file(c.file).c_str());
        ASSERT_GE(drive, 0);
        ASSERT_EQ(cddaLibrary().cdda_SetDeviceID(handle_, drive), 0);
        int32_t rc = cddaLibrary().cdda_GetDeviceReady(handle_);
        Toc toc{};
        if (rc == 0) rc = cddaLibrary().cdda_ReadTOC(handle_, &toc);
        ASSERT_NE(rc, 0);
        EXPECT_NE(text(rc).find(c.says), std::string::npos) << text(rc);
    }
}

// A bin cut short inside its last track: the table of contents ends with the
// bin, and a read past it names the position.
TEST_F(CddaExports, ReadPastTheEndOfAShortBinNamesThePosition) {
    libqpxdae::writeDiscImage(dir_.file("cut.cue"), kExample);
    std::filesystem::resize_file(dir_.file("cut.bin"), 40000u * 2352);
    ASSERT_EQ(select(lib().addImageDrive(dir_.file("cut.cue").c_str())), 0);
    Toc toc{};
    ASSERT_EQ(cddaLibrary().cdda_ReadTOC(handle_, &toc), 0);
    EXPECT_EQ(msfToFrames(toc.tracks[2].startMsf) + msfToFrames(toc.tracks[2].lengthMsf) + 1,
              40150);
    std::vector<uint8_t> buf(26 * 2352);
    const int32_t rc = cddaLibrary().cdda_ReadAudio(handle_, buf.data(), 39990, 26);
    ASSERT_NE(rc, 0);
    EXPECT_NE(text(rc).find("read error at 08:53.25"), std::string::npos) << text(rc);
}

TEST_F(CddaExports, ImageTrayOpensAndCloses) {
    ASSERT_EQ(select(addImage(kExample)), 0);
    EXPECT_EQ(cddaLibrary().cdda_GetDeviceStatus(handle_), CDDA_STATUS_READY);
    ASSERT_EQ(cddaLibrary().cdda_LoadMedia(handle_, 0), 0);
    EXPECT_EQ(cddaLibrary().cdda_GetDeviceStatus(handle_), CDDA_STATUS_TRAY_OPEN);
    EXPECT_EQ(text(cddaLibrary().cdda_GetDeviceReady(handle_)), "the drive's tray is open");
    ASSERT_EQ(cddaLibrary().cdda_LoadMedia(handle_, 1), 0);
    EXPECT_EQ(cddaLibrary().cdda_GetDeviceReady(handle_), 0);
    ASSERT_EQ(cddaLibrary().cdda_LockMedia(handle_, 1), 0);
    EXPECT_NE(cddaLibrary().cdda_LoadMedia(handle_, 0), 0) << "a locked tray stays shut";
    ASSERT_EQ(cddaLibrary().cdda_LockMedia(handle_, 0), 0);
}

TEST_F(CddaExports, SimulatedDriveGivesTheImageBytesAndObeysItsCommands) {
    const int32_t sim = addSimDrive(kExample);
    ASSERT_EQ(select(sim), 0);
    std::vector<uint8_t> got(30 * 2352);
    ASSERT_EQ(cddaLibrary().cdda_ReadAudio(handle_, got.data(), 14990, 30), 0);
    EXPECT_TRUE(got == synthFrames(kExample, 14990, 30));
    EXPECT_EQ(stampOf(got.data() + 2352 * 29), 15019);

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
        ASSERT_EQ(lib().simCommand(sim, s.command), 0);
        EXPECT_EQ(cddaLibrary().cdda_GetDeviceStatus(handle_), s.status);
        const int32_t rc = cddaLibrary().cdda_GetDeviceReady(handle_);
        if (s.ready)
            EXPECT_EQ(text(rc), s.ready);
        else
            EXPECT_EQ(rc, 0);
    }

    ASSERT_EQ(lib().simCommand(sim, "fail 1000"), 0);
    EXPECT_EQ(cddaLibrary().cdda_ReadAudio(handle_, got.data(), 970, 30), 0)
        << "frames before the fault read";
    const int32_t rc = cddaLibrary().cdda_ReadAudio(handle_, got.data(), 990, 30);
    EXPECT_EQ(text(rc), "read error at 00:13.25");
    EXPECT_NE(lib().simCommand(sim, "fail soon"), 0);
    EXPECT_NE(lib().simCommand(sim, "teleport"), 0);
}

TEST_F(CddaExports, TableOfContentsOfNoneOrAHundredTracksIsRefused) {
    const int32_t sim = lib().simAddDrive();
    ASSERT_EQ(cddaLibrary().cdda_SetDeviceID(handle_, sim), 0);
    std::string hundred = "disc ";
    for (int i = 0; i < 100; ++i)
        hundred += std::to_string(150 + 300 * i) + ",";
    const struct {
        std::string command;
        const char* says;
    } cases[] = {{"disc /150", "0 tracks"}, {hundred, "100 tracks"}};
    for (const auto& c : cases) {
        ASSERT_EQ(lib().simCommand(sim, c.command.c_str()), 0);
        Toc toc{};
        const int32_t rc = cddaLibrary().cdda_ReadTOC(handle_, &toc);
        ASSERT_NE(rc, 0);
        EXPECT_NE(text(rc).find(c.says), std::string::npos) << text(rc);
    }
}

// The most tracks a disc can hold, the first starting after a longer pregap:
// every track is listed and the last ends at the lead-out.
TEST_F(CddaExports, ImageOfNinetyNineTracks) {
    libqpxdae::DiscLayout layout;
    for (int32_t i = 0; i < 99; ++i)
        layout.starts.push_back(300 + 40 * i);
    layout.leadout = layout.starts.back() + 40;
    ASSERT_EQ(select(addImage(layout, "ninety-nine.cue")), 0);
    Toc toc{};
    ASSERT_EQ(cddaLibrary().cdda_ReadTOC(handle_, &toc), 0);
    ASSERT_EQ(toc.count, 99);
    EXPECT_EQ(msfToFrames(toc.tracks[0].startMsf), 300);
    EXPECT_EQ(msfToFrames(toc.tracks[98].startMsf), layout.starts.back());
    EXPECT_EQ(msfToFrames(toc.tracks[98].startMsf) + msfToFrames(toc.tracks[98].lengthMsf) + 1,
              layout.leadout);
    std::vector<uint8_t> got(40 * 2352);
    ASSERT_EQ(cddaLibrary().cdda_ReadAudio(handle_, got.data(), layout.starts.back() - 150, 40), 0);
    EXPECT_TRUE(got == synthFrames(layout, layout.starts.back() - 150, 40));
}

// A silent 74-minute image is a sparse file: full length, (almost) no blocks,
// and it reads as silence.
TEST_F(CddaExports, SilentImageIsSparseAndReadsAsSilence) {
    const libqpxdae::DiscLayout layout{{150, 150 + 37 * 4500}, 150 + 74 * 4500, {}, true};
    const int32_t drive = addImage(layout, "silent.cue");
    struct stat st {};
    ASSERT_EQ(::stat(dir_.file("silent.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 74LL * 4500 * 2352);
    EXPECT_LT(st.st_blocks * 512LL, 1LL << 20) << "the bin was written out";
    ASSERT_EQ(select(drive), 0);
    std::vector<uint8_t> got(26 * 2352, 0xA5);
    ASSERT_EQ(cddaLibrary().cdda_ReadAudio(handle_, got.data(), 74 * 4500 - 26, 26), 0);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0; }));
}

TEST(DiscImageWriter, RefusesDiscsThatCannotExist) {
    TempDir dir;
    std::vector<int32_t> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(150 + 100 * i);
    const struct {
        libqpxdae::DiscLayout layout;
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
            libqpxdae::writeDiscImage(dir.file("x.cue"), c.layout);
            ADD_FAILURE() << "accepted: " << c.says;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(libqpxdae::writeDiscImage(dir.file("no/such/folder/x.cue"), kExample),
                 std::runtime_error);
}

TEST_F(CddaExports, CallsWithoutAnOpenDriveOrValidHandleFailCleanly) {
    std::vector<uint8_t> buf(2352);
    EXPECT_EQ(cddaLibrary().cdda_ReadAudio(handle_, buf.data(), 0, 1), CDDA_ERR_NOT_OPEN);
    EXPECT_EQ(cddaLibrary().cdda_ReadAudioBurst(handle_, buf.data()), CDDA_ERR_NO_COPY);
    EXPECT_EQ(cddaLibrary().cdda_GetDeviceReady(handle_), CDDA_ERR_NO_DRIVE_SELECTED);
    EXPECT_EQ(cddaLibrary().cdda_SetDeviceID(handle_, 100000), CDDA_ERR_BAD_DRIVE);
    EXPECT_EQ(cddaLibrary().cdda_CloseDevice(handle_), 0) << "closing a closed drive is no failure";
    EXPECT_EQ(cddaLibrary().cdda_OpenDevice(12345, 0), CDDA_ERR_BAD_HANDLE);
    char text[256];
    EXPECT_NE(cddaLibrary().cdda_GetErrorText(987654, text, sizeof text), 0);
}

} // namespace

// Inputs the image fuzzer found or was started from to provoke faults (the
// first byte chooses cue, toc or NRG, as in fuzz/fuzz_image.cpp): each is
// refused with a reason or read, and the library goes on working. The checks
// before libcdio must stop them: the child that reads an image first would
// die in the player's place, but the fuzzer reads them without it.
TEST_F(CddaExports, ImageFuzzerRegressionInputsAreRefusedOrRead) {
    static const char* const kNames[] = {"input.cue", "input.toc", "input.nrg"};
    writeText(dir_.file("img.bin"), std::string(300 * 2352, '\0'));
    int inputs = 0;
    for (const auto& e : std::filesystem::directory_iterator(OPAL_IMAGE_REGRESSIONS)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) continue;
        SCOPED_TRACE(e.path().filename().string());
        ++inputs;
        const std::string file = dir_.file(kNames[static_cast<unsigned char>(bytes[0]) % 3]);
        writeText(file, bytes.substr(1));
        const int32_t drive = lib().addImageDrive(file.c_str());
        ASSERT_GE(drive, 0);
        ASSERT_EQ(cddaLibrary().cdda_SetDeviceID(handle_, drive), 0);
        Toc toc{};
        int32_t rc = cddaLibrary().cdda_GetDeviceReady(handle_);
        if (rc == 0) rc = cddaLibrary().cdda_ReadTOC(handle_, &toc);
        if (rc != 0) {
            EXPECT_FALSE(text(rc).empty());
            EXPECT_EQ(text(rc).find("reading it crashed"), std::string::npos) << text(rc);
        }
        std::filesystem::remove(file);
    }
    EXPECT_GT(inputs, 0);
    ASSERT_EQ(select(addImage(kExample)), 0);
}

// A simulated disc put in takes its spin-up before status, table and CD-Text
// answer; the media stamp answers at once meanwhile. Ending the spin-up (or
// taking the disc out) lets the held call go.
TEST_F(CddaExports, SimulatedDriveHoldsItsAnswersWhileItSpinsUp) {
    const int32_t sim = lib().simAddDrive();
    ASSERT_EQ(lib().simCommand(sim, "spinup 600000"), 0);
    ASSERT_EQ(lib().simCommand(sim, discCommand(kExample).c_str()), 0);
    ASSERT_EQ(select(sim), 0);
    const struct {
        const char* release;
        int32_t answer;
    } cases[] = {{"spinup 0", 0}, {"open", CDDA_ERR_TRAY_OPEN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        std::atomic<int32_t> answer{-1};
        std::thread reader([&] {
            Toc toc{};
            answer = cddaLibrary().cdda_ReadTOC(handle_, &toc);
        });
        while (lib().simBlocked(sim) == 0)
            std::this_thread::yield();
        uint64_t stamp = 0;
        EXPECT_EQ(lib().getMediaStamp(handle_, &stamp), 0);
        EXPECT_EQ(answer.load(), -1);
        ASSERT_EQ(lib().simCommand(sim, c.release), 0);
        reader.join();
        EXPECT_EQ(answer.load(), c.answer);
        EXPECT_EQ(lib().simBlocked(sim), 0);
        // The next disc spins up as long again.
        ASSERT_EQ(lib().simCommand(sim, "spinup 600000"), 0);
        ASSERT_EQ(lib().simCommand(sim, "open"), 0);
        ASSERT_EQ(lib().simCommand(sim, "close"), 0);
    }
    ASSERT_EQ(lib().simCommand(sim, "spinup 0"), 0);
}

// What the drive is asked for (speeds, spinning down and up) is logged one
// line each; the drive's own choice sends nothing. Its fastest speed is
// what it was told to report.
TEST_F(CddaExports, SimulatedDriveLogsWhatItIsAsked) {
    const std::string log = dir_.file("requests.log");
    setenv("OPAL_SIMDRIVE_LOG", log.c_str(), 1);
    const int32_t sim = addSimDrive(kExample);
    unsetenv("OPAL_SIMDRIVE_LOG");
    ASSERT_EQ(select(sim), 0);
    for (uint16_t speed : {4, 0, 65535, 12})
        EXPECT_EQ(cddaLibrary().cdda_SetSpeed(handle_, speed), 0);
    EXPECT_EQ(lib().spinDrive(handle_, 0), 0);
    EXPECT_EQ(lib().spinDrive(handle_, 1), 0);
    const std::vector<uint8_t> bytes = readAll(log);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "speed 4x\nspeed max\nspeed 12x\nstop-unit\nstart-unit\n");

    int32_t fastest = 0;
    EXPECT_EQ(lib().getMaxSpeed(sim, &fastest), CDDA_ERR_NOT_SUPPORTED);
    ASSERT_EQ(lib().simCommand(sim, "maxspeed 24"), 0);
    EXPECT_EQ(lib().getMaxSpeed(sim, &fastest), 0);
    EXPECT_EQ(fastest, 24);
}

// An image's media stamp stays while nothing changes and moves when its
// files are rewritten or its tray moves, without the image being read.
TEST_F(CddaExports, ImageMediaStampFollowsItsFilesAndTray) {
    ASSERT_EQ(select(addImage(kExample)), 0);
    auto stamp = [&] {
        uint64_t s = 0;
        EXPECT_EQ(lib().getMediaStamp(handle_, &s), 0);
        return s;
    };
    const uint64_t first = stamp();
    EXPECT_EQ(stamp(), first);
    const auto bin = std::filesystem::path(dir_.file("disc.bin"));
    std::filesystem::last_write_time(bin, std::filesystem::last_write_time(bin) +
                                              std::chrono::seconds(5));
    const uint64_t rewritten = stamp();
    EXPECT_NE(rewritten, first);
    ASSERT_EQ(cddaLibrary().cdda_LoadMedia(handle_, 0), 0);
    const uint64_t opened = stamp();
    EXPECT_NE(opened, rewritten);
    ASSERT_EQ(cddaLibrary().cdda_LoadMedia(handle_, 1), 0);
    EXPECT_NE(stamp(), opened);
}

namespace {

// A copy read whole, with what the library reported for each of its reads.
struct CopyResult {
    std::vector<uint8_t> audio;
    std::vector<uint8_t> bad; // per frame
    QpxReadReport sum{};
    int32_t firstError = 0;
};

CopyResult readCopy(uint32_t handle, bool sync, int32_t first, int32_t count, int32_t block) {
    CopyResult r;
    r.audio.resize(size_t(count) * 2352);
    r.bad.resize(size_t(count));
    const auto& f = cddaLibrary();
    EXPECT_EQ((sync ? f.cdda_InitSyncCopy : f.cdda_InitBurstCopy)(handle, block, first, count), 0);
    for (int32_t at = 0; at < count; at += block) {
        const int32_t rc = (sync ? f.cdda_ReadAudioSync : f.cdda_ReadAudioBurst)(
            handle, r.audio.data() + size_t(at) * 2352);
        EXPECT_EQ(rc, 0) << "at " << at;
        QpxReadReport one{};
        EXPECT_EQ(lib().getReadReport(handle, &one, r.bad.data() + at, std::min(block, count - at)),
                  0);
        r.sum.jitterCorrected += one.jitterCorrected;
        r.sum.readsRetried += one.readsRetried;
        r.sum.sectorsRepaired += one.sectorsRepaired;
        r.sum.sectorsUnreadable += one.sectorsUnreadable;
        if (!r.firstError) r.firstError = one.firstError;
    }
    (sync ? f.cdda_DoneSyncCopy : f.cdda_DoneBurstCopy)(handle);
    return r;
}

} // namespace

// The simulated drive's scratches and jitter against each care: jitter
// correction gives the disc's own bytes back where plain reads do not, a
// scratch that yields to retries costs nothing, and one that never does
// leaves exactly its frames silent and marked, with the drive's message.
TEST_F(CddaExports, ScratchesAndJitterMeetTheCareOfTheCopy) {
    const int32_t sim = addSimDrive(kExample);
    ASSERT_EQ(select(sim), 0);
    const int32_t first = 15000, count = 130, block = 26;
    const std::vector<uint8_t> clean = synthFrames(kExample, first, count);
    const struct {
        const char* fault;
        bool sync;
        int care;
        bool exact;     // every frame as on the disc
        bool scratched; // frames 15030 and 15031 silent and marked
        bool corrected; // jitter counted
        bool retried;
    } cases[] = {
        {"jitter 5", true, 0, false, false, false, false},
        {"jitter 5", true, 1, true, false, true, false},
        {"jitter 5", true, 2, true, false, true, false},
        {"jitter 5", false, 1, false, false, false, false},
        {"scratch 15030 15031 2", true, 0, true, false, false, true},
        {"scratch 15030 15031 3", true, 1, true, false, false, true},
        {"scratch 15030 15031", true, 1, false, true, false, true},
        {"scratch 15030 15031", false, 0, false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.sync ? " sync care " : " burst care ") +
                     std::to_string(c.care));
        ASSERT_EQ(lib().simCommand(sim, "clear"), 0);
        ASSERT_EQ(lib().simCommand(sim, c.fault), 0);
        ASSERT_EQ(lib().setReadCare(handle_, c.care), 0);
        const CopyResult r = readCopy(handle_, c.sync, first, count, block);
        EXPECT_EQ(r.audio == clean, c.exact);
        EXPECT_EQ(r.sum.jitterCorrected > 0, c.corrected) << r.sum.jitterCorrected;
        EXPECT_EQ(r.sum.readsRetried > 0, c.retried) << r.sum.readsRetried;
        for (int32_t i = 0; i < count; ++i) {
            const bool inScratch = first + i == 15030 || first + i == 15031;
            const bool silent =
                std::all_of(r.audio.begin() + i * 2352, r.audio.begin() + (i + 1) * 2352,
                            [](uint8_t b) { return b == 0; });
            EXPECT_EQ(r.bad[size_t(i)] != 0, c.scratched && inScratch) << "frame " << first + i;
            if (c.scratched && inScratch) {
                EXPECT_TRUE(silent) << "frame " << first + i;
            } else if (c.scratched) {
                EXPECT_TRUE(std::equal(r.audio.begin() + i * 2352, r.audio.begin() + (i + 1) * 2352,
                                       clean.begin() + i * 2352))
                    << "frame " << first + i;
            }
        }
        EXPECT_EQ(r.sum.sectorsUnreadable, c.scratched ? 2 : 0);
        if (c.scratched) {
            EXPECT_EQ(text(r.firstError), "read error at 03:20.30");
        }
    }
    EXPECT_NE(lib().setReadCare(handle_, 3), 0);
    EXPECT_NE(lib().simCommand(sim, "scratch 10 5"), 0);
    EXPECT_NE(lib().simCommand(sim, "jitter 65"), 0);
}

// The pre-emphasis flag reaches the table of contents as control bit 0 from
// a cue sheet's FLAGS PRE and from the simulated drive, on those tracks only.
TEST_F(CddaExports, PreEmphasisFlagIsControlBitZero) {
    libqpxdae::DiscLayout layout = kExample;
    layout.preemphasis = {true, false, true};
    const int32_t sim = addSimDrive(kExample);
    ASSERT_EQ(lib().simCommand(sim, "disc 150,15150,32850/57851 pre=1,3"), 0);
    for (const int32_t drive : {addImage(layout), sim}) {
        SCOPED_TRACE(drive);
        ASSERT_EQ(select(drive), 0);
        Toc toc{};
        ASSERT_EQ(cddaLibrary().cdda_ReadTOC(handle_, &toc), 0);
        EXPECT_EQ(toc.tracks[0].control, 1);
        EXPECT_EQ(toc.tracks[1].control, 0);
        EXPECT_EQ(toc.tracks[2].control, 1);
    }
}
