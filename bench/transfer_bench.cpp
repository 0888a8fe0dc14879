// Transfers through DS_Entry of a loaded copy of the data source, with a driver that answers at
// once (instant_driver.cpp), so that only the data source's own work is measured: the time the
// driver spends writing the lines into the data source's buffer is left out of the transfers'
// times (and shown apart, as driver_ms).
//
// Speed: a native transfer of a 4 x 14 inch, 600-dpi gray page against writing the same number
// of bytes to a file and reading them back into fresh memory in the same run; the transfer
// should cost no more than 1.5 times the round trip.
//
// The windows are shown by the back end the process chooses: run it under a display (for
// example `LUMO_DISPLAY=gtk xvfb-run -a bench/transfer_bench`) to measure the progress window as
// the GTK back end shows and repaints it; each result is labelled with the back end it ran on.
//
// Memory: the peak resident size during a file transfer, measured in a fresh process per page
// length (this program run with --peak-rss <page length in hundredths of an inch> <indicators
// 0 or 1>); it should stay flat as the page grows, because the image is never held whole.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/global_memory.h"
#include "platform/window.h"
#include "twain/twain.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The temporary folder the run started with (the sources' folders point their TMPDIR elsewhere).
fs::path BaseFolder() {
    static const fs::path base = fs::temp_directory_path();
    return base;
}

fs::path MakeFolder() {
    std::string pattern = (BaseFolder() / "lumo-bench-XXXXXX").string();
    return mkdtemp(pattern.data());
}

constexpr int kWidth = 400;    // hundredths of an inch
constexpr int kLength = 1400;  // hundredths of an inch
constexpr int kDpi = 600;

// A private folder for the temporary files and the profile, and the source installed in it
// under the product key LUMOA8 with the instant driver beside it, opened by an application with
// a platform window.
class Installed {
  public:
    explicit Installed(int length) {
        folder_ = MakeFolder();
        fs::create_directories(folder_ / "tmp");
        setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        std::ofstream(folder_ / "tmp" / "LUMOA8.INI")
            << "[Untitle_SET]\nscan mode=1\nresolution=" << kDpi
            << "\nTop=0\nLeft=0\nBottom=" << length << "\nRight=" << kWidth << "\n";
        fs::copy_file(fs::path(LUMO_STAGE_DIR) / "lib/twain/lumo/LUMOA6.ds", folder_ / "LUMOA8.ds");
        fs::copy_file(LUMO_INSTANT_DRIVER, folder_ / "Slimdrv.dll");
        // The same library the source binds when it scans (one file is loaded once).
        driver_ = dlopen((folder_ / "Slimdrv.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (driver_)
            driverBusy_ =
                reinterpret_cast<int64_t (*)()>(dlsym(driver_, "InstantDriverBusyNanoseconds"));
        module_ = dlopen((folder_ / "LUMOA8.ds").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module_) entry_ = reinterpret_cast<DSENTRYPROC>(dlsym(module_, "DS_Entry"));
        window_ = platform::CreateWindowU8("BenchApp", "Benchmark", platform::WS_POPUP,
                                           {0, 0, 200, 100}, nullptr);
        strcpy(app_.ProductName, "bench");
        TW_IDENTITY id{};
        strcpy(id.ProductName, "Lumo A8 V1.1");
        ok_ = entry_ && driverBusy_ &&
              Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id) == TWRC_SUCCESS;
    }
    ~Installed() {
        TW_IDENTITY id{};
        if (ok_) Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
        if (module_) dlclose(module_);
        if (driver_) dlclose(driver_);
        platform::DestroyWindow(window_);
        Drain();
        std::error_code ec;
        fs::remove_all(folder_, ec);
        setenv("TMPDIR", BaseFolder().c_str(), 1);
    }
    bool ok() const { return ok_; }
    const fs::path& folder() const { return folder_; }
    const char* backEnd() const {
        return platform::CurrentWindowBackend().NativeHandle(window_) ? "gtk" : "headless";
    }

    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return entry_(&app_, dg, dat, msg, data);
    }
    // CAP_INDICATORS: the progress window with its preview, or none.
    bool SetIndicators(bool on) {
        platform::HGLOBAL container = platform::GlobalAlloc(platform::GHND, sizeof(TW_ONEVALUE));
        TW_ONEVALUE value{TWTY_BOOL, on ? 1u : 0u};
        memcpy(platform::GlobalLock(container), &value, sizeof value);
        platform::GlobalUnlock(container);
        TW_CAPABILITY cap{CAP_INDICATORS, TWON_ONEVALUE, container};
        bool ok = Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap) == TWRC_SUCCESS;
        platform::GlobalFree(container);
        return ok;
    }
    // State 6, an image ready.
    bool Enable() {
        TW_USERINTERFACE ui{0, 0, window_};
        bool ok = Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS;
        Drain();
        return ok;
    }
    // The time the driver has spent writing lines so far.
    std::chrono::nanoseconds DriverBusy() const { return std::chrono::nanoseconds(driverBusy_()); }
    // DAT_IMAGENATIVEXFER: the page as one block, freed again.
    bool NativeTransfer() {
        TW_HANDLE handle = nullptr;
        if (Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle) != TWRC_XFERDONE) return false;
        free(handle);  // the block is the application's
        return true;
    }
    // Back to state 4.
    void Finish() {
        TW_PENDINGXFERS pending{};
        Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        TW_USERINTERFACE off{0, 0, window_};
        Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &off);
        Drain();
    }

  private:
    void Drain() {
        platform::MSG msg;
        while (platform::PeekMessageU8(&msg, nullptr, platform::PM_REMOVE)) {
        }
    }
    fs::path folder_;
    void* module_ = nullptr;
    void* driver_ = nullptr;
    int64_t (*driverBusy_)() = nullptr;
    DSENTRYPROC entry_ = nullptr;
    platform::HWND window_ = nullptr;
    TW_IDENTITY app_{};
    bool ok_ = false;
};

