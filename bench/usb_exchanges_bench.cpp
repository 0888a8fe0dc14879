// USB exchanges (bulk transfers, each at least one 125-microsecond microframe on USB 2.0) per
// page: the sample card scanned through the driver's exports from the simulated scanner after a
// calibration, at each resolution, in 8-bit gray, with the paper test before the page and the
// page feed after it. The counters are the figures; the time is the simulator's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "contract/io_functions.h"
#include "simulator/simulator.h"

namespace {

void BM_ExchangesPerPage(benchmark::State& state) {
    const int resolution = int(state.range(0));
    char folder[] = "/tmp/lumo-exchanges-XXXXXX";
    if (!mkdtemp(folder)) state.SkipWithError("no scratch folder");
    setenv("SLIMDRV_DEVICE_DIR", folder, 1);
    setenv("TMPDIR", folder, 1);  // the calibration file goes there
    slimsim::Options options;
    options.repeat = true;
    options.sheets = {slimsim::WhiteSheet(), slimsim::SampleCard()};
    slimsim::Simulator simulator(folder, 0, options);
    std::string error;
    if (!simulator.Start(false, &error)) state.SkipWithError(error.c_str());
    if (IO_CalibrateScanner(0) != 1) state.SkipWithError("calibration failed");
    lumo::ScanSettings s{};
    s.scanMode = 1;
    s.resolution = int16_t(resolution);
    for (auto& t : s.tone) t = {0, 0, 10, 255, 0};
    s.bottom = 354;
    s.right = 211;
    size_t exchanges = 0, pages = 0, rows = 0;
    for (auto _ : state) {
        simulator.model().StartTranscript();
        int32_t width = 0, height = 0;
        // As the data source does: look for paper (which feeds the card in), then the page.
        if (IO_IsPaperOn() != 1) state.SkipWithError("no card in the slot");
        IO_StartScanPage(&s, &width, &height);
        std::vector<uint8_t> block(size_t(64) * size_t((width + 3) & ~3));
        int done = 0;
        while (done < height) {
            const int n =
                IO_GetImageBlock(block.data(), std::min(64, height - done), &s, width, height);
            if (n <= 0) break;
            done += n;
        }
        rows += size_t(done);
        IO_FeedPage();
        exchanges += simulator.model().Transcript().size();
        ++pages;
    }
    state.counters["exchanges_per_page"] = double(exchanges) / double(pages);
    state.counters["microframe_ms_per_page"] = double(exchanges) / double(pages) * 0.125;
    state.counters["rows_per_page"] = double(rows) / double(pages);
    simulator.Stop();
    std::filesystem::remove_all(folder);
    unsetenv("TMPDIR");
}
BENCHMARK(BM_ExchangesPerPage)
    ->Arg(50)
    ->Arg(150)
    ->Arg(300)
    ->Arg(600)
    ->Arg(1200)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
