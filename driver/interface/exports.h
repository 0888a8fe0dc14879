// The IO_* functions the data source binds by name. 32-bit integers throughout; a function with
// a 16-bit result returns it widened to 32 bits.
#pragma once

#include <cstdint>

#include "datasource/engine/scan_settings.h"
#include "platform/export.h"

extern "C" {
// C linkage keeps parameter types out of the exported name, so a caller built against a different
// signature would still bind and then pass mismatched arguments.
LUMO_EXPORT int32_t IO_StartScan();
LUMO_EXPORT int32_t IO_EndScan();
LUMO_EXPORT int32_t IO_HasScanner();
// Widening applies to return values only: the last three pointers need 16-bit storage.
LUMO_EXPORT int32_t IO_HardwareCheck(char* model, char* bus, char* port, char* versionMajor,
                                     char* versionMinor, int16_t* productId, int16_t* vendorId,
                                     int16_t* sensorVariant);
LUMO_EXPORT char* IO_GetDriverName(char* name);
LUMO_EXPORT int32_t IO_IsCapableOf(int32_t capability);
LUMO_EXPORT int32_t IO_ResolutionInfo(int16_t* maxResolution, int16_t* minResolution,
                                      int16_t* resolutionStep);
LUMO_EXPORT int32_t IO_GetPreviewResolution();
LUMO_EXPORT int32_t IO_IsADFAttached();
// The spelling is part of the binding, so correcting it here would break the lookup by name.
LUMO_EXPORT int32_t IO_IsSlideAttathed();
LUMO_EXPORT int32_t IO_IsTransA4Attathed();
LUMO_EXPORT int32_t IO_IsTransA5Attathed();
LUMO_EXPORT int32_t IO_GetPaperNames(char* buffer);
LUMO_EXPORT int32_t IO_GetFilterNames(char* buffer);

LUMO_EXPORT int32_t IO_IsPaperOn();
LUMO_EXPORT int32_t IO_IsButtonPressed(int32_t button);
LUMO_EXPORT int32_t IO_FeedPage();
LUMO_EXPORT int32_t IO_ResetHardware();
LUMO_EXPORT int32_t IO_ProcessPaperJam();

LUMO_EXPORT int32_t IO_IsCalibrationNeeded();
LUMO_EXPORT int32_t IO_CalibrateScanner(int32_t paperSource);

LUMO_EXPORT int32_t IO_GetPageDimension(lumo::ScanSettings* settings, int32_t* width,
                                        int32_t* height);
LUMO_EXPORT int32_t IO_StartScanPage(lumo::ScanSettings* settings, int32_t* width, int32_t* height);
// In the pipeline, ReadBlock pads rows to four bytes (width 1001 takes 1004 bytes in gray, 128 in
// 1-bit) and puts the first scanned row at the highest address.
LUMO_EXPORT int32_t IO_GetImageBlock(uint8_t* buffer, int32_t lines, lumo::ScanSettings* settings,
                                     int32_t width, int32_t pageLines);
// ReadBlock already runs EndPage after the last row or a failed read; repeating EndPage is
// harmless because the device handle is invalid by then.
LUMO_EXPORT int32_t IO_EndScanPage();

LUMO_EXPORT int32_t IO_AdjustChannelValue(uint8_t* table, int32_t bright, int32_t contrast,
                                          int32_t gamma, int32_t highlight, int32_t shadow);
LUMO_EXPORT char* IO_GetHalftonePattern(char* names, int16_t* count);
// No buffer size is passed, so the caller must provide enough room beforehand.
LUMO_EXPORT int32_t IO_GetPatternData(int32_t pattern, uint8_t* data, int16_t* columns,
                                      int16_t* rows);
}
