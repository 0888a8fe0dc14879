// Fuzzes TBitmapFile with arbitrary files: Open, then loading the pixels, the palette and the
// thumbnail. Built with clang as a libFuzzer target, and as a corpus replay in the tests.
#include <cstdint>
#include <string>
#include <vector>

#include "datasource/bitmap/bitmap_file.h"
#include "fuzz/fuzz_support.h"

namespace {

class Fuzzed : public TBitmapFile {
  public:
    using TBitmapFile::CreateThumbNail;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Open reads a named file, so every input is written to one scratch file.
    static const std::string path = fuzz::ScratchFolder() + "bitmap.bmp";
    if (!fuzz::WriteInput(path, data, size)) return 0;

    Fuzzed bitmap;
    if (!bitmap.Open(path.c_str(), platform::File::modeRead, nullptr)) {
        // Whatever a refused Open left behind must still be safe to ask about.
        std::vector<platform::RGBTRIPLE> thumb(100 * 100);
        bitmap.CreateThumbNail(nullptr, thumb.data());
        bitmap.GetColorNum();
        return 0;
    }
    // Pictures are limited so that one input stays fast (no block of a picture needs fresh
    // pages of its own); the limit of what a bitmap may hold is DibSection's and has tests of
    // its own.
    if (int64_t(bitmap.GetWidth()) * bitmap.GetHeight() > 40'000) return 0;
    bitmap.CreateLogPalette();
    bitmap.IsGrayScale();
    if (!bitmap.CreateCBitmap(nullptr, 0, 0)) return 0;
    std::vector<platform::RGBTRIPLE> thumb(100 * 100);
    bitmap.CreateThumbNail(nullptr, thumb.data());
    Fuzzed copy(bitmap);
    copy.CreateThumbNail(nullptr, thumb.data());
    return 0;
}
