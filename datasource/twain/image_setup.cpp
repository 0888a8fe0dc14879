#include "datasource/twain/image_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "datasource/engine/scan_settings.h"
#include "datasource/twain/capabilities.h"
#include "datasource/twain/fix32.h"
#include "datasource/twain/session.h"

namespace lumo {
namespace {

// The page the scanner takes, in hundredths of an inch (ICAP_PHYSICALWIDTH and HEIGHT).
constexpr int32_t kPageWidth = 401;
constexpr int32_t kPageHeight = 1400;

constexpr char kDefaultFileName[] = "TWAIN.BMP";

constexpr uint32_t kMinBufSize = 64000;
constexpr uint32_t kMaxBufSize = 2000000;
constexpr uint32_t kSmallestPreferred = 74000;

// Hundredths of an inch as TWAIN inches, computed in single precision as the frame always was.
TW_FIX32 Inches(int16_t hundredths) {
    return ToFix32(hundredths * 0.01f);
}

// TWAIN inches as hundredths, truncated toward zero.
int32_t Hundredths(TW_FIX32 inches) {
    return int32_t((inches.Whole + inches.Frac / 65536.0f) * 100.0f);
}

// An edge outside 0..limit is replaced, not clamped: by the page's edge on the far side, by 0 on
// the near side.
int16_t Edge(int32_t value, int32_t limit, int32_t replacement) {
    return int16_t(value < 0 || value > limit ? replacement : value);
}

// Whether the edge the application asked for is the one MSG_GET reports now, within what TWAIN's
// fixed-point numbers and our hundredths carry.
bool EdgeKept(TW_FIX32 asked, int16_t stored) {
    return std::abs(FromFix32(asked) - FromFix32(Inches(stored))) < 0.0005;
}

void FillLayout(TW_IMAGELAYOUT* layout, int16_t top, int16_t left, int16_t bottom, int16_t right) {
    layout->Frame.Left = Inches(left);
    layout->Frame.Top = Inches(top);
    layout->Frame.Right = Inches(right);
    layout->Frame.Bottom = Inches(bottom);
    layout->DocumentNumber = 1;
    layout->PageNumber = 1;
    layout->FrameNumber = 1;
}

// Copies a name up to its terminator, cut to what the destination holds.
void CopyName(char* dest, size_t destSize, const char* name, size_t nameSize) {
    const size_t length = strnlen(name, std::min(nameSize, destSize - 1));
    memcpy(dest, name, length);
    dest[length] = '\0';
}

void FillFileSetup(TW_SETUPFILEXFER* setup, const char* fileName, size_t nameSize) {
    CopyName(setup->FileName, sizeof setup->FileName, fileName, nameSize);
    setup->Format = TWFF_BMP;
    setup->VRefNum = 0;
}

}  // namespace

TW_UINT16 HandleImageInfo(TW_UINT16, TW_MEMREF data) {
    auto* info = static_cast<TW_IMAGEINFO*>(data);
    const ScanSettings& s = gSession.settings;
    info->XResolution = ToFix32(s.resolution);
    info->YResolution = ToFix32(s.resolution);
    // The size the driver reported when the scan was armed, not one computed here.
    info->ImageWidth = gSession.pageWidth;
    info->ImageLength = gSession.pageLength;
    info->Planar = 0;
    info->Compression = TWCP_NONE;
    if (s.scanMode == Color || s.scanMode == Gray || s.scanMode == BlackWhite ||
        s.scanMode == BlackWhiteAlt) {
        const int depth = BitDepthOfScanMode(s.scanMode);
        const int samples = s.scanMode == Color ? 3 : 1;
        info->SamplesPerPixel = TW_INT16(samples);
        for (int i = 0; i < 8; ++i) info->BitsPerSample[i] = TW_INT16(depth / samples);
        info->BitsPerPixel = TW_INT16(depth);
        info->PixelType = TW_INT16(PixelTypeOfScanMode(s.scanMode));
    }
    return TWRC_SUCCESS;
}

TW_UINT16 HandleImageLayout(TW_UINT16 msg, TW_MEMREF data) {
    auto* layout = static_cast<TW_IMAGELAYOUT*>(data);
    ScanSettings& s = gSession.settings;
    switch (msg) {
        case MSG_GET:
            FillLayout(layout, s.top, s.left, s.bottom, s.right);
            break;
        case MSG_GETDEFAULT:
            FillLayout(layout, 0, 0, 1100, 850);
            break;
        case MSG_RESET:
            s.top = 0;
            s.left = 0;
            s.bottom = 1100;
            s.right = 850;
            FillLayout(layout, 0, 0, 1100, 850);
            break;
        case MSG_SET: {
            // The range is checked before the value is narrowed to 16 bits, so that a huge edge
            // cannot wrap around into an acceptable one.
            const TW_FRAME frame = layout->Frame;
            s.top = Edge(Hundredths(frame.Top), kPageHeight, 0);
            s.bottom = Edge(Hundredths(frame.Bottom), kPageHeight, kPageHeight);
            s.left = Edge(Hundredths(frame.Left), kPageWidth, 0);
            s.right = Edge(Hundredths(frame.Right), kPageWidth, kPageWidth);
            // An edge replaced or rounded to hundredths: the application reads the frame back.
            if (!EdgeKept(frame.Top, s.top) || !EdgeKept(frame.Bottom, s.bottom) ||
                !EdgeKept(frame.Left, s.left) || !EdgeKept(frame.Right, s.right))
                return TWRC_CHECKSTATUS;
            break;
        }
        default:
            break;
    }
    return TWRC_SUCCESS;
}

TW_UINT16 HandleSetupMemXfer(TW_UINT16, TW_MEMREF data) {
    const ScanSettings& s = gSession.settings;
    // A frame whose edges cross holds no image.
    const int32_t width = std::max(FrameWidthPixels(s), 0);
    const int32_t length = std::max(FrameHeightPixels(s), 0);
    const uint64_t total = uint64_t(BytesPerRow(BitDepthOfScanMode(s.scanMode), width)) * length;
    uint64_t preferred = total * 5 / 100;
    if (preferred > kMaxBufSize) {
        preferred = kMaxBufSize;
    } else if (preferred < kMinBufSize) {
        preferred = total / 10;
        if (preferred < kSmallestPreferred) preferred = kSmallestPreferred;
    }
    auto* setup = static_cast<TW_SETUPMEMXFER*>(data);
    setup->MinBufSize = kMinBufSize;
    setup->MaxBufSize = kMaxBufSize;
    setup->Preferred = TW_UINT32(preferred);
    return TWRC_SUCCESS;
}

TW_UINT16 HandleSetupFileXfer(TW_UINT16 msg, TW_MEMREF data) {
    auto* setup = static_cast<TW_SETUPFILEXFER*>(data);
    switch (msg) {
        case MSG_GET:
            FillFileSetup(setup, gSession.transferFileName, sizeof gSession.transferFileName);
            break;
        case MSG_GETDEFAULT:
            FillFileSetup(setup, kDefaultFileName, sizeof kDefaultFileName);
            break;
        case MSG_RESET:
            CopyName(gSession.transferFileName, sizeof gSession.transferFileName, kDefaultFileName,
                     sizeof kDefaultFileName);
            FillFileSetup(setup, kDefaultFileName, sizeof kDefaultFileName);
            break;
        case MSG_SET:
            if (setup->Format != TWFF_BMP) return Fail(TWCC_BADVALUE);
            // The name ends at its terminator or, when the application left none, at the 255
            // characters the record holds.
            CopyName(gSession.transferFileName, sizeof gSession.transferFileName, setup->FileName,
                     sizeof(TW_STR255) - 1);
            break;
        default:
            break;
    }
    return TWRC_SUCCESS;
}

}  // namespace lumo
