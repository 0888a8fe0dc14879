// A scriptable driver library for tests. It exports the IO_* functions a variant chooses (see
// CMakeLists.txt) and can be installed under any file name. Its answers come from a script beside
// it, read afresh at every call, and every call it receives is appended to a log beside it, so
// that tests in this process or another can steer it and check the calling order:
//
//   <module file>.script   INI text, section [Driver]:
//     HasScanner, HardwareCheck     the scanner checks (default 1)
//     Color                         IO_IsCapableOf(1000) and IO_TrueColor (default 0)
//     PaperSensing                  IO_IsCapableOf(1001) (default 1)
//     MaxResolution                 IO_ResolutionInfo's maximum (default 600)
//     Filters                       IO_GetFilterNames' count (default 0)
//     StartScan, CalibrationNeeded, Calibrate, PaperOn, ButtonPressed, FeedPage,
//     StartScanPage                 results of those functions (defaults 1, 0, 1, 1, 0, 1, 1)
//     PaperState                    IO_GetPaperState's result (default: what PaperOn says)
//     PageWidth, PageHeight         the size IO_StartScanPage/IO_GetPageDimension report
//                                   (default: the frame's size at the record's resolution)
//     Lines                         lines the page holds (default: the caller's total)
//     MaxLinesPerBlock              at most this many lines per block (default: as asked)
//     FailAfterLines, FailCode      after that many lines, blocks answer FailCode
//     ExtraLines                    claim this many lines more than asked (a faulty driver)
//     OpenProblem                   IO_GetOpenProblem's words (default none)
//     Scanners                      IO_ListScanners' ids, separated by spaces (default "test:0")
//   <module file>.calls    one line per call: the function name, arguments in parentheses.
//
// Image lines: pixel (row, column) of the page, row 0 at the top, is PixelValue() below; gray
// rows hold one byte per pixel, colour rows blue, green, red, 1-bit rows a bit per pixel
// (1 = white when the value is 128 or more). Each block holds its lines bottom line first.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "contract/io_functions.h"
#include "datasource/engine/scan_settings.h"
#include "platform/export.h"
#include "platform/module.h"
#include "platform/profile.h"

namespace {

struct PageProgress {
    int32_t linesDone = 0;
};
PageProgress page;

std::string ScriptPath() { return platform::GetOwnModulePath() + ".script"; }

int32_t Answer(const char* key, int32_t defaultValue) {
    return platform::GetPrivateProfileIntU8("Driver", key, defaultValue, ScriptPath().c_str());
}

void Log(const std::string& call) {
    if (FILE* f = fopen((platform::GetOwnModulePath() + ".calls").c_str(), "a")) {
        fprintf(f, "%s\n", call.c_str());
        fclose(f);
    }
}

void PageSize(const lumo::ScanSettings* s, int32_t* width, int32_t* height) {
    if (width) *width = Answer("PageWidth", s ? lumo::FrameWidthPixels(*s) : 0);
    if (height) *height = Answer("PageHeight", s ? lumo::FrameHeightPixels(*s) : 0);
}

// Lets tests see when the data source frees the library.
__attribute__((destructor)) void LogUnload() { Log("unload"); }

}  // namespace

// Shared with the tests that check what the data source made of the lines.
extern "C" LUMO_EXPORT uint8_t TestDriver_PixelValue(int32_t row, int32_t column, int channel) {
    return uint8_t(row * 7 + column * 3 + channel * 85);
}

