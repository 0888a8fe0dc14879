// The driver library's IO_* entry points as the data source calls them, bound by name into 30
// slots in a fixed order. Each slot's type is the pointer type of the function's one declaration
// in the driver contract, so a signature that differs from the driver's does not compile. Slots
// of functions the data source never calls keep only the address.
#pragma once

#include <cstdint>

#include "contract/io_functions.h"

namespace lumo {

using IoNoArgs = decltype(&IO_StartScan);
using IoIntArg = decltype(&IO_IsCapableOf);
using IoPageSize = decltype(&IO_StartScanPage);
using IoGetImageBlock = decltype(&IO_GetImageBlock);
using IoHardwareCheck = decltype(&IO_HardwareCheck);

struct DriverCallTable {
    decltype(&IO_StartScan) StartScan;                   // 1  "IO_StartScan"
    decltype(&IO_EndScan) EndScan;                       // 2  "IO_EndScan"
    decltype(&IO_ResetHardware) ResetHardware;           // 3  "IO_ResetHardware"
    decltype(&IO_ProcessPaperJam) ProcessPaperJam;       // 4  "IO_ProcessPaperJam"
    decltype(&IO_TrueColor) TrueColor;                   // 5  "IO_TrueColor"
    decltype(&IO_StartScanPage) StartScanPage;           // 6  "IO_StartScanPage"
    decltype(&IO_GetPageDimension) GetPageDimension;     // 7  "IO_GetPageDimension"
    decltype(&IO_EndScanPage) EndScanPage;               // 8  "IO_EndScanPage"
    decltype(&IO_ResolutionInfo) ResolutionInfo;         // 9  "IO_ResolutionInfo"
    decltype(&IO_DoCalibration) DoCalibration;           // 10 "IO_DoCalibration"
    decltype(&IO_CalibrateScanner) CalibrateScanner;     // 11 "IO_CalibrateScanner"
    decltype(&IO_FeedPage) FeedPage;                     // 12 "IO_FeedPage"
    decltype(&IO_IsPaperOn) IsPaperOn;                   // 13 "IO_IsPaperOn"
    decltype(&IO_IsButtonPressed) IsButtonPressed;       // 14 "IO_IsButtonPressed"
    decltype(&IO_GetImageBlock) GetImageBlock;           // 15 "IO_GetImageBlock" (16-bit result)
    decltype(&IO_GetHalftonePattern) GetHalftonePattern; // 16 "IO_GetHalftonePattern"
    decltype(&IO_GetPatternData) GetPatternData;         // 17 "IO_GetPatternData"
    decltype(&IO_AdjustChannelValue) AdjustChannelValue; // 18 "IO_AdjustChannelValue"
    decltype(&IO_HardwareCheck) HardwareCheck;           // 19 "IO_HardwareCheck"
    decltype(&IO_HasScanner) HasScanner;                 // 20 "IO_HasScanner"
    decltype(&IO_IsCalibrationNeeded) IsCalibrationNeeded;  // 21 "IO_IsCalibrationNeeded"
    decltype(&IO_IsCapableOf) IsCapableOf;               // 22 "IO_IsCapableOf"
    // 23..26 are bound by names SLIMDRV does not spell this way; nothing calls them.
    decltype(&IO_IsADFAttached) IsADFAttached;           // 23 "IO_IsADFAttached"
    decltype(&IO_IsTransA4Attathed) IsTransA4Attached;   // 24 "IO_IsTransA4Attached"
    decltype(&IO_IsTransA5Attathed) IsTransA5Attached;   // 25 "IO_IsTransA5Attached"
    decltype(&IO_IsSlideAttathed) IsSlideAttached;       // 26 "IO_IsSlideAttached"
    decltype(&IO_GetPaperNames) GetPaperNames;           // 27 "IO_GetPaperNames"
    decltype(&IO_GetFilterNames) GetFilterNames;         // 28 "IO_GetFilterNames" (16-bit result)
    decltype(&IO_GetPreviewResolution) GetPreviewResolution;  // 29 "IO_GetPreviewResolution"
    decltype(&IO_GetDriverName) GetDriverName;           // 30 "IO_GetDriverName"
    decltype(&IO_GetOpenProblem) GetOpenProblem;         // 31 "IO_GetOpenProblem" (optional)
    decltype(&IO_GetPaperState) GetPaperState;           // 32 "IO_GetPaperState" (optional)
};

static_assert(sizeof(DriverCallTable) == 32 * sizeof(void*));

}  // namespace lumo
