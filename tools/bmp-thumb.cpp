// bmp-thumb FILE OUT: makes the framed thumbnail of a bitmap file with the data source's
// exported TBitmapFile and writes the whole 100 × 100 buffer to OUT, as PNG, or as a bitmap file
// when OUT ends in ".bmp".
#ifdef LUMO_HAVE_PNG
#include <png.h>
#endif

#include <strings.h>
#include <cstdio>
#include <cstring>
#include <vector>

#include "datasource/bitmap/bitmap_file.h"

namespace {

// Both writers take the buffer as kSide rows, top row first and with no gaps, so row y starts at
// pixel y * kSide.
constexpr int kSide = TBitmapFile::kThumbNailSide;

// The protected thumbnail operation is there for derived classes like this one.
class Thumbnailer : public TBitmapFile {
  public:
    using TBitmapFile::CreateThumbNail;
};

// The switch has no default, so a code outside the listed ones falls through to the text after it.
const char* Reason(ERRORCODE code) {
    switch (code) {
        case ErrNone:
            return "accepted";
        case ErrMemory:
            return "out of memory";
        case ErrOpen:
            return "cannot open the file";
        case ErrFormat:
            return "not a bitmap file this class reads";
        case ErrCompressed:
            return "compressed bitmaps are not supported";
        case ErrBitCount:
            return "only 1, 4, 8 and 24 bits per pixel are supported";
    }
    return "unknown error";
}

#ifdef LUMO_HAVE_PNG
bool WritePng(const char* path, const std::vector<platform::RGBTRIPLE>& pixels) {
    FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports an error by jumping back here with a non-zero value. The block is then
    // skipped with ok still false, and the cleanup below runs on either path. A null info is
    // tested first, since png may be null as well.
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, out);
        png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_set_bgr(png);  // the buffer is blue-green-red
        for (int y = 0; y < kSide; ++y)
            png_write_row(png, reinterpret_cast<png_const_bytep>(&pixels[size_t(y) * kSide]));
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // fclose comes first so that the file is closed even after a libpng error. Its result counts
    // because the last buffered bytes may fail only then.
    return std::fclose(out) == 0 && ok;
}
#else
// A build without libpng (Windows) writes bitmap files only.
bool WritePng(const char* path, const std::vector<platform::RGBTRIPLE>&) {
    std::fprintf(stderr, "bmp-thumb: %s: this build writes no PNG; name a .bmp file\n", path);
    return false;
}
#endif

bool WriteBmp(const char* path, const std::vector<platform::RGBTRIPLE>& pixels) {
    // Bitmap rows are padded to a multiple of four bytes; 100 pixels of three bytes make 300,
    // which needs no padding.
    const uint32_t rowBytes = uint32_t(platform::DibRowBytes(24, kSide));
    platform::BITMAPFILEHEADER file{};
    platform::BITMAPINFOHEADER info{};
    file.bfType = platform::kBitmapFileType;
    // A 24-bit bitmap has no palette, so the pixels follow the two headers directly.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + rowBytes * kSide;
    info.biSize = sizeof info;
    info.biWidth = kSide;
    info.biHeight = kSide;
    info.biPlanes = 1;
    info.biBitCount = 24;
    FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    bool ok = std::fwrite(&file, sizeof file, 1, out) == 1 &&
              std::fwrite(&info, sizeof info, 1, out) == 1;
    std::vector<uint8_t> row(rowBytes, 0);
    // The positive biHeight above declares this bottom-up order. The first failed write ends the
    // loop, and the file is still closed below.
    for (int y = kSide - 1; ok && y >= 0; --y) {  // bottom row first
        // The buffer is already blue-green-red, the order a bitmap stores, so the bytes are copied
        // without swapping.
        std::memcpy(row.data(), &pixels[size_t(y) * kSide], size_t(kSide) * 3);
        ok = std::fwrite(row.data(), rowBytes, 1, out) == 1;
    }
    return std::fclose(out) == 0 && ok;
}

bool EndsWithBmp(const char* path) {
    const size_t n = std::strlen(path);
    // The length test keeps path + n - 4 inside the string for names shorter than the suffix. Case
    // is ignored, so "A.BMP" counts too.
    return n >= 4 && strcasecmp(path + n - 4, ".bmp") == 0;
}

}  // namespace

// Exit status 2 means wrong usage, 1 a file that could not be read, loaded or written, and 0
// success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: bmp-thumb FILE OUT\n"
                     "Writes the framed 100x100 thumbnail of the bitmap FILE to OUT "
                     "(PNG, or BMP when OUT ends in .bmp).\n");
        return 2;
    }
    Thumbnailer bitmap;
    platform::FileException error;
    if (!bitmap.Open(argv[1], platform::File::modeRead, &error)) {
        std::fprintf(stderr, "bmp-thumb: %s: %s", argv[1], Reason(bitmap.GetErrorCode()));
        if (bitmap.GetErrorCode() == ErrOpen && error.osError)
            std::fprintf(stderr, " (%s)", std::strerror(error.osError));
        std::fprintf(stderr, "\n");
        return 1;
    }
    platform::DeviceContext screen;
    if (!bitmap.CreateCBitmap(&screen, 0, 0)) {
        std::fprintf(stderr, "bmp-thumb: %s: the picture is too large to load\n", argv[1]);
        return 1;
    }
    std::vector<platform::RGBTRIPLE> pixels(size_t(kSide) * kSide);
    // The result packs the thumbnail's width in the low 16 bits and its height in the high 16:
    // 0x004B0064 is 100 wide and 75 high. It is printed below, while the whole square buffer is
    // written whatever this size.
    const int32_t size = bitmap.CreateThumbNail(&screen, pixels.data());
    const bool written =
        EndsWithBmp(argv[2]) ? WriteBmp(argv[2], pixels) : WritePng(argv[2], pixels);
    if (!written) {
        std::fprintf(stderr, "bmp-thumb: cannot write %s\n", argv[2]);
        return 1;
    }
    // The height is shifted as an unsigned value so that a set top bit is not extended as a sign.
    std::printf("%s: %dx%d, thumbnail %dx%d\n", argv[1], int(bitmap.GetWidth()),
                int(bitmap.GetHeight()), int(size & 0xFFFF), int(uint32_t(size) >> 16));
    return 0;
}
