/*
 * Checks the driver's tone arithmetic against fixed values: curves built from brightness,
 * contrast, gamma, highlight and shadow, two ready-made output curves, and halftone patterns
 * looked up by number. BuildToneCurve fills a 256-entry table owned by the caller and returns its
 * last entry. Most expectations are exact, so even a change in rounding can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "driver/tone/tone.h"

namespace slimdrv {
namespace {

TEST(ToneCurve, NeutralIsIdentity) {
    uint8_t t[256];
    EXPECT_EQ(BuildToneCurve(t, 0, 0, 10, 255, 0), 255);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i);
    EXPECT_TRUE(IsNeutralTone(0, 0, 10, 255, 0));
    EXPECT_FALSE(IsNeutralTone(0, 0, 10, 254, 0));
}

struct ToneCase {
    const char* name;
    int bright, contrast, gamma, highlight, shadow;
    std::vector<std::pair<int, int>> entries;  // input → output
};

TEST(ToneCurve, Settings) {
    // Brightness is added and the sum held within 0 to 255: with 100, input 154 gives 254 and 155
    // reaches 255. Equal highlight and shadow turn the curve into a threshold, where 100 still
    // gives 0 and 101 gives 255.
    const ToneCase cases[] = {
        {"bright 100", 100, 0, 10, 255, 0, {{0, 100}, {154, 254}, {155, 255}, {255, 255}}},
        {"bright -100", -100, 0, 10, 255, 0, {{100, 0}, {101, 1}, {255, 155}}},
        {"highlight = shadow = 100",
         0,
         0,
         10,
         100,
         100,
         {{0, 0}, {100, 0}, {101, 255}, {255, 255}}},
        {"contrast 50", 0, 50, 10, 255, 0, {{50, 0}, {128, 128}, {205, 255}}},
        {"gamma 0 is not clamped first",
         0,
         0,
         0,
         255,
         0,
         {{128, 0}, {200, 0}, {254, 172}, {255, 255}}},
        {"gamma 100", 0, 0, 100, 255, 0, {{0, 0}, {1, 127}, {2, 139}, {128, 234}}},
        {"out-of-range values are clamped", 500, -500, 10, 300, -5, {{0, 112}, {255, 255}}},
    };
    for (const ToneCase& c : cases) {
        uint8_t t[256];
        int last = BuildToneCurve(t, c.bright, c.contrast, c.gamma, c.highlight, c.shadow);
        EXPECT_EQ(last, t[255]) << c.name;
        for (auto [in, out] : c.entries) EXPECT_EQ(t[in], out) << c.name << " input " << in;
    }
}

TEST(ToneCurve, GammaBrightensAboveTenAndDarkensBelow) {
    uint8_t bright[256], dark[256];
    BuildToneCurve(bright, 0, 0, 20, 255, 0);
    BuildToneCurve(dark, 0, 0, 5, 255, 0);
    EXPECT_GT(bright[128], 128);
    EXPECT_LT(dark[128], 128);
}

TEST(OutputCurves, FixedPoints) {
    const ToneTable& b = OutputCurveB();
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 16);
    EXPECT_EQ(b[64], 128);
    EXPECT_EQ(b[255], 255);
    EXPECT_EQ(kOutputCurveA[11], 0);
    EXPECT_EQ(kOutputCurveA[12], 8);
    EXPECT_EQ(kOutputCurveA[128], 168);
    EXPECT_EQ(kOutputCurveA[239], 254);
    EXPECT_EQ(kOutputCurveA[240], 255);
    // Neither curve may ever fall. With the points above, this fixes curve A at 0 for inputs 0 to
    // 11 and at 255 from 240 on.
    for (int i = 1; i < 256; ++i) {
        EXPECT_GE(kOutputCurveA[i], kOutputCurveA[i - 1]);
        EXPECT_GE(b[i], b[i - 1]);
    }
}

TEST(Halftones, Patterns) {
    const HalftonePattern* p1 = GetHalftonePattern(1);
    const HalftonePattern* p2 = GetHalftonePattern(2);
    const HalftonePattern* p3 = GetHalftonePattern(3);
    // Patterns are numbered from 1 to 3, and other numbers such as 0 and 4 give null. The fatal
    // check stops the test before a null pattern is read.
    ASSERT_TRUE(p1 && p2 && p3);
    EXPECT_STREQ(p1->name, "8x8 Diagonal");
    EXPECT_STREQ(p2->name, "8x8 Speckle");
    EXPECT_STREQ(p3->name, "4x4 Diagonal");
    EXPECT_EQ(p1->columns * p1->rows, 64);
    EXPECT_EQ(p3->columns * p3->rows, 16);
    EXPECT_EQ(p1->data[7], 254);
    EXPECT_EQ(p1->data[57], 0);
    EXPECT_EQ(p2->data[63], 1);
    EXPECT_EQ(p3->data[15], 195);
    EXPECT_EQ(GetHalftonePattern(0), nullptr);
    EXPECT_EQ(GetHalftonePattern(4), nullptr);
}

}  // namespace
}  // namespace slimdrv
