#include "datasource/engine/scanner.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datasource/engine/catalogue.h"
#include "datasource/engine/driver.h"
#include "datasource/engine/progress_dialog.h"
#include "datasource/twain/session.h"
#include "datasource/ui/message_catalogue.h"
#include "platform/clock.h"
#include "platform/dib.h"
#include "platform/files.h"
#include "platform/window.h"

namespace lumo {

using platform::BITMAPFILEHEADER;
using platform::BITMAPINFOHEADER;

static_assert(std::endian::native == std::endian::little, "bitmap headers are written as they lie");

namespace {

constexpr uint32_t kHeadersSize = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);  // 54

uint32_t PaletteEntries(int bitsPerPixel) {
    return bitsPerPixel <= 8 ? 1u << bitsPerPixel : 0;
}

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

Buffer AllocateZeroed(size_t bytes) {
    return Buffer(static_cast<uint8_t*>(calloc(bytes, 1)));
}

struct Headers {
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
};

bool ReadHeaders(platform::File& file, Headers* h) {
    uint8_t raw[kHeadersSize];
    if (!file.ReadAt(0, raw, sizeof raw)) return false;
    memcpy(&h->file, raw, sizeof h->file);
    memcpy(&h->info, raw + sizeof h->file, sizeof h->info);
    return true;
}

bool WriteHeaders(platform::File& file, const Headers& h) {
    uint8_t raw[kHeadersSize];
    memcpy(raw, &h.file, sizeof h.file);
    memcpy(raw + sizeof h.file, &h.info, sizeof h.info);
    return file.WriteAt(0, raw, sizeof raw);
}

// The row length of an uncompressed picture we can handle, or 0.
uint64_t UsableRowBytes(const Headers& h) {
    uint16_t bits = h.info.biBitCount;
    if (h.file.bfType != platform::kBitmapFileType || h.info.biCompression != platform::BI_RGB)
        return 0;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 0;
    if (h.info.biWidth <= 0 || h.info.biHeight <= 0 || h.file.bfOffBits < kHeadersSize) return 0;
    return platform::DibRowBytes(bits, uint64_t(h.info.biWidth));
}

// Copies size bytes from one place of a file (or of another file) to another, through buffer.
bool CopyBytes(platform::File& from, uint64_t fromOffset, platform::File& to, uint64_t toOffset,
               uint64_t size, uint8_t* buffer, uint32_t bufferSize) {
    while (size > 0) {
        auto piece = uint32_t(std::min<uint64_t>(size, bufferSize));
        if (!from.ReadAt(fromOffset, buffer, piece) || !to.WriteAt(toOffset, buffer, piece))
            return false;
        fromOffset += piece;
        toOffset += piece;
        size -= piece;
    }
    return true;
}

// The language is looked up for the slow-down rule only.
bool NeedsGermanPause(LanguageCode language, const ScanSettings& s) {
    return language == kLanguageGerman && s.scanMode == BlackWhite && s.resolution >= 200;
}

// White in every depth (palette entry 1, gray 255, or white pixels) over bytes of the file.
bool WriteWhite(platform::File& file, uint64_t offset, uint64_t bytes) {
    std::vector<uint8_t> white(size_t(std::min<uint64_t>(bytes, 1 << 16)), 0xFF);
    for (uint64_t done = 0; done < bytes; done += white.size()) {
        size_t piece = size_t(std::min<uint64_t>(white.size(), bytes - done));
        if (!file.WriteAt(offset + done, white.data(), piece)) return false;
    }
    return true;
}

}  // namespace

bool HasFreeDiskSpace(uint64_t bytesNeeded) {
    char folder[kPathSize];
    GetModuleFolder(folder, sizeof folder);
    return platform::GetDiskFreeSpaceU8(folder[0] ? folder : ".") >= bytesNeeded;
}