extern "C" {

LUMO_EXPORT int32_t LUMO_CALL IO_GetOpenProblem(char* text, int32_t size) {
    Log("IO_GetOpenProblem");
    std::string problem =
        platform::GetPrivateProfileStringU8("Driver", "OpenProblem", "", ScriptPath().c_str());
    if (!text || size <= 0) return 0;
    const size_t n = std::min(problem.size(), size_t(size - 1));
    std::memcpy(text, problem.data(), n);
    text[n] = '\0';
    return int32_t(n);
}

#ifndef TESTDRV_NO_LISTSCANNERS
LUMO_EXPORT int32_t LUMO_CALL IO_ListScanners(char* ids, int32_t size) {
    Log("IO_ListScanners");
    std::stringstream list(
        platform::GetPrivateProfileStringU8("Driver", "Scanners", "test:0", ScriptPath().c_str()));
    int32_t count = 0, at = 0;
    for (std::string id; list >> id; ++count) {
        if (at + int32_t(id.size()) + 2 > size) continue;  // room for the list's end too
        std::memcpy(ids + at, id.c_str(), id.size() + 1);
        at += int32_t(id.size()) + 1;
    }
    if (size > at) ids[at] = '\0';
    return count;
}

LUMO_EXPORT int32_t LUMO_CALL IO_SelectScanner(const char* id) {
    Log(std::string("IO_SelectScanner(") + (id ? id : "") + ")");
    const std::string list =
        " " +
        platform::GetPrivateProfileStringU8("Driver", "Scanners", "test:0", ScriptPath().c_str()) +
        " ";
    return id && *id && list.find(" " + std::string(id) + " ") != std::string::npos ? 1 : 0;
}
#endif

LUMO_EXPORT int32_t LUMO_CALL IO_StartScan() {
    Log("IO_StartScan");
    return Answer("StartScan", 1);
}

LUMO_EXPORT int32_t LUMO_CALL IO_EndScan() {
    Log("IO_EndScan");
    return 1;
}

LUMO_EXPORT int32_t LUMO_CALL IO_StartScanPage(lumo::ScanSettings* s, int32_t* width,
                                               int32_t* height) {
    Log("IO_StartScanPage");
    page = PageProgress{};
    PageSize(s, width, height);
    return Answer("StartScanPage", 1);
}

#ifndef TESTDRV_NO_PAGEDIMENSION
LUMO_EXPORT int32_t LUMO_CALL IO_GetPageDimension(lumo::ScanSettings* s, int32_t* width,
                                                  int32_t* height) {
    Log("IO_GetPageDimension");
    PageSize(s, width, height);
    return 1;
}
#endif

LUMO_EXPORT int32_t LUMO_CALL IO_EndScanPage() {
    Log("IO_EndScanPage");
    return 1;
}

LUMO_EXPORT int32_t LUMO_CALL IO_ResolutionInfo(int16_t* maximum, int16_t* minimum, int16_t* step) {
    Log("IO_ResolutionInfo");
    *maximum = int16_t(Answer("MaxResolution", 600));
    *minimum = 50;
    *step = 50;
    return 1;
}

#ifdef TESTDRV_DOCALIBRATION
LUMO_EXPORT int32_t LUMO_CALL IO_DoCalibration() {
    Log("IO_DoCalibration");
    return Answer("Calibrate", 1);
}
#else
LUMO_EXPORT int32_t LUMO_CALL IO_CalibrateScanner(int32_t paperSource) {
    Log("IO_CalibrateScanner(" + std::to_string(paperSource) + ")");
    return Answer("Calibrate", 1);
}
#endif

LUMO_EXPORT int32_t LUMO_CALL IO_FeedPage() {
    Log("IO_FeedPage");
    return Answer("FeedPage", 1);
}

LUMO_EXPORT int32_t LUMO_CALL IO_IsPaperOn() {
    Log("IO_IsPaperOn");
    return Answer("PaperOn", 1);
}

#ifndef TESTDRV_NO_PAPERSTATE
LUMO_EXPORT int32_t LUMO_CALL IO_GetPaperState() {
    Log("IO_GetPaperState");
    return Answer("PaperState", Answer("PaperOn", 1));
}
#endif

LUMO_EXPORT int32_t LUMO_CALL IO_IsButtonPressed(int32_t) {
    Log("IO_IsButtonPressed");
    return Answer("ButtonPressed", 0);
}

#ifndef TESTDRV_NO_CALIBRATIONNEEDED
LUMO_EXPORT int32_t LUMO_CALL IO_IsCalibrationNeeded() {
    Log("IO_IsCalibrationNeeded");
    return Answer("CalibrationNeeded", 0);
}
#endif

LUMO_EXPORT int32_t LUMO_CALL IO_GetFilterNames(char*) {
    Log("IO_GetFilterNames");
    return Answer("Filters", 0);
}

#ifndef TESTDRV_NO_HARDWARECHECK
LUMO_EXPORT int32_t LUMO_CALL IO_HardwareCheck(char* model, char* bus, char* port, char* major,
                                               char* minor, int16_t* productId, int16_t* vendorId,
                                               int16_t* variant) {
    Log("IO_HardwareCheck");
    int32_t found = Answer("HardwareCheck", 1);
    if (found) {
        strcpy(model, "Test");
        strcpy(bus, "USB");
        strcpy(port, "---");
        strcpy(major, "01");
        strcpy(minor, "00");
        *productId = 0x3000;
        *vendorId = 0x0A53;
        *variant = 0;
    }
    return found;
}
#endif

#ifndef TESTDRV_NO_HASSCANNER
LUMO_EXPORT int32_t LUMO_CALL IO_HasScanner() {
    Log("IO_HasScanner");
    return Answer("HasScanner", 1);
}
#endif

#ifdef TESTDRV_TRUECOLOR
LUMO_EXPORT int32_t LUMO_CALL IO_TrueColor() {
    Log("IO_TrueColor");
    return Answer("Color", 0);
}
#else
LUMO_EXPORT int32_t LUMO_CALL IO_IsCapableOf(int32_t capability) {
    Log("IO_IsCapableOf(" + std::to_string(capability) + ")");
    if (capability == 1000) return Answer("Color", 0);
    if (capability == 1001) return Answer("PaperSensing", 1);
    return 0;
}
#endif

#ifndef TESTDRV_NO_IMAGEBLOCK
LUMO_EXPORT int32_t LUMO_CALL IO_GetImageBlock(uint8_t* buffer, int32_t lines,
                                               lumo::ScanSettings* s, int32_t width,
                                               int32_t totalLines) {
    Log("IO_GetImageBlock(" + std::to_string(lines) + ")");
    const int32_t pageLines = Answer("Lines", totalLines);
    const int32_t failAfter = Answer("FailAfterLines", -1);
    if (failAfter >= 0 && page.linesDone >= failAfter) return Answer("FailCode", -7);
    if (page.linesDone >= pageLines) return -5;

    int32_t n = std::min(lines, pageLines - page.linesDone);
    n = std::min(n, Answer("MaxLinesPerBlock", n));
    if (failAfter >= 0) n = std::min(n, failAfter - page.linesDone);
    const int bits = lumo::BitsPerPixel(s->scanMode);
    const uint16_t rowBytes = lumo::BytesPerRow(bits, width);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t row = page.linesDone + n - 1 - i;  // bottom line of the block first
        uint8_t* out = buffer + size_t(i) * rowBytes;
        memset(out, 0, rowBytes);
        for (int32_t x = 0; x < width; ++x) {
            if (bits == 8) {
                out[x] = TestDriver_PixelValue(row, x, 0);
            } else if (bits == 24) {
                for (int c = 0; c < 3; ++c) out[3 * x + c] = TestDriver_PixelValue(row, x, 2 - c);
            } else if (TestDriver_PixelValue(row, x, 0) >= 128) {
                out[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
    }
    page.linesDone += n;
    return n + Answer("ExtraLines", 0);
}
#endif

}  // extern "C"
