// Fuzzes loading the simulator's sheets from arbitrary BMP and PNG files: a loaded sheet has
// exactly the pixels its size says. Built with clang as a libFuzzer target, and as a corpus
// replay in the tests.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "simulator/simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::ScratchFolder() + "sheet";
    if (!fuzz::WriteInput(path, data, size)) return 0;
    slimsim::Sheet sheet;
    std::string error;
    if (!slimsim::LoadSheet(path, &sheet, &error)) {
        if (error.empty()) abort();
        return 0;
    }
    if (sheet.width < 1 || sheet.height < 1 ||
        sheet.pixels.size() != size_t(sheet.width) * size_t(sheet.height))
        abort();
    return 0;
}