int32_t CreateBitmapFile(const char* fileName, int bitsPerPixel, int32_t resolution, int32_t width,
                         int32_t height, bool fillWhite) {
    const uint32_t entries = PaletteEntries(bitsPerPixel);
    const uint64_t rowBytes = platform::DibRowBytes(uint32_t(bitsPerPixel), uint64_t(width));
    const uint64_t imageSize = uint64_t(height) * rowBytes;
    const uint32_t headerSize = kHeadersSize + 4 * entries;
    const uint64_t fileSize = imageSize + headerSize;
    // The file format counts in 32 bits; a page beyond that cannot be a bitmap file.
    if (width <= 0 || height <= 0 || rowBytes == 0 || fileSize > UINT32_MAX) return 0;

    const uint64_t need = fileSize >= 10000000 ? fileSize + 5000000 : fileSize + fileSize / 2;
    if (!HasFreeDiskSpace(need)) return 0;

    Buffer header = AllocateZeroed(headerSize);
    if (!header) return -1;
    Headers h{};
    h.file.bfType = platform::kBitmapFileType;
    h.file.bfSize = uint32_t(fileSize);
    h.file.bfOffBits = headerSize;
    h.info.biSize = sizeof(BITMAPINFOHEADER);
    h.info.biWidth = width;
    h.info.biHeight = height;
    h.info.biPlanes = 1;
    h.info.biBitCount = uint16_t(bitsPerPixel);
    h.info.biCompression = platform::BI_RGB;
    h.info.biSizeImage = uint32_t(imageSize);
    h.info.biXPelsPerMeter = int32_t(int64_t(resolution) * 10000 / 254);
    h.info.biYPelsPerMeter = h.info.biXPelsPerMeter;
    h.info.biClrUsed = entries;
    h.info.biClrImportant = entries;
    memcpy(header.get(), &h.file, sizeof h.file);
    memcpy(header.get() + sizeof h.file, &h.info, sizeof h.info);
    auto* palette = reinterpret_cast<platform::RGBQUAD*>(header.get() + kHeadersSize);
    for (uint32_t i = 0; i < entries; ++i) {
        // 1 bit: black and white; 4 bits: 16 steps with white last; 8 bits: every gray level.
        uint32_t level = entries == 2 ? i * 255 : entries == 16 ? (i == 15 ? 255 : 16 * i) : i;
        palette[i] = platform::RGBQUAD{uint8_t(level), uint8_t(level), uint8_t(level), 0};
    }

    platform::File file;
    if (!file.Create(fileName)) return 0;
    bool ok = file.WriteAt(0, header.get(), headerSize);
    if (ok && fillWhite) ok = WriteWhite(file, headerSize, imageSize);
    ok = ok && file.SetLength(fileSize);
    ok = file.Close() && ok;
    if (!ok) {
        // A half-made file is no use to anybody.
        platform::DeleteFileU8(fileName);
        return 0;
    }
    return 1;
}

int32_t TruncateBitmapFile(const char* fileName, int32_t linesKept, uint8_t* workBuffer,
                           uint32_t workBufferSize) {
    platform::File file;
    Headers h;
    if (!file.OpenExclusive(fileName) || !ReadHeaders(file, &h)) return 0;
    const uint64_t rowBytes = UsableRowBytes(h);
    const int32_t oldHeight = h.info.biHeight;
    if (rowBytes == 0 || linesKept < 0 || linesKept > oldHeight || !workBuffer ||
        workBufferSize == 0)
        return 0;
    const uint64_t imageSize = uint64_t(linesKept) * rowBytes;
    const uint32_t offset = h.file.bfOffBits;
    h.file.bfSize = uint32_t(offset + imageSize);
    h.info.biHeight = linesKept;
    h.info.biSizeImage = uint32_t(imageSize);
    bool ok = WriteHeaders(file, h);
    ok = ok && CopyBytes(file, offset + uint64_t(oldHeight - linesKept) * rowBytes, file, offset,
                         imageSize, workBuffer, workBufferSize);
    ok = ok && file.SetLength(offset + imageSize);
    ok = file.Close() && ok;
    return ok ? 1 : 0;
}

