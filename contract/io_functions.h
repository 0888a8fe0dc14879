// The driver library's flat interface: every IO_* function, declared once. The driver defines
// them (and exports them by these names); the data source and the SANE backend load the driver
// by file name and bind them by name, with pointer types taken from these declarations, so that
// a signature that drifts on either side stops the build instead of corrupting a call.
//
// 32-bit integers throughout. A function documented with a 16-bit result returns a signed 16-bit
// number widened to 32 bits, and callers narrow it. Text buffers are the caller's, single-byte
// and zero-terminated, large enough for the fixed texts the driver writes.
//
// Other processes. A process holds a scanner from IO_StartScan to IO_EndScan, whether or not a
// page is running; the lock goes with the process. No export of another process ever opens,
// programs, parks or sends a command to a scanner held so, and no page in progress is disturbed.
// A process that holds no scanner takes the first free scanner's lock (the selected one's, see
// IO_SelectScanner) for the duration of each export that talks to a scanner, and for a page from
// its first block to its end; while it has it, IO_StartScan of other processes finds the scanner
// busy. A process that holds a scanner works on that one only. What each export answers when
// every scanner it may use is held by another process:
//   IO_StartScan -1 (busy); IO_HasScanner 0; IO_HardwareCheck 1, from what is known without
//   opening the scanner (its product id from the descriptor; the sensor variant as this process
//   probed that scanner earlier, else 0); IO_IsPaperOn 0; IO_GetPaperState kIoPaperBusy;
//   IO_IsButtonPressed 0; IO_FeedPage, IO_ResetHardware, IO_ProcessPaperJam and
//   IO_CalibrateScanner 0; IO_GetImageBlock kIoBlockEndOfPage (nothing is delivered, as without
//   a scanner); IO_IsCalibrationNeeded reads the calibration file only, as ever; IO_ListScanners
//   lists held scanners too. The other exports never touch a scanner.
#pragma once

#include <cstdint>

#include "contract/scan_settings.h"
#include "platform/export.h"