size_t ImageBytes(int length) {
    const size_t stride = (size_t(kWidth) * kDpi / 100 + 3) / 4 * 4;
    return stride * (size_t(length) * kDpi / 100);
}

void BM_NativeTransfer(benchmark::State& state) {
    Installed source(kLength);
    if (!source.ok() || !source.SetIndicators(state.range(0) != 0)) {
        state.SkipWithError("the source did not open");
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> driver{};
    for (auto _ : state) {
        source.Enable();
        const auto busy = source.DriverBusy();
        const Clock::time_point start = Clock::now();
        if (!source.NativeTransfer()) {
            state.SkipWithError("the transfer failed");
            break;
        }
        const std::chrono::duration<double> spent = Clock::now() - start;
        const std::chrono::duration<double> driverSpent = source.DriverBusy() - busy;
        driver += driverSpent;
        state.SetIterationTime((spent - driverSpent).count());
        source.Finish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ImageBytes(kLength)));
    state.counters["driver_ms"] =
        driver.count() * 1000 / double(std::max<int64_t>(state.iterations(), 1));
    state.SetLabel(source.backEnd());
}
// With the progress window and its live preview (indicators 1), and without.
BENCHMARK(BM_NativeTransfer)
    ->ArgName("indicators")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The baseline: the page's bytes written to a new file and read back into fresh memory.
class RoundTrip {
  public:
    RoundTrip() : folder_(MakeFolder()), image_(ImageBytes(kLength) + 14 + 40 + 1024, 0x80) {}
    ~RoundTrip() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    bool Run() {
        const std::string path = (folder_ / "page.bmp").string();
        const size_t size = image_.size();
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        bool ok = fd >= 0 && write(fd, image_.data(), size) == ssize_t(size);
        if (fd >= 0) close(fd);
        auto* copy = static_cast<uint8_t*>(malloc(size));
        fd = open(path.c_str(), O_RDONLY);
        ok = ok && copy && fd >= 0 && read(fd, copy, size) == ssize_t(size);
        if (fd >= 0) close(fd);
        unlink(path.c_str());
        benchmark::DoNotOptimize(copy);
        free(copy);
        return ok;
    }

  private:
    fs::path folder_;
    std::vector<uint8_t> image_;
};

