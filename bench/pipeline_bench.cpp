// The driver's pipeline from raw sensor lines to finished lines (shading, output curve,
// horizontal scaling, gray or 1-bit rows), against a memcpy of the same raw bytes; and whole
// pages through IO_GetImageBlock, block by block, from a device that answers at once, against a
// memcpy of the page's rows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "contract/io_functions.h"
#include "driver/calibration/calibration.h"
#include "driver/controller/controller.h"
#include "driver/pipeline/pipeline.h"
#include "driver/tone/tone.h"
#include "driver/usb/backend.h"
#include "platform/clock.h"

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

// A scanner that answers every request at once: every byte it sends is 0xC9, so that the paper
// sensor (status bit 0) always sees paper and every line is a mid grey.
class InstantConnection : public Connection {
  public:
    UsbStatus ReadDescriptor(DeviceDescriptor* descriptor, uint32_t) override {
        *descriptor = DeviceDescriptor{};
        descriptor->vendorId = 0x0A53;
        descriptor->productId = 0x3000;
        return UsbStatus::Ok;
    }
    UsbStatus BulkWrite(const uint8_t*, size_t, uint32_t) override { return UsbStatus::Ok; }
    UsbStatus BulkRead(uint8_t* out, size_t capacity, size_t* received, uint32_t) override {
        std::memset(out, 0xC9, capacity);
        *received = capacity;
        return UsbStatus::Ok;
    }
};

class InstantBackend : public Backend {
  public:
    std::vector<Candidate> Discover() override {
        Candidate c;
        c.index = 0;
        c.lockName = DeviceFile();
        c.where = "the instant scanner";
        return {c};
    }
    UsbStatus Open(const Candidate&, std::unique_ptr<Connection>* opened) override {
        *opened = std::make_unique<InstantConnection>();
        return UsbStatus::Ok;
    }
    UsbStatus Describe(const Candidate&, DeviceDescriptor* descriptor,
                       uint32_t timeoutMs) override {
        return InstantConnection().ReadDescriptor(descriptor, timeoutMs);
    }
    // The file the scanner's lock is taken on, as on a device node: one of a private folder,
    // removed at exit.
    static const std::string& DeviceFile() {
        static const struct Folder {
            Folder() {
                char name[] = "/tmp/lumo-bench-XXXXXX";
                if (!mkdtemp(name)) return;
                folder = name;
                file = folder + "/device";
                close(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            }
            ~Folder() {
                unlink(file.c_str());
                rmdir(folder.c_str());
            }
            std::string folder, file;
        } device;
        return device.file;
    }
};

// A gray page of the card frame (2.11 x 3.54 inch) without edge search, in blocks of 64 lines.
void Blocks(benchmark::State& state) {
    const int dpi = int(state.range(0));
    setenv("TMPDIR", "/nonexistent-lumo-bench", 1);  // no calibration file: the defaults
    platform::UseManualClock(true);                  // the driver's pauses take no time
    SetBackendFactory(
        []() -> std::unique_ptr<Backend> { return std::make_unique<InstantBackend>(); });
    lumo::ScanSettings settings{};
    settings.scanMode = kModeGray;
    settings.resolution = int16_t(dpi);
    for (auto& t : settings.tone) t = {0, 0, 10, 255, 0};
    settings.right = 211;
    settings.bottom = 354;
    settings.trimEdge = 3;
    constexpr int kBlockLines = 64;
    int32_t width = 0, height = 0;
    IO_StartScanPage(&settings, &width, &height);
    const int stride = OutputStride(width, kModeGray);
    std::vector<uint8_t> block(size_t(kBlockLines) * stride);
    for (auto _ : state) {
        IO_StartScanPage(&settings, &width, &height);
        int done = 0;
        while (done < height) {
            const int n = IO_GetImageBlock(block.data(), std::min(kBlockLines, height - done),
                                           &settings, width, height);
            if (n <= 0) break;
            done += n;
        }
        IO_EndScanPage();
        if (done != height) {
            state.SkipWithError("the page did not come whole");
            break;
        }
        benchmark::DoNotOptimize(block.data());
    }
    SetBackendFactory(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(height) * stride);
}

// A memcpy of a page's rows at dpi, the baseline of Blocks.
void PageMemcpy(benchmark::State& state) {
    const int dpi = int(state.range(0));
    const size_t bytes = size_t(OutputStride(211 * dpi / 100, kModeGray)) * size_t(354 * dpi / 100);
    std::vector<uint8_t> from(bytes, 0xC9), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

BENCHMARK(Memcpy)->ArgNames({"dpi"})->Arg(300)->Arg(600);
BENCHMARK(Pipeline)
    ->ArgNames({"dpi", "mode"})
    ->Args({300, kModeGray})
    ->Args({600, kModeGray})
    ->Args({300, kModeBlackWhite})
    ->Args({600, kModeBlackWhite});
BENCHMARK(PageMemcpy)->ArgNames({"dpi"})->Arg(150)->Arg(300)->Arg(600)->Arg(1200);
BENCHMARK(Blocks)->ArgNames({"dpi"})->Arg(150)->Arg(300)->Arg(600)->Arg(1200);

}  // namespace
}  // namespace slimdrv
