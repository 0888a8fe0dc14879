// The driver library's IO_* entry points as the data source calls them, bound by name into 30
// slots in a fixed order. int is 32-bit, short 16-bit; an export documented with a 16-bit result
// returns it widened to 32 bits, and callers narrow it. Slots of functions the data source never
// calls keep only the address.
#pragma once

#include <cstdint>

#include "datasource/engine/scan_settings.h"

namespace lumo {

extern "C" {
using DriverProc = void (*)();
using IoNoArgs = int32_t (*)();
using IoIntArg = int32_t (*)(int32_t);
using IoPageSize = int32_t (*)(ScanSettings* settings, int32_t* width, int32_t* height);
using IoResolutionInfo = int32_t (*)(int16_t* maximum, int16_t* minimum, int16_t* step);
using IoGetImageBlock = int32_t (*)(uint8_t* buffer, int32_t lines, ScanSettings* settings,
                                    int32_t widthPixels, int32_t totalLines);
using IoHardwareCheck = int32_t (*)(char* model, char* bus, char* port, char* versionMajor,
                                    char* versionMinor, int16_t* productId, int16_t* vendorId,
                                    int16_t* sensorVariant);
using IoGetNames = int32_t (*)(char* buffer);
}

struct DriverCallTable {
    IoNoArgs StartScan;                // 1  "IO_StartScan"
    IoNoArgs EndScan;                  // 2  "IO_EndScan"
    DriverProc ResetHardware;          // 3  "IO_ResetHardware"
    DriverProc ProcessPaperJam;        // 4  "IO_ProcessPaperJam"
    IoNoArgs TrueColor;                // 5  "IO_TrueColor"
    IoPageSize StartScanPage;          // 6  "IO_StartScanPage"
    IoPageSize GetPageDimension;       // 7  "IO_GetPageDimension"
    IoNoArgs EndScanPage;              // 8  "IO_EndScanPage"
    IoResolutionInfo ResolutionInfo;   // 9  "IO_ResolutionInfo"
    IoNoArgs DoCalibration;            // 10 "IO_DoCalibration"
    IoIntArg CalibrateScanner;         // 11 "IO_CalibrateScanner"
    IoNoArgs FeedPage;                 // 12 "IO_FeedPage"
    IoNoArgs IsPaperOn;                // 13 "IO_IsPaperOn"
    IoIntArg IsButtonPressed;          // 14 "IO_IsButtonPressed"
    IoGetImageBlock GetImageBlock;     // 15 "IO_GetImageBlock" (16-bit result)
    DriverProc GetHalftonePattern;     // 16 "IO_GetHalftonePattern"
    DriverProc GetPatternData;         // 17 "IO_GetPatternData"
    DriverProc AdjustChannelValue;     // 18 "IO_AdjustChannelValue"
    IoHardwareCheck HardwareCheck;     // 19 "IO_HardwareCheck"
    IoNoArgs HasScanner;               // 20 "IO_HasScanner"
    IoNoArgs IsCalibrationNeeded;      // 21 "IO_IsCalibrationNeeded"
    IoIntArg IsCapableOf;              // 22 "IO_IsCapableOf"
    DriverProc IsADFAttached;          // 23 "IO_IsADFAttached"
    DriverProc IsTransA4Attached;      // 24 "IO_IsTransA4Attached"
    DriverProc IsTransA5Attached;      // 25 "IO_IsTransA5Attached"
    DriverProc IsSlideAttached;        // 26 "IO_IsSlideAttached"
    DriverProc GetPaperNames;          // 27 "IO_GetPaperNames"
    IoGetNames GetFilterNames;         // 28 "IO_GetFilterNames" (16-bit result)
    DriverProc GetPreviewResolution;   // 29 "IO_GetPreviewResolution"
    DriverProc GetDriverName;          // 30 "IO_GetDriverName"
};

static_assert(sizeof(DriverCallTable) == 30 * sizeof(void*));

}  // namespace lumo
