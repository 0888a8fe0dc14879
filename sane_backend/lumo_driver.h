// The SANE backend's side of the driver contract: a driver library loaded by file name from the
// TWAIN folder, as the data source loads it, with its IO_* functions bound by name.
#pragma once

#include <string>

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
// file does not load or lacks one of them. why says which.
bool LoadDriver(const std::string& path, Driver* driver, std::string* why);
void UnloadDriver(Driver* driver);

// True when a scanner answers the driver, whether or not another process holds it.
bool ScannerAttached(const Driver& driver);

}  // namespace lumo::sane
