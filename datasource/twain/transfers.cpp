#include "datasource/twain/transfers.h"

#include <cstring>
#include <string>

#include "datasource/engine/catalogue.h"
#include "datasource/engine/driver.h"
#include "datasource/engine/progress_dialog.h"
#include "datasource/engine/scan_errors.h"
#include "datasource/engine/scanner.h"
#include "datasource/twain/manager_link.h"
#include "datasource/twain/session.h"
#include "datasource/ui/prompts.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/global_memory.h"
#include "platform/window.h"

namespace lumo {
namespace {

constexpr uint32_t kFileHeaderSize = 14;

// Every mechanism delivers the frame's full length, the length DAT_IMAGEINFO announces: the rows
// after a short card are white, never cut off (ScanPageToFile's truncate flag stays clear).
constexpr bool kWholeFrame = false;

// A new file of this transfer's own in the temporary folder; empty when none can be made there.
std::string NewTemporaryImageFile() {
    const std::string folder = platform::GetTempFolder();
    return folder.empty() ? "" : platform::CreateUniqueFile(folder, kTemporaryImageName);
}

// The result of a native or file transfer from a scan result, which is kept for the application
// to ask about.
TW_UINT16 TransferResult(ScanErrorCode result) {
    KeepScanError(result);
    if (result == ScanAborted) return TWRC_CANCEL;
    if (result < ScanOK) return Fail(TWCC_OPERATIONERROR);
    return TWRC_XFERDONE;
}

// The bitmap file without its 14-byte file header, as one global memory block. The block is not
// zero-filled: the file fills every byte of it, or the block is freed, and clearing a whole page
// first would cost nearly as much as reading it.
TW_UINT16 FileToNativeBlock(const std::string& path, TW_MEMREF data) {
    platform::File file;
    TW_UINT16 rc = TWRC_XFERDONE;
    const uint64_t size = file.OpenExclusive(path) ? file.GetLength() : 0;
    if (size <= kFileHeaderSize) {
        KeepScanError(ScanDiskError);
        rc = Fail(TWCC_OPERATIONERROR);
    } else if (TW_HANDLE block = AllocateHandle(size - kFileHeaderSize, false)) {
        void* bytes = LockHandle(block);
        bool read = bytes && file.ReadAt(kFileHeaderSize, bytes, size - kFileHeaderSize);
        if (bytes) UnlockHandle(block);
        if (read) {
            memcpy(data, &block, sizeof block);
        } else {
            FreeHandle(block);
            KeepScanError(ScanDiskError);
            rc = Fail(TWCC_OPERATIONERROR);
        }
    } else {
        KeepScanError(ScanOutOfMemory);
        rc = Fail(TWCC_LOWMEMORY);
    }
    file.Close();
    platform::DeleteFileU8(path);
    return rc;
}

// Scans both sides of a card into target, the first side on top.
ScanErrorCode ScanTwoSides(const std::string& target, bool indicators) {
    const std::string first = NewTemporaryImageFile();
    if (first.empty()) return ScanDiskError;
    ScanErrorCode r =
        ScanPageToFile(gSession.parentWindow, first.c_str(), &gSession.settings, indicators,
                       kWholeFrame);
    if (r >= ScanOK) {
        char product[64];
        GetProductName(product, sizeof product);
        PaperWaitDialog prompt(gSession.parentWindow, product);
        if (prompt.DoModal() != platform::IDOK) {
            r = ScanAborted;
        } else {
            r = ScanPageToFile(gSession.parentWindow, target.c_str(), &gSession.settings,
                               indicators, kWholeFrame);
            if (r >= ScanOK && !AppendBitmapFile(first.c_str(), target.c_str())) r = ScanDiskError;
        }
    }
    platform::DeleteFileU8(first);
    return r;
}

// Ends the current memory-transfer image; lastResult is the driver's last answer. False when the
// sheet could not be ejected.
bool EndMemoryImage(int32_t lastResult) {
    MemoryTransferState& m = gSession.memoryTransfer;
    m.rowsDone = 0;
    m.startNewImage = true;
    m.paperPresent = 0;
    bool fed = true;
    if (gSession.driverModule) {
        if (lastResult != -5) fed = gSession.driverCalls.FeedPage() != 0;
        gSession.driverCalls.EndScanPage();
    }
    platform::EnableWindow(gSession.parentWindow, true);
    if (m.progress) {
        m.progress->Destroy();
        m.progress = nullptr;
    }
    return fed;
}

// Ends the image as failed with code; lastResult is the driver's last answer.
TW_UINT16 FailMemoryImage(ScanErrorCode code, int32_t lastResult) {
    EndMemoryImage(lastResult);
    KeepScanError(code);
    return Fail(TWCC_OPERATIONERROR);
}

// Starts a new memory-transfer image for a buffer of bufferLength bytes; false (with the
// condition code set) when the buffer or the frame cannot carry an image.
bool StartMemoryImage(uint32_t bufferLength) {
    MemoryTransferState& m = gSession.memoryTransfer;
    m.endOfData = false;
    m.width = m.length = 0;
    ScanSettings& s = gSession.settings;
    m.pageResult = gSession.driverModule ? gSession.driverCalls.StartScanPage(&s, &m.width, &m.length) : 0;
    m.paperPresent = PaperState();
    if (m.width == 0 || m.length == 0) {
        m.width = FrameWidthPixels(s);
        m.length = FrameHeightPixels(s);
    }
    m.bytesPerRow = BytesPerRow(BitsPerPixel(s.scanMode), m.width);
    // A strip needs two rows at least (one row would leave no room for the shorter last strip),
    // and an image needs rows and columns.
    if (m.bytesPerRow == 0 || m.length <= 0 || bufferLength / m.bytesPerRow < 2) {
        if (gSession.driverModule) gSession.driverCalls.EndScanPage();
        m.paperPresent = 0;
        SetCondition(TWCC_BADVALUE);
        return false;
    }
    m.rowsPerStrip = bufferLength / m.bytesPerRow;
    if (uint32_t(m.length) % m.rowsPerStrip == 0) --m.rowsPerStrip;
    platform::EnableWindow(gSession.parentWindow, false);
    // The window owns itself; Destroy() at the end of the image deletes it.
    m.progress = new ScanProgressDialog(nullptr, s.scanMode, gSession.indicators != 0, m.width,
                                        m.length, int32_t(m.rowsPerStrip));
    m.startNewImage = false;
    return true;
}

TW_UINT16 MemoryStrip(TW_IMAGEMEMXFER* xfer, uint8_t* buffer) {
    MemoryTransferState& m = gSession.memoryTransfer;
    if (m.startNewImage && !StartMemoryImage(xfer->Memory.Length)) return TWRC_FAILURE;
    if (m.pageResult <= 0) return FailMemoryImage(ScanNotResponding, m.pageResult);
    if (m.paperPresent != kIoPaperPresent)
        return FailMemoryImage(PaperStateError(m.paperPresent), -5);
    // The strip height was set by the image's first buffer; a later, smaller buffer cannot take a
    // strip (the rows would be written past its end). It is refused and the image goes on with
    // the next buffer that fits.
    if (xfer->Memory.Length / m.bytesPerRow < m.rowsPerStrip) return Fail(TWCC_BADVALUE);

    const uint32_t rows = std::min<uint32_t>(m.rowsPerStrip, uint32_t(m.length) - m.rowsDone);
    int32_t got = 0;
    if (!m.endOfData) {
        got = gSession.driverModule ? int16_t(gSession.driverCalls.GetImageBlock(
                                          buffer, int32_t(rows), &gSession.settings, m.width, m.length))
                                    : 0;
        if (got == -5) got = 0;  // the card ended with the last block
        else if (got <= 0) return FailMemoryImage(SetErroecode(int16_t(got)), got);
        // A driver that claims more rows than asked never gets them past the strip.
        if (uint32_t(got) > rows) got = int32_t(rows);
        if (uint32_t(got) < rows) m.endOfData = true;
        // A card that ends within its first rows did not feed: a failure, as in the other
        // transfers, not an image of white.
        if (m.endOfData && m.rowsDone + uint32_t(got) < kMisfeedRows)
            return FailMemoryImage(ScanMisfeed, got);  // the sheet is driven out
    }
    // The image always has the length DAT_IMAGEINFO announced, whatever the card's: applications
    // size their files from it. The rows after the card's end are background, white as in the
    // bitmap of a native or file transfer.
    memset(buffer + size_t(got) * m.bytesPerRow, 0xFF, size_t(rows - uint32_t(got)) * m.bytesPerRow);
    m.rowsDone += rows;
    bool goOn = m.progress->UpdateProgress(int32_t(uint64_t(m.rowsDone) * 100 / uint32_t(m.length)),
                                           got, buffer);

    xfer->Compression = TWCP_NONE;
    xfer->BytesPerRow = m.bytesPerRow;
    xfer->Columns = TW_UINT32(m.width);
    xfer->Rows = rows;
    xfer->XOffset = 0;
    xfer->YOffset = m.rowsDone - rows;
    xfer->BytesWritten = rows * m.bytesPerRow;
    FlipRows(buffer, got, m.bytesPerRow);
    if (gSession.settings.scanMode == Color) SwapRedBlue(buffer, got, m.bytesPerRow);

    if (!goOn) {
        EndMemoryImage(got);
        KeepScanError(ScanAborted);
        gSession.pendingCount = 0;
        return TWRC_CANCEL;
    }
    if (m.rowsDone >= uint32_t(m.length)) {
        // A driver ends a page early when its device stops answering, which looks like a short
        // card; the sheet that cannot be ejected afterwards tells the two apart, as it does for
        // native and file transfers.
        if (!EndMemoryImage(got)) {
            KeepScanError(ScanPaperJam);
            return Fail(TWCC_OPERATIONERROR);
        }
        KeepScanError(ScanOK);
        return TWRC_XFERDONE;
    }
    return TWRC_SUCCESS;
}

}  // namespace

TW_UINT16 HandleNativeTransfer(TW_UINT16, TW_MEMREF data) {
    const std::string file = NewTemporaryImageFile();
    ScanErrorCode r = file.empty()
                          ? ScanDiskError
                          : ScanPageToFile(gSession.parentWindow, file.c_str(), &gSession.settings,
                                           gSession.indicators != 0, kWholeFrame);
    gSession.twainState = 7;
    if (r < ScanOK) return TransferResult(r);
    return FileToNativeBlock(file, data);
}

// The application's file is replaced only by a whole image: the page goes to a new file beside
// it, which is renamed into place when complete, so that a failed or killed transfer leaves the
// earlier file as it was. Making that file first also tells, before the card moves, that the
// folder cannot take the image.
TW_UINT16 HandleFileTransfer(TW_UINT16, TW_MEMREF) {
    const bool indicators = gSession.indicators != 0;
    const std::string target = gSession.transferFileName;
    const std::string part = platform::CreateFileBeside(target);
    ScanErrorCode r = ScanDiskError;
    if (part.empty() || platform::IsFileReadOnly(target)) {
        if (!part.empty()) platform::DeleteFileU8(part);
    } else {
        if (ProductKeyIs("OEMK04") && gSession.settings.doubleSide)
            r = ScanTwoSides(part, indicators);
        else
            r = ScanPageToFile(gSession.parentWindow, part.c_str(), &gSession.settings, indicators,
                               kWholeFrame);
        if (r >= ScanOK && !platform::RenameFile(part, target)) r = ScanDiskError;
        if (r < ScanOK) platform::DeleteFileU8(part);
    }
    gSession.twainState = 7;
    return TransferResult(r);
}

TW_UINT16 HandleMemoryTransfer(TW_UINT16, TW_MEMREF data) {
    TW_IMAGEMEMXFER xfer;
    memcpy(&xfer, data, sizeof xfer);
    if (!xfer.Memory.TheMem) return Fail(TWCC_BADVALUE);
    const bool isHandle = (xfer.Memory.Flags & TWMF_HANDLE) != 0;
    auto* buffer = static_cast<uint8_t*>(isHandle ? LockHandle(xfer.Memory.TheMem)
                                                  : xfer.Memory.TheMem);
    if (!buffer) return Fail(TWCC_BADVALUE);
    TW_UINT16 rc = MemoryStrip(&xfer, buffer);
    if (isHandle) UnlockHandle(xfer.Memory.TheMem);
    memcpy(data, &xfer, sizeof xfer);
    return rc;
}

void EndAbandonedMemoryTransfer() {
    if (!gSession.memoryTransfer.startNewImage) EndMemoryImage(0);
}

}  // namespace lumo