bool AppendBitmapFile(const char* firstFile, const char* secondFile) {
    platform::File first, second;
    if (!first.OpenExclusive(firstFile) || !second.OpenExclusive(secondFile)) return false;
    Headers a, b;
    if (!ReadHeaders(first, &a) || !ReadHeaders(second, &b)) return false;
    const uint64_t rowBytes = UsableRowBytes(b);
    if (rowBytes == 0 || UsableRowBytes(a) != rowBytes || a.info.biWidth != b.info.biWidth ||
        a.info.biBitCount != b.info.biBitCount)
        return false;
    const int64_t height = int64_t(a.info.biHeight) + b.info.biHeight;
    const uint64_t imageSize = uint64_t(height) * rowBytes;
    const uint64_t fileSize = b.file.bfOffBits + imageSize;
    if (height > INT32_MAX || fileSize > UINT32_MAX) return false;

    // The first side's rows go after the second's: in a bottom-up file that is above them. The
    // data goes first and the headers last, so a failure never leaves headers that lie.
    Buffer buffer = AllocateZeroed(1000000);
    if (!buffer) return false;
    const uint64_t end = b.file.bfOffBits + uint64_t(b.info.biHeight) * rowBytes;
    if (!CopyBytes(first, a.file.bfOffBits, second, end, uint64_t(a.info.biHeight) * rowBytes,
                   buffer.get(), 1000000))
        return false;
    b.info.biHeight = int32_t(height);
    b.info.biSizeImage = uint32_t(imageSize);
    b.file.bfSize = uint32_t(fileSize);
    bool ok = WriteHeaders(second, b) && second.SetLength(fileSize);
    return second.Close() && ok;
}

void FlipRows(uint8_t* buffer, int32_t rows, uint32_t bytesPerRow) {
    std::vector<uint8_t> spare(bytesPerRow);
    for (int32_t i = 0; i < rows / 2; ++i) {
        uint8_t* a = buffer + size_t(i) * bytesPerRow;
        uint8_t* b = buffer + size_t(rows - 1 - i) * bytesPerRow;
        memcpy(spare.data(), a, bytesPerRow);
        memcpy(a, b, bytesPerRow);
        memcpy(b, spare.data(), bytesPerRow);
    }
}

