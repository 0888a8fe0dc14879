// USB exchanges (bulk transfers, each at least one 125-microsecond microframe on USB 2.0) per
// page: the sample card scanned through the driver's exports from the simulated scanner, at
// each resolution, in 8-bit gray. The counters are the figures; the time is the simulator's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "driver/interface/exports.h"
#include "simulator/simulator.h"

namespace {

void BM_ExchangesPerPage(benchmark::State& state) {
    const int resolution = int(state.range(0));
    char folder[] = "/tmp/lumo-exchanges-XXXXXX";
    if (!mkdtemp(folder)) state.SkipWithError("no scratch folder");
    setenv("SLIMDRV_DEVICE_DIR", folder, 1);
    slimsim::Options options;
    options.repeat = true;
    options.sheets.push_back(slimsim::SampleCard());
    slimsim::Simulator simulator(folder, 0, options);
    std::string error;
    if (!simulator.Start(false, &error)) state.SkipWithError(error.c_str());
    lumo::ScanSettings s{};
    s.scanMode = 1;
    s.resolution = int16_t(resolution);
    for (auto& t : s.tone) t = {0, 0, 10, 255, 0};
    s.bottom = 354;
    s.right = 211;
    size_t exchanges = 0, pages = 0;
    for (auto _ : state) {
        simulator.model().StartTranscript();
        int32_t width = 0, height = 0;
        IO_StartScanPage(&s, &width, &height);
        std::vector<uint8_t> block(size_t(64) * size_t((width + 3) & ~3));
        for (int done = 0; done < height;) {
            const int n = IO_GetImageBlock(block.data(), std::min(64, height - done), &s, width,
                                           height);
            if (n <= 0) break;
            done += n;
        }
        IO_FeedPage();
        exchanges += simulator.model().Transcript().size();
        ++pages;
    }
    state.counters["exchanges_per_page"] = double(exchanges) / double(pages);
    state.counters["microframe_ms_per_page"] = double(exchanges) / double(pages) * 0.125;
    simulator.Stop();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ExchangesPerPage)->Arg(50)->Arg(150)->Arg(300)->Arg(600)->Arg(1200)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
