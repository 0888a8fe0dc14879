/*
 * Checks the plain calculations behind a scan against tables of worked values: row sizes, bits per
 * mode, frame sizes in pixels, the byte layout of ScanSettings and the conversion between doubles
 * and TW_FIX32. The tests share no state and can run in any order.
 */
#include "datasource/engine/scan_settings.h"

#include <cstring>

#include "support/test_support.h"
#include "datasource/twain/fix32.h"

namespace lumo::test {
namespace {

TEST(ScanSettings, BytesPerRowPadsToFourBytes) {
    // 33 pixels of 1 bit need 5 bytes, padded to 8; 2550 of 24 bits need 7650, padded to 7652. The
    // depths 16 and 32 give 0, as does a width of 0.
    struct Case {
        int bits;
        int32_t width;
        uint16_t bytes;
    } cases[] = {{1, 1, 4},    {1, 33, 8},    {1, 9, 4},     {4, 9, 8},   {8, 5, 8},
                 {8, 4, 4},    {24, 5, 16},   {24, 1, 4},    {16, 100, 0}, {32, 10, 0},
                 {8, 2550, 2552}, {24, 2550, 7652}, {1, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(BytesPerRow(c.bits, c.width), c.bytes) << c.bits << " bits, " << c.width;
}

TEST(ScanSettings, BitsPerPixelOfEachMode) {
    EXPECT_EQ(BitsPerPixel(Gray), 8);
    EXPECT_EQ(BitsPerPixel(BlackWhite), 1);
    EXPECT_EQ(BitsPerPixel(3), 1);
    EXPECT_EQ(BitsPerPixel(Color), 24);
    EXPECT_EQ(BitsPerPixel(0), 0);
}

TEST(ScanSettings, FrameSizesTruncate) {
    ScanSettings s{};
    s.top = 0, s.left = 0, s.bottom = 1100, s.right = 850;
    s.resolution = 100;
    EXPECT_EQ(FrameWidthPixels(s), 850);
    EXPECT_EQ(FrameHeightPixels(s), 1100);
    s.resolution = 75;
    // 850 hundredths of an inch at 75 dpi make 637.5 pixels, cut to 637.
    EXPECT_EQ(FrameWidthPixels(s), 637);
    EXPECT_EQ(FrameHeightPixels(s), 825);
    s.resolution = 1200, s.left = 10, s.right = 211, s.top = 30, s.bottom = 1400;
    EXPECT_EQ(FrameWidthPixels(s), 2412);
    EXPECT_EQ(FrameHeightPixels(s), 16440);
}

TEST(ScanSettings, FieldsSitAtTheirLittleEndianOffsets) {
    ScanSettings s{};
    s.scanMode = 2;
    s.resolution = 0x0258;
    s.tone[kToneRed].gamma = -3;
    s.threshold = 0x1234;
    s.right = 850;
    s.exposureTime = 255;
    // The last field checked starts at offset 84 and takes two bytes, hence 86.
    unsigned char bytes[86];
    memcpy(bytes, &s, sizeof bytes);
    auto at = [&](int offset) { return int16_t(bytes[offset] | bytes[offset + 1] << 8); };
    EXPECT_EQ(at(0), 2);
    EXPECT_EQ(at(4), 600);
    EXPECT_EQ(at(16 + 4), -3);
    EXPECT_EQ(at(64), 0x1234);
    EXPECT_EQ(at(80), 850);
    EXPECT_EQ(at(84), 255);
}

TEST(Fix32, ConvertsBothWays) {
    // Whole is rounded down and Frac counts upwards from it in 65536ths, so -0.5 is -1 + 32768 /
    // 65536. Frac is rounded to nearest: 0.1 * 65536 = 6553.6 gives 6554. Values too large stop at
    // the maximum.
    struct Case {
        double value;
        TW_INT16 whole;
        TW_UINT16 frac;
    } cases[] = {{-1000, -1000, 0}, {4.01, 4, 655},       {0, 0, 0},
                 {1.5, 1, 32768},   {255.9, 255, 58982},  {-10, -10, 0},
                 {-0.5, -1, 32768}, {-255.9, -256, 6554}, {1e12, 32767, 65535}};
    for (const Case& c : cases) {
        TW_FIX32 f = ToFix32(c.value);
        EXPECT_EQ(f.Whole, c.whole) << c.value;
        EXPECT_EQ(f.Frac, c.frac) << c.value;
    }
    EXPECT_DOUBLE_EQ(FromFix32(TW_FIX32{4, 32768}), 4.5);
    EXPECT_DOUBLE_EQ(FromFix32(TW_FIX32{-1000, 1}), -1000 + 1 / 65536.0);
    // 4.01 in. comes back a hair short of 4.01: 400 hundredths, not 401.
    EXPECT_EQ(int(FromFix32(ToFix32(4.01)) * 100), 400);
}

}  // namespace
}  // namespace lumo::test
