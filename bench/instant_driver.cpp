// A driver library that answers at once: a scanner always present, calibrated and loaded with
// paper, whose pages are the frame of the settings record filled with mid-gray. It lets the
// transfer benchmarks measure the data source alone: the lines are still written, as a real
// driver writes them, so that the scan buffer counts in the memory figures and the data source
// reads freshly written lines, but the time that takes is kept apart
// (InstantDriverBusyNanoseconds) for the benchmarks to leave out.
#include <time.h>

#include <cstring>

#include "contract/io_functions.h"
#include "datasource/engine/scan_settings.h"
#include "platform/export.h"

namespace {

int32_t linesDone = 0;
int64_t busyNanoseconds = 0;

int64_t Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void PageSize(const lumo::ScanSettings* s, int32_t* width, int32_t* height) {
    *width = lumo::FrameWidthPixels(*s);
    *height = lumo::FrameHeightPixels(*s);
}

}  // namespace

extern "C" {

LUMO_EXPORT int32_t LUMO_CALL IO_StartScan() {
    return 1;
}
LUMO_EXPORT int32_t LUMO_CALL IO_EndScan() {
    return 1;
}
LUMO_EXPORT int32_t LUMO_CALL IO_HasScanner() {
    return 1;
}
LUMO_EXPORT int32_t LUMO_CALL IO_IsCalibrationNeeded() {
    return 0;
}
LUMO_EXPORT int32_t LUMO_CALL IO_CalibrateScanner(int32_t) {
    return 1;
}
LUMO_EXPORT int32_t LUMO_CALL IO_IsCapableOf(int32_t) {
    return 0;
}
LUMO_EXPORT int32_t LUMO_CALL IO_IsPaperOn() {
    return 1;
}
LUMO_EXPORT int32_t LUMO_CALL IO_IsButtonPressed(int32_t) {
    return 0;
}
LUMO_EXPORT int32_t LUMO_CALL IO_FeedPage() {
    return 1;
}
LUMO_EXPORT int32_t LUMO_CALL IO_EndScanPage() {
    return 1;
}

LUMO_EXPORT int32_t LUMO_CALL IO_HardwareCheck(char*, char*, char*, char*, char*, int16_t*,
                                               int16_t*, int16_t*) {
    return 1;
}

LUMO_EXPORT int32_t LUMO_CALL IO_ResolutionInfo(int16_t* maximum, int16_t* minimum, int16_t* step) {
    *maximum = 600;
    *minimum = 50;
    *step = 1;
    return 1;
}

LUMO_EXPORT int32_t LUMO_CALL IO_GetPageDimension(lumo::ScanSettings* s, int32_t* width,
                                                  int32_t* height) {
    PageSize(s, width, height);
    return 1;
}

LUMO_EXPORT int32_t LUMO_CALL IO_StartScanPage(lumo::ScanSettings* s, int32_t* width,
                                               int32_t* height) {
    PageSize(s, width, height);
    linesDone = 0;
    return 1;
}

LUMO_EXPORT int32_t LUMO_CALL IO_GetImageBlock(uint8_t* buffer, int32_t lines,
                                               lumo::ScanSettings* s, int32_t width,
                                               int32_t totalLines) {
    if (linesDone >= totalLines) return -5;
    if (lines > totalLines - linesDone) lines = totalLines - linesDone;
    const int64_t start = Now();
    memset(buffer, 0x80, size_t(lines) * lumo::BytesPerRow(lumo::BitsPerPixel(s->scanMode), width));
    busyNanoseconds += Now() - start;
    linesDone += lines;
    return lines;
}

// The time spent writing lines so far.
LUMO_EXPORT int64_t InstantDriverBusyNanoseconds() {
    return busyNanoseconds;
}

}  // extern "C"
