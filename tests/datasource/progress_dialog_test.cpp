// The scanning progress window: preview sizing, reduction, palettes, the percentage, message
// pumping, aborting and painting, on the headless window system.
#include "datasource/engine/progress_dialog.h"

#include <cstring>

#include "datasource/engine/scan_settings.h"
#include "datasource/ui/resources.h"
#include "platform/application.h"
#include "platform/window.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using namespace platform;

// Each test gets an application window to own the dialog, and a module path and profile inside the
// scratch folder. The tests create a dialog with new and finish it with Destroy(), not with
// delete.
class ProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitApplication((scratch.path() / "LUMOA6.ds").generic_string());
        profile_ = (scratch.path() / "LUMOA6.INI").generic_string();
        // c_str() points into profile_, which is a member so that the text outlives SetUp.
        TheApp().profileName = profile_.c_str();
        app = CreateWindowU8("AppClass", "app", WS_POPUP | WS_VISIBLE, Rect{0, 0, 640, 480},
                             nullptr, 0, AppProc);
        // The counter is static and so carries over between tests; each test starts it from zero.
        posted = 0;
    }
    void TearDown() override { DestroyWindow(app); }
    // A window procedure has no fixture object to work on, hence the static counter. Tests post
    // WM_USER to this window to see whether the dialog dispatches messages for other windows too.
    static LRESULT AppProc(HWND, uint32_t message, WPARAM, LPARAM) {
        if (message == WM_USER) ++posted;
        return 0;
    }

    ScratchDir scratch;
    std::string profile_;
    HWND app = nullptr;
    static int posted;
};
int ProgressTest::posted = 0;

TEST_F(ProgressTest, ThePreviewFitsTheBoxAndKeepsThePictureProportions) {
    // The page 633 x 1062 is limited by the height: 231 * 633 / 1062 is 137.7, and the width is
    // cut to a multiple of four, 136. The page 720 x 440 is limited by the width: 265 becomes 264,
    // and 265 * 440 / 720 is 161.9, cut to 161.
    struct Case {
        int32_t width, height;
        int32_t previewWidth, previewHeight;
    } cases[] = {
        {633, 1062, 136, 231},  // box 273 x 239: 265 x 231 before fitting
        {100, 60, 100, 60},     // smaller than the box: own size
        {2550, 3300, 176, 231}, {720, 440, 264, 161}, {5000, 10, 264, 0},  // too flat for a preview
    };
    for (const Case& c : cases) {
        auto* dialog = new ScanProgressDialog(app, Gray, 1, c.width, c.height, 10);
        // A preview without height has no width either, so the 264 in the 5000 x 10 row is never
        // compared. That height is 265 * 10 / 5000, which truncates to 0.
        EXPECT_EQ(dialog->previewWidth(), c.previewHeight ? c.previewWidth : 0) << c.width;
        EXPECT_EQ(dialog->previewHeight(), c.previewHeight) << c.width;
        EXPECT_EQ(dialog->previewWidth() % 4, 0);
        dialog->Destroy();
    }
}

TEST_F(ProgressTest, TheWindowShowsProgressInTheUsersLanguageAndPumpsMessages) {
    // Written before the dialog is constructed, because its labels are checked straight
    // afterwards.
    WriteProfileStringU8("MAIN", "Language", "1215");
    auto* dialog = new ScanProgressDialog(app, Gray, 1, 633, 1062, 10);
    HWND window = dialog->GetSafeHwnd();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowTextU8(window), "Lumo A6 V1.1");
    EXPECT_EQ(GetDlgItemTextU8(window, IDCANCEL), "Abbrechen");
    EXPECT_EQ(GetDlgItemTextU8(window, kIdPercentText), "0 %");
    HWND bar = GetDlgItem(window, kIdProgressBar);
    EXPECT_EQ(GetRangeMax(bar), 100);

    // The message only waits in the queue here. It is counted once UpdateProgress pumps, even with
    // no rows and no data to show.
    PostMessageU8(app, WM_USER, 0, 0);
    EXPECT_TRUE(dialog->UpdateProgress(5, 0, nullptr));
    EXPECT_EQ(posted, 1);
    // Updates pad the number to three places, while the starting text is a plain "0 %".
    EXPECT_EQ(GetDlgItemTextU8(window, kIdPercentText), "  5 %");
    EXPECT_EQ(GetPos(bar), 5);
    EXPECT_TRUE(dialog->UpdateProgress(100, 0, nullptr));  // end of data: the preview stays
    EXPECT_EQ(GetDlgItemTextU8(window, kIdPercentText), "100 %");
    EXPECT_EQ(dialog->previewRows(), 0);
    dialog->Destroy();
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(ProgressTest, WithoutIndicatorsTheWindowStaysHiddenButStillPumps) {
    auto* dialog = new ScanProgressDialog(app, Color, 0, 633, 1062, 10);
    EXPECT_FALSE(IsWindowVisible(dialog->GetSafeHwnd()));
    EXPECT_EQ(dialog->previewHeight(), 0);
    PostMessageU8(app, WM_USER, 0, 0);
    // Holds real rows, so that a preview would have something to draw: 633 * 3 = 1899 bytes,
    // padded to 1900, times 10. The row count staying 0 shows that the block is ignored.
    std::vector<uint8_t> block(BytesPerRow(24, 633) * 10);
    EXPECT_TRUE(dialog->UpdateProgress(50, 10, block.data()));
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(dialog->previewRows(), 0);
    dialog->Destroy();
}

