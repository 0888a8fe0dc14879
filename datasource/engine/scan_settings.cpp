/*
 * Turns a record's scan mode and frame into the depth, pixel size and padded row length that size
 * a page's bitmap.
 */
#include "datasource/engine/scan_settings.h"

namespace lumo {

int BitsPerPixel(int scanMode) {
    switch (scanMode) {
        case Gray: return 8;
        case BlackWhite:
        case BlackWhiteAlt: return 1;
        case Color: return 24;
        default: return 0;
    }
}

int32_t FrameWidthPixels(const ScanSettings& s) {
    // Edges count in hundredths of an inch: 0 to 401 at 300 dpi gives 1203 pixels.
    return int32_t(s.resolution) * (int32_t(s.right) - s.left) / 100;
}

int32_t FrameHeightPixels(const ScanSettings& s) {
    return int32_t(s.resolution) * (int32_t(s.bottom) - s.top) / 100;
}

uint16_t BytesPerRow(int bitsPerPixel, int32_t width) {
    int64_t w = width;
    int64_t bytes;
    switch (bitsPerPixel) {
        // Whole bytes first, then 4-byte groups: 1203 pixels take 151 bytes, padded to 152.
        case 1: bytes = ((w + 7) / 8 + 3) / 4 * 4; break;
        case 4: bytes = ((w + 1) / 2 + 3) / 4 * 4; break;
        case 8: bytes = (w + 3) / 4 * 4; break;
        case 24: bytes = (3 * w + 3) / 4 * 4; break;
        default: return 0;
    }
    return uint16_t(bytes);
}

}  // namespace lumo
