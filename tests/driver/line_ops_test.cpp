/*
 * Exercises the driver's pixel arithmetic on small in-memory buffers: shading against dark and
 * white references, scaling, packing to one bit, finding paper edges and filtering finished rows.
 * Some expectations are worked by hand, others come from a second route: the division table checks
 * the fixed-point factor and predicts the 1-bit rows, and the portable kernel is the yardstick for
 * the vector one. Converter tests fill the references first, then call PrepareLineConverter, then
 * ConvertLine, and prepare again when the window or mode changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "driver/pipeline/pipeline.h"
#include "driver/tone/tone.h"

namespace slimdrv {
namespace {

// Maps each level to itself, so a converted row shows the shading result directly.
struct Identity {
    uint8_t curve[256];
    Identity() { std::iota(curve, curve + 256, 0); }
};

TEST(ShadingDivisionTable, Entries) {
    auto t = BuildShadingDivisionTable();
    ASSERT_TRUE(t);
    // Entries are indexed by level * 256 + white and hold level * 255 / white, rounded down and
    // capped at 255. Thus 100 over 200 gives 127, and 255 over 100 would be 650 but stops at 255.
    // A white of 0 gives 0 at both levels tried, with no division by zero.
    EXPECT_EQ(t[0 * 256 + 0], 0);
    EXPECT_EQ(t[200 * 256 + 0], 0);
    EXPECT_EQ(t[100 * 256 + 200], 127);
    EXPECT_EQ(t[200 * 256 + 200], 255);
    EXPECT_EQ(t[255 * 256 + 100], 255);
    EXPECT_EQ(t[1 * 256 + 255], 1);
}

TEST(ShadingDivisionTable, FactorGivesEveryEntry) {
    auto t = BuildShadingDivisionTable();
    for (int w = 0; w < 256; ++w) {
        // The factor is a 16-bit fixed-point form of 255 / w, and its rounding matters. For w =
        // 200 the exact value is 83558.4; cut to 83558, level 200 would yield 254, while the table
        // holds 255. The product must also fit 32 bits, the tightest case being w = 1 with level
        // 255.
        const uint32_t factor = ShadingFactor(w);
        for (int h = 0; h < 256; ++h)
            ASSERT_EQ(std::min<uint32_t>(255, h * factor >> 16), t[h * 256 + w]) << h << "/" << w;
    }
}

TEST(OutputStride, GrayAndBlackWhite) {
    // Rows are padded to a multiple of four bytes. Nine 1-bit pixels need two bytes and take 4; 33
    // need five and take 8.
    EXPECT_EQ(OutputStride(9, kModeGray), 12);
    EXPECT_EQ(OutputStride(8, kModeGray), 8);
    EXPECT_EQ(OutputStride(9, kModeBlackWhite), 4);
    EXPECT_EQ(OutputStride(33, kModeBlackWhite), 8);
}

// Owns the references, table and curve alongside the converter, so the pointers handed over by
// Prepare stay valid while a test converts lines. The default dark is 20 and white 200.
class ConverterTest : public ::testing::Test {
  protected:
    void Prepare(int pixels, int width, int mode, int xStart = 0) {
        PrepareLineConverter(c_, pixels, width, mode, xStart, dark_.data(), white_.data(),
                             int(dark_.size()), table_.get(), identity_.curve);
    }
    std::vector<uint8_t> dark_ = std::vector<uint8_t>(64, 20);
    std::vector<uint8_t> white_ = std::vector<uint8_t>(64, 200);
    std::unique_ptr<uint8_t[]> table_ = BuildShadingDivisionTable();
    Identity identity_;
    LineConverter c_;
};

TEST_F(ConverterTest, DarkClipsAndWhiteSaturates) {
    Prepare(4, 4, kModeGray);
    // Dark is subtracted before the division, but the white reference is used as it stands,
    // already dark-corrected. Raw 120 gives 100 * 255 / 200 = 127, and saturation starts at 20 +
    // 200 = 220.
    const uint8_t raw[4] = {10, 20, 120, 220};
    uint8_t row[4];
    ConvertLine(c_, raw, row);
    EXPECT_EQ(row[0], 0) << "below dark";
    EXPECT_EQ(row[1], 0);
    EXPECT_EQ(row[2], 100 * 255 / 200);
    EXPECT_EQ(row[3], 255) << "at or above the corrected white";
}

TEST_F(ConverterTest, ReferencesFollowTheWindowStart) {
    dark_[10] = 0;
    white_[10] = 100;
    // The window starts at reference 10, so the first pixel uses the altered pair and gives 50 *
    // 255 / 100 = 127. The second uses entry 11 with the defaults and gives 38. The row is left
    // uninitialised, so the zero at index 2 must be written by the conversion.
    Prepare(2, 2, kModeGray, 10);
    const uint8_t raw[2] = {50, 50};
    uint8_t row[4];
    ConvertLine(c_, raw, row);
    EXPECT_EQ(row[0], 127);
    EXPECT_EQ(row[1], 30 * 255 / 200);
    EXPECT_EQ(row[2], 0) << "padding";
}

TEST_F(ConverterTest, HorizontalScaling) {
    // With dark 0 and white 255 shading changes nothing, which leaves scaling as the sole effect
    // on the values.
    std::fill(dark_.begin(), dark_.end(), 0);
    std::fill(white_.begin(), white_.end(), 255);
    const uint8_t raw[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    uint8_t row[8];
    Prepare(8, 4, kModeGray);  // reduce: pixel 2i averaged with 2i − 1
    ConvertLine(c_, raw, row);
    // The first pixel has no left neighbour and is taken alone.
    EXPECT_EQ(row[0], 10);
    EXPECT_EQ(row[1], (30 + 20) / 2);
    EXPECT_EQ(row[3], (70 + 60) / 2);
    Prepare(4, 8, kModeGray);  // enlarge: each pixel twice
    ConvertLine(c_, raw, row);
    const uint8_t doubled[8] = {10, 10, 20, 20, 30, 30, 40, 40};
    EXPECT_EQ(std::vector<uint8_t>(row, row + 8), std::vector<uint8_t>(doubled, doubled + 8));
}

TEST_F(ConverterTest, BlackWhiteRowOfNine) {
    std::fill(dark_.begin(), dark_.end(), 0);
    std::fill(white_.begin(), white_.end(), 255);
    Prepare(9, 9, kModeBlackWhite);
    const uint8_t raw[9] = {200, 0, 156, 155, 0, 0, 0, 255, 250};
    // The 0xAA fill would show through if unused bits or padding bytes were left as they were. The
    // first byte is 0x80 + 0x20 + 0x01, with the leftmost pixel in the top bit; level 155 itself
    // stays black.
    uint8_t row[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ConvertLine(c_, raw, row);
    EXPECT_EQ(row[0], 0xA1);  // pixels 0, 2 and 7 are above 155
    EXPECT_EQ(row[1], 0x80);  // pixel 8 alone, in bit 7
    EXPECT_EQ(row[2], 0);
    EXPECT_EQ(row[3], 0);
}

// 1-bit rows are white from the level where the curve rises above 155: the rule holds because
// the sensors' output curves never fall.
TEST(LineKernels, OutputCurvesNeverFall) {
    for (const ToneTable* curve : {&kOutputCurveA, &OutputCurveB()})
        EXPECT_TRUE(std::is_sorted(curve->begin(), curve->end()));
}

// A 1-bit pixel is white when the curve takes its shaded level above 155: every raw level against
// every white reference, for dark references across the range, with both kernels.
TEST(LineKernels, BlackWhiteFollowsTheShadedLevel) {
    Identity identity;
    // These two curves have no crossing point: one is above 155 from level 0, the other at no
    // level.
    ToneTable allWhite, noWhite;
    allWhite.fill(200);
    noWhite.fill(100);
    const uint8_t* curves[] = {kOutputCurveA.data(), OutputCurveB().data(), identity.curve,
                               allWhite.data(), noWhite.data()};
    auto table = BuildShadingDivisionTable();
    std::vector<uint8_t> white(256), raw(256);
    // Column w has white reference w, so one 256-pixel line covers the full range of references
    // for a given raw level.
    std::iota(white.begin(), white.end(), 0);
    for (const uint8_t* curve : curves)
        for (int dark : {0, 1, 2, 30, 127, 200, 254, 255})
            for (bool vectorKernel : {false, VectorKernelAvailable()}) {
                const std::vector<uint8_t> darks(256, uint8_t(dark));
                LineConverter c;
                PrepareLineConverter(c, 256, 256, kModeBlackWhite, 0, darks.data(), white.data(),
                                     256, table.get(), curve);
                // Set after preparation, to override whichever kernel was selected. Without vector
                // support both passes of the loop run the portable kernel.
                c.vectorKernel = vectorKernel;
                uint8_t row[32];
                for (int level = 0; level < 256; ++level) {
                    std::fill(raw.begin(), raw.end(), uint8_t(level));
                    ConvertLine(c, raw.data(), row);
                    for (int w = 0; w < 256; ++w) {
                        // Level 100 with dark 30 and white 90 gives 70 * 255 / 90 = 198, which the
                        // identity curve leaves above 155, so the bit must be 1. Levels below dark
                        // count as 0 instead of indexing before the table.
                        const int shaded = table[std::max(level - dark, 0) * 256 + w];
                        ASSERT_EQ(row[w / 8] >> (7 - w % 8) & 1, curve[shaded] > 155 ? 1 : 0)
                            << "raw " << level << ", dark " << dark << ", white " << w;
                    }
                }
            }
}

// The vector kernel must give exactly the portable kernel's rows: random lines against random
// references (white 0, white below dark), for widths around the 64-column blocks, scaled or
// not, with the output curves and curves that are white everywhere or nowhere.
TEST(LineKernels, VectorRowsEqualPortableRows) {
    if (!VectorKernelAvailable()) GTEST_SKIP() << "no vector kernel on this processor";
    // The fixed seed makes a failing line reproducible.
    std::mt19937 random(7);
    std::vector<uint8_t> dark(kCalibrationArray), white(kCalibrationArray);
    for (int i = 0; i < kCalibrationArray; ++i) {
        dark[i] = uint8_t(random() % 40);
        // Index multiples of 97 get white 0, other multiples of 89 get 5, which is below many dark
        // values, and the rest lie between 120 and 255.
        white[i] = uint8_t(i % 97 == 0 ? 0 : i % 89 == 0 ? 5 : 120 + random() % 136);
    }
    Identity identity;
    ToneTable allWhite, noWhite;
    allWhite.fill(200);
    noWhite.fill(100);
    const uint8_t* curves[] = {kOutputCurveA.data(), OutputCurveB().data(), identity.curve,
                               allWhite.data(), noWhite.data()};
    auto table = BuildShadingDivisionTable();
    struct Window {
        int pixels, width;
    };
    // Widths 63, 64 and 65 straddle one block, 130 leaves two columns after two blocks, and 1 and
    // 9 never fill a block. The last two windows reduce and enlarge by about 3 to 2.
    const Window windows[] = {{1, 1},     {9, 9},     {63, 63},     {64, 64},   {65, 65},
                              {130, 130}, {650, 650}, {1307, 1307}, {650, 433}, {433, 650}};
    for (size_t curve = 0; curve < std::size(curves); ++curve)
        for (const Window& w : windows)
            for (int mode : {kModeGray, kModeBlackWhite}) {
                LineConverter vector, portable;
                PrepareLineConverter(vector, w.pixels, w.width, mode, 5, dark.data(), white.data(),
                                     kCalibrationArray, table.get(), curves[curve]);
                PrepareLineConverter(portable, w.pixels, w.width, mode, 5, dark.data(),
                                     white.data(), kCalibrationArray, table.get(), curves[curve]);
                portable.vectorKernel = false;
                const int stride = OutputStride(w.width, mode);
                // The two rows start with different fills, so a byte that either kernel fails to
                // write, padding included, shows up as a mismatch.
                std::vector<uint8_t> raw(size_t(w.pixels)), a(size_t(stride), 0xAA),
                    b(size_t(stride), 0x55);
                for (int line = 0; line < 4; ++line) {
                    for (auto& r : raw) r = uint8_t(random());
                    ConvertLine(vector, raw.data(), a.data());
                    ConvertLine(portable, raw.data(), b.data());
                    ASSERT_EQ(a, b) << "pixels " << w.pixels << ", width " << w.width << ", mode "
                                    << mode << ", curve " << curve;
                }
            }
}

TEST(PaperRows, GrayAndBlackWhite) {
    Identity id;
    std::vector<uint8_t> row(200, 40);
    EXPECT_FALSE(IsPaperRow(row.data(), 200, kModeGray, id.curve, 50));
    // 200 pixels: x0 = 8, x1 = 184, threshold 5: six equal bright pixels make paper.
    for (int x = 20; x < 25; ++x) row[x] = 180;
    EXPECT_FALSE(IsPaperRow(row.data(), 200, kModeGray, id.curve, 50));
    // The sixth bright pixel stands apart from the other five, so they are counted across the row
    // and need not be adjacent.
    row[30] = 180;
    EXPECT_TRUE(IsPaperRow(row.data(), 200, kModeGray, id.curve, 50));
    EXPECT_FALSE(IsPaperRow(row.data(), 200, kModeGray, id.curve, 181)) << "not above background";
    std::fill(row.begin(), row.end(), 255);
    EXPECT_FALSE(IsPaperRow(row.data(), 200, kModeGray, id.curve, 0)) << "255 is saturation";
    EXPECT_FALSE(IsPaperRow(row.data(), 200, 4, id.curve, 0)) << "no other modes";
    // 200 pixels take 25 bytes, padded to 28. White pixels are set bits, and the same limit
    // applies: six bits in 0x3F make paper, five in 0x1F do not.
    std::vector<uint8_t> bits(28, 0);
    bits[1] = 0x3F;  // bytes 1..22 are examined
    EXPECT_TRUE(IsPaperRow(bits.data(), 200, kModeBlackWhite, id.curve, 0));
    bits[1] = 0x1F;
    EXPECT_FALSE(IsPaperRow(bits.data(), 200, kModeBlackWhite, id.curve, 0));
    bits[0] = 0xFF;  // outside the central part
    EXPECT_FALSE(IsPaperRow(bits.data(), 200, kModeBlackWhite, id.curve, 0));
}

TEST(PaperRows, Edges) {
    Identity id;
    const int width = 40, stride = 40, count = 6;
    std::vector<uint8_t> rows(count * stride, 10);
    // In scan order, paper on rows 1..3.
    for (int y = 1; y <= 3; ++y) std::fill_n(&rows[y * stride], width, 200);
    EXPECT_EQ(LeadingEdge(rows.data(), count, stride, width, kModeGray, id.curve, 50), 1);
    // The trailing edge is counted from the end: rows 5 and 4 are background and row 3 is paper,
    // hence 2. When no row is paper, both searches return the row count.
    EXPECT_EQ(TrailingEdge(rows.data(), count, stride, width, kModeGray, id.curve, 50), 2);
    std::fill(rows.begin(), rows.end(), 10);
    EXPECT_EQ(LeadingEdge(rows.data(), count, stride, width, kModeGray, id.curve, 50), count);
    EXPECT_EQ(TrailingEdge(rows.data(), count, stride, width, kModeGray, id.curve, 50), count);
}

// Which raw line each row of a page comes from, counted from the page's first row.
TEST(VerticalScaling, RowsComeFromLinesByTheRatio) {
    struct Case {
        int hardwareDpi, resolution;
        std::vector<int64_t> lines;  // of rows 0, 1, 2, ...
    };
    const Case cases[] = {
        {300, 300, {0, 1, 2, 3}},
        {300, 200, {1, 2, 4, 5, 7, 8, 10}},  // 150 raw lines give 100 rows
        {300, 150, {1, 3, 5}},               // the second of every two lines
        {300, 50, {5, 11, 17}},
        {300, 175, {1, 3, 5, 6, 8, 10, 11, 13}},
        {600, 800, {0, 1, 2, 2, 3, 4, 5, 5, 6}},
        {600, 1200, {0, 0, 1, 1, 2, 2}},  // each line twice
    };
    for (const Case& c : cases) {
        for (size_t j = 0; j < c.lines.size(); ++j)
            EXPECT_EQ(SourceLine(int64_t(j), c.hardwareDpi, c.resolution), c.lines[j])
                << c.resolution << " dpi, row " << j;
        // A page of n raw lines has the rows whose line is among them.
        for (int64_t n : {1, 7, 100, 101}) {
            const int64_t rows = RowsOfLines(n, c.hardwareDpi, c.resolution);
            EXPECT_LT(SourceLine(rows - 1, c.hardwareDpi, c.resolution), n) << c.resolution;
            EXPECT_GE(SourceLine(rows, c.hardwareDpi, c.resolution), n) << c.resolution;
        }
    }
    EXPECT_EQ(RowsOfLines(150, 300, 200), 100);
    EXPECT_EQ(RowsOfLines(0, 600, 175), 0);
}

TEST(PostProcessing, TableAndInversion) {
    uint8_t bytes[4] = {0, 1, 128, 255};
    uint8_t table[256];
    // Brightness 100 lifts level 0 to 100 while 255 stays at the top. Inversion then works on
    // these results in place: 255 - 100 = 155.
    BuildToneCurve(table, 100, 0, 10, 255, 0);
    ApplyTable(bytes, 4, table);
    EXPECT_EQ(bytes[0], 100);
    EXPECT_EQ(bytes[3], 255);
    InvertBytes(bytes, 4);
    EXPECT_EQ(bytes[0], 155);
    EXPECT_EQ(bytes[3], 0);
}

TEST(PostProcessing, Filters) {
    // Three rows of four bytes with one bright centre; edge bytes keep their values.
    const std::vector<uint8_t> fixture = {10, 10,  10, 10,  //
                                          10, 100, 10, 10,  //
                                          10, 10,  10, 10};
    struct Case {
        int type;
        uint8_t centre, neighbour, corner;
    };
    // Centre: S = 80; neighbour (row 1, byte 2): c = 10, S = 170; corner of row 0, byte 1:
    // c = 10, S = 10·7 + 100 = 170 (its own row repeats above).
    const Case cases[] = {
        {1, (80 + 300) / 11, (170 + 30) / 11, (170 + 30) / 11},
        {2, (2300 - 80) / 15, (230 - 170) / 15, (230 - 170) / 15},
        {3, (80 + 500) / 13, (170 + 50) / 13, (170 + 50) / 13},
    };
    for (const Case& c : cases) {
        auto rows = fixture;
        ApplyFilter(rows.data(), 3, 4, c.type);
        EXPECT_EQ(rows[5], c.centre) << c.type;
        // The sum of 170 includes the original 100, although the centre is also rewritten. Reading
        // the filtered centre instead, 34 for type 1, would give (104 + 30) / 11 = 12 rather than
        // 18.
        EXPECT_EQ(rows[6], c.neighbour) << c.type;
        EXPECT_EQ(rows[1], c.corner) << c.type;
        EXPECT_EQ(rows[4], 10) << "first byte kept";
        EXPECT_EQ(rows[7], 10) << "last byte kept";
    }
    auto rows = fixture;
    ApplyFilter(rows.data(), 3, 4, 7);
    EXPECT_EQ(rows, fixture) << "unknown types leave the rows";
}

}  // namespace
}  // namespace slimdrv