void BM_FileRoundTrip(benchmark::State& state) {
    RoundTrip baseline;
    for (auto _ : state) {
        if (!baseline.Run()) {
            state.SkipWithError("file I/O failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ImageBytes(kLength)));
}
BENCHMARK(BM_FileRoundTrip)->Unit(benchmark::kMillisecond);

// The figure. Alone, either side moves by a quarter from one run to the next with the state of
// the machine (the page cache, the file system's journal, the X server, other work); taken in
// turn, a transfer and a round trip meet the same state, and the ratio of their times holds
// still. Time is the transfers'; the counters give the round trips' and the ratio.
void BM_NativeTransferAgainstRoundTrip(benchmark::State& state) {
    Installed source(kLength);
    RoundTrip baseline;
    if (!source.ok() || !source.SetIndicators(state.range(0) != 0)) {
        state.SkipWithError("the source did not open");
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> transfers{}, roundTrips{}, driver{};
    bool transferFirst = true;
    for (auto _ : state) {
        source.Enable();
        bool ok = true;
        std::chrono::duration<double> roundTrip{};
        auto timeRoundTrip = [&] {
            const Clock::time_point start = Clock::now();
            ok = ok && baseline.Run();
            roundTrip = Clock::now() - start;
        };
        if (!transferFirst) timeRoundTrip();
        const auto busy = source.DriverBusy();
        const Clock::time_point start = Clock::now();
        ok = ok && source.NativeTransfer();
        const std::chrono::duration<double> driverSpent = source.DriverBusy() - busy;
        const std::chrono::duration<double> transfer = Clock::now() - start - driverSpent;
        source.Finish();
        if (transferFirst) timeRoundTrip();
        if (!ok) {
            state.SkipWithError("the transfer or the round trip failed");
            break;
        }
        transferFirst = !transferFirst;
        transfers += transfer;
        roundTrips += roundTrip;
        driver += driverSpent;
        state.SetIterationTime(transfer.count());
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["round_trip_ms"] = roundTrips.count() * 1000 / n;
    state.counters["driver_ms"] = driver.count() * 1000 / n;
    state.counters["ratio"] = roundTrips.count() > 0 ? transfers / roundTrips : 0;
    state.SetLabel(source.backEnd());
}
// The target: no more than 1.5 with the progress window.
BENCHMARK(BM_NativeTransferAgainstRoundTrip)
    ->ArgName("indicators")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return atol(line.c_str() + prefix.size());
    return -1;
}

// One file transfer in this fresh process, with or without indicators: writes the resident size
// before it and the peak during it (the high-water mark reset just before), in KiB, and the
// file's size; non-zero exit on failure.
int MeasurePeak(int length, bool indicators) {
    Installed source(length);
    if (!source.ok() || !source.SetIndicators(indicators) || !source.Enable()) return 1;
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts afresh
    const long before = StatusKiB("VmRSS");
    if (source.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr) != TWRC_XFERDONE) return 1;
    const long peak = StatusKiB("VmHWM");
    const auto fileSize = fs::file_size("TWAIN.BMP");
    fs::remove("TWAIN.BMP");
    source.Finish();
    printf("%ld %ld %ju\n", before, peak, uintmax_t(fileSize));
    return fileSize > ImageBytes(length) ? 0 : 1;
}

void BM_FileTransferPeakMemory(benchmark::State& state) {
    const std::string length = std::to_string(state.range(0));
    const std::string indicators = std::to_string(state.range(1));
    long before = 0, after = 0;
    uintmax_t fileSize = 0;
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) break;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The transfer file is written in the current folder: a private one.
        const fs::path folder = MakeFolder();
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::string self = fs::read_symlink("/proc/self/exe").string();
        const char* argv[] = {self.c_str(), "--peak-rss", length.c_str(), indicators.c_str(),
                              nullptr};
        pid_t child = 0;
        const bool spawned = posix_spawn(&child, self.c_str(), &actions, nullptr,
                                         const_cast<char**>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char answer[128] = {};
        ssize_t n = spawned ? read(out[0], answer, sizeof answer - 1) : -1;
        close(out[0]);
        int status = 1;
        if (spawned) waitpid(child, &status, 0);
        fs::remove_all(folder);
        if (n <= 0 || status != 0 ||
            sscanf(answer, "%ld %ld %ju", &before, &after, &fileSize) != 3) {
            state.SkipWithError("the measuring process failed");
            break;
        }
    }
    state.counters["image_MiB"] = double(fileSize) / (1 << 20);
    state.counters["rss_before_MiB"] = double(before) / 1024;
    state.counters["peak_rss_MiB"] = double(after) / 1024;
    state.counters["growth_MiB"] = double(after - before) / 1024;
}
// 1.75, 3.5, 7 and 14 inches (the longest frame) of a 4-inch page at 600 dpi, with the progress
// window (indicators 1) and without (0).
BENCHMARK(BM_FileTransferPeakMemory)
    ->ArgsProduct({{175, 350, 700, 1400}, {1, 0}})
    ->ArgNames({"length", "indicators"})
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    BaseFolder();
    if (argc == 4 && strcmp(argv[1], "--peak-rss") == 0)
        return MeasurePeak(atoi(argv[2]), atoi(argv[3]) != 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
