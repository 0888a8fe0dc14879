// twain-scan's cost against the scanner it serves.
//
// Speed: the CPU time of a whole twain-scan run (manager, data source, driver pipeline and PNG
// encoding) for a 600-dpi gray card against the time the card's bytes take on a USB 2.0 wire at
// 40 MB/s; counter wire_ratio should be at most 1. The encoder alone is measured beside it, with
// libpng's default settings (what twain-scan used before) as the baseline of the same run.
//
// Memory: twain-scan's peak resident size for pages of 2, 4 and 8 inches (memory transfer to
// PNG, a picture sheet of 8.3 inches in the simulator); it should stay flat as the page grows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "simulator/simulator.h"
#include "tools/image_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kWireBytesPerSecond = 40e6;
constexpr int kCardWidth = 1266;   // 2.11 inches at 600 dpi: the full frame across
constexpr int kCardHeight = 2124;  // 3.54 inches: the default frame along the feed

double WireSeconds(double bytes) { return bytes / kWireBytesPerSecond; }

// The sample card on the scanner's background, as twain-scan receives it at 600 dpi.
const std::vector<uint8_t>& CardPixels() {
    static const std::vector<uint8_t> pixels = [] {
        const slimsim::Sheet card = slimsim::SampleCard();
        std::vector<uint8_t> p(size_t(kCardWidth) * kCardHeight, 76);
        for (int y = 0; y < std::min(kCardHeight, card.height); ++y)
            for (int x = 0; x < std::min(kCardWidth, card.width); ++x)
                p[size_t(y) * kCardWidth + x] = card.pixels[size_t(y) * card.width + x];
        return p;
    }();
    return pixels;
}

fs::path Scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "lumo-bench-XXXXXX").string();
        return fs::path(mkdtemp(pattern.data()));
    }();
    return dir;
}

void EncodeWithWriter(benchmark::State& state) {
    const fs::path out = Scratch() / "writer.png";
    tools::ImageFormat format{kCardWidth, kCardHeight, 8, 23622};
    for (auto _ : state) {
        std::string error;
        auto writer = tools::CreateImageWriter(out, format, &error);
        for (int y = 0; y < kCardHeight; ++y) writer->WriteRow(CardPixels().data() + size_t(y) * kCardWidth);
        if (!writer->Finish(&error)) state.SkipWithError(error.c_str());
    }
    // CPU seconds per card over the wire time of its bytes.
    state.counters["wire_ratio"] = benchmark::Counter(
        WireSeconds(double(CardPixels().size())), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    state.counters["bytes"] = double(fs::file_size(out));
}
BENCHMARK(EncodeWithWriter)->Unit(benchmark::kMillisecond);

// Baseline: libpng with its default compression and filters.
void EncodeWithDefaults(benchmark::State& state) {
    const fs::path out = Scratch() / "default.png";
    for (auto _ : state) {
        FILE* f = fopen(out.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            break;
        }
        png_init_io(png, f);
        png_set_IHDR(png, info, kCardWidth, kCardHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < kCardHeight; ++y)
            png_write_row(png, CardPixels().data() + size_t(y) * kCardWidth);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        fclose(f);
    }
    // CPU seconds per card over the wire time of its bytes.
    state.counters["wire_ratio"] = benchmark::Counter(
        WireSeconds(double(CardPixels().size())), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    state.counters["bytes"] = double(fs::file_size(out));
}
BENCHMARK(EncodeWithDefaults)->Unit(benchmark::kMillisecond);

// A program run to its end: exit status, CPU seconds and peak resident kilobytes.
struct Run {
    int status = -1;
    double cpuSeconds = 0;
    long peakKb = 0;
};

Run Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    pid_t pid = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0) return run;
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKb = usage.ru_maxrss;
    return run;
}

// The simulator daemon in a folder of its own, feeding sheet again and again after the white
// calibration sheet; twain-scan runs against it from the staged tree.
class Scanner {
public:
    explicit Scanner(const std::string& sheet) {
        dir_ = Scratch() / ("scanner-" + std::to_string(++count_));
        fs::create_directories(dir_ / "tmp");
        // The device folder too: the simulator serves only in a folder closed to others.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
        setenv("SLIMDRV_DEVICE_DIR", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "tmp").c_str(), 1);
        std::vector<std::string> args = {LUMO_STAGE_DIR "/bin/slimscan-sim", "--dir", dir_.string(),
                                         "--sheet", "white", "--sheet", sheet, "--repeat"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&daemon_, argv[0], nullptr, nullptr, argv.data(), environ);
        for (int i = 0; i < 100 && !fs::exists(dir_ / "usbscan0"); ++i) usleep(50000);
    }
    ~Scanner() {
        kill(daemon_, SIGTERM);
        waitpid(daemon_, nullptr, 0);
    }
    Run Scan(const std::string& frame) const {
        std::vector<std::string> args = {LUMO_STAGE_DIR "/bin/twain-scan", "--source-dir",
                                         LUMO_STAGE_DIR "/lib/twain/lumo", "--source", "Lumo A8 V1.1",
                                         "--pixel-type", "gray", "--resolution", "600",
                                         "--output", (dir_ / "scan.png").string()};
        if (!frame.empty()) args.insert(args.end(), {"--frame", frame});
        return Spawn(args);
    }

private:
    static inline int count_ = 0;
    fs::path dir_;
    pid_t daemon_ = 0;
};

void TwainScanCard(benchmark::State& state) {
    Scanner scanner("card");
    if (scanner.Scan("").status != 0) state.SkipWithError("twain-scan failed (calibrating)");
    double cpu = 0;
    for (auto _ : state) {
        const Run run = scanner.Scan("");
        if (run.status != 0) {
            state.SkipWithError("twain-scan failed");
            break;
        }
        state.SetIterationTime(run.cpuSeconds);
        cpu += run.cpuSeconds;
    }
    const double wire = WireSeconds(double(kCardWidth) * kCardHeight);
    state.counters["wire_ms"] = wire * 1000;
    state.counters["wire_ratio"] = state.iterations() ? cpu / double(state.iterations()) / wire : 0;
}
BENCHMARK(TwainScanCard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A picture sheet longer than the longest frame: 2.11 x 8.3 inches of gradient and noise.
std::string LongSheet() {
    const fs::path path = Scratch() / "long-sheet.png";
    if (fs::exists(path)) return path;
    const int width = 1266, height = 4980;
    std::vector<uint8_t> pixels(size_t(width) * height);
    uint32_t seed = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            pixels[size_t(y) * width + x] = uint8_t(40 + (x + y) % 180 + (seed >> 28));
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_GRAY;
    png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr);
    return path;
}

void TwainScanPeakMemory(benchmark::State& state) {
    const int inches = int(state.range(0));
    Scanner scanner(LongSheet());
    if (scanner.Scan("").status != 0) state.SkipWithError("twain-scan failed (calibrating)");
    long peak = 0;
    for (auto _ : state) {
        const Run run = scanner.Scan("0,0,2.11," + std::to_string(inches));
        if (run.status != 0) {
            state.SkipWithError("twain-scan failed");
            break;
        }
        peak = std::max(peak, run.peakKb);
    }
    state.counters["page_mb"] = 1266.0 * 600 * inches / 1e6;
    state.counters["peak_rss_mb"] = double(peak) / 1024;
}
BENCHMARK(TwainScanPeakMemory)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
