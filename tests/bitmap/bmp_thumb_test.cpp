// Bitmap files written by an independent writer (PIL) open, load and thumbnail as that writer
// decodes them, and bmp-thumb writes thumbnails others can read.
#include <cstdlib>
#include <string>
#include <vector>

#include "bitmap/bitmap_files.h"
#include "datasource/bitmap/bitmap_file.h"

namespace lumo::test {
namespace {

// Checks TBitmapFile and the bmp-thumb tool against PIL in both directions. The suite's setup runs
// one Python script that saves a set of pictures as .bmp, each with a .rgb file holding PIL's own
// decoding, in a scratch folder that the tests share. The tests then open those files, load their
// pixels and compare them with the .rgb bytes or with known colours. Thumbnailer makes
// CreateThumbNail public so that a test can call it directly, without the tool.
class Thumbnailer : public TBitmapFile {
  public:
    using TBitmapFile::CreateThumbNail;
};

// Runs a Python program with PIL in folder; true when it succeeded.
bool RunPython(const fs::path& folder, const std::string& program) {
    const fs::path script = folder / "make.py";
    // The script changes into the folder first, so the programs can use bare file names.
    // generic_string gives forward slashes, which keeps backslashes from being read as escapes
    // inside the Python string.
    WriteFile(script, "import os\nos.chdir(" + std::string("'") + folder.generic_string() + "')\n" +
                          "from PIL import Image\n" + program);
    // Python exits with a nonzero status on an uncaught exception, so a failed assert in the
    // program also makes this return false.
    return std::system((std::string(LUMO_PYTHON) + " " + script.generic_string()).c_str()) == 0;
}

class IndependentFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Each picture is saved as a bitmap file and, decoded by PIL, as raw top-down RGB.
        folder_ = new ScratchDir;
        // The widths of the first four pictures make rows that need padding to a multiple of four
        // bytes: 301 pixels of 24 bits take 903 bytes and are stored as 904, and 333 one-bit
        // pixels take 42 bytes and are stored as 44. A reader that ignores the padding would shear
        // the picture.
        ASSERT_TRUE(RunPython(folder_->path(), R"(
def save(name, im):
    im.save(name + '.bmp')
    open(name + '.rgb', 'wb').write(im.convert('RGB').tobytes())

rgb = Image.new('RGB', (301, 181))
rgb.putdata([(x % 256, y % 256, (x * y) % 256) for y in range(181) for x in range(301)])
save('rgb', rgb)
gray = Image.new('L', (123, 77))
gray.putdata([(x * 2 + y) % 256 for y in range(77) for x in range(123)])
save('gray', gray)
save('palette', rgb.resize((97, 61)).quantize(40))
bw = Image.new('1', (333, 101))
bw.putdata([255 if (x // 3 + y // 5) % 2 else 0 for y in range(101) for x in range(333)])
save('bw', bw)

halves = Image.new('RGB', (400, 200), (255, 0, 0))
halves.paste((0, 0, 255), (200, 0, 400, 200))
save('halves', halves)
gray_halves = Image.new('L', (200, 400), 0)
gray_halves.paste(255, (100, 0, 200, 400))
save('gray_halves', gray_halves)
save('palette_halves', halves.convert('P', palette=Image.ADAPTIVE, colors=4))
)"));
    }
    static void TearDownTestSuite() { delete folder_; }

    static fs::path File(const std::string& name) { return folder_->path() / name; }
    static ScratchDir* folder_;
};

ScratchDir* IndependentFiles::folder_ = nullptr;

TEST_F(IndependentFiles, OpenAndLoadAsTheWriterDecodesThem) {
    struct Case {
        const char* name;
        int32_t width, height, colours;
    } cases[] = {
        {"rgb", 301, 181, 16777216},
        {"gray", 123, 77, 256},
        {"palette", 97, 61, 256},
        {"bw", 333, 101, 2},
    };
    for (const Case& c : cases) {
        TBitmapFile bitmap;
        const fs::path path = File(std::string(c.name) + ".bmp");
        ASSERT_EQ(bitmap.Open(path.c_str(), platform::File::modeRead, nullptr), 1) << c.name;
        EXPECT_EQ(bitmap.GetWidth(), c.width) << c.name;
        EXPECT_EQ(bitmap.GetHeight(), c.height) << c.name;
        // The count follows the bit depth, not the colours in use: the palette picture was
        // quantized to 40 colours but is stored with 8 bits, so 256 is expected.
        EXPECT_EQ(bitmap.GetColorNum(), c.colours) << c.name;
        const platform::DibSection* dib = bitmap.CreateCBitmap(nullptr, 0, 0);
        ASSERT_NE(dib, nullptr) << c.name;

        // Draw the loaded pixels with the section's own palette and compare with PIL's decoding.
        platform::Canvas canvas(c.width, c.height);
        platform::DeviceContext dc(&canvas);
        ASSERT_EQ(dc.DrawDib({0, 0}, *dib), c.height) << c.name;
        const std::string expect = ReadFile(File(std::string(c.name) + ".rgb"));
        // Guards the indexing below: a short .rgb file would otherwise be read past its end. For
        // the first picture the size is 301 * 181 * 3 = 163443.
        ASSERT_EQ(expect.size(), size_t(c.width) * size_t(c.height) * 3);
        int wrong = 0;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                const size_t i = (size_t(y) * size_t(c.width) + size_t(x)) * 3;
                const platform::COLORREF want = platform::RGB(
                    uint8_t(expect[i]), uint8_t(expect[i + 1]), uint8_t(expect[i + 2]));
                // Mismatches are counted rather than reported one by one, so a broken picture
                // gives a single failure with its total.
                wrong += canvas.GetPixel(x, y) != want;
            }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

TEST_F(IndependentFiles, ThumbnailsShowTheirHalves) {
    // The size packs the height into the upper 16 bits and the width into the lower. A 400x200
    // picture shrinks to 88x44 and fills columns 5 to 92 and rows 6 to 49. The upright 200x400 one
    // becomes 44x88, centred across the same 88 columns from 5 + 22 = 27 to 70, in rows 6 to 93.
    // leftX and rightX are the outermost picture columns, so a shift by one shows up.
    struct Case {
        const char* name;
        int32_t size;
        int leftX, rightX, top, bottom;
        uint32_t left, right;  // 0xRRGGBB
    } cases[] = {
        {"halves", 44 << 16 | 88, 5, 92, 6, 49, 0xFF0000, 0x0000FF},
        {"palette_halves", 44 << 16 | 88, 5, 92, 6, 49, 0xFF0000, 0x0000FF},
        {"gray_halves", 88 << 16 | 44, 27, 70, 6, 93, 0x030303, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        Thumbnailer bitmap;
        ASSERT_EQ(bitmap.Open(File(std::string(c.name) + ".bmp").c_str(), 0, nullptr), 1) << c.name;
        ASSERT_NE(bitmap.CreateCBitmap(nullptr, 0, 0), nullptr);
        std::vector<platform::RGBTRIPLE> thumb(100 * 100);
        EXPECT_EQ(bitmap.CreateThumbNail(nullptr, thumb.data()), c.size) << c.name;
        auto color = [&](int x, int y) {
            const platform::RGBTRIPLE p = thumb[size_t(y) * 100 + size_t(x)];
            return uint32_t(p.rgbtRed) << 16 | uint32_t(p.rgbtGreen) << 8 | p.rgbtBlue;
        };
        for (int y = c.top; y <= c.bottom; ++y) {
            ASSERT_EQ(color(c.leftX, y), c.left) << c.name << " row " << y;
            ASSERT_EQ(color(c.rightX, y), c.right) << c.name << " row " << y;
        }
    }
}

TEST_F(IndependentFiles, BmpThumbWritesAFramedThumbnailAsBitmapOrPng) {
    std::string output;
    const fs::path bmp = File("thumb.bmp"), png = File("thumb.png");
    ASSERT_EQ(RunTool("bmp-thumb " + File("halves.bmp").generic_string() + " " + bmp.generic_string(), &output), 0)
        << output;
    EXPECT_NE(output.find("400x200, thumbnail 88x44"), std::string::npos) << output;
    TBitmapFile written;
    ASSERT_EQ(written.Open(bmp.c_str(), 0, nullptr), 1);
    EXPECT_EQ(written.GetWidth(), 100);
    EXPECT_EQ(written.GetHeight(), 100);
    const platform::DibSection* dib = written.CreateCBitmap(nullptr, 0, 0);
    ASSERT_NE(dib, nullptr);
    platform::Canvas canvas(100, 100);
    platform::DeviceContext(&canvas).DrawDib({0, 0}, *dib);
    EXPECT_EQ(canvas.GetPixel(0, 0), platform::RGB(0xC4, 0xC4, 0xC4));    // frame corner
    EXPECT_EQ(canvas.GetPixel(99, 54), platform::RGB(0x7F, 0x7F, 0x7F));  // shadow
    EXPECT_EQ(canvas.GetPixel(5, 6), platform::RGB(255, 0, 0));

    // Same input and a different output name: the PNG is checked by PIL, so the project's own
    // reader has no part in this half.
    ASSERT_EQ(RunTool("bmp-thumb " + File("halves.bmp").generic_string() + " " + png.generic_string(), &output), 0)
        << output;
    ASSERT_TRUE(RunPython(folder_->path(), R"(
im = Image.open('thumb.png')
assert im.size == (100, 100), im.size
assert im.convert('RGB').getpixel((5, 6)) == (255, 0, 0)
assert im.convert('RGB').getpixel((92, 6)) == (0, 0, 255)
assert im.convert('RGB').getpixel((0, 0)) == (0xC4, 0xC4, 0xC4)
)"));

    // These 13 bytes start with the bitmap signature but are shorter than the 14-byte file header.
    // Bad input exits with 1 and a message, missing arguments with 2.
    WriteFile(File("bad.bmp"), "BM not really");
    EXPECT_EQ(RunTool("bmp-thumb " + File("bad.bmp").generic_string() + " " + png.generic_string(), &output), 1);
    EXPECT_NE(output.find("not a bitmap file"), std::string::npos) << output;
    EXPECT_EQ(RunTool("bmp-thumb " + File("none.bmp").generic_string() + " " + png.generic_string(), &output), 1);
    EXPECT_NE(output.find("No such file"), std::string::npos) << output;
    EXPECT_EQ(RunTool("bmp-thumb", &output), 2);
}

}  // namespace
}  // namespace lumo::test
