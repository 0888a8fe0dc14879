/*
 * Exercises TBitmapFile from outside by building small BMP files in a scratch folder, opening them
 * and comparing headers, palette, pixel bytes and thumbnails with values worked out by hand. Work
 * on a picture has two stages: Open takes in the headers and palette, and CreateCBitmap then
 * provides the pixels, so GetBmpbit stays null in between and goes back to null after another
 * Open. The thumbnail tests draw into a 100 by 100 pixel buffer, either through CreateThumbNail,
 * which whitens and frames it, or through a single reducer, which changes just the pixels it
 * computes. Expected colours are written as 0xRRGGBB and rest on integer division that rounds
 * down.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap_files.h"
#include "datasource/bitmap/bitmap_file.h"

namespace lumo::test {
namespace {

using platform::RGBQUAD;
using platform::RGBTRIPLE;

// Opens up the protected thumbnail operations, as a derived class of another program would.
class Bitmap : public TBitmapFile {
  public:
    using TBitmapFile::CreateThumbNail;
    using TBitmapFile::Shrink16;
    using TBitmapFile::Shrink256Color;
    using TBitmapFile::Shrink256gray;
    using TBitmapFile::ShrinkBW;
    using TBitmapFile::ShrinkTrueColor;

    // Runs both stages and stops at the first that fails, so CreateCBitmap is not tried after a
    // refused Open. Tests that need just the headers, or that expect a refusal, call Open directly
    // to see its result and error code apart from those of the pixel stage.
    bool Load(const fs::path& path) {
        return Open(path.generic_string().c_str(), platform::File::modeRead, nullptr) == 1 &&
               CreateCBitmap(nullptr, 0, 0) != nullptr;
    }
};

// GoogleTest makes a new fixture object for each test, so no test sees a file that another one
// wrote. Within a test, names such as "bad.bmp" are used again in loops.
class BitmapFileTest : public ::testing::Test {
  protected:
    // Returns the path so that the call can stand inside Open or Load. The temporary string behind
    // c_str() lives until the end of that full expression, which covers the whole Open call but
    // nothing after it.
    fs::path Write(const std::string& name, const std::string& content) {
        fs::path path = scratch_.path() / name;
        WriteFile(path, content);
        return path;
    }
    ScratchDir scratch_;
};

// A buffer for thumbnails that shows what the reducers left alone.
constexpr uint32_t kUntouched = 0x030201;
// Three different starting values make a swapped channel visible as well as an unwanted write:
// RGBTRIPLE stores blue, green, red, so {1, 2, 3} reads back through color() as 0x030201, which is
// kUntouched.
struct Thumb {
    Thumb() : pixels(100 * 100, RGBTRIPLE{1, 2, 3}) {}
    // The buffer is 100 pixels wide and coordinates are not checked: x = 100 would quietly give
    // the first pixel of the next row, so x and y must both stay within 0..99.
    RGBTRIPLE& at(int x, int y) { return pixels[size_t(y) * 100 + size_t(x)]; }
    // Puts red in the high byte, the reverse of the order in memory, so that expected values can
    // be written like ordinary hexadecimal colours.
    uint32_t color(int x, int y) {
        const RGBTRIPLE& p = at(x, y);
        return uint32_t(p.rgbtRed) << 16 | uint32_t(p.rgbtGreen) << 8 | p.rgbtBlue;
    }
    std::vector<RGBTRIPLE> pixels;
};

std::vector<uint8_t> Filled(size_t bytes, uint8_t value) {
    return std::vector<uint8_t>(bytes, value);
}

// Before the first Open the object reports ErrOpen, its getters give null or 0, and the create
// calls fail quietly, so a caller may use them without checking first.
TEST_F(BitmapFileTest, ANewObjectHoldsNothing) {
    TBitmapFile bitmap;
    EXPECT_EQ(bitmap.GetErrorCode(), ErrOpen);
    EXPECT_EQ(bitmap.GetBITMAPINFO(), nullptr);
    EXPECT_EQ(bitmap.GetBITMAPINFOHEADER(), nullptr);
    EXPECT_EQ(bitmap.GetRGBQUAD(), nullptr);
    EXPECT_EQ(bitmap.GetBmpbit(), nullptr);
    EXPECT_EQ(bitmap.GetWidth(), 0);
    EXPECT_EQ(bitmap.GetXrel(), 0);
    EXPECT_EQ(bitmap.CreateCBitmap(nullptr, 0, 0), nullptr);
    EXPECT_EQ(bitmap.CreateLogPalette(), nullptr);
    EXPECT_EQ(bitmap.CreateCBitmap002(nullptr), 0);

    // Objects made with new live in the class's own global memory.
    std::unique_ptr<TBitmapFile> onHeap(new TBitmapFile);
    EXPECT_EQ(onHeap->GetErrorCode(), ErrOpen);
}

TEST_F(BitmapFileTest, OpensWindowsAndCoreTypeFilesAndReportsTheirHeaders) {
    BmpLayout layout;
    layout.width = 3;
    // A negative height means the top row is stored first. GetHeight is expected to drop the sign
    // and IsUpSideDown to give 0. Three 8-bit pixels pad to a 4-byte row, hence the 8 pixel bytes
    // for two rows.
    layout.height = -2;
    layout.bits = 8;
    layout.palette = GrayPalette(256);
    layout.pixels = Filled(8, 0);
    layout.xPelsPerMeter = 11811;  // 300 dpi
    layout.yPelsPerMeter = 3937;   // 100 dpi (99.9998)
    for (uint16_t type : {uint16_t(0x4D42), uint16_t(0x4843)}) {
        layout.type = type;
        std::string content = MakeBmp(layout) + "tail";  // the size field is wrong: 4 bytes more
        Bitmap bitmap;
        platform::FileException error;
        // An arbitrary cause, so that the later check for none passes only if Open really writes
        // to the exception object on success.
        error.cause = 77;
        ASSERT_EQ(bitmap.Open(Write("a.bmp", content).generic_string().c_str(), platform::File::modeRead, &error), 1)
            << type;
        EXPECT_EQ(bitmap.GetErrorCode(), ErrNone);
        EXPECT_EQ(error.cause, platform::FileException::none);
        EXPECT_EQ(bitmap.GetWidth(), 3);
        EXPECT_EQ(bitmap.GetHeight(), 2);
        EXPECT_EQ(bitmap.IsUpSideDown(), 0);
        EXPECT_EQ(bitmap.GetColorNum(), 256);
        // The resolution is rounded down, not to the nearest: 11811 x 0.0254 = 299.9994 gives 299,
        // and 3937 x 0.0254 = 99.9998 gives 99.
        EXPECT_EQ(bitmap.GetXrel(), 299);
        EXPECT_EQ(bitmap.GetYrel(), 99);
        EXPECT_EQ(bitmap.GetFileLength(), int32_t(content.size()));
        // The size in the header must be the real length of the file, including the 4 added bytes,
        // and not the value stored in the field.
        EXPECT_EQ(uint32_t(bitmap.GetBITMAPFILEHEADER()->bfSize), content.size());
        EXPECT_EQ(bitmap.GetBITMAPINFOHEADER()->biSizeImage, 0u);
        // Info header and palette lie in one block, with the palette straight after the 40 header
        // bytes. The three getters are views into that block, not separate copies.
        EXPECT_EQ(static_cast<void*>(bitmap.GetBITMAPINFO()),
                  static_cast<void*>(bitmap.GetBITMAPINFOHEADER()));
        EXPECT_EQ(reinterpret_cast<uint8_t*>(bitmap.GetRGBQUAD()),
                  reinterpret_cast<uint8_t*>(bitmap.GetBITMAPINFO()) + 40);
        EXPECT_EQ(bitmap.GetRGBQUAD()[200].rgbGreen, 200);
        EXPECT_EQ(bitmap.IsGrayScale(), 1);
    }
}

TEST_F(BitmapFileTest, CoreHeaderBecomesAWindowsHeaderWithFourBytePaletteEntries) {
    std::vector<RGBTRIPLE> palette;
    // Each channel follows its own formula so that a swapped channel or a shifted entry shows:
    // entry 10 is blue 10, green 245, red 5. The file holds 3 bytes per entry, so reading them
    // with a 4-byte stride would go wrong from entry 1 on.
    for (int i = 0; i < 256; ++i) palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    // 3 × 2 at 8 bits: rows of 4 bytes, bottom row "7 8 9", top row "1 2 3".
    std::string content = MakeCoreBmp(3, 2, 8, palette, {7, 8, 9, 0, 1, 2, 3, 0});
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.Load(Write("core.bmp", content)));
    const platform::BITMAPINFOHEADER h = *bitmap.GetBITMAPINFOHEADER();
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 3);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    // A core header has no sign to mark top-down rows, so its pictures are stored bottom row
    // first, which is what 1 stands for here.
    EXPECT_EQ(bitmap.IsUpSideDown(), 1);
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD q = bitmap.GetRGBQUAD()[i];
        ASSERT_EQ(q.rgbBlue, i) << i;
        ASSERT_EQ(q.rgbGreen, 255 - i) << i;
        ASSERT_EQ(q.rgbRed, i / 2) << i;
        ASSERT_EQ(q.rgbReserved, 0) << i;
    }
    // The pixel bytes keep their stored order and their padding: the bottom row still comes first,
    // and code that reads them has to deal with the direction itself.
    EXPECT_EQ(std::vector<uint8_t>(bitmap.GetBmpbit(), bitmap.GetBmpbit() + 8),
              (std::vector<uint8_t>{7, 8, 9, 0, 1, 2, 3, 0}));

    // 16-bit sizes are unsigned in a core header.
    Bitmap wide;
    // Read as a signed 16-bit number, 40000 would become -25536 and be refused as a negative
    // width. The file has no pixel bytes at all, which Open accepts.
    ASSERT_EQ(wide.Open(Write("wide.bmp", MakeCoreBmp(40000, 1, 24, {}, {})).generic_string().c_str(), 0, nullptr),
              1);
    EXPECT_EQ(wide.GetWidth(), 40000);
}

// Every refusal must leave the object as empty as a new one, apart from the error code, which
// tells an unsupported bit count, compression and a damaged layout apart.
TEST_F(BitmapFileTest, RefusesWhatItCannotRead) {
    BmpLayout good;
    good.width = 2;
    good.height = 2;
    good.bits = 8;
    good.palette = GrayPalette(256);
    good.pixels = Filled(8, 0);
    const std::string goodFile = MakeBmp(good);
    // Changes a copy of the good layout, so one case cannot leak into the next and the refusal can
    // be traced to what that case altered.
    auto with = [&](auto change) {
        BmpLayout s = good;
        change(s);
        return MakeBmp(s);
    };
    // The cases differ from the good 2 x 2 file in one respect, with further changes where needed
    // to keep a second fault out. The most negative height is listed because it has no positive
    // counterpart in 32 bits: negating it to get a row count would overflow.
    struct Case {
        const char* name;
        std::string content;
        ERRORCODE code;
    } cases[] = {
        {"16 bits", with([](BmpLayout& s) {
             s.bits = 16;
             s.palette.clear();
         }),
         ErrBitCount},
        {"32 bits", with([](BmpLayout& s) {
             s.bits = 32;
             s.palette.clear();
         }),
         ErrBitCount},
        {"2 bits", with([](BmpLayout& s) { s.bits = 2; }), ErrBitCount},
        {"0 bits", with([](BmpLayout& s) { s.bits = 0; }), ErrBitCount},
        {"RLE8", with([](BmpLayout& s) { s.compression = 1; }), ErrCompressed},
        {"RLE4", with([](BmpLayout& s) {
             // Compression 2 is the run-length code for 4-bit pictures, so the bit count is
             // changed along with it.
             s.bits = 4;
             s.compression = 2;
         }),
         ErrCompressed},
        {"type", with([](BmpLayout& s) { s.type = 0x5858; }), ErrFormat},
        {"V5 header", with([](BmpLayout& s) { s.headerSize = 124; }), ErrFormat},
        {"empty", "", ErrFormat},
        {"file header only", goodFile.substr(0, 14), ErrFormat},
        {"truncated header", goodFile.substr(0, 30), ErrFormat},
        {"truncated palette", goodFile.substr(0, 14 + 40 + 100), ErrFormat},
        {"offset past the end", with([](BmpLayout& s) {
             // The palette is cut to 4 entries to make the offset invalid: the file is then 14 +
             // 40 + 16 + 8 = 78 bytes long. With all 256 entries it would have 1,086 bytes, and
             // 900 would lie inside it.
             s.offBits = 900;
             s.palette.resize(4);
         }),
         ErrFormat},
        {"offset inside the file header", with([](BmpLayout& s) { s.offBits = 4; }), ErrFormat},
        {"offset inside the info header", with([](BmpLayout& s) { s.offBits = 30; }), ErrFormat},
        {"palette larger than the header block", with([](BmpLayout& s) {
             // 300 entries take 1,200 bytes, while 8 bits can address 256 entries, or 1,024 bytes.
             // The 4,000 pixel bytes keep the file long enough that it is not refused for being
             // cut short instead.
             s.palette.resize(300);
             s.pixels.resize(4000);
         }),
         ErrFormat},
        {"zero width", with([](BmpLayout& s) { s.width = 0; }), ErrFormat},
        {"negative width", with([](BmpLayout& s) { s.width = -2; }), ErrFormat},
        {"zero height", with([](BmpLayout& s) { s.height = 0; }), ErrFormat},
        {"most negative height", with([](BmpLayout& s) { s.height = INT32_MIN; }), ErrFormat},
        {"core header of 0 width", MakeCoreBmp(0, 5, 8, std::vector<RGBTRIPLE>(256), {}),
         ErrFormat},
    };
    for (const Case& c : cases) {
        Bitmap bitmap;
        EXPECT_EQ(bitmap.Open(Write("bad.bmp", c.content).generic_string().c_str(), 0, nullptr), 0) << c.name;
        EXPECT_EQ(bitmap.GetErrorCode(), c.code) << c.name;
        EXPECT_EQ(bitmap.GetXrel(), 0) << c.name;
        EXPECT_EQ(bitmap.CreateCBitmap(nullptr, 0, 0), nullptr) << c.name;
        EXPECT_EQ(bitmap.CreateLogPalette(), nullptr) << c.name;
        EXPECT_EQ(bitmap.IsGrayScale(), 0) << c.name;
        // Nothing is compared after this call: it just has to return, without reading a header or
        // pixels that the refused file did not provide.
        Thumb thumb;
        bitmap.CreateThumbNail(nullptr, thumb.pixels.data());  // a frame at most, no picture
    }

    // One object goes through three failing Opens in a row, so an earlier failure must not get in
    // the way of the next attempt. Passing null for the exception is allowed, and the error code
    // then carries the result alone.
    Bitmap missing;
    platform::FileException error;
    EXPECT_EQ(missing.Open((scratch_.path() / "none.bmp").generic_string().c_str(), 0, &error), 0);
    EXPECT_EQ(missing.GetErrorCode(), ErrOpen);
    EXPECT_EQ(error.cause, platform::FileException::fileNotFound);
    EXPECT_EQ(missing.Open(scratch_.path().generic_string().c_str(), 0, nullptr), 0);  // a folder
    EXPECT_EQ(missing.GetErrorCode(), ErrOpen);
    // 5,000 characters is beyond the usual path limits, so this also catches a name copied into a
    // buffer of fixed size.
    EXPECT_EQ(missing.Open(std::string(5000, 'a').c_str(), 0, nullptr), 0);
    EXPECT_EQ(missing.GetErrorCode(), ErrOpen);
}

TEST_F(BitmapFileTest, TrueColourHasAnEmptyLogicalPalette) {
    BmpLayout layout;
    layout.width = 2;
    layout.height = 1;
    // The bit count is left at the layout's default of 24: two pixels take 6 bytes, padded to 8.
    // GetColorNum then gives 2 to the power of 24.
    layout.pixels = Filled(8, 0);
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.Load(Write("rgb.bmp", MakeBmp(layout))));
    EXPECT_EQ(bitmap.GetColorNum(), 16777216);
    const platform::LOGPALETTE* palette = bitmap.CreateLogPalette();
    ASSERT_NE(palette, nullptr);
    // 0x300 is the version number Windows requires in a logical palette, and it has to be there
    // even with no entries.
    EXPECT_EQ(palette->palVersion, 0x300);
    EXPECT_EQ(palette->palNumEntries, 0);
    EXPECT_EQ(bitmap.IsGrayScale(), 0);
}

TEST_F(BitmapFileTest, LogicalPaletteTakesEveryEntryAndGrayNeedsAllEntriesGray) {
    BmpLayout layout;
    layout.width = 1;
    layout.height = 1;
    layout.bits = 4;
    layout.pixels = Filled(4, 0);
    for (int i = 0; i < 16; ++i)
        layout.palette.push_back({uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), uint8_t(i + 3)});
    Bitmap bitmap;
    ASSERT_EQ(bitmap.Open(Write("16.bmp", MakeBmp(layout)).generic_string().c_str(), 0, nullptr), 1);
    const platform::LOGPALETTE* palette = bitmap.CreateLogPalette();
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(palette->palNumEntries, 16);
    for (int i = 0; i < 16; ++i) {
        // RGBQUAD starts with blue and PALETTEENTRY with red, so the channels must be moved by
        // name and not copied as a block. Entry 5 is stored as 5, 6, 7, 8 and comes out as red 7,
        // green 6, blue 5, with the reserved byte 8 carried into peFlags.
        const platform::PALETTEENTRY e = palette->palPalEntry[i];
        EXPECT_EQ(e.peRed, i + 2);
        EXPECT_EQ(e.peGreen, i + 1);
        EXPECT_EQ(e.peBlue, i);
        EXPECT_EQ(e.peFlags, i + 3);
    }

    // Gray is decided for 256 colours only, and every entry counts.
    layout.palette = GrayPalette(16);
    ASSERT_EQ(bitmap.Open(Write("16.bmp", MakeBmp(layout)).generic_string().c_str(), 0, nullptr), 1);
    EXPECT_EQ(bitmap.IsGrayScale(), 0);
    layout.bits = 8;
    layout.palette = GrayPalette(256);
    ASSERT_EQ(bitmap.Open(Write("256.bmp", MakeBmp(layout)).generic_string().c_str(), 0, nullptr), 1);
    EXPECT_EQ(bitmap.IsGrayScale(), 1);
    // The very last entry becomes blue 255, green 255, red 1, so a check that samples the palette
    // or stops early would still call it gray.
    layout.palette[255].rgbRed = 1;
    ASSERT_EQ(bitmap.Open(Write("256.bmp", MakeBmp(layout)).generic_string().c_str(), 0, nullptr), 1);
    EXPECT_EQ(bitmap.IsGrayScale(), 0);
    // Fewer entries in the file than the bits address: the rest are black, and still gray.
    layout.palette = GrayPalette(4);
    ASSERT_EQ(bitmap.Open(Write("256.bmp", MakeBmp(layout)).generic_string().c_str(), 0, nullptr), 1);
    EXPECT_EQ(bitmap.IsGrayScale(), 1);
}

TEST_F(BitmapFileTest, LoadsOnlyThePixelsThatExistAndOnlyWhatTheBitmapHolds) {
    BmpLayout layout;
    layout.width = 2;
    layout.height = 3;  // 24 bits: rows of 8 bytes, 24 bytes in all
    // The bytes count up from 1, so none is 0 and loaded data cannot be mistaken for the zero fill
    // behind it.
    std::vector<uint8_t> pixels(30);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i + 1);
    layout.pixels = pixels;
    const std::string full = MakeBmp(layout);

    Bitmap longer;  // 6 bytes more than the picture: ignored
    ASSERT_TRUE(longer.Load(Write("long.bmp", full)));
    EXPECT_EQ(std::vector<uint8_t>(longer.GetBmpbit(), longer.GetBmpbit() + 24),
              std::vector<uint8_t>(pixels.begin(), pixels.begin() + 24));

    Bitmap shorter;  // 54 + 11 bytes: 8 bytes are read (a multiple of 4), the rest stays black
    ASSERT_TRUE(shorter.Load(Write("short.bmp", full.substr(0, 54 + 11))));
    std::vector<uint8_t> expect(24, 0);
    for (int i = 0; i < 8; ++i) expect[size_t(i)] = uint8_t(i + 1);
    EXPECT_EQ(std::vector<uint8_t>(shorter.GetBmpbit(), shorter.GetBmpbit() + 24), expect);

    Bitmap none;  // no pixel data at all
    ASSERT_TRUE(none.Load(Write("none.bmp", full.substr(0, 54))));
    EXPECT_EQ(none.GetBmpbit()[0], 0);

    // A file cut to a fifth still shows its first rows.
    layout.width = 200;
    // Rows are stored from the top, so the 20 rows that survive the cut are the upper fifth. A row
    // is exactly 600 bytes, with no padding: row 19 is the last one present, and row 21 lies in
    // the zero fill.
    layout.height = -100;
    layout.pixels.assign(600 * 100, 0x55);
    Bitmap cut;
    ASSERT_TRUE(cut.Load(Write("cut.bmp", MakeBmp(layout).substr(0, 54 + 600 * 20))));
    EXPECT_EQ(cut.GetBmpbit()[600 * 19], 0x55);
    EXPECT_EQ(cut.GetBmpbit()[600 * 21], 0);

    // A picture too large to hold, or much larger than the file's pixel data (a kilobyte that
    // claims a 2^30-pixel picture), is accepted by Open but gets no bitmap.
    for (int32_t side : {100000, 32768}) {
        // The two sizes fail for different reasons. 100,000 pixels square at 24 bits needs 300,000
        // x 100,000 = 30,000,000,000 bytes, more than 32 bits can count. 32,768 square at 1 bit
        // needs 4,096 x 32,768 bytes, or 128 MiB, which could be held but is far out of proportion
        // to the 1,000 bytes in the file.
        layout.width = side;
        layout.height = -side;
        layout.bits = side == 32768 ? 1 : 24;
        layout.palette = side == 32768 ? GrayPalette(2) : std::vector<platform::RGBQUAD>{};
        layout.pixels.assign(1000, 0);
        Bitmap huge;
        ASSERT_EQ(huge.Open(Write("huge.bmp", MakeBmp(layout)).generic_string().c_str(), 0, nullptr), 1);
        EXPECT_EQ(huge.CreateCBitmap(nullptr, 0, 0), nullptr);
        EXPECT_EQ(huge.GetBmpbit(), nullptr);
        Thumb thumb;
        // The returned size comes from the header's proportions, so it is 88 x 88 even though
        // there are no pixels to draw. A caller cannot tell from it whether a picture was drawn.
        EXPECT_EQ(huge.CreateThumbNail(nullptr, thumb.pixels.data()), 88 << 16 | 88);
        EXPECT_EQ(thumb.color(50, 50), 0xFFFFFFu);  // the frame, and nothing inside
    }
}

TEST_F(BitmapFileTest, CopiesOwnTheirMemoryAndRepeatedOpensStartAfresh) {
    BmpLayout layout;
    layout.width = 2;
    layout.height = 1;
    layout.bits = 8;
    layout.palette = GrayPalette(256);
    layout.pixels = {9, 8, 0, 0};
    auto original = std::make_unique<Bitmap>();
    ASSERT_TRUE(original->Load(Write("a.bmp", MakeBmp(layout))));
    // Creates the logical palette before copying, so the copies are taken from an object that
    // holds every kind of memory it can own.
    ASSERT_NE(original->CreateLogPalette(), nullptr);

    Bitmap copy(*original);
    Bitmap assigned;
    assigned = *original;
    // Self-assignment has to keep the contents: an operator that frees its own memory before
    // copying would lose them here.
    assigned = assigned;
    original.reset();  // the copies must not lean on anything of the original's
    for (Bitmap* b : {&copy, &assigned}) {
        EXPECT_EQ(b->GetErrorCode(), ErrNone);
        EXPECT_EQ(b->GetWidth(), 2);
        EXPECT_EQ(b->GetRGBQUAD()[255].rgbRed, 255);
        ASSERT_NE(b->GetBmpbit(), nullptr);
        EXPECT_EQ(b->GetBmpbit()[0], 9);
        EXPECT_EQ(b->CreateLogPalette()->palNumEntries, 256);
    }

    // A second Open on the same object: the earlier bitmap is gone with its file.
    layout.bits = 24;
    layout.palette.clear();
    layout.pixels = Filled(8, 0);
    ASSERT_EQ(copy.Open(Write("b.bmp", MakeBmp(layout)).generic_string().c_str(), 0, nullptr), 1);
    EXPECT_EQ(copy.GetBmpbit(), nullptr);
    EXPECT_EQ(copy.GetColorNum(), 16777216);
    // A failed Open also drops what the previous one had loaded, so the object does not go on
    // describing the old file.
    EXPECT_EQ(copy.Open(Write("c.bmp", "no bitmap").generic_string().c_str(), 0, nullptr), 0);
    EXPECT_EQ(copy.GetBITMAPINFO(), nullptr);
}

// The longer side is brought down to 88 and smaller pictures are not enlarged. 400 x 200 gives 200
// x 88 / 400 = 44 rows, and 1000 x 3 gives 0 rows since 0.264 rounds down. The expected x values
// equal (98 - width) / 2: 5 for width 88, 27 for 44 and 24 for 50.
TEST_F(BitmapFileTest, ThumbnailSizeAndPlacementFollowThePicture) {
    struct Case {
        int32_t width, height;
        int32_t thumbWidth, thumbHeight, x;
    } cases[] = {
        {400, 200, 88, 44, 5}, {200, 400, 44, 88, 27}, {50, 30, 50, 30, 24},
        {88, 88, 88, 88, 5},   {89, 89, 88, 88, 5},    {1000, 3, 88, 0, 5},
    };
    for (const Case& c : cases) {
        BmpLayout layout;
        layout.width = c.width;
        layout.height = c.height;
        layout.pixels.assign(platform::DibRowBytes(24, uint64_t(c.width)) * uint64_t(c.height), 0x40);
        Bitmap bitmap;
        ASSERT_TRUE(bitmap.Load(Write("t.bmp", MakeBmp(layout)))) << c.width;
        Thumb thumb;
        // One number carries both sizes, width in the low 16 bits and height in the high 16 bits.
        const int32_t size = bitmap.CreateThumbNail(nullptr, thumb.pixels.data());
        EXPECT_EQ(size & 0xFFFF, c.thumbWidth) << c.width << "x" << c.height;
        EXPECT_EQ(size >> 16, c.thumbHeight) << c.width << "x" << c.height;
        // With no rows there is no picture corner to look at, so the returned size is all that can
        // be checked.
        if (c.thumbHeight == 0) continue;
        // The picture fills columns x .. x + w' - 1 and rows 6 .. h' + 5; white around it.
        const int right = c.x + c.thumbWidth, bottom = c.thumbHeight + 5;
        // Checks two opposite corners of the picture and then one pixel beyond each side, which
        // catches placement that is off by one. The picture is one flat colour, so averaging
        // cannot change it.
        EXPECT_EQ(thumb.color(c.x, 6), 0x404040u) << c.width;
        EXPECT_EQ(thumb.color(right - 1, bottom), 0x404040u) << c.width;
        EXPECT_EQ(thumb.color(c.x - 1, 6), 0xFFFFFFu) << c.width;
        EXPECT_EQ(thumb.color(right, bottom), 0xFFFFFFu) << c.width;
        EXPECT_EQ(thumb.color(c.x, 5), 0xFFFFFFu) << c.width;
        EXPECT_EQ(thumb.color(c.x, bottom + 1), 0xFFFFFFu) << c.width;
    }
}

TEST_F(BitmapFileTest, FrameAndShadowLieAtTheirCoordinates) {
    // 50 × 30: x = 24, w' = 50, h' = 30. Frame from column 19 to 78 and row 0 to 39; shadows
    // on row 40 (20..78) with column 79 (1..40), and row 41 (21..79) with column 80 (2..41).
    BmpLayout layout;
    layout.width = 50;
    layout.height = 30;
    // 50 pixels take 150 bytes, padded to 152. A black picture differs from the white ground, the
    // light frame and the dark shadow, so each sampled point can belong to just one of them.
    layout.pixels.assign(152 * 30, 0);
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.Load(Write("f.bmp", MakeBmp(layout))));
    Thumb thumb;
    bitmap.CreateThumbNail(nullptr, thumb.pixels.data());
    const uint32_t light = 0xC4C4C4, dark = 0x7F7F7F, white = 0xFFFFFF, black = 0;
    // Points on the ends of each line are paired with close neighbours that must stay white. For
    // instance (20, 40) begins the first shadow while (19, 40), directly below the frame's corner,
    // is still white.
    struct Pixel {
        int x, y;
        uint32_t color;
    } pixels[] = {
        {19, 0, light},  {50, 0, light},  {78, 0, light},  {78, 39, light}, {19, 39, light},
        {19, 20, light}, {78, 20, light}, {50, 39, light}, {20, 40, dark},  {78, 40, dark},
        {79, 40, dark},  {79, 1, dark},   {21, 41, dark},  {79, 41, dark},  {80, 41, dark},
        {80, 2, dark},   {79, 0, white},  {80, 1, white},  {19, 40, white}, {20, 41, white},
        {81, 41, white}, {18, 0, white},  {0, 0, white},   {99, 99, white}, {19, 1, light},
        {20, 1, white},  {23, 6, white},  {24, 6, black},  {73, 35, black}, {74, 35, white},
        {73, 36, white}, {80, 42, white}, {77, 38, white},
    };
    for (const Pixel& p : pixels)
        EXPECT_EQ(thumb.color(p.x, p.y), p.color) << "(" << p.x << ", " << p.y << ")";
}

TEST_F(BitmapFileTest, WhiteOneBitPicturesGive255AndBlackOnes3) {
    for (uint8_t fill : {uint8_t(0xFF), uint8_t(0x00)}) {
        BmpLayout layout;
        layout.width = 200;
        layout.height = 120;
        layout.bits = 1;
        layout.palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        // 200 one-bit pixels are 25 bytes, padded to 28 per row. The thumbnail height is 120 x 88
        // / 200 = 52.8, rounded down to 52.
        layout.pixels.assign(28 * 120, fill);
        Bitmap bitmap;
        ASSERT_TRUE(bitmap.Load(Write("bw.bmp", MakeBmp(layout))));
        Thumb thumb;
        const int32_t size = bitmap.CreateThumbNail(nullptr, thumb.pixels.data());
        ASSERT_EQ(size, 52 << 16 | 88);
        // Gray levels are average / 7 x 7 + 3, so black cannot be 0: an average of 0 gives 3,
        // while 255 gives 36 x 7 + 3 = 255.
        const uint8_t expect = fill ? 255 : 3;
        for (int y = 6; y < 6 + 52; ++y)
            for (int x = 5; x < 5 + 88; ++x) {
                const RGBTRIPLE p = thumb.at(x, y);
                ASSERT_TRUE(p.rgbtRed == expect && p.rgbtGreen == expect && p.rgbtBlue == expect)
                    << int(fill) << " at " << x << "," << y;
            }
    }
}

// The reducers, each on a picture small enough to average by hand. Output row j lands on buffer
// row y + h' - j: the first stored row of a bottom-up picture is the bottom of the thumbnail.
TEST_F(BitmapFileTest, ShrinkBWCountsWhiteBitsIntoSevenStepGrays) {
    BmpLayout layout;
    layout.width = 4;
    layout.height = 2;
    layout.bits = 1;
    layout.palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    layout.pixels = {0b1100'0000, 0, 0, 0,   // stored row 0: 1 1 0 0
                   0b1000'0100, 0, 0, 0};  // stored row 1: 1 0 0 0 (bits past the width ignored)
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.Load(Write("bw.bmp", MakeBmp(layout))));
    Thumb thumb;
    // The arguments are width, height, x, y and buffer. The y given is one above the first row
    // drawn: with y = 20 and one row, the output is on row 21 and row 20 stays as it was.
    bitmap.ShrinkBW(2, 1, 10, 20, thumb.pixels.data());
    // Left band: 3 of 4 set: 3 × 255 / 4 = 191, / 7 × 7 = 189, + 3 = 192. Right band: 0 → 3.
    EXPECT_EQ(thumb.color(10, 21), 0xC0C0C0u);
    EXPECT_EQ(thumb.color(11, 21), 0x030303u);
    EXPECT_EQ(thumb.color(12, 21), kUntouched);
    EXPECT_EQ(thumb.color(10, 20), kUntouched);
}

TEST_F(BitmapFileTest, Shrink16AndShrink256ColorAverageThePaletteColours) {
    std::vector<RGBQUAD> palette(256);
    palette[1] = {10, 20, 30, 0};
    palette[2] = {20, 40, 61, 0};
    palette[3] = {0, 0, 255, 0};
    palette[15] = {255, 255, 255, 0};
    {
        BmpLayout layout;  // 4 × 2 at 4 bits: bands of 2 × 2
        layout.width = 4;
        layout.height = 2;
        layout.bits = 4;
        layout.palette.assign(palette.begin(), palette.begin() + 16);
        // A byte holds two pixels with the left one in its high half, so 0x12 is index 1 followed
        // by index 2. Two pixel bytes and two of padding make up a row.
        layout.pixels = {0x12, 0x3F, 0, 0,  //
                       0x21, 0xF3, 0, 0};
        Bitmap bitmap;
        ASSERT_TRUE(bitmap.Load(Write("16.bmp", MakeBmp(layout))));
        Thumb thumb;
        bitmap.Shrink16(2, 1, 5, 5, thumb.pixels.data());
        // Left: 1, 2, 2, 1 → blue 60/4 = 15, green 120/4 = 30, red 182/4 = 45.
        // Right: 3, 15, 15, 3 → blue 510/4 = 127, green 127, red 1020/4 = 255.
        EXPECT_EQ(thumb.color(5, 6), 0x2D1E0Fu);
        EXPECT_EQ(thumb.color(6, 6), 0xFF7F7Fu);
    }
    {
        BmpLayout layout;  // 2 × 2 at 8 bits into one pixel
        layout.width = 2;
        layout.height = 2;
        layout.bits = 8;
        layout.palette = palette;
        layout.pixels = {1, 2, 0, 0, 3, 2, 0, 0};
        Bitmap bitmap;
        ASSERT_TRUE(bitmap.Load(Write("256.bmp", MakeBmp(layout))));
        Thumb thumb;
        bitmap.Shrink256Color(1, 1, 7, 9, thumb.pixels.data());
        // blue (10 + 20 + 0 + 20) / 4 = 12, green (20 + 40 + 0 + 40) / 4 = 25,
        // red (30 + 61 + 255 + 61) / 4 = 101.
        EXPECT_EQ(thumb.color(7, 10), 0x65190Cu);
    }
}

TEST_F(BitmapFileTest, Shrink256grayAveragesThePixelValuesNotThePalette) {
    BmpLayout layout;
    layout.width = 2;
    layout.height = 2;
    layout.bits = 8;
    layout.palette = GrayPalette(256);
    std::reverse(layout.palette.begin(), layout.palette.end());  // gray, but 0 is white
    layout.pixels = {10, 20, 0, 0, 30, 41, 0, 0};
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.Load(Write("g.bmp", MakeBmp(layout))));
    ASSERT_EQ(bitmap.IsGrayScale(), 1);
    Thumb thumb;
    // The reversed palette separates the two ways of averaging: going through the colours would
    // give (245 + 235 + 225 + 214) / 4 = 229, and so gray 227 instead of the expected 24.
    bitmap.Shrink256gray(1, 1, 5, 5, thumb.pixels.data());
    EXPECT_EQ(thumb.color(5, 6), 0x181818u);  // 101 / 4 = 25, / 7 × 7 = 21, + 3 = 24
}

TEST_F(BitmapFileTest, ShrinkTrueColorCarriesItsColumnRemainderFromRowToRow) {
    // 5 × 3 into 2 × 2. Rows: 3 / 2 = 1 rest 1: bands of one row from rows 0 and 1 (row 2 is
    // never reached). Columns: 5 / 2 = 2 rest 1; the remainder accumulates over the whole call:
    // row 0 gets bands 0-1 and 2-3, row 1 bands 0-2 (the accumulator passes 2) and 2-3.
    BmpLayout layout;
    layout.width = 5;
    layout.height = 3;
    // Red tells row and column apart (102 is row 1, column 2), so a result shows which source
    // pixels went into it. Constant green shows that channels are not mixed.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 5; ++c) {
            layout.pixels.push_back(uint8_t(10 * c + 40 * r));  // blue
            layout.pixels.push_back(7);                         // green
            layout.pixels.push_back(uint8_t(100 * r + c));      // red
        }
        layout.pixels.push_back(0);  // padding to 16 bytes
    }
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.Load(Write("rgb.bmp", MakeBmp(layout))));
    Thumb thumb;
    bitmap.ShrinkTrueColor(2, 2, 5, 5, thumb.pixels.data());
    EXPECT_EQ(thumb.color(5, 7), 0x000705u);   // row 0, columns 0-1: blue 5, red 0
    EXPECT_EQ(thumb.color(6, 7), 0x020719u);   // row 0, columns 2-3: blue 25, red 2
    // The remainder grows by 1 per output pixel: 1 and 2 in row 0, then 3, which passes 2 and
    // widens this band to three columns. Restarted for each row, it would give columns 0-1 here,
    // with blue 45 and red 100. The next band still begins at column 2, so that column counts in
    // both.
    EXPECT_EQ(thumb.color(5, 6), 0x650732u);   // row 1, columns 0-2: blue 50, red 101
    EXPECT_EQ(thumb.color(6, 6), 0x660741u);   // row 1, columns 2-3: blue 65, red 102
    EXPECT_EQ(thumb.color(5, 8), kUntouched);  // untouched

    // Stored top row first, the same rows give the same thumbnail the right way up.
    layout.height = -3;
    Bitmap topDown;
    ASSERT_TRUE(topDown.Load(Write("top.bmp", MakeBmp(layout))));
    Thumb upright;
    // For a top-down picture, output row j goes to buffer row y + 1 + j, so row 0 is now on row 6
    // and not on row 7. The averages are the same as before, since the stored bytes are.
    topDown.ShrinkTrueColor(2, 2, 5, 5, upright.pixels.data());
    EXPECT_EQ(upright.color(5, 6), 0x000705u);  // row 0 on top
    EXPECT_EQ(upright.color(6, 6), 0x020719u);
    EXPECT_EQ(upright.color(5, 7), 0x650732u);
    EXPECT_EQ(upright.color(6, 7), 0x660741u);
    EXPECT_EQ(upright.color(5, 8), kUntouched);

    // Sizes the reducers cannot make, or places outside the buffer, leave it alone.
    Thumb untouched;
    // Five columns spread over six outputs leave 5 / 6 = 0 columns per band, so there would be
    // nothing to average. A width of 0 would likewise mean dividing by zero.
    bitmap.ShrinkTrueColor(6, 1, 0, 0, untouched.pixels.data());  // wider than the picture
    bitmap.ShrinkTrueColor(0, 1, 0, 0, untouched.pixels.data());
    bitmap.ShrinkTrueColor(2, 2, 99, 0, untouched.pixels.data());  // past the right edge
    // Rows y + 1 to y + height are drawn, here 99 and 100, and row 100 is already outside the
    // buffer.
    bitmap.ShrinkTrueColor(2, 2, 0, 98, untouched.pixels.data());  // past the bottom
    // Column -1 of row 1 is index 99, still inside the buffer, so without a bounds check the pixel
    // would silently appear at the right end of row 0.
    bitmap.ShrinkTrueColor(2, 2, -1, 0, untouched.pixels.data());
    bitmap.ShrinkBW(2, 2, 0, 0, untouched.pixels.data());  // not a 1-bit picture
    for (const RGBTRIPLE& p : untouched.pixels) ASSERT_EQ(p.rgbtRed, 3);
}

}  // namespace
}  // namespace lumo::test
