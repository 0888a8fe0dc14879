// How a scan ends: the ScanErrorCode values, the mapping from a failed driver block to a code,
// and the user's text for a code in the current language.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/io_functions.h"
#include "platform/handles.h"

namespace lumo {

using ScanErrorCode = int32_t;
constexpr ScanErrorCode ScanNoScanner = 0;
constexpr ScanErrorCode ScanNotResponding = 1;
constexpr ScanErrorCode ScanDeviceError = 2;
constexpr ScanErrorCode ScanMisfeed = 3;
constexpr ScanErrorCode ScanAborted = 4;
constexpr ScanErrorCode ScanNoPaper = 5;
constexpr ScanErrorCode ScanPaperJam = 6;
constexpr ScanErrorCode ScanDiskError = 7;
constexpr ScanErrorCode ScanPortBusy = 8;
constexpr ScanErrorCode ScanOutOfMemory = 9;
constexpr ScanErrorCode ScanOK = 10;  // every code of 10 or more is a success

// A page that ends with fewer lines than this did not feed properly (ScanMisfeed).
constexpr uint32_t kMisfeedRows = 20;

// The driver's "no more lines" block result: the page has ended, not failed.
constexpr int16_t kBlockEndOfPage = kIoBlockEndOfPage;

// The code for a failed driver block result k (0 or negative, never -5): -k. Results below -9,
// which no driver of ours produces, are a device failure (ScanDeviceError), so that a misbehaving
// driver can never be taken for a success or a cancel.
ScanErrorCode SetErroecode(int16_t blockResult);

// Why a page cannot start, from an IoPaperState other than paper present: no paper, or a sensor
// the driver could not read (the scanner not responding, gone, or held by another program).
ScanErrorCode PaperStateError(int32_t paperState);

constexpr size_t kErrorTextSize = 260;

// Copies the user's text for code into text (kErrorTextSize bytes): the catalogue message of a
// failure code 0..9 in the current language, or a fixed coding-error text for a negative code.
// Nothing is written for a success code (10 or more), and the answer is false.
bool GetScanErrorCode(ScanErrorCode code, char* text);

// Shows the failure text of code in a message box owned by owner, with the product name as
// caption, an exclamation mark and a single OK button, and waits for it.
void ShowScanError(ScanErrorCode code, platform::HWND owner);

}  // namespace lumo
