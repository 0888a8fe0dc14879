// Fuzzes reading the calibration file: whether a calibration is needed and the record loaded
// from arbitrary file contents. Whatever the file holds, the loaded record keeps its margins
// within the sensor's unlit start, and a file judged current must be the one loaded. Built with
// clang as a libFuzzer target, and as a corpus replay in the tests.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/calibration/calibration.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::ScratchFolder() + "SLIMDRV.clb";
    if (!fuzz::WriteInput(path, data, size)) return 0;

    const int needed = slimdrv::IsCalibrationNeeded(path);
    const slimdrv::CalibrationRecord record = slimdrv::LoadCalibration(path);
    if (record.margin600 > 40 || record.margin300 > 20) abort();
    if (needed == 0) {
        // A current calibration is the file's record, references corrected.
        slimdrv::CalibrationRecord file;
        memcpy(&file, data, sizeof file);
        slimdrv::CorrectWhiteReferences(file);
        if (memcmp(file.dark600, record.dark600, sizeof file.dark600) != 0 ||
            memcmp(file.white300, record.white300, sizeof file.white300) != 0)
            abort();
    }
    return 0;
}
