// The acquisition loop: one page from the driver into a device-independent bitmap file on disk.
// The file is created at its full size first and every block of lines is written straight to its
// final place, so the image is never held whole in memory; the progress window is updated after
// every block. Also the bitmap file helpers the transfers use (truncation, stacking two sides of
// a card) and the row helpers of the memory transfer.
#pragma once

#include <cstdint>

#include "datasource/engine/scan_errors.h"
#include "datasource/engine/scan_settings.h"
#include "platform/handles.h"

namespace lumo {

// What the temporary image files of native and two-sided transfers are named after: each is a new
// file under a unique name made from it ("twain$74-XXXXXX.bmp") in the temporary folder.
inline constexpr const char* kTemporaryImageName = "twain$74.bmp";

// Scans one page into fileName through the loaded driver. indicators shows the progress window
// with its preview; truncate cuts a page that ended early down to the lines that arrived
// (otherwise it keeps its full height, the missing part white). On a result of ScanOK the file
// holds the image; on any other result the file is gone.
ScanErrorCode ScanPageToFile(platform::HWND parentWindow, const char* fileName,
                             ScanSettings* settings, bool indicators, bool truncate);

// Creates a bitmap file with its headers and palette and its pixel area reserved (or written
// white): 1 = created, 0 = not enough disk space or the file cannot be made (nothing is left
// behind), -1 = no memory for the header.
int32_t CreateBitmapFile(const char* fileName, int bitsPerPixel, int32_t resolution, int32_t width,
                         int32_t height, bool fillWhite);

// True when the disk that holds the data source module has room for bytesNeeded.
bool HasFreeDiskSpace(uint64_t bytesNeeded);

// Cuts a bottom-up bitmap file down to the linesKept lines at the top of the picture (the end of
// the pixel area), moving them through workBuffer: 1 = done, 0 = failed.
int32_t TruncateBitmapFile(const char* fileName, int32_t linesKept, uint8_t* workBuffer,
                           uint32_t workBufferSize);

// Stacks the first file's picture on top of the second's, in the second file. Files of different
// width or depth are left as they are (false).
bool AppendBitmapFile(const char* firstFile, const char* secondFile);

// Turns rows of a driver block around (bottom-up to top-down and back).
void FlipRows(uint8_t* buffer, int32_t rows, uint32_t bytesPerRow);

// Exchanges the first and third byte of every 3-byte pixel of each row (blue-green-red to
// red-green-blue).
void SwapRedBlue(uint8_t* buffer, int32_t rows, uint32_t bytesPerRow);

}  // namespace lumo
