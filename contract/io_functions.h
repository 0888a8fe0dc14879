// The driver library's flat interface: every IO_* function, declared once. The driver defines
// them (and exports them by these names); the data source and the SANE backend load the driver
// by file name and bind them by name, with pointer types taken from these declarations, so that
// a signature that drifts on either side stops the build instead of corrupting a call.
//
// 32-bit integers throughout. A function documented with a 16-bit result returns a signed 16-bit
// number widened to 32 bits, and callers narrow it. Text buffers are the caller's, single-byte
// and zero-terminated, large enough for the fixed texts the driver writes.
#pragma once

#include <cstdint>

#include "contract/scan_settings.h"
#include "platform/export.h"

extern "C" {
// Presence and the scanner lock.
LUMO_EXPORT int32_t IO_StartScan();  // takes the scanner lock: an IoStartScanResult
LUMO_EXPORT int32_t IO_EndScan();    // nonzero when a lock was released
LUMO_EXPORT int32_t IO_HasScanner(); // 1 when a scanner this library file serves is attached
LUMO_EXPORT int32_t IO_HardwareCheck(char* model, char* bus, char* port, char* versionMajor,
                                     char* versionMinor, int16_t* productId, int16_t* vendorId,
                                     int16_t* sensorVariant);
LUMO_EXPORT char* IO_GetDriverName(char* name);
// Optional: words for why the last attempt to open a scanner failed, when the driver knows more
// than "no scanner" (a device the user may not open, and what grants access), for the caller to
// show. The text is cut to size - 1 characters and terminated; answers its length, 0 when there
// is nothing to say.
LUMO_EXPORT int32_t IO_GetOpenProblem(char* text, int32_t size);
// Optional: the attached scanners this library file serves, each by an id that stays the same
// while it is plugged in ("usb:<bus>:<port path>", e.g. "usb:001:1.4", for a USB scanner; the
// device file for a simulated one), in device-index order, scanners that another process holds
// included. The ids are written one after another, each terminated by '\0', and the list ends
// with an empty id; ids that do not fit whole are left out. Answers how many scanners there are
// (also those left out). Opens nothing that changes a scanner's state.
LUMO_EXPORT int32_t IO_ListScanners(char* ids, int32_t size);
// Optional: pins the driver to the scanner with this id (from IO_ListScanners): from now on
// IO_StartScan takes only that scanner (-1 while another process holds it, -2 while it is not
// attached), and the exports that open a scanner use only that one. Null or empty unpins: the
// first free scanner again. 1 when a scanner with the id is attached, else 0 (pinned all the same).
LUMO_EXPORT int32_t IO_SelectScanner(const char* id);

// What the scanner can do.
LUMO_EXPORT int32_t IO_IsCapableOf(int32_t capability);  // an IoCapability; 1 or 0
LUMO_EXPORT int32_t IO_ResolutionInfo(int16_t* maxResolution, int16_t* minResolution,
                                      int16_t* resolutionStep);
LUMO_EXPORT int32_t IO_GetPreviewResolution();  // 16-bit
LUMO_EXPORT int32_t IO_IsADFAttached();
LUMO_EXPORT int32_t IO_IsSlideAttathed();
LUMO_EXPORT int32_t IO_IsTransA4Attathed();
LUMO_EXPORT int32_t IO_IsTransA5Attathed();
LUMO_EXPORT int32_t IO_GetPaperNames(char* buffer);   // 16-bit count
LUMO_EXPORT int32_t IO_GetFilterNames(char* buffer);  // 16-bit count

// Sensing and paper handling.
LUMO_EXPORT int32_t IO_IsPaperOn();
// Optional: the paper sensor with a failed read told apart from an empty slot (IO_IsPaperOn
// answers 0 for both): an IoPaperState.
LUMO_EXPORT int32_t IO_GetPaperState();
LUMO_EXPORT int32_t IO_IsButtonPressed(int32_t button);  // 1..3 a side input, else the main one
LUMO_EXPORT int32_t IO_FeedPage();
LUMO_EXPORT int32_t IO_ResetHardware();
LUMO_EXPORT int32_t IO_ProcessPaperJam();

// Calibration.
LUMO_EXPORT int32_t IO_IsCalibrationNeeded();
LUMO_EXPORT int32_t IO_CalibrateScanner(int32_t paperSource);  // an IoCalibration; 1 or 0

// Page acquisition: sizes in pixels, blocks of rows padded to 4 bytes, bottom-up.
LUMO_EXPORT int32_t IO_GetPageDimension(lumo::ScanSettings* settings, int32_t* width,
                                        int32_t* height);
LUMO_EXPORT int32_t IO_StartScanPage(lumo::ScanSettings* settings, int32_t* width, int32_t* height);
// 16-bit: the lines delivered (1..lines) or an IoBlockResult.
LUMO_EXPORT int32_t IO_GetImageBlock(uint8_t* buffer, int32_t lines, lumo::ScanSettings* settings,
                                     int32_t width, int32_t pageLines);
LUMO_EXPORT int32_t IO_EndScanPage();

// Tone and halftone.
LUMO_EXPORT int32_t IO_AdjustChannelValue(uint8_t* table, int32_t bright, int32_t contrast,
                                          int32_t gamma, int32_t highlight, int32_t shadow);
LUMO_EXPORT char* IO_GetHalftonePattern(char* names, int16_t* count);
LUMO_EXPORT int32_t IO_GetPatternData(int32_t pattern, uint8_t* data, int16_t* columns,
                                      int16_t* rows);

// Older drivers' counterparts of IO_IsCapableOf(kIoCapColor) and IO_CalibrateScanner, which
// callers fall back on when those are missing. SLIMDRV does not export them.
LUMO_EXPORT int32_t IO_TrueColor();
LUMO_EXPORT int32_t IO_DoCalibration();
}

