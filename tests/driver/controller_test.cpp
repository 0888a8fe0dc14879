/*
 * Checks how a scan setup becomes a register image for two sensor variants. MakeSetup fills a
 * ScanSetup, BuildRegisterImage turns it and a variant into bytes, and Pair reads two neighbouring
 * registers as one number. LineTiming works on a finished image and writes the line period back
 * into it. The expected numbers hang together, so a change in line length also moves the motor and
 * line periods.
 */
#include <gtest/gtest.h>

#include "driver/controller/controller.h"

namespace slimdrv {
namespace {

// The braces fill ScanSetup by position, so reordering its fields would shift the values; motorOn
// goes in ahead of pixels. The casts are needed because braces refuse to narrow an int, and they
// keep the low 16 bits.
ScanSetup MakeSetup(int exposure, int xStart, int pixels, int dpi, int motorOn = 1, int feed = 0) {
    return ScanSetup{0x3FFF,
                     0,
                     12,
                     1,
                     1,
                     uint16_t(exposure),
                     uint16_t(xStart),
                     uint16_t(motorOn),
                     2,
                     uint16_t(pixels),
                     uint16_t(dpi),
                     uint16_t(feed),
                     0};
}

// The lower register holds the high byte: 0x09 and 0xC4 read as 9 × 256 + 196 = 2500.
unsigned Pair(const RegisterImage& r, int reg) {
    return r[reg] * 256u + r[reg + 1];
}

TEST(RegisterImage, DefaultsPerVariant) {
    RegisterImage v0 = DefaultRegisterImage(kVariant0);
    RegisterImage v1 = DefaultRegisterImage(kVariant1);
    const int differing[][3] = {{0x0B, 0x09, 0x02}, {0x0D, 0x65, 0x25}, {0x0E, 0x13, 0x06},
                                {0x11, 0x05, 0x01}, {0x12, 0x07, 0x02}, {0x13, 0x00, 0x03},
                                {0x14, 0x01, 0x04}, {0x17, 0x06, 0x04}, {0x18, 0x02, 0x07}};
    for (auto& d : differing) {
        EXPECT_EQ(v0[d[0]], d[1]) << std::hex << d[0];
        EXPECT_EQ(v1[d[0]], d[2]) << std::hex << d[0];
    }
    const int shared[][2] = {{0x0F, 0x05}, {0x10, 0x0A}, {0x1A, 0x01}, {0x1B, 0x01},
                             {0x1D, 0x0F}, {0x2A, 0x0F}, {0x2B, 0xFF}, {0x45, 0x13},
                             {0x53, 0x01}, {0x55, 0x1B}, {0x56, 0x08}, {0x57, 0x15},
                             {0x59, 0x26}, {0x5A, 0x62}, {0x5B, 0xF6}, {0x70, 0x73}};
    // Counting the non-zero bytes catches a default set in a register that neither table lists.
    int nonzero = 0;
    for (uint8_t b : v0) nonzero += b != 0;
    EXPECT_EQ(nonzero, 9 + 16 - 1);  // register 0x13 is zero in variant 0
    for (auto& s : shared) {
        EXPECT_EQ(v0[s[0]], s[1]) << std::hex << s[0];
        EXPECT_EQ(v1[s[0]], s[1]) << std::hex << s[0];
    }
}

TEST(RegisterImage, WindowAndFixedFields) {
    RegisterImage r = BuildRegisterImage(MakeSetup(2500, 18, 1300, 600, 1, 474), kVariant0);
    EXPECT_EQ(r[0x09], 0x18);
    // The start is 15 + 18 = 33 (0x21), and the end is 33 + 1300 = 1333 (0x535).
    EXPECT_EQ(Pair(r, 0x22), 0x0021u);
    EXPECT_EQ(Pair(r, 0x24), 0x0535u);
    EXPECT_EQ(Pair(r, 0x1E), 15u);
    EXPECT_EQ(Pair(r, 0x4A), 474u);
    EXPECT_EQ(r[0x26], 0x14);
    EXPECT_EQ(r[0x29], 0x03);
    EXPECT_EQ(r[0x38], 1);
    EXPECT_EQ(r[0x3A], 1);
    EXPECT_EQ(r[0x3B], 12);
    EXPECT_EQ(r[0x3D], 12);
    EXPECT_EQ(Pair(r, 0x3E), 0u);
    EXPECT_EQ(Pair(r, 0x40), 0x3FFFu);
    EXPECT_EQ(r[0x42], 0x20);
    EXPECT_EQ(r[0x45], 0x13);
    for (int reg = 0x2C; reg <= 0x34; reg += 2) EXPECT_EQ(Pair(r, reg), 1300u);
    EXPECT_EQ(Pair(r, 0x36), 2500u);
    // With the motor off, bit 0x10 of register 0x45 is cleared, so 0x13 becomes 0x03.
    EXPECT_EQ(BuildRegisterImage(MakeSetup(2500, 18, 1300, 600, 0), kVariant0)[0x45], 0x03);
    RegisterImage v1 = BuildRegisterImage(MakeSetup(2500, 18, 1300, 600), kVariant1);
    EXPECT_EQ(Pair(v1, 0x2C), 200u);
    EXPECT_EQ(Pair(v1, 0x34), 200u);
}

// An exposure too short for the line is raised in 0x20, to 1335 in variant 0 and 1340 in variant
// 1, while 0x36 keeps the 1310 asked for. An exposure above the minimum, such as 1336, is itself
// the line length.
TEST(RegisterImage, LineLengthMinimum) {
    EXPECT_EQ(Pair(BuildRegisterImage(MakeSetup(1310, 0, 1300, 600), kVariant0), 0x20), 1335u);
    EXPECT_EQ(Pair(BuildRegisterImage(MakeSetup(1310, 0, 1300, 600), kVariant1), 0x20), 1340u);
    EXPECT_EQ(Pair(BuildRegisterImage(MakeSetup(1310, 0, 1300, 600), kVariant0), 0x36), 1310u);
    EXPECT_EQ(Pair(BuildRegisterImage(MakeSetup(1336, 0, 1300, 600), kVariant0), 0x20), 1336u);
}

// Timing registers worked out by hand from the line-timing, buffer and motor rules.
struct TimingCase {
    const char* name;
    SensorVariant variant;
    ScanSetup setup;
    int r09, start, end, lineLength, motorPeriod, bufferThreshold, speed, repeat, linePeriod;
};

TEST(RegisterImage, TimingTables) {
    ScanSetup feed300 = MakeSetup(3000, 9, 652, 300);
    feed300.gain = 4;
    feed300.offset = 0;
    // At 300 dpi start and width are doubled: 15 + 2 × 9 = 33, and 33 + 2 × 650 = 1333. The motor
    // period is the line length plus 4, or plus 11 in variant 1, divided by 4 at 600 dpi and by 8
    // at 300, remainder dropped: 2511 / 4 gives 627 and 3011 / 8 gives 376. The undivided sum is
    // the line period, except in the last row, where motor steps repeat.
    const TimingCase cases[] = {
        {"variant 0, 600 dpi", kVariant0, MakeSetup(2500, 18, 1300, 600), 0x18, 33, 1333, 2500, 626,
         34, 10, 0, 2504},
        {"variant 1, 600 dpi", kVariant1, MakeSetup(2500, 18, 1300, 600), 0x18, 33, 1333, 2500, 627,
         34, 10, 0, 2511},
        {"variant 0, 300 dpi", kVariant0, MakeSetup(2500, 9, 650, 300), 0x1A, 33, 1333, 2500, 313,
         36, 17, 0, 2504},
        {"variant 1, 300 dpi", kVariant1, feed300, 0x1A, 33, 1337, 3000, 376, 36, 13, 0, 3011},
        {"variant 0, short line", kVariant0, MakeSetup(1310, 18, 1300, 600), 0x18, 33, 1333, 1335,
         334, 34, 10, 0, 1339},
        {"variant 0, long line repeats motor steps", kVariant0, MakeSetup(20000, 0, 1300, 600),
         0x18, 15, 1315, 20000, 5001, 34, 0, 6, 23339},
    };
    for (const TimingCase& c : cases) {
        RegisterImage r = BuildRegisterImage(c.setup, c.variant);
        EXPECT_EQ(r[0x09], c.r09) << c.name;
        EXPECT_EQ(Pair(r, 0x22), unsigned(c.start)) << c.name;
        EXPECT_EQ(Pair(r, 0x24), unsigned(c.end)) << c.name;
        EXPECT_EQ(Pair(r, 0x20), unsigned(c.lineLength)) << c.name;
        EXPECT_EQ(Pair(r, 0x46), unsigned(c.motorPeriod)) << c.name;
        EXPECT_EQ(Pair(r, 0x48), unsigned(c.motorPeriod)) << c.name;
        EXPECT_EQ(r[0x4E], c.bufferThreshold) << c.name;
        EXPECT_EQ(r[0x4F], 0) << c.name;
        EXPECT_EQ(r[0x08], c.speed) << c.name;
        EXPECT_EQ(r[0x19], c.repeat) << c.name;
        EXPECT_EQ(r[0x51], 0) << c.name;
        EXPECT_EQ(Pair(r, 0x52), unsigned(c.linePeriod)) << c.name;
    }
}

TEST(RegisterImage, LineTimingWithTripleChannelAndShiftedStart) {
    // Not used by this driver's images, but the timing rule covers them: three channels
    // triple the period, and a start shift subtracts from it modulo the period.
    RegisterImage r = DefaultRegisterImage(kVariant0);
    r[0x20] = 0x09;
    r[0x21] = 0xC4;  // L = 2500
    r[0x26] = 0x05;  // three channels
    r[0x50] = 0x01;  // z = 1
    r[0x46] = 0x00;
    r[0x47] = 0x10;  // M = 16
    // (2500 + 4) × 3 = 7512 is returned unshifted, while 0x52 receives it less the shift of 64.
    // Passing true leaves out the tripling.
    EXPECT_EQ(LineTiming(r, false), 7512);
    EXPECT_EQ(Pair(r, 0x52), unsigned(7512 - 64));
    EXPECT_EQ(LineTiming(r, true), 2504);
}

TEST(Controller, LineBytes) {
    // The result is the next even number above the pixel count, so an even count grows by two and
    // an odd one by one.
    EXPECT_EQ(LineBytes(1300), 1302);
    EXPECT_EQ(LineBytes(1305), 1306);
    EXPECT_EQ(LineBytes(650), 652);
}

}  // namespace
}  // namespace slimdrv