extern "C" {
// Presence and the scanner lock.
LUMO_EXPORT int32_t LUMO_CALL IO_StartScan();  // takes the scanner lock: an IoStartScanResult
// Nonzero when IO_StartScan's lock was released; a page's own lock (a page run without
// IO_StartScan) stays until that page ends.
LUMO_EXPORT int32_t LUMO_CALL IO_EndScan();
// 1 when a scanner this library file serves is attached and free (or held by this process).
LUMO_EXPORT int32_t LUMO_CALL IO_HasScanner();
// 1 when a scanner is attached, with its model, bus, port, driver version, product id, vendor id
// (always 0x0A53) and sensor variant; 0 when none is. Also 1 for a scanner another process holds.
LUMO_EXPORT int32_t LUMO_CALL IO_HardwareCheck(char* model, char* bus, char* port,
                                               char* versionMajor, char* versionMinor,
                                               int16_t* productId, int16_t* vendorId,
                                               int16_t* sensorVariant);
LUMO_EXPORT char* LUMO_CALL IO_GetDriverName(char* name);
// Optional: words for why the last attempt to open a scanner failed, when the driver knows more
// than "no scanner" (a device the user may not open, and what grants access), for the caller to
// show. The text is cut to size - 1 characters and terminated; answers its length, 0 when there
// is nothing to say.
LUMO_EXPORT int32_t LUMO_CALL IO_GetOpenProblem(char* text, int32_t size);
// Optional: the attached scanners this library file serves, each by an id that stays the same
// while it is plugged in ("usb:<bus>:<port path>", e.g. "usb:001:1.4", for a USB scanner; the
// device file for a simulated one), in device-index order, scanners that another process holds
// included. The ids are written one after another, each terminated by '\0', and the list ends
// with an empty id; from the first id that does not fit whole on, ids are left out (a buffer of
// at least 1 byte always holds the closing empty id). Answers how many scanners there are (also
// those left out). Opens nothing that changes a scanner's state: a simulated scanner is asked
// its descriptor, a USB scanner is described from the bus's device list.
LUMO_EXPORT int32_t LUMO_CALL IO_ListScanners(char* ids, int32_t size);
// Optional: pins the driver to the scanner with this id (from IO_ListScanners): from now on
// IO_StartScan takes only that scanner (-1 while another process holds it, -2 while it is not
// attached), and the exports that open a scanner use only that one. A scanner this process holds
// stays its scanner until IO_EndScan. Null or empty unpins: the first free scanner again. 1 when
// a scanner with the id (with a null or empty id: any scanner) that this library file serves is
// attached, else 0 (pinned all the same).
LUMO_EXPORT int32_t LUMO_CALL IO_SelectScanner(const char* id);

// What the scanner can do.
LUMO_EXPORT int32_t LUMO_CALL IO_IsCapableOf(int32_t capability);  // an IoCapability; 1 or 0
LUMO_EXPORT int32_t LUMO_CALL IO_ResolutionInfo(int16_t* maxResolution, int16_t* minResolution,
                                                int16_t* resolutionStep);
LUMO_EXPORT int32_t LUMO_CALL IO_GetPreviewResolution();  // 16-bit
LUMO_EXPORT int32_t LUMO_CALL IO_IsADFAttached();
LUMO_EXPORT int32_t LUMO_CALL IO_IsSlideAttathed();
LUMO_EXPORT int32_t LUMO_CALL IO_IsTransA4Attathed();
LUMO_EXPORT int32_t LUMO_CALL IO_IsTransA5Attathed();
LUMO_EXPORT int32_t LUMO_CALL IO_GetPaperNames(char* buffer);   // 16-bit count
LUMO_EXPORT int32_t LUMO_CALL IO_GetFilterNames(char* buffer);  // 16-bit count

// Sensing and paper handling.
LUMO_EXPORT int32_t LUMO_CALL IO_IsPaperOn();
// Optional: the paper sensor with a failed read told apart from an empty slot (IO_IsPaperOn
// answers 0 for both, and for a scanner another process holds): an IoPaperState.
LUMO_EXPORT int32_t LUMO_CALL IO_GetPaperState();
// 1..3 a side input, else the main one. 0 while this process's own page runs: reading the button
// stops the scanner.
LUMO_EXPORT int32_t LUMO_CALL IO_IsButtonPressed(int32_t button);
LUMO_EXPORT int32_t LUMO_CALL IO_FeedPage();
LUMO_EXPORT int32_t LUMO_CALL IO_ResetHardware();
LUMO_EXPORT int32_t LUMO_CALL IO_ProcessPaperJam();

// Calibration.
LUMO_EXPORT int32_t LUMO_CALL IO_IsCalibrationNeeded();
LUMO_EXPORT int32_t LUMO_CALL IO_CalibrateScanner(int32_t paperSource);  // an IoCalibration; 1 or 0

// Page acquisition: sizes in pixels, blocks of rows padded to 4 bytes, bottom-up.
LUMO_EXPORT int32_t LUMO_CALL IO_GetPageDimension(lumo::ScanSettings* settings, int32_t* width,
                                                  int32_t* height);
LUMO_EXPORT int32_t LUMO_CALL IO_StartScanPage(lumo::ScanSettings* settings, int32_t* width,
                                               int32_t* height);
// 16-bit: the lines delivered (1..lines) or an IoBlockResult.
LUMO_EXPORT int32_t LUMO_CALL IO_GetImageBlock(uint8_t* buffer, int32_t lines,
                                               lumo::ScanSettings* settings, int32_t width,
                                               int32_t pageLines);
LUMO_EXPORT int32_t LUMO_CALL IO_EndScanPage();

// Tone and halftone.
LUMO_EXPORT int32_t LUMO_CALL IO_AdjustChannelValue(uint8_t* table, int32_t bright,
                                                    int32_t contrast, int32_t gamma,
                                                    int32_t highlight, int32_t shadow);
LUMO_EXPORT char* LUMO_CALL IO_GetHalftonePattern(char* names, int16_t* count);
LUMO_EXPORT int32_t LUMO_CALL IO_GetPatternData(int32_t pattern, uint8_t* data, int16_t* columns,
                                                int16_t* rows);

// Older drivers' counterparts of IO_IsCapableOf(kIoCapColor) and IO_CalibrateScanner, which
// callers fall back on when those are missing. SLIMDRV does not export them.
LUMO_EXPORT int32_t LUMO_CALL IO_TrueColor();
LUMO_EXPORT int32_t LUMO_CALL IO_DoCalibration();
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
    kIoPaperNotResponding = -1,  // the scanner did not answer the sensor read (or its open)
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
