// Sheets for the simulator: the built-in sample card and calibration sheet, and pictures loaded
// from 8-bit grey BMP or PNG files (BMP only on Windows, whose build has no libpng).
#ifndef _WIN32
#include <png.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "simulator/simulator.h"

namespace slimsim {
namespace {

// Produces the grey pictures the simulator scans, either drawn in memory or read from a file.
// SheetFromArgument picks the source by word or path; LoadSheet tells the file type from its first
// bytes and passes BMP data to LoadBmp and PNG paths to LoadPng. Whatever the source, the result
// has one byte per pixel, rows without padding and row 0 at the top. Loaders report failure
// through Fail, and the caller's sheet is replaced only when loading has succeeded.
constexpr int kCardWidth = 1200;   // 2.0 inch at 600 dpi
constexpr int kCardHeight = 2100;  // 3.5 inch
constexpr int kMaxSheetWidth = 8192;
constexpr int kMaxSheetHeight = 20000;  // 33 inch
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kCardPaper = 235;
constexpr int64_t kMaxBmpFileBytes = 256ll << 20;

// Mixes the bits so that neighbouring inputs give unrelated values. It depends on nothing but x,
// so the sample card comes out identical on each run; unsigned overflow wraps by definition.
uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Draws into a sheet it does not own. The sheet must outlive it, and pixels must already hold
// width * height bytes, since drawing never resizes.
class Canvas {
  public:
    explicit Canvas(Sheet* sheet) : s_(sheet) {}
    // x1 and y1 are exclusive and the area is clipped to the sheet: 300 to 420 paints 120 columns,
    // and a rectangle wholly outside paints nothing.
    void Fill(int x0, int y0, int x1, int y1, uint8_t value) {
        for (int y = std::max(0, y0); y < std::min(s_->height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(s_->width, x1); ++x)
                s_->pixels[size_t(y) * s_->width + x] = value;
    }
    void Disc(int cx, int cy, int radius, uint8_t value) {
        // Bounds are inclusive here, so radius 140 around 230 spans columns 90 to 370. Drawing
        // goes through Fill pixel by pixel to get its clipping.
        for (int y = cy - radius; y <= cy + radius; ++y)
            for (int x = cx - radius; x <= cx + radius; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                    Fill(x, y, x + 1, y + 1, value);
    }
    // A line of "words": dark blocks of varying width with gaps, like text seen from afar.
    void TextLine(int x0, int x1, int y, int height, uint8_t ink, uint32_t seed) {
        int x = x0;
        for (uint32_t word = 0; x < x1; ++word) {
            // Widths run from 30 to 149. The factor 131 keeps lines with neighbouring seeds on
            // separate hash inputs as long as a line has fewer than 131 words.
            int width = 30 + int(Hash(seed * 131 + word) % 120);
            // A word that would cross the right edge ends the line rather than being cut, which
            // leaves the uneven margin of real text.
            if (x + width > x1) break;
            Fill(x, y, x + width, y + height, ink);
            // The gap grows with the letter height: 70 gives 46 pixels, 20 gives 13.
            x += width + height * 2 / 3;
        }
    }

  private:
    Sheet* s_;
};

// Always returns false so that a loader can report and leave in one statement; error may be null.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Little-endian and without a bounds check: the caller must ensure that at + 3 lies inside b.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}

// Takes 64-bit values so that a negated 32-bit height or an unsigned PNG size arrives unchanged
// and is judged by its true value.
bool CheckSize(int64_t width, int64_t height, std::string* error) {
    if (width < 1 || height < 1 || width > kMaxSheetWidth || height > kMaxSheetHeight)
        return Fail(error, "picture size out of range (1..8192 x 1..20000 pixels)");
    return true;
}

bool LoadBmp(const std::vector<uint8_t>& file, Sheet* sheet, std::string* error) {
    // 14 bytes of file header plus the 40-byte info header; this covers all the fixed offsets read
    // below, the last being 46 to 49.
    if (file.size() < 54) return Fail(error, "truncated BMP header");
    uint32_t dataOffset = U32(file, 10);
    uint32_t headerSize = U32(file, 14);
    int32_t width = int32_t(U32(file, 18));
    int32_t height = int32_t(U32(file, 22));
    uint16_t bits = U16(file, 28);
    uint32_t compression = U32(file, 30);
    uint32_t colours = U32(file, 46);
    if (headerSize < 40 || headerSize > file.size() - 14) return Fail(error, "bad BMP header");
    if (bits != 8 || compression != 0)
        return Fail(error, "only uncompressed 8-bit BMP pictures are supported");
    bool topDown = height < 0;
    // A negative height marks rows stored top first. Widening before the negation matters for the
    // lowest 32-bit value, whose positive counterpart does not fit 32 bits.
    int64_t rows = topDown ? -int64_t(height) : height;
    if (!CheckSize(width, rows, error)) return false;
    // Zero stands for the full palette in BMP, and the cap keeps i inside grey.
    if (colours == 0 || colours > 256) colours = 256;
    size_t paletteAt = 14 + size_t(headerSize);
    uint8_t grey[256] = {};
    // Entries the file does not contain keep grey 0, so pixels that use them come out black.
    for (uint32_t i = 0; i < colours && paletteAt + 4 * i + 3 <= file.size(); ++i) {
        const uint8_t* p = &file[paletteAt + 4 * i];  // blue, green, red, reserved
        // The weights add up to 1000 and 500 rounds to nearest: white stays 255, and pure red
        // gives (76245 + 500) / 1000 = 76.
        grey[i] = uint8_t((p[2] * 299 + p[1] * 587 + p[0] * 114 + 500) / 1000);
    }
    // BMP rows are padded to a multiple of four bytes, so a width of 1201 takes 1204. The padding
    // is not copied.
    size_t stride = (size_t(width) + 3) & ~size_t(3);
    // The offset is compared first because the subtraction is unsigned and would wrap. This check
    // is what keeps every row pointer below inside the file.
    if (dataOffset > file.size() || (file.size() - dataOffset) / stride < size_t(rows))
        return Fail(error, "truncated BMP pixel data");
    sheet->width = width;
    sheet->height = int(rows);
    sheet->pixels.resize(size_t(width) * rows);
    for (int64_t y = 0; y < rows; ++y) {
        // Row 0 of the sheet is the top of the picture, which enters the scanner first.
        int64_t fileRow = topDown ? y : rows - 1 - y;
        const uint8_t* src = &file[dataOffset + size_t(fileRow) * stride];
        for (int32_t x = 0; x < width; ++x) sheet->pixels[size_t(y) * width + x] = grey[src[x]];
    }
    return true;
}

#ifndef _WIN32
bool LoadPng(const std::string& path, Sheet* sheet, std::string* error) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return Fail(error, std::string("cannot read PNG: ") + image.message);
    if (!CheckSize(image.width, image.height, error)) {
        png_image_free(&image);
        return false;
    }
    // Asks libpng to convert whatever the file holds to 8-bit grey. It has to be set before
    // PNG_IMAGE_SIZE, which computes the buffer size from the format.
    image.format = PNG_FORMAT_GRAY;
    sheet->width = int(image.width);
    sheet->height = int(image.height);
    sheet->pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, sheet->pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return Fail(error, "cannot read PNG: " + message);
    }
    return true;
}
#endif

}  // namespace

// Shapes are painted in order and later ones cover earlier ones, which is how the ring appears
// from three discs. The wedge runs from 0 at x = 90 to 1019 * 255 / 1019 = 255 at x = 1109.
Sheet SampleCard() {
    Sheet card;
    card.name = "card";
    card.width = kCardWidth;
    card.height = kCardHeight;
    card.pixels.assign(size_t(kCardWidth) * kCardHeight, kCardPaper);
    Canvas c(&card);
    // Logo: a dark disc with a light ring and a grey square across it.
    c.Disc(230, 260, 140, 50);
    c.Disc(230, 260, 90, kCardPaper);
    c.Disc(230, 260, 55, 90);
    c.Fill(300, 150, 420, 270, 140);
    // Name and title.
    c.TextLine(470, 1120, 170, 70, 25, 1);
    c.TextLine(470, 980, 290, 38, 70, 2);
    // Rule under the heading.
    c.Fill(90, 470, 1110, 480, 60);
    // Address block.
    for (int line = 0; line < 9; ++line) c.TextLine(90, 1110, 560 + line * 70, 34, 45, 10 + line);
    // A box with a finer print inside.
    c.Fill(90, 1230, 1110, 1236, 80);
    c.Fill(90, 1470, 1110, 1476, 80);
    c.Fill(90, 1230, 96, 1476, 80);
    c.Fill(1104, 1230, 1110, 1476, 80);
    for (int line = 0; line < 5; ++line)
        c.TextLine(130, 1070, 1265 + line * 42, 20, 100, 30 + line);
    // Grey wedge from black to white, and a row of grey patches.
    for (int x = 90; x < 1110; ++x) c.Fill(x, 1560, x + 1, 1760, uint8_t((x - 90) * 255 / 1019));
    // Patches are 110 wide at a step of 128, leaving 18 pixels of paper between them; their values
    // go from 0 to 224.
    for (int patch = 0; patch < 8; ++patch)
        c.Fill(90 + patch * 128, 1820, 90 + patch * 128 + 110, 1960, uint8_t(patch * 32));
    return card;
}

// The width follows the sensor constants rather than the card's, so it changes along with them.
Sheet WhiteSheet() {
    Sheet white;
    white.name = "white";
    white.width = kSensorElements - kUnlitElements;
    white.height = kCardHeight;
    white.pixels.assign(size_t(white.width) * white.height, 255);
    white.calibrationWhite = true;
    return white;
}

bool LoadSheet(const std::string& path, Sheet* sheet, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open " + path);
    std::vector<uint8_t> head(8);
    in.read(reinterpret_cast<char*>(head.data()), 8);
    Sheet loaded;
    loaded.name = path;
    bool ok;
    // gcount guards the comparison, since a very short file fills only part of head. The content
    // decides, not the file extension.
    if (in.gcount() >= 2 && head[0] == 'B' && head[1] == 'M') {
        // The largest sheet takes about 160 MB; anything much bigger is not a sheet.
        in.seekg(0, std::ios::end);
        if (in.tellg() > std::streamoff(kMaxBmpFileBytes))
            return Fail(error, path + " is too large for a sheet");
        in.seekg(0);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        ok = LoadBmp(file, &loaded, error);
    } else if (in.gcount() == 8 && memcmp(head.data(), kPngSignature, 8) == 0) {
#ifdef _WIN32
        ok = Fail(error, path + " is a PNG picture: this build reads BMP sheets only");
#else
        ok = LoadPng(path, &loaded, error);
#endif
    } else {
        ok = Fail(error, path + " is neither a BMP nor a PNG picture");
    }
    if (ok) *sheet = std::move(loaded);
    return ok;
}

// The two words are tested before any path, so a file called card must be given as ./card.
bool SheetFromArgument(const std::string& argument, Sheet* sheet, std::string* error) {
    if (argument == "card") {
        *sheet = SampleCard();
        return true;
    }
    if (argument == "white") {
        *sheet = WhiteSheet();
        return true;
    }
    return LoadSheet(argument, sheet, error);
}

}  // namespace slimsim
