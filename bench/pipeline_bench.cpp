// The driver's pipeline from raw sensor lines to finished lines (shading, output curve,
// horizontal scaling, gray or 1-bit rows), against a memcpy of the same raw bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "driver/calibration/calibration.h"
#include "driver/controller/controller.h"
#include "driver/pipeline/pipeline.h"
#include "driver/tone/tone.h"

namespace slimdrv {
namespace {

constexpr int kLines = 600;  // one inch at 600 dpi

struct RawPage {
    RawPage(int pixels)
        : pixels(pixels), lineBytes(LineBytes(pixels)), bytes(size_t(kLines) * lineBytes) {
        uint32_t x = 12345;
        for (auto& b : bytes) {
            x = x * 1103515245 + 12345;
            b = uint8_t(40 + (x >> 16) % 190);
        }
    }
    int pixels, lineBytes;
    std::vector<uint8_t> bytes;
};

void Pipeline(benchmark::State& state) {
    const int dpi = int(state.range(0));
    const int mode = int(state.range(1));
    const int pixels = 1300 * dpi / 600;
    RawPage raw(pixels);
    CalibrationRecord cal = DefaultCalibration();
    for (int i = 0; i < kCalibrationArray; ++i) {
        cal.dark600[i] = cal.dark300[i] = uint8_t(8 + i % 5);
        cal.white600[i] = cal.white300[i] = uint8_t(200 + i % 30);
    }
    CorrectWhiteReferences(cal);
    auto table = BuildShadingDivisionTable();
    LineConverter c;
    PrepareLineConverter(c, pixels, pixels, mode, 18, dpi == 600 ? cal.dark600 : cal.dark300,
                         dpi == 600 ? cal.white600 : cal.white300, kCalibrationArray, table.get(),
                         kOutputCurveA.data());
    const int stride = OutputStride(pixels, mode);
    std::vector<uint8_t> out(size_t(kLines) * stride);
    for (auto _ : state) {
        for (int y = 0; y < kLines; ++y)
            ConvertLine(c, &raw.bytes[size_t(y) * raw.lineBytes],
                        &out[size_t(kLines - 1 - y) * stride]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.bytes.size()));
    state.SetLabel(c.vectorKernel ? "vector kernel" : "portable kernel");
}

void Memcpy(benchmark::State& state) {
    const int dpi = int(state.range(0));
    RawPage raw(1300 * dpi / 600);
    std::vector<uint8_t> out(raw.bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), raw.bytes.data(), raw.bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.bytes.size()));
}

BENCHMARK(Memcpy)->ArgNames({"dpi"})->Arg(300)->Arg(600);
BENCHMARK(Pipeline)
    ->ArgNames({"dpi", "mode"})
    ->Args({300, kModeGray})
    ->Args({600, kModeGray})
    ->Args({300, kModeBlackWhite})
    ->Args({600, kModeBlackWhite});

}  // namespace
}  // namespace slimdrv
