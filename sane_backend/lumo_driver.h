// The SANE backend's side of the driver contract: a driver library loaded by file name from the
// TWAIN folder, as the data source loads it, with its IO_* functions bound by name.
#pragma once

#include <string>
#include <vector>

#include "contract/io_functions.h"
#include "platform/module.h"

namespace lumo::sane {

struct DriverCalls {
    decltype(&IO_StartScan) StartScan;
    decltype(&IO_EndScan) EndScan;
    decltype(&IO_HasScanner) HasScanner;
    decltype(&IO_HardwareCheck) HardwareCheck;
    decltype(&IO_IsCapableOf) IsCapableOf;
    decltype(&IO_ResolutionInfo) ResolutionInfo;
    decltype(&IO_IsPaperOn) IsPaperOn;
    decltype(&IO_IsButtonPressed) IsButtonPressed;
    decltype(&IO_FeedPage) FeedPage;
    decltype(&IO_IsCalibrationNeeded) IsCalibrationNeeded;
    decltype(&IO_CalibrateScanner) CalibrateScanner;
    decltype(&IO_StartScanPage) StartScanPage;
    decltype(&IO_GetImageBlock) GetImageBlock;
    decltype(&IO_EndScanPage) EndScanPage;
    // Optional: null when the driver lacks them.
    decltype(&IO_ListScanners) ListScanners;
    decltype(&IO_SelectScanner) SelectScanner;
    decltype(&IO_GetPaperState) GetPaperState;
};

// One product of the catalogue with its driver library loaded.
struct Driver {
    std::string productKey;
    std::string productName;
    std::string path;  // the driver library file
    platform::ModuleHandle module = nullptr;
    DriverCalls io{};
};

// Loads path and binds every function the backend calls; false (and nothing loaded) when the
// file does not load or lacks one that is not optional. why says which.
bool LoadDriver(const std::string& path, Driver* driver, std::string* why);
void UnloadDriver(Driver* driver);

// The ids of the attached scanners the driver serves (IO_ListScanners, which the caller checked
// is bound), in the driver's order.
std::vector<std::string> ListScanners(const Driver& driver);

// The paper sensor as an IoPaperState: IO_GetPaperState where the driver has it; else
// IO_IsPaperOn, with an empty answer told from a missing scanner by IO_HardwareCheck (which may
// talk to the scanner: only while holding its lock).
int32_t PaperState(const Driver& driver);

}  // namespace lumo::sane
