// SPDX-License-Identifier: MIT
// The disc identifier and the CDDB query of a table of contents.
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

TEST(DiscId, DigitSum) {
    const struct {
        int64_t n;
        int32_t sum;
    } cases[] = {{0, 0}, {-5, 0}, {266, 14}, {7, 7}, {2, 2}, {1999, 28}};
    for (const auto& c : cases)
        EXPECT_EQ(cddbDigitSum(c.n), c.sum) << c.n;
}

// The worked examples: identifier, its text without leading zeros, and the query.
TEST(DiscId, WorkedExamplesGiveTheirQueries) {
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
TEST(DiscId, DigitSumIsReducedModulo255) {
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

TEST(DiscId, DiscWithoutTracksHasNoIdentifierAndNoQuery) {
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

// The offsets of a query are its start frames; anything else gives none.
TEST(DiscId, QueryOffsets) {
    struct Case {
        const char* query;
        const char* offsets;
    } cases[] = {
        {"15030103 3 150 15150 32850 771", "150 15150 32850"},
        {"2002801 1 150 42", "150"},
        {"", ""},
        {"2002801 2 150 42", ""},
        {"2002801 x 150 42", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cddbQueryOffsets(c.query), c.offsets) << c.query;
}