namespace lumo {

// IO_StartScan.
enum IoStartScanResult : int32_t {
    kIoLockHeld = 1,
    kIoScannerBusy = -1,     // another process holds the scanner, or its lock could not be made
    kIoNoFreeScanner = -2,   // no scanner found
};

// IO_GetImageBlock's results below 1.
enum IoBlockResult : int16_t {
    kIoBlockNotResponding = -1,    // the scanner stopped answering or went away
    kIoBlockDeviceError = -2,      // any other failure of the device
    kIoBlockMisfeed = -3,          // a sheet left inside by an earlier scan was driven out
    kIoBlockEndOfPage = -5,        // no line could be delivered: the page ended
    kIoBlockPaperJam = -6,         // a sheet left inside could not be driven out
    kIoBlockNoDivisionTable = -9,  // the driver could not build its tables at load
};

// IO_GetPaperState.
enum IoPaperState : int32_t {
    kIoPaperPresent = 1,
    kIoPaperAbsent = 0,
    kIoPaperNotResponding = -1,  // the scanner did not answer the sensor read
    kIoPaperNoScanner = -2,      // no scanner opens
    kIoPaperBusy = -3,           // another process holds the scanner: it was not disturbed
};

// IO_IsCapableOf.
enum IoCapability : int32_t {
    kIoCapColor = 1000,        // 24-bit colour scanning
    kIoCapPaperSensor = 1001,  // the scanner senses paper in its slot (IO_IsPaperOn is meaningful)
    kIoCapAnswered1101 = 1101, // answered 1; none of our callers asks it
};

// IO_CalibrateScanner's paperSource.
enum IoCalibration : int32_t {
    kIoCalibrateFull = 0,             // feed, measure, eject the sheet (any other value alike)
    kIoCalibrateInSlot = 1000,        // short procedure; the sheet stays in the slot
    kIoCalibrateExposureOnly = 1001,  // stops after the exposure and offset steps
};

// IO_IsButtonPressed.
constexpr int32_t kIoMainButton = 0;

}  // namespace lumo
