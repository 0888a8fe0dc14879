/*
 * Checks drawing into an in-memory canvas pixel by pixel: pens, brushes, origins, clips,
 * device-independent bitmaps, reading rows back, and the sizes of bitmap sections. Most tests draw
 * through a DeviceContext bound to a small Canvas and compare the whole result with a text
 * picture, so that stray pixels show as well as missing ones. Info builds the bitmap headers that
 * the later tests hand to DrawDib and DibSection::Create.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/canvas.h"

namespace lumo::test {
namespace {

using platform::Canvas;
using platform::COLORREF;
using platform::DeviceContext;
using platform::RGB;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

// The canvas as text, one character per pixel: '.' black, '#' the given colour, '?' anything else.
std::string Picture(const Canvas& canvas, COLORREF color) {
    std::string s;
    for (int32_t y = 0; y < canvas.height(); ++y) {
        for (int32_t x = 0; x < canvas.width(); ++x) {
            COLORREF c = canvas.GetPixel(x, y);
            // Black is tested first, so 0 is of no use as the given colour. When red is given,
            // white comes out as '?', which the tests below use to tell a fill or a second pen
            // from red.
            s += c == 0 ? '.' : c == color ? '#' : '?';
        }
        s += '\n';
    }
    return s;
}

TEST(Canvas, StartsBlackAndKeepsPixelsAsBlueGreenRed) {
    Canvas canvas(3, 2);
    EXPECT_EQ(canvas.GetPixel(2, 1), 0u);
    canvas.SetPixel(1, 0, RGB(1, 2, 3));
    // Three bytes a pixel put pixel 1 at offset 3, and RGB(1, 2, 3) is stored there as 3, 2, 1.
    const uint8_t* p = canvas.Row(0) + 3;
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(canvas.GetPixel(1, 0), RGB(1, 2, 3));
    EXPECT_EQ(canvas.GetPixel(3, 0), platform::CLR_INVALID);
    EXPECT_EQ(canvas.GetPixel(-1, 0), platform::CLR_INVALID);
    canvas.SetPixel(5, 5, kRed);  // outside: ignored

    // One zero dimension empties the whole canvas: the height reads 0 although 10 was asked for.
    Canvas empty(0, 10);
    EXPECT_EQ(empty.width(), 0);
    EXPECT_EQ(empty.height(), 0);
}

TEST(Canvas, LinesLeaveOutTheirEndPoint) {
    Canvas canvas(6, 5);
    DeviceContext dc(&canvas);
    dc.SelectPen({kRed, 1});
    dc.MoveTo(0, 0);
    dc.LineTo(4, 0);  // (0..3, 0)
    dc.LineTo(4, 3);  // (4, 0..2): the corner comes from the second line
    dc.MoveTo(5, 4);
    dc.LineTo(5, 4);  // nothing at all
    dc.MoveTo(0, 1);
    dc.LineTo(3, 4);  // a diagonal: (0,1) (1,2) (2,3)
    EXPECT_EQ(Picture(canvas, kRed),
              "#####.\n"
              "#...#.\n"
              ".#..#.\n"
              "..#...\n"
              "......\n");
}

// Each line supplies the corner that the one before left out. The four lines draw 3 + 2 + 3 + 2 =
// 10 pixels, just the number of '#' in the picture, and the last stops at (0, 1) because (0, 0)
// came from the first.
TEST(Canvas, ClosedPolylineDrawsEveryCornerOnce) {
    Canvas canvas(5, 4);
    DeviceContext dc(&canvas);
    dc.SelectPen({kRed, 1});
    dc.MoveTo(0, 0);
    dc.LineTo(3, 0);
    dc.LineTo(3, 2);
    dc.LineTo(0, 2);
    dc.LineTo(0, 0);
    EXPECT_EQ(Picture(canvas, kRed),
              "####.\n"
              "#..#.\n"
              "####.\n"
              ".....\n");
}

// A width of 3 reaches one pixel to each side. The line's points are x = 1 to 3 at y = 2, so the
// squares cover columns 0 to 4 and rows 1 to 3; column 4 comes from the point at 3, not from the
// end point.
TEST(Canvas, WidePenDrawsASquareAtEveryPoint) {
    Canvas canvas(6, 5);
    DeviceContext dc(&canvas);
    dc.SelectPen({kRed, 3});
    dc.MoveTo(1, 2);
    dc.LineTo(4, 2);
    EXPECT_EQ(Picture(canvas, kRed),
              "......\n"
              "#####.\n"
              "#####.\n"
              "#####.\n"
              "......\n");
}

TEST(Canvas, RectanglesExcludeRightAndBottomAndFillWithTheBrush) {
    Canvas canvas(6, 5);
    DeviceContext dc(&canvas);
    dc.FillSolidRect({1, 1, 3, 2}, kRed);
    EXPECT_EQ(Picture(canvas, kRed),
              "......\n"
              ".##...\n"
              "......\n"
              "......\n"
              "......\n");

    dc.FillSolidRect({-100, -100, 100, 100}, 0);  // clipped to the canvas
    dc.SelectPen({kRed, 1});
    dc.SelectBrush(kWhite);
    // Set before the rectangle so that the last line can prove it was kept: (5, 2) turns red only
    // if that line runs straight down from (5, 0).
    dc.MoveTo(5, 0);
    dc.Rectangle({0, 0, 5, 4});
    EXPECT_EQ(Picture(canvas, kRed),
              "#####.\n"
              "#???#.\n"
              "#???#.\n"
              "#####.\n"
              "......\n");
    EXPECT_EQ(canvas.GetPixel(2, 2), kWhite);
    // The current position is not moved by a rectangle.
    dc.LineTo(5, 3);
    EXPECT_EQ(canvas.GetPixel(5, 2), kRed);
}

// The origin shifts drawing coordinates, while the clip is given in canvas coordinates. The line
// from (0, 0) to (10, 0) starts at canvas (2, 1) and is cut after column 4, the last one inside a
// clip whose right edge is 5.
TEST(Canvas, OriginAndClipKeepAChildInsideItsBox) {
    Canvas canvas(6, 5);
    DeviceContext dc(&canvas, {2, 1});
    dc.SetClip({2, 1, 5, 4});
    dc.FillSolidRect({-10, -10, 10, 10}, kRed);
    dc.SelectPen({kWhite, 1});
    dc.MoveTo(0, 0);
    dc.LineTo(10, 0);
    EXPECT_EQ(Picture(canvas, kRed),
              "......\n"
              "..???.\n"
              "..###.\n"
              "..###.\n"
              "......\n");
}

// A BITMAPINFO with room for a full palette, kept in one block as files and windows keep it.
struct Info {
    // The block has 40 + 4 * 256 = 1064 bytes however many colours are given. With none, biClrUsed
    // stays 0, which at 8 bits or fewer means a full palette, so a reader that takes all 256
    // entries still stays inside the block.
    explicit Info(int32_t width, int32_t height, uint16_t bits,
                  std::vector<platform::RGBQUAD> colors = {})
        : block(sizeof(platform::BITMAPINFOHEADER) + 4 * 256) {
        platform::BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = width;
        // A positive height means rows stored bottom-up, a negative one top-down.
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = bits;
        h.biClrUsed = uint32_t(colors.size());
        std::memcpy(block.data(), &h, sizeof h);
        if (!colors.empty()) std::memcpy(block.data() + 40, colors.data(), 4 * colors.size());
    }
    const platform::BITMAPINFO* get() const {
        // Points into block, so it must not be used after this Info is gone.
        return reinterpret_cast<const platform::BITMAPINFO*>(block.data());
    }
    std::vector<uint8_t> block;
};

TEST(Canvas, DrawsDeviceIndependentRowsOfEveryDepth) {
    const platform::RGBQUAD blue{255, 0, 0, 0}, green{0, 255, 0, 0}, red{0, 0, 255, 0};
    // The leftmost pixel sits in the highest bits. At 4 bits, 0x21 0x00 holds indices 2, 1, 0,
    // which are red, green, blue, and 0x12 0x10 holds 1, 2, 1 for the top row. At 1 bit, 0b101 in
    // the top three bits selects red, green, red from a palette of green and red. At 24 bits a row
    // is 9 bytes padded to 12.
    struct Case {
        const char* name;
        Info info;
        std::vector<uint8_t> bits;  // stored rows, 4-byte padded
    } cases[] = {
        // 3 × 2, bottom-up: stored first is the bottom row "red green blue".
        {"1 bit", Info(3, 2, 1, {green, red}), {0b01000000, 0, 0, 0, 0b10100000, 0, 0, 0}},
        {"4 bits", Info(3, 2, 4, {blue, green, red}), {0x21, 0x00, 0, 0, 0x12, 0x10, 0, 0}},
        {"8 bits", Info(3, 2, 8, {blue, green, red}), {2, 1, 0, 0, 1, 2, 1, 0}},
        {"24 bits", Info(3, 2, 24), {0, 0,   255, 0, 255, 0,   255, 0,   0, 0, 0, 0,  //
                                     0, 255, 0,   0, 0,   255, 0,   255, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The top row of every picture is "green red green" or, for 1 bit, "red green red".
        Canvas canvas(5, 4);
        DeviceContext dc(&canvas);
        EXPECT_EQ(dc.DrawDib({1, 1}, c.info.get(), c.bits.data(), c.bits.size(), 0, 2), 2)
            << c.name;
        const bool oneBit = std::string(c.name) == "1 bit";
        const COLORREF top[3] = {oneBit ? RGB(255, 0, 0) : RGB(0, 255, 0),
                                 oneBit ? RGB(0, 255, 0) : RGB(255, 0, 0),
                                 oneBit ? RGB(255, 0, 0) : RGB(0, 255, 0)};
        for (int x = 0; x < 3; ++x) EXPECT_EQ(canvas.GetPixel(1 + x, 1), top[x]) << c.name << x;
        // Two colours can't make the red, green, blue bottom row, so the 1-bit case has only its
        // top row checked.
        if (!oneBit) {
            EXPECT_EQ(canvas.GetPixel(1, 2), RGB(255, 0, 0)) << c.name;
            EXPECT_EQ(canvas.GetPixel(2, 2), RGB(0, 255, 0)) << c.name;
            EXPECT_EQ(canvas.GetPixel(3, 2), RGB(0, 0, 255)) << c.name;
        }
        // The picture covers columns 1 to 3 and rows 1 to 2, so these corners must stay black.
        EXPECT_EQ(canvas.GetPixel(0, 0), 0u) << c.name;
        EXPECT_EQ(canvas.GetPixel(4, 3), 0u) << c.name;
    }
}

TEST(Canvas, DrawsAChosenRangeOfTopDownRowsAndOnlyRowsThatExist) {
    // Four rows of one gray pixel each, top-down; the preview of a scan draws the rows it has.
    Info info(1, -4, 8, {{10, 10, 10, 0}, {20, 20, 20, 0}, {30, 30, 30, 0}, {40, 40, 40, 0}});
    // Each one-pixel row is padded to 4 bytes, so row n starts at byte 4 * n and holds palette
    // index n.
    const uint8_t bits[16] = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    Canvas canvas(1, 6);
    DeviceContext dc(&canvas);
    // Starts at row 1 and takes two. The first chosen row lands at the given y, so gray 20 is at y
    // = 3 and gray 30 at y = 4.
    EXPECT_EQ(dc.DrawDib({0, 3}, info.get(), bits, sizeof bits, 1, 2), 2);
    EXPECT_EQ(canvas.GetPixel(0, 2), 0u);
    EXPECT_EQ(canvas.GetPixel(0, 3), RGB(20, 20, 20));
    EXPECT_EQ(canvas.GetPixel(0, 4), RGB(30, 30, 30));
    EXPECT_EQ(canvas.GetPixel(0, 5), 0u);

    // Only 8 bytes of pixels: rows 2 and 3 do not exist and are not drawn.
    Canvas short_(1, 4);
    DeviceContext dc2(&short_);
    // 100 rows are asked for, but 8 bytes at 4 a row hold two, and the return value tells how many
    // were drawn.
    EXPECT_EQ(dc2.DrawDib({0, 0}, info.get(), bits, 8, 0, 100), 2);
    EXPECT_EQ(short_.GetPixel(0, 1), RGB(20, 20, 20));
    EXPECT_EQ(short_.GetPixel(0, 2), 0u);

    // A pixel value beyond the palette draws black rather than reading past it.
    Info two(1, 1, 8, {{1, 1, 1, 0}, {2, 2, 2, 0}});
    const uint8_t beyond[4] = {200, 0, 0, 0};
    Canvas one(1, 1);
    // White beforehand, so that black afterwards proves the pixel was drawn and not skipped.
    one.SetPixel(0, 0, kWhite);
    DeviceContext dc3(&one);
    EXPECT_EQ(dc3.DrawDib({0, 0}, two.get(), beyond, 4, 0, 1), 1);
    EXPECT_EQ(one.GetPixel(0, 0), 0u);
}

TEST(Canvas, DrawsPicturesThroughAChildsOriginAndClip) {
    // A child box at (2, 1) clipped to (2, 1)-(5, 4), as the preview box of the progress window
    // is: a 4 x 4 picture drawn at (-1, -1) in the box shows its red lower right 3 x 3 only, and
    // none of its blue first row and column.
    const platform::RGBQUAD blue{255, 0, 0, 0}, red{0, 0, 255, 0};
    std::vector<uint8_t> gray(4 * 4), color(4 * 12);  // top-down rows
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool in = x >= 1 && y >= 1;
            gray[size_t(y * 4 + x)] = in ? 1 : 0;
            // Sets a single byte of each pixel: offset 2 is red, offset 0 blue. Pixel (1, 1) is
            // inside, so its byte is 12 + 3 + 2 = 17. Rows of 4 and 12 bytes need no padding.
            color[size_t(y * 12 + 3 * x + (in ? 2 : 0))] = 255;
        }
    for (uint16_t bits : {8, 24}) {
        Canvas canvas(6, 5);
        DeviceContext dc(&canvas, {2, 1});
        dc.SetClip({2, 1, 5, 4});
        Info info(4, -4, bits,
                  bits == 8 ? std::vector<platform::RGBQUAD>{blue, red}
                            : std::vector<platform::RGBQUAD>{});
        const std::vector<uint8_t>& pixels = bits == 8 ? gray : color;
        // All four rows count as drawn, though the first lies above the clip and leaves no pixel.
        EXPECT_EQ(dc.DrawDib({-1, -1}, info.get(), pixels.data(), pixels.size(), 0, 4), 4);
        EXPECT_EQ(Picture(canvas, kRed),
                  "......\n"
                  "..###.\n"
                  "..###.\n"
                  "..###.\n"
                  "......\n")
            << bits;
        // What a display has to show anew is what was drawn, within the clip.
        platform::Rect drawn = canvas.TakeDrawn();
        EXPECT_EQ(drawn.left, 2);
        EXPECT_EQ(drawn.top, 1);
        EXPECT_EQ(drawn.right, 5);
        EXPECT_EQ(drawn.bottom, 4);
        // Taking the drawn area also clears it, so a second call finds nothing.
        EXPECT_EQ(canvas.TakeDrawn().Width(), 0);
        // The line covers canvas (2, 3) and (3, 3), and the fill covers (3, 1). The area reported
        // is the one box around both, (2, 1) to (4, 4), including row 2, which neither touched.
        dc.MoveTo(0, 2);
        dc.LineTo(2, 2);
        dc.FillSolidRect({1, 0, 2, 1}, kWhite);
        drawn = canvas.TakeDrawn();
        EXPECT_EQ(drawn.left, 2);
        EXPECT_EQ(drawn.top, 1);
        EXPECT_EQ(drawn.right, 4);
        EXPECT_EQ(drawn.bottom, 4);
    }
}

TEST(Canvas, ReadsPixelsBackAsPaddedTwentyFourBitRows) {
    Canvas canvas(3, 3);
    canvas.SetPixel(0, 1, RGB(1, 2, 3));
    canvas.SetPixel(2, 2, RGB(4, 5, 6));
    // Filled with 0xEE so that zeros found later must have been written.
    std::vector<uint8_t> rows(12 * 2, 0xEE);
    // Five rows are asked for from row 1, but only rows 1 and 2 exist. A row takes 3 * 3 = 9
    // bytes, padded to 12, so the second starts at byte 12 and its last pixel at 12 + 6.
    EXPECT_EQ(canvas.GetRows24(1, 5, rows.data(), rows.size()), 2);
    EXPECT_EQ(std::vector<uint8_t>(rows.begin(), rows.begin() + 12),
              (std::vector<uint8_t>{3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rows[12 + 6], 6);
    EXPECT_EQ(rows[12 + 8], 4);
    EXPECT_EQ(rows[12 + 9], 0);                             // padding is cleared
    EXPECT_EQ(canvas.GetRows24(0, 3, rows.data(), 20), 1);  // room for one row only
}

// Sizes are the padded row times the rows, whichever way up: 5 pixels at 8 bits take 8 bytes,
// times 3 is 24. Refused are widths of zero or less, a height of zero, and depths of 2, 16 and 32.
// So are 65536 x 65536 at 24 bits, whose 12884901888 bytes don't fit in 32 bits, and the lowest
// 32-bit height, which has no positive counterpart.
TEST(DibSection, HoldsOnlyPicturesItCanDescribe) {
    struct Case {
        int32_t width, height;
        uint16_t bits;
        bool made;
        size_t size;
    } cases[] = {
        {3, 2, 1, true, 8},           {3, -2, 4, true, 8},
        {5, 3, 8, true, 24},          {5, 1, 24, true, 16},
        {0, 2, 8, false, 0},          {-3, 2, 8, false, 0},
        {3, 0, 8, false, 0},          {3, 2, 16, false, 0},
        {3, 2, 32, false, 0},         {3, 2, 2, false, 0},
        {65536, 65536, 24, false, 0}, {0x7FFFFFFF, -0x7FFFFFFF - 1, 24, false, 0},
    };
    for (const Case& c : cases) {
        Info info(c.width, c.height, c.bits);
        auto dib = platform::DibSection::Create(info.get());
        EXPECT_EQ(dib != nullptr, c.made) << c.width << "x" << c.height << "x" << c.bits;
        if (dib) {
            EXPECT_EQ(dib->size(), c.size);
            // Not reached for the lowest height, whose std::abs would overflow, because no section
            // is made for it.
            EXPECT_EQ(dib->height(), std::abs(c.height));
            // A copy must have pixels of its own, so that drawing in one can't change the other.
            auto copy = *dib;
            EXPECT_NE(copy.bits(), dib->bits());
        }
    }
}

}  // namespace
}  // namespace lumo::test
