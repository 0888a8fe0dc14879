// The exports that answer without a scanner, called in-process through the driver's core.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/interface/driver_state.h"
#include "contract/io_functions.h"
#include "support/test_support.h"

namespace slimdrv {
namespace {

// A baseline record that each test bends in one respect, so a changed result can be traced to that
// field. The frame edges are in hundredths of an inch: 211 at 300 dpi is 211 * 300 / 100 = 633
// pixels. The five tone values are in the order bright, contrast, gamma, highlight, shadow.
lumo::ScanSettings GoodSettings() {
    lumo::ScanSettings s{};
    s.scanMode = 1;
    s.resolution = 300;
    for (auto& t : s.tone) t = {0, 0, 10, 255, 0};
    s.halftone = 1;
    s.top = 0;
    s.left = 0;
    s.bottom = 354;
    s.right = 211;
    return s;
}

TEST(Settings, Repairs) {
    // Plain function pointers take the lambdas in the table because none of them captures
    // anything; a capturing lambda would not compile here.
    struct Case {
        const char* name;
        void (*change)(lumo::ScanSettings&);
        void (*check)(const lumo::ScanSettings&);
    };
    // A bad value falls back to a fixed default rather than to the nearest limit: 10 dpi becomes
    // 300, and modes on either side of the range become 2. The 2400 dpi case is different and is
    // lowered to 600.
    const Case cases[] = {
        {"mode 3", [](lumo::ScanSettings& s) { s.scanMode = 3; },
         [](const lumo::ScanSettings& s) { EXPECT_EQ(int(s.scanMode), 2); }},
        {"mode 4", [](lumo::ScanSettings& s) { s.scanMode = 4; },
         [](const lumo::ScanSettings& s) { EXPECT_EQ(int(s.scanMode), 2); }},
        {"mode 0", [](lumo::ScanSettings& s) { s.scanMode = 0; },
         [](const lumo::ScanSettings& s) { EXPECT_EQ(int(s.scanMode), 2); }},
        {"2400 dpi", [](lumo::ScanSettings& s) { s.resolution = 2400; },
         [](const lumo::ScanSettings& s) { EXPECT_EQ(int(s.resolution), 600); }},
        {"10 dpi", [](lumo::ScanSettings& s) { s.resolution = 10; },
         [](const lumo::ScanSettings& s) { EXPECT_EQ(int(s.resolution), 300); }},
        {"tone",
         [](lumo::ScanSettings& s) {
             // Bright and contrast go back to 0, not to the nearer 100 or -100. The highlight of 7
             // lies below the shadow of 9, and that inverted pair still passes through.
             s.tone[2] = {101, -101, 0, 7, 9};
         },
         [](const lumo::ScanSettings& s) {
             EXPECT_EQ(int(s.tone[2].bright), 0);
             EXPECT_EQ(int(s.tone[2].contrast), 0);
             EXPECT_EQ(int(s.tone[2].gamma), 10);
             EXPECT_EQ(int(s.tone[2].highlight), 7) << "copied unchanged";
             EXPECT_EQ(int(s.tone[2].shadow), 9);
         }},
        {"halftone", [](lumo::ScanSettings& s) { s.halftone = 4; },
         [](const lumo::ScanSettings& s) { EXPECT_EQ(int(s.halftone), 1); }},
        {"frame",
         [](lumo::ScanSettings& s) {
             // Left is one past the 211 limit and top one below zero, so these two probe the exact
             // bounds.
             s.right = 850;
             s.bottom = 1100;
             s.top = -1;
             s.left = 212;
         },
         [](const lumo::ScanSettings& s) {
             EXPECT_EQ(int(s.right), 211);
             EXPECT_EQ(int(s.bottom), 354);
             EXPECT_EQ(int(s.top), 0);
             EXPECT_EQ(int(s.left), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lumo::ScanSettings in = GoodSettings();
        c.change(in);
        // The snapshot is taken after the change, so the comparison below proves that the bad
        // values themselves are still in the input.
        const lumo::ScanSettings before = in;
        c.check(RepairSettings(in));
        EXPECT_EQ(std::memcmp(&in, &before, sizeof in), 0) << "the caller's record is untouched";
    }
}

TEST(Settings, PageDimension) {
    lumo::ScanSettings s = GoodSettings();
    s.right = 850;
    s.bottom = 1100;
    // The size comes from repaired settings: 850 by 1100 at 2400 dpi is measured as 211 by 354 at
    // 600 dpi, giving 1266 by 2124 pixels.
    s.resolution = 2400;
    int32_t width = 0, height = 0;
    EXPECT_EQ(IO_GetPageDimension(&s, &width, &height), 1);
    EXPECT_EQ(width, 211 * 600 / 100);
    EXPECT_EQ(height, 354 * 600 / 100);
    s = GoodSettings();
    s.left = 200;
    s.right = 100;  // an inverted frame is empty
    EXPECT_EQ(IO_GetPageDimension(&s, &width, &height), 1);
    EXPECT_EQ(width, 0);
}

// Only the last path component counts, in either letter case and after either kind of slash. An
// unlisted name such as OEMD99 gets the same id as SLIMDRV.
TEST(Gating, ProductIdByFileName) {
    EXPECT_EQ(ExpectedProductId("/x/SLIMDRV.dll"), 0x3000);
    EXPECT_EQ(ExpectedProductId("/x/OemD06.dll"), 0x3020);
    EXPECT_EQ(ExpectedProductId("/x/oemd28.dll"), 0x300D);
    EXPECT_EQ(ExpectedProductId("C:\\w\\OEMD16.DLL"), 0x302A);
    EXPECT_EQ(ExpectedProductId("/x/OEMD99.DLL"), 0x3000);
    // Expecting 0x3000 admits a whole group of ids, whereas 0x3020, tested below, admits itself
    // but neither 0x3000 nor 0x3008.
    for (uint16_t id : {0x3000, 0x3008, 0x302A, 0x1000, 0x1001, 0x1002})
        EXPECT_TRUE(ProductAccepted(id, 0x3000)) << std::hex << id;
    for (uint16_t id : {0x3001, 0x1003, 0x3020})
        EXPECT_FALSE(ProductAccepted(id, 0x3000)) << std::hex << id;
    EXPECT_TRUE(ProductAccepted(0x3020, 0x3020));
    EXPECT_FALSE(ProductAccepted(0x3000, 0x3020));
    EXPECT_FALSE(ProductAccepted(0x3008, 0x3020));
}

TEST(Exports, FixedAnswers) {
    EXPECT_EQ(IO_IsCapableOf(1000), 0);
    EXPECT_EQ(IO_IsCapableOf(1001), 1);
    EXPECT_EQ(IO_IsCapableOf(1101), 1);
    EXPECT_EQ(IO_IsCapableOf(0x10000 + 1001), 1) << "a 16-bit argument";
    int16_t maxRes = 0, minRes = 0, step = 0;
    EXPECT_EQ(IO_ResolutionInfo(&maxRes, &minRes, &step), 1);
    EXPECT_EQ(maxRes, 1200);
    EXPECT_EQ(minRes, 50);
    EXPECT_EQ(step, 50);
    EXPECT_EQ(IO_GetPreviewResolution(), 50);
    EXPECT_EQ(
        IO_IsADFAttached() + IO_IsSlideAttathed() + IO_IsTransA4Attathed() + IO_IsTransA5Attathed(),
        0);
    // The preset text shows that a result of 0 leaves the buffer alone.
    char buffer[260] = "keep";
    EXPECT_EQ(IO_GetPaperNames(buffer), 0);
    EXPECT_EQ(IO_GetFilterNames(buffer), 0);
    EXPECT_STREQ(buffer, "keep");
    char name[64];
    // This compares addresses: the call returns the caller's own buffer. The text is compared
    // separately below.
    EXPECT_EQ(IO_GetDriverName(name), name);
    EXPECT_STREQ(name, "Norvik Lumo A8");
}

TEST(Exports, ToneAndHalftones) {
    uint8_t table[256];
    EXPECT_EQ(IO_AdjustChannelValue(table, 0, 0, 10, 255, 0), 255);
    // Equal limits leave no span between them; the call must still return 255, with 0 at the
    // shared level.
    EXPECT_EQ(IO_AdjustChannelValue(table, 0, 0, 10, 100, 100), 255);
    EXPECT_EQ(table[100], 0);

    char names[120];
    std::memset(names, 0x55, sizeof names);
    int16_t count = 0;
    // Names are packed with their terminators: 12 + 1 puts the second at 13, 11 + 1 more puts the
    // third at 25, and it ends at 38. The rest is zeroed up to byte 100, and the 0x55 fill exposes
    // any write beyond that.
    char* third = IO_GetHalftonePattern(names, &count);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(names, "8x8 Diagonal");
    EXPECT_STREQ(names + 13, "8x8 Speckle");
    EXPECT_EQ(third, names + 25);
    EXPECT_STREQ(third, "4x4 Diagonal");
    for (int i = 38; i < 100; ++i) EXPECT_EQ(names[i], 0) << i;
    EXPECT_EQ(names[100], 0x55);

    uint8_t data[64];
    int16_t columns = -1, rows = -1;
    EXPECT_EQ(IO_GetPatternData(3, data, &columns, &rows), 1);
    EXPECT_EQ(columns, 4);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(data[0], 136);
    EXPECT_EQ(IO_GetPatternData(1, data, &columns, &rows), 1);
    EXPECT_EQ(columns, 8);
    EXPECT_EQ(data[63], 161);
    // Patterns are numbered from 1 to 3. Resetting to -1 shows that the numbers just outside leave
    // both outputs unwritten.
    columns = rows = -1;
    EXPECT_EQ(IO_GetPatternData(4, data, &columns, &rows), 0);
    EXPECT_EQ(IO_GetPatternData(0, data, &columns, &rows), 0);
    EXPECT_EQ(columns, -1);
    EXPECT_EQ(rows, -1);
}

TEST(Exports, BlocksWithoutAPage) {
    uint8_t buffer[4096];
    lumo::ScanSettings s = GoodSettings();
    EXPECT_EQ(IO_GetImageBlock(buffer, 10, &s, 100, 100), -5) << "no IO_StartScanPage";
    // A null buffer gets the same -5, so the missing page decides the answer before the buffer
    // matters.
    EXPECT_EQ(IO_GetImageBlock(nullptr, 10, &s, 100, 100), -5);
    EXPECT_EQ(IO_EndScan(), 0) << "no lock held";
}

}  // namespace
}  // namespace slimdrv