TEST_F(ProgressTest, AbortEnterAndEscapeOnlyAskTheNextUpdateToStop) {
    for (int way = 0; way < 3; ++way) {
        auto* dialog = new ScanProgressDialog(app, Gray, 1, 633, 1062, 10);
        HWND window = dialog->GetSafeHwnd();
        EXPECT_TRUE(dialog->UpdateProgress(10, 0, nullptr));
        if (way == 0) ClickControl(GetDlgItem(window, IDCANCEL));
        // The keys are only posted, so they take effect when the next UpdateProgress pumps the
        // queue, and that same call already returns false.
        if (way == 1) PostMessageU8(window, WM_KEYDOWN, VK_RETURN, 0);
        if (way == 2) PostMessageU8(window, WM_KEYDOWN, VK_ESCAPE, 0);
        EXPECT_FALSE(dialog->UpdateProgress(20, 0, nullptr)) << way;
        EXPECT_FALSE(dialog->UpdateProgress(30, 0, nullptr)) << way;  // it stays set
        EXPECT_TRUE(IsWindowVisible(window));
        // The refused updates to 20 and 30 leave the bar at 10, and the window stays up until
        // Destroy.
        EXPECT_EQ(GetPos(GetDlgItem(window, kIdProgressBar)), 10);
        dialog->Destroy();
    }
}

TEST(Reduction, EveryPixelIsTheAverageOfItsOwnRectangle) {
    // 8 bits, 5 x 3 to 2 x 2: columns [0,2) [2,5), rows [0,1) [1,3).
    uint8_t gray[3][8];
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) gray[y][x] = uint8_t(10 * y + x);
    uint8_t out[2][8] = {};
    ReducePixels(&gray[0][0], 8, 5, 3, 8, &out[0][0], 2, 2, 8);
    // Averages are cut, not rounded. Top left is (0 + 1) / 2 = 0 and bottom left is (10 + 11 + 20
    // + 21) / 4 = 15. The wider right column gives (2 + 3 + 4) / 3 = 3 and 108 / 6 = 18. Each
    // result is written to three equal bytes.
    const uint8_t want[2][2] = {{0, 3}, {15, 18}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(out[y][3 * x + c], want[y][x]) << x << "," << y;

    // 1 bit, 1 = white: 6 of 8 set give 191, none give 0.
    uint8_t bits[2][4] = {{0xF0}, {0xC0}};
    uint8_t bw[1][8] = {};
    ReducePixels(&bits[0][0], 1, 8, 2, 4, &bw[0][0], 2, 1, 8);
    // The left rectangle is four columns by two rows: 255 * 6 / 8 = 191.25, cut to 191. Output
    // pixels take three bytes, so index 3 starts the second pixel.
    EXPECT_EQ(bw[0][0], 191);
    EXPECT_EQ(bw[0][2], 191);
    EXPECT_EQ(bw[0][3], 0);

    // 24 bits keep their byte order.
    uint8_t color[8] = {10, 20, 30, 20, 40, 61, 0, 0};
    uint8_t one[4] = {};
    // Each channel is averaged apart from the others: the last is (30 + 61) / 2 = 45.5, cut to 45.
    // The two zero bytes are row padding and must not be counted.
    ReducePixels(color, 24, 2, 1, 8, one, 1, 1, 4);
    EXPECT_EQ(one[0], 15);
    EXPECT_EQ(one[1], 30);
    EXPECT_EQ(one[2], 45);
}