void SwapRedBlue(uint8_t* buffer, int32_t rows, uint32_t bytesPerRow) {
    if (bytesPerRow < 3) return;
    const uint32_t pixels = bytesPerRow / 3;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* row = buffer + size_t(y) * bytesPerRow;
        for (uint32_t x = 0; x < pixels; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
}

ScanErrorCode ScanPageToFile(platform::HWND parentWindow, const char* fileName,
                             ScanSettings* settings, bool indicators, bool truncate) {
    DataSourceSession& s = gSession;
    const DriverCallTable& io = s.driverCalls;
    const LanguageCode language = ResolveLanguage();
    int32_t width = 0, height = 0;

    // The steps before the loop end here on failure: no window, no paper feed.
    auto earlyExit = [&](ScanErrorCode result) {
        platform::DeleteFileU8(fileName);
        if (s.driverModule) io.EndScanPage();
        return result;
    };

    if (!s.driverModule) return earlyExit(ScanNotResponding);
    int32_t started = io.StartScanPage(settings, &width, &height);
    if (started == 0 || started == -1) return earlyExit(ScanNotResponding);
    if (started == -9) return earlyExit(ScanOutOfMemory);
    if (width == 0 || height == 0) {
        width = FrameWidthPixels(*settings);
        height = FrameHeightPixels(*settings);
    }
    // A page without lines or with a negative size is nothing a driver may start.
    if (width <= 0 || height <= 0) return earlyExit(ScanDeviceError);
    if (const int32_t paper = PaperState(); paper != kIoPaperPresent)
        return earlyExit(PaperStateError(paper));

    const int bits = BitsPerPixel(settings->scanMode);
    // Not filled white beforehand: that would write the page twice. The rows the page leaves
    // are made white after it.
    int32_t created = CreateBitmapFile(fileName, bits, settings->resolution, width, height, false);
    if (created == -1) return earlyExit(ScanOutOfMemory);
    if (created == 0) return earlyExit(ScanDiskError);
    platform::File file;
    if (!file.OpenExclusive(fileName)) return earlyExit(ScanDiskError);

    const uint64_t rowBytes = BytesPerRow(bits, width);
    const uint64_t fileEnd = kHeadersSize + 4 * PaletteEntries(bits) + uint64_t(height) * rowBytes;
    // About 30 blocks a page with the progress window, so that the preview grows steadily. A
    // block never exceeds 2,000,000 bytes, without the window either: the page is never held
    // whole in memory, however long it is.
    uint64_t bufferSize = rowBytes * uint64_t(height);
    if (indicators) bufferSize = std::max<uint64_t>(bufferSize / 30, 60000);
    bufferSize = std::min<uint64_t>(bufferSize, 2000000);
    bufferSize = std::max(bufferSize, rowBytes);  // never less than one line
    int32_t linesPerBlock = int32_t(std::min<uint64_t>(bufferSize / rowBytes, INT32_MAX));
    // The last block of a page is always shorter than the others, except that a block is
    // never left without lines.
    if (height % linesPerBlock == 0 && linesPerBlock > 1) --linesPerBlock;

    Buffer buffer = AllocateZeroed(size_t(bufferSize));
    if (!buffer) {
        file.Close();
        return earlyExit(ScanOutOfMemory);
    }

    // The application stays out of the way for the page; it gets back the state it had.
    const bool disabledHere =
        platform::IsWindow(parentWindow) && !platform::EnableWindow(parentWindow, false);
    auto* progress = new ScanProgressDialog(parentWindow, settings->scanMode, indicators ? 1 : 0,
                                            width, height, linesPerBlock);
    // Messages dispatched during the page may destroy the window (and with it the dialog, which
    // owns itself) or close the source and its driver: both end the page.
    const platform::HWND progressWindow = progress->GetSafeHwnd();
    auto progressGone = [&] { return progressWindow && !platform::IsWindow(progressWindow); };

    ScanErrorCode result = ScanOK;
    int32_t linesDone = 0;
    while (linesDone < height) {
        if (!s.driverModule) {
            result = ScanNotResponding;
            break;
        }
        if (progressGone()) {
            result = ScanAborted;
            break;
        }
        const int32_t asked = std::min(linesPerBlock, height - linesDone);
        auto got = int16_t(io.GetImageBlock(buffer.get(), asked, settings, width, height));
        if (NeedsGermanPause(language, *settings)) platform::Sleep(2000);
        if (got == kBlockEndOfPage) {
            progress->UpdateProgress(100, 0, buffer.get());
            break;
        }
        if (got <= 0) {
            result = SetErroecode(got);
            break;
        }
        // Only the lines asked for fit the buffer and the file; a driver that claims more has
        // delivered no more than those.
        const int32_t lines = std::min<int32_t>(got, asked);
        linesDone += lines;
        if (!file.WriteAt(fileEnd - uint64_t(linesDone) * rowBytes, buffer.get(),
                          size_t(lines) * rowBytes)) {
            result = ScanDiskError;
            break;
        }
        if (lines < asked) {
            progress->UpdateProgress(100, lines, buffer.get());
            break;
        }
        auto percent = int32_t(uint32_t(linesDone) * 100u / uint32_t(height));
        if (!progress->UpdateProgress(percent, lines, buffer.get())) {
            result = ScanAborted;
            break;
        }
    }
    // Rows after a short card are background: white, from the bottom of the bitmap up to the
    // card's last row (the file holds the bottom row first).
    const uint64_t imageStart = fileEnd - uint64_t(height) * rowBytes;
    if (!truncate && result == ScanOK && linesDone < height &&
        !WriteWhite(file, imageStart, uint64_t(height - linesDone) * rowBytes))
        result = ScanDiskError;
    if (!file.Close() && result == ScanOK) result = ScanDiskError;

    if (result == ScanOK && uint32_t(linesDone) < kMisfeedRows) result = ScanMisfeed;
    // The sheet is always ejected, whatever happened to the page.
    bool fed = s.driverModule && io.FeedPage() != 0;
    if (!fed && result == ScanOK) result = ScanPaperJam;
    if (truncate && linesDone < height && result == ScanOK &&
        TruncateBitmapFile(fileName, linesDone, buffer.get(), uint32_t(bufferSize)) != 1)
        result = ScanDiskError;

    buffer.reset();
    if (disabledHere) platform::EnableWindow(parentWindow, true);
    if (!progressGone()) progress->Destroy();
    if (result < ScanOK) platform::DeleteFileU8(fileName);
    if (s.driverModule) io.EndScanPage();
    return result;
}

}  // namespace lumo
