// Reading settings from a large profile file (4 MB, as a profile grown by years of hand edits or
// a planted one may be): the fifty keys a scan reads, against reading the file once in the same
// run. The keys should cost about one read of the file, not fifty.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/profile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 50;

// A profile of about 4 MB: many sections of filler, then the scan settings at its end.
const std::string& LargeProfile() {
    static const std::string path = [] {
        std::string pattern = (fs::temp_directory_path() / "lumo-profile-XXXXXX").string();
        std::string folder = mkdtemp(pattern.data());
        std::string file = folder + "/LARGE.INI";
        std::ofstream out(file);
        for (int s = 0; out.tellp() < 4 << 20; ++s) {
            out << "[Filler" << s << "]\n";
            for (int k = 0; k < 20; ++k) out << "key" << k << "=" << std::string(40, 'x') << "\n";
        }
        out << "[Untitle_SET]\n";
        for (int k = 0; k < kKeys; ++k) out << "setting" << k << "=" << k << "\n";
        // Aged, as a profile is between scans: a file changed this very moment is read anew.
        out.close();
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
        return file;
    }();
    return path;
}

void BM_FiftyKeys(benchmark::State& state) {
    const std::string& file = LargeProfile();
    int64_t scan = 0;
    for (auto _ : state) {
        // Every scan finds the file changed since the one before: it is read at least once.
        state.PauseTiming();
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1) -
                                      std::chrono::seconds(++scan));
        state.ResumeTiming();
        int32_t sum = 0;
        for (int k = 0; k < kKeys; ++k)
            sum += platform::GetPrivateProfileIntU8(
                "Untitle_SET", ("setting" + std::to_string(k)).c_str(), 0, file.c_str());
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FiftyKeys)->Unit(benchmark::kMillisecond);

// The baseline: the file read once.
void BM_ReadTheFileOnce(benchmark::State& state) {
    const std::string& file = LargeProfile();
    for (auto _ : state) {
        std::string content;
        benchmark::DoNotOptimize(platform::ReadWholeFile(file, &content));
    }
}
BENCHMARK(BM_ReadTheFileOnce)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(fs::path(LargeProfile()).parent_path());
    return 0;
}
