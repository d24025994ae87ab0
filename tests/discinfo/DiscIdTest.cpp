// SPDX-License-Identifier: MIT
// Disc addresses, time texts, the disc identifier and the CDDB query.
#include "discinfo/DiscId.h"
#include "discinfo/Msf.h"

#include <gtest/gtest.h>

using namespace discinfo;

namespace {

// A table of contents from track starts (frames, lead-in included) and the
// last track's lengthMsf in frames; earlier tracks end where the next begins.
Toc makeToc(const std::vector<int32_t>& starts, int32_t lastLength) {
    Toc toc{};
    toc.count = static_cast<int32_t>(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        toc.tracks[i].startMsf = framesToMsf(starts[i]);
        toc.tracks[i].lengthMsf =
            framesToMsf(i + 1 < starts.size() ? starts[i + 1] - starts[i] - 1 : lastLength);
        toc.tracks[i].isAudio = 1;
    }
    return toc;
}

TEST(DiscArithmetic, PackedMSFRoundTripsAndCountsFrames) {
    const uint32_t msf = makeMsf(4, 26, 50);
    EXPECT_EQ(msf, 4u | 26u << 8 | 50u << 16);
    EXPECT_EQ(msfMinute(msf), 4);
    EXPECT_EQ(msfSecond(msf), 26);
    EXPECT_EQ(msfFrame(msf), 50);
    EXPECT_EQ(msfToFrames(msf), 20000);
    EXPECT_EQ(framesToMsf(20000), msf);
    EXPECT_EQ(makeMsf(0x104, 0x101, 0x1FF), makeMsf(4, 1, 0xFF)) << "each value is cut to 8 bits";
}

TEST(DiscArithmetic, TimeTexts) {
    EXPECT_EQ(formatMsf(makeMsf(4, 26, 50), false), "0:04:26");
    EXPECT_EQ(formatMsf(makeMsf(4, 26, 50), true), "0:04:26.50");
    EXPECT_EQ(formatMsf(makeMsf(61, 0, 0), false), "1:01:00");
    EXPECT_EQ(formatMsf(makeMsf(0, 0, 7), true), "0:00:00.07");
    int32_t m = -1, s = -1;
    EXPECT_EQ(splitMinSec(makeMsf(61, 0, 0), m, s), 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(s, 0);
    splitMinSec(makeMsf(12, 34, 74), m, s);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(s, 34);

    const struct {
        int64_t n;
        int32_t width;
        const char* text;
    } pads[] = {{7, 2, "07"}, {123, 2, "123"}, {0, 2, "00"}, {5, 0, "5"}, {42, 5, "00042"}};
    for (const auto& c : pads)
        EXPECT_EQ(zeroPad(c.n, c.width), c.text) << c.n << " to " << c.width;
}

TEST(DiscArithmetic, DigitSum) {
    const struct {
        int64_t n;
        int32_t sum;
    } cases[] = {{0, 0}, {-5, 0}, {266, 14}, {7, 7}, {2, 2}, {1999, 28}};
    for (const auto& c : cases)
        EXPECT_EQ(cddbDigitSum(c.n), c.sum) << c.n;
}

// The worked examples: identifier, its text without leading zeros, and the query.
TEST(DiscArithmetic, WorkedExamplesGiveTheirQueries) {
    const struct {
        std::vector<int32_t> starts;
        int32_t lastLength;
        uint32_t id;
        const char* query;
    } cases[] = {
        {{150, 20000}, 30000, 0x10029802, "10029802 2 150 20000 666"},
        {{150}, 3000, 0x02002801, "2002801 1 150 42"},
        {{150, 15150, 32850}, 25000, 0x15030103, "15030103 3 150 15150 32850 771"},
    };
    for (const auto& c : cases) {
        const Toc toc = makeToc(c.starts, c.lastLength);
        EXPECT_EQ(discId(toc), c.id) << c.query;
        EXPECT_EQ(cddbQuery(toc), c.query);
    }
}

// Seventeen starts whose seconds have digit sum 18 each: 306 in all, which
// CDDB reduces modulo 255 to 51 (modulo 256 would give 50, an id no server knows).
TEST(DiscArithmetic, DigitSumIsReducedModulo255) {
    const std::vector<int32_t> seconds = {99,  189, 198, 279, 288, 297, 369, 378, 387,
                                          396, 459, 468, 477, 486, 495, 549, 558};
    std::vector<int32_t> starts;
    for (int32_t s : seconds)
        starts.push_back(s * 75);
    const Toc toc = makeToc(starts, 7500);
    EXPECT_EQ(discId(toc), 0x33022F11u);
    EXPECT_EQ(discIdText(discId(toc)), "33022f11");
    const std::string q = cddbQuery(toc);
    EXPECT_EQ(q.substr(0, 12), "33022f11 17 ");
    EXPECT_EQ(q.substr(q.size() - 4), " 658");
}

TEST(DiscArithmetic, DiscWithoutTracksHasNoIdentifierAndNoQuery) {
    for (int32_t count : {0, -1, 101}) {
        Toc toc{};
        toc.count = count;
        EXPECT_EQ(discId(toc), 0u) << count;
        EXPECT_EQ(cddbQuery(toc), "") << count;
    }
    EXPECT_EQ(discIdText(0), "");
    EXPECT_EQ(discIdText(0xabc), "abc");
}

} // namespace
