// Thumbnails of a scanned business card (300 dpi, 1050 × 600) at each depth, against a baseline
// in the same run: copying the card's pixel bytes once.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "datasource/bitmap/bitmap_file.h"

namespace {

// Times the making of thumbnails from bitmap files at 1, 4, 8 and 24 bits per pixel, next to a
// plain memcpy of as many pixel bytes. For a thumbnail run, WriteCard builds a complete file in
// the temporary folder, and BM_ThumbNail opens and loads it before the timed loop. Both benchmarks
// derive their byte count from the same row size and height, so their throughputs at one depth
// compare directly.
constexpr int32_t kWidth = 1050, kHeight = 600;

class Thumbnailer : public TBitmapFile {
  public:
    using TBitmapFile::CreateThumbNail;
};

// Writes a card of the given depth with a varied picture and returns its path.
std::string WriteCard(uint16_t bits) {
    const uint32_t entries = bits <= 8 ? 1u << bits : 0;
    const size_t row = platform::DibRowBytes(bits, kWidth);
    platform::BITMAPFILEHEADER f{};
    platform::BITMAPINFOHEADER h{};
    f.bfType = platform::kBitmapFileType;
    // The pixels start after both headers and the palette: at 62 for 1 bit (14 + 40 + 4 * 2), at
    // 1078 for 8 bits, and at 54 for 24 bits, which has no palette.
    f.bfOffBits = uint32_t(14 + 40 + 4 * entries);
    f.bfSize = uint32_t(f.bfOffBits + row * kHeight);
    h.biSize = 40;
    h.biWidth = kWidth;
    h.biHeight = kHeight;
    h.biPlanes = 1;
    h.biBitCount = bits;
    std::string content(reinterpret_cast<const char*>(&f), sizeof f);
    content.append(reinterpret_cast<const char*>(&h), sizeof h);
    for (uint32_t i = 0; i < entries; ++i) {
        // Spreads the grays evenly over 0 to 255: 4 bits give steps of 17, 1 bit gives just black
        // and white. The loop runs only with two or more entries, so the divisor is never zero.
        const uint8_t v = uint8_t(i * 255 / (entries - 1));
        const platform::RGBQUAD q{v, v, v, 0};
        content.append(reinterpret_cast<const char*>(&q), sizeof q);
    }
    for (size_t i = 0; i < row * kHeight; ++i) content.push_back(char((i * 7) ^ (i >> 9)));
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/card-" + std::to_string(bits) +
                       "-" + std::to_string(getpid()) + ".bmp";
    // The temporary stream closes at the end of this statement, so its buffer is flushed before
    // the caller opens the path.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

void BM_CopyCardBytes(benchmark::State& state) {
    const size_t bytes = platform::DibRowBytes(uint32_t(state.range(0)), kWidth) * kHeight;
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        // Nothing else reads the copy, so without these two calls the compiler could drop it.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_ThumbNail(benchmark::State& state) {
    const uint16_t bits = uint16_t(state.range(0));
    const std::string path = WriteCard(bits);
    Thumbnailer bitmap;
    if (!bitmap.Open(path.c_str(), platform::File::modeRead, nullptr) ||
        !bitmap.CreateCBitmap(nullptr, 0, 0)) {
        state.SkipWithError("cannot load the card");
        return;
    }
    unlink(path.c_str());
    // CreateThumbNail gets this buffer as a bare pointer without a size, so it must have room for
    // the whole thumbnail.
    std::vector<platform::RGBTRIPLE> thumb(100 * 100);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bitmap.CreateThumbNail(nullptr, thumb.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        int64_t(state.iterations() * platform::DibRowBytes(bits, kWidth) * kHeight));
}

}  // namespace

BENCHMARK(BM_CopyCardBytes)->Arg(1)->Arg(4)->Arg(8)->Arg(24);
BENCHMARK(BM_ThumbNail)->Arg(1)->Arg(4)->Arg(8)->Arg(24);
BENCHMARK_MAIN();
