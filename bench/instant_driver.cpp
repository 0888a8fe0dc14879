// A driver library that answers at once: a scanner always present, calibrated and loaded with
// paper, whose pages are the frame of the settings record. A block is delivered without writing
// its lines (the data source's scan buffer starts zero-filled, so the page is black), so that the
// transfer benchmarks measure the data source alone.
#include "datasource/engine/scan_settings.h"
#include "platform/export.h"

namespace {

int32_t linesDone = 0;

void PageSize(const lumo::ScanSettings* s, int32_t* width, int32_t* height) {
    *width = lumo::FrameWidthPixels(*s);
    *height = lumo::FrameHeightPixels(*s);
}

}  // namespace

extern "C" {

LUMO_EXPORT int32_t IO_StartScan() {
    return 1;
}
LUMO_EXPORT int32_t IO_EndScan() {
    return 1;
}
LUMO_EXPORT int32_t IO_HasScanner() {
    return 1;
}
LUMO_EXPORT int32_t IO_IsCalibrationNeeded() {
    return 0;
}
LUMO_EXPORT int32_t IO_CalibrateScanner(int32_t) {
    return 1;
}
LUMO_EXPORT int32_t IO_IsCapableOf(int32_t) {
    return 0;
}
LUMO_EXPORT int32_t IO_IsPaperOn() {
    return 1;
}
LUMO_EXPORT int32_t IO_IsButtonPressed(int32_t) {
    return 0;
}
LUMO_EXPORT int32_t IO_FeedPage() {
    return 1;
}
LUMO_EXPORT int32_t IO_EndScanPage() {
    return 1;
}

LUMO_EXPORT int32_t IO_HardwareCheck(char*, char*, char*, char*, char*, int16_t*, int16_t*,
                                     int16_t*) {
    return 1;
}

LUMO_EXPORT int32_t IO_ResolutionInfo(int16_t* maximum, int16_t* minimum, int16_t* step) {
    *maximum = 600;
    *minimum = 50;
    *step = 1;
    return 1;
}

LUMO_EXPORT int32_t IO_GetPageDimension(lumo::ScanSettings* s, int32_t* width, int32_t* height) {
    PageSize(s, width, height);
    return 1;
}

LUMO_EXPORT int32_t IO_StartScanPage(lumo::ScanSettings* s, int32_t* width, int32_t* height) {
    PageSize(s, width, height);
    linesDone = 0;
    return 1;
}

LUMO_EXPORT int32_t IO_GetImageBlock(uint8_t*, int32_t lines, lumo::ScanSettings*, int32_t,
                                     int32_t totalLines) {
    if (linesDone >= totalLines) return -5;
    if (lines > totalLines - linesDone) lines = totalLines - linesDone;
    linesDone += lines;
    return lines;
}

}  // extern "C"
