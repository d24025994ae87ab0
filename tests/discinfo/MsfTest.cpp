// SPDX-License-Identifier: MIT
// Packed MSF addresses and the time texts shown to the user.
#include "discinfo/Msf.h"

#include <gtest/gtest.h>

using namespace discinfo;

namespace {

// Minute 4, second 26, frame 50 make (4*60+26)*75+50 = 20000 frames; the minute takes the low
// byte, the second the next and the frame the third.
TEST(Msf, PackedMSFRoundTripsAndCountsFrames) {
    const uint32_t msf = makeMsf(4, 26, 50);
    EXPECT_EQ(msf, 4u | 26u << 8 | 50u << 16);
    EXPECT_EQ(msfMinute(msf), 4);
    EXPECT_EQ(msfSecond(msf), 26);
    EXPECT_EQ(msfFrame(msf), 50);
    EXPECT_EQ(msfToFrames(msf), 20000);
    EXPECT_EQ(framesToMsf(20000), msf);
    EXPECT_EQ(makeMsf(0x104, 0x101, 0x1FF), makeMsf(4, 1, 0xFF)) << "each value is cut to 8 bits";
}

TEST(Msf, TimeTexts) {
    // A 61-minute time shows as hours, minutes and seconds, "1:01:00"; the frame follows a dot, as
    // two digits, only when asked.
    EXPECT_EQ(formatMsf(makeMsf(4, 26, 50), false), "0:04:26");
    EXPECT_EQ(formatMsf(makeMsf(4, 26, 50), true), "0:04:26.50");
    EXPECT_EQ(formatMsf(makeMsf(61, 0, 0), false), "1:01:00");
    EXPECT_EQ(formatMsf(makeMsf(0, 0, 7), true), "0:00:00.07");
    // Both start at -1, so each check shows the call wrote them; 61 minutes returns 1 hour and
    // leaves m = 1.
    int32_t m = -1, s = -1;
    EXPECT_EQ(splitMinSec(makeMsf(61, 0, 0), m, s), 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(s, 0);
    // Frame 74 is dropped, not rounded up to second 35.
    splitMinSec(makeMsf(12, 34, 74), m, s);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(s, 34);

    // zeroPad pads to width but never cuts, so 123 at width 2 stays "123".
    const struct {
        int64_t n;
        int32_t width;
        const char* text;
    } pads[] = {{7, 2, "07"}, {123, 2, "123"}, {0, 2, "00"}, {5, 0, "5"}, {42, 5, "00042"}};
    for (const auto& c : pads)
        EXPECT_EQ(zeroPad(c.n, c.width), c.text) << c.n << " to " << c.width;
}

} // namespace