// 257 rows of value 255 add up to 65535, the most that 16 bits hold, so a taller column can
// overflow a narrow sum. Here the values run from 249 to 255, and one column of 1001 rows adds up
// to 252252.
TEST(Reduction, TallRectanglesOfBrightPixelsAverageExactly) {
    // A whole block into one preview row: sums of more than 257 rows of near-white pixels, an
    // odd number of rows, and rows of more values than one vector piece.
    struct Case {
        int bits;
        int32_t width, height;
    } cases[] = {{8, 20, 1001}, {8, 5, 258}, {24, 7, 600}, {8, 33, 1}};
    for (const Case& c : cases) {
        const int channels = c.bits / 8;
        // Rows are padded to four bytes: 7 pixels of 3 bytes take 21, stored as 24.
        const int32_t rowBytes = (c.width * channels + 3) / 4 * 4;
        std::vector<uint8_t> src(size_t(rowBytes) * size_t(c.height));
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t k = 0; k < c.width * channels; ++k)
                src[size_t(y) * size_t(rowBytes) + size_t(k)] = uint8_t(255 - (y + k) % 7);
        uint8_t out[12] = {};
        ReducePixels(src.data(), c.bits, c.width, c.height, rowBytes, out, 2, 1, 12);
        // Columns [0, w/2) and [w/2, w).
        for (int i = 0; i < 2; ++i) {
            // An odd width leaves the extra column to the right half: 5 pixels split into [0, 2)
            // and [2, 5).
            const int32_t left = i * (c.width / 2), right = i ? c.width : c.width / 2;
            for (int ch = 0; ch < 3; ++ch) {
                uint64_t sum = 0;
                for (int32_t y = 0; y < c.height; ++y)
                    for (int32_t x = left; x < right; ++x)
                        sum += src[size_t(y) * size_t(rowBytes) + size_t(x * channels) +
                                   size_t(channels == 3 ? ch : 0)];
                const uint64_t count = uint64_t(right - left) * uint64_t(c.height);
                EXPECT_EQ(out[3 * i + ch], sum / count) << c.width << "x" << c.height << " " << i;
            }
        }
    }
}

TEST(Reduction, PalettesForGrayAndColourPages) {
    auto gray = MakePreviewPalette(Gray);
    ASSERT_EQ(gray->entries().size(), 256u);
    EXPECT_EQ(gray->entries()[77].peGreen, 77);
    auto color = MakePreviewPalette(Color);
    const auto& e = color->entries();
    ASSERT_EQ(e.size(), 256u);
    EXPECT_EQ(e[0].peRed, 3);
    EXPECT_EQ(e[35].peBlue, 248);
    EXPECT_EQ(e[36].peRed + e[36].peGreen + e[36].peBlue, 0);
    // Entries 36 to 251 form a 6 x 6 x 6 cube in steps of 51. The index is 36 + red + 6 * green +
    // 36 * blue with levels from 0 to 5, so 36 is black and 36 + 5 + 30 + 180 = 251 is white.
    EXPECT_EQ(e[37].peRed, 51);  // red changes fastest
    EXPECT_EQ(e[42].peGreen, 51);
    EXPECT_EQ(e[72].peBlue, 51);  // blue slowest
    // The bitwise AND is 255 only if all three channels are 255.
    EXPECT_EQ(e[251].peRed & e[251].peGreen & e[251].peBlue, 255);
    EXPECT_EQ(e[255].peRed & e[255].peGreen & e[255].peBlue, 255);
}

TEST_F(ProgressTest, BlocksGrowThePreviewFromTheTopAndItIsPainted) {
    // An 8 x 8 gray page is smaller than the box, so the preview is the page itself.
    auto* dialog = new ScanProgressDialog(app, Gray, 1, 8, 8, 4);
    ASSERT_EQ(dialog->previewWidth(), 8);
    ASSERT_EQ(dialog->previewHeight(), 8);
    // The values differ between neighbouring pixels, so a swapped row or column shows up. The
    // largest, 30 * 7 + 7 = 217, still fits a byte.
    auto page = [](int y, int x) { return uint8_t(30 * y + x); };
    for (int first = 0; first < 8; first += 4) {
        uint8_t block[4][8];
        for (int i = 0; i < 4; ++i)  // bottom line of the block first
            for (int x = 0; x < 8; ++x) block[i][x] = page(first + 3 - i, x);
        ASSERT_TRUE(dialog->UpdateProgress((first + 4) * 100 / 8, 4, &block[0][0]));
        EXPECT_EQ(dialog->previewRows(), first + 4);
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(dialog->previewBits()[y * dialog->previewRowBytes() + 3 * x + 1], page(y, x));

    // The box starts 11,13 pixels into the window and is 273 x 239: the picture sits centred,
    // its lower edge 4 pixels above the bottom of the box; the white frame line at 1,1.
    const Canvas* canvas = GetWindowCanvas(dialog->GetSafeHwnd());
    ASSERT_TRUE(canvas);
    // This gives left = 11 + 132 = 143, with the odd half pixel cut, and top = 240.
    int32_t left = 11 + (273 - 8) / 2, top = 13 + 239 - 8 - 4;
    EXPECT_EQ(canvas->GetPixel(left, top), RGB(page(0, 0), page(0, 0), page(0, 0)));
    EXPECT_EQ(canvas->GetPixel(left + 7, top + 7), RGB(page(7, 7), page(7, 7), page(7, 7)));
    EXPECT_EQ(canvas->GetPixel(11 + 1, 13 + 1), RGB(255, 255, 255));
    dialog->Destroy();
}

}  // namespace
}  // namespace lumo::test
