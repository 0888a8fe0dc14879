// Fuzzes TBitmapFile with arbitrary files: Open, then loading the pixels, the palette and the
// thumbnail. Built only with clang (libFuzzer).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "datasource/bitmap/bitmap_file.h"

namespace {

class Fuzzed : public TBitmapFile {
  public:
    using TBitmapFile::CreateThumbNail;
};

// Open reads a named file, so every input is written to one scratch file.
const std::string& ScratchFile() {
    static const std::string path = [] {
        const char* dir = getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/bitmap-fuzz-XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd >= 0) close(fd);
        return pattern;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = ScratchFile();
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return 0;
    const bool written = write(fd, data, size) == ssize_t(size);
    close(fd);
    if (!written) return 0;

    Fuzzed bitmap;
    if (!bitmap.Open(path.c_str(), platform::File::modeRead, nullptr)) {
        // Whatever a refused Open left behind must still be safe to ask about.
        std::vector<platform::RGBTRIPLE> thumb(100 * 100);
        bitmap.CreateThumbNail(nullptr, thumb.data());
        bitmap.GetColorNum();
        return 0;
    }
    // Pictures are limited so that one input stays fast; the limit of what a bitmap may hold is
    // DibSection's and has tests of its own.
    if (int64_t(bitmap.GetWidth()) * bitmap.GetHeight() > 300'000) return 0;
    bitmap.CreateLogPalette();
    bitmap.IsGrayScale();
    if (!bitmap.CreateCBitmap(nullptr, 0, 0)) return 0;
    std::vector<platform::RGBTRIPLE> thumb(100 * 100);
    bitmap.CreateThumbNail(nullptr, thumb.data());
    Fuzzed copy(bitmap);
    copy.CreateThumbNail(nullptr, thumb.data());
    return 0;
}
