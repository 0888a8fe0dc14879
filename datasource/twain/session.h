// The session of the loaded data source: one process-wide record that lives from library load to
// unload and holds the TWAIN state and condition code, the loaded driver and its call table, the
// identities, the transfer members and the current scan settings. Everything in the data source
// runs on the application's thread, so the record has no lock.
#pragma once

#include <cstdint>

#include "datasource/engine/driver_calls.h"
#include "datasource/engine/scan_errors.h"
#include "datasource/engine/scan_settings.h"
#include "platform/handles.h"
#include "platform/module.h"
#include "twain/twain.h"

namespace lumo {

class UiHostDialog;
class ScanProgressDialog;

constexpr int kPathSize = 260;

// Strip-by-strip progress of a memory transfer.
struct MemoryTransferState {
    bool startNewImage = true;  // the next call begins a new image
    bool endOfData = false;     // the card ended: the rest of the image is white
    int32_t pageResult = 0;     // IO_StartScanPage's result for this image
    int32_t paperPresent = 0;   // the paper sensor at the start of the image (an IoPaperState)
    int32_t width = 0;
    int32_t length = 0;
    uint32_t bytesPerRow = 0;
    uint32_t rowsPerStrip = 0;
    uint32_t rowsDone = 0;
    ScanProgressDialog* progress = nullptr;
};

struct DataSourceSession {
    DataSourceSession();
    ~DataSourceSession();
    DataSourceSession(const DataSourceSession&) = delete;
    DataSourceSession& operator=(const DataSourceSession&) = delete;

    ScanSettings settings{};
    platform::HWND parentWindow = nullptr;  // the application window given with MSG_ENABLEDS
    TW_STATUS status{0, 0};
    int16_t twainState = 0;
    int16_t openCount = 0;
    platform::ModuleHandle driverModule = nullptr;
    char helpFilePath[kPathSize] = {};
    char profileFilePath[kPathSize] = {};
    const char* savedHelpFilePath = nullptr;     // the platform's own values while ours are in
    const char* savedProfileFilePath = nullptr;  // force; null when nothing is replaced
    DriverCallTable driverCalls{};
    TW_IDENTITY appIdentity{};
    int32_t transferCount = -1;
    int16_t pendingCount = -1;
    int32_t transferMechanism = TWSX_MEMORY;
    char transferFileName[kPathSize] = "TWAIN.BMP";
    int32_t indicators = 1;
    uint16_t pixelTypeList[3] = {TWPT_BW, TWPT_GRAY, TWPT_RGB};
    int32_t pageWidth = 0;
    int32_t pageLength = 0;
    UiHostDialog* hostDialog = nullptr;
    MemoryTransferState memoryTransfer;
    // How the last scan (or the start of the scanner) ended, and the words the user would be
    // shown for it, for DAT_LUMO_SCANERROR.
    ScanErrorCode lastScanError = ScanOK;
    char lastScanErrorText[kErrorTextSize] = {};
};

extern DataSourceSession gSession;

// Records a condition code for the next DAT_STATUS (Reserved is always cleared with it).
void SetCondition(TW_UINT16 code);

// Sets the condition code and answers TWRC_FAILURE.
TW_UINT16 Fail(TW_UINT16 code);

// Keeps how a scan ended: code, with text as the user's words for it (the catalogue's text for
// code when null).
void KeepScanError(ScanErrorCode code, const char* text = nullptr);

// Puts the platform's own help path and profile name back if ours are still in force.
void RestorePlatformFileNames();

}  // namespace lumo
