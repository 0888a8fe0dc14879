// The driver's process-wide state behind its IO_* exports: the module's own path (model gating
// and calibration file name), the scanner lock held between IO_StartScan and IO_EndScan (or for
// one export, or one page, of a process that holds none), the division table built at load, the
// calibration and repaired settings of the current page, its tone table and the block reader.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "contract/scan_settings.h"
#include "driver/calibration/calibration.h"
#include "driver/pipeline/pipeline.h"
#include "driver/tone/tone.h"
#include "platform/named_lock.h"

namespace slimdrv {

struct DriverState {
    std::string modulePath;
    platform::NamedLockHandle scannerLock = nullptr;
    bool pageLock = false;  // scannerLock was taken by a page run without IO_StartScan
    // The sensor variant IO_HardwareCheck found on each scanner (by lock name), for when it
    // may not probe it again.
    std::map<std::string, uint16_t> sensorVariants;
    std::unique_ptr<uint8_t[]> divisionTable;
    CalibrationRecord calibration = DefaultCalibration();
    lumo::ScanSettings settings{};
    ToneTable toneTable{};
    bool firstBlockPending = false;
    BlockReader blockReader;
};

DriverState& State();

// The driver's copy of the caller's settings with out-of-range fields replaced.
lumo::ScanSettings RepairSettings(const lumo::ScanSettings& in);

// The USB product id a library of this file name accepts (0x3000 for the generic name).
uint16_t ExpectedProductId(const std::string& modulePath);
// Whether a scanner with productId suits a library that expects expected.
bool ProductAccepted(uint16_t productId, uint16_t expected);

}  // namespace slimdrv
