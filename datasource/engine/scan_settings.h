// The image geometry the data source derives from its ScanSettings record (the record itself is
// the driver contract's).
#pragma once

#include <cstdint>

#include "contract/scan_settings.h"

namespace lumo {

// 8 for gray, 1 for the two black-and-white modes, 24 for colour (0 for anything else).
int BitsPerPixel(int scanMode);

// The image size the frame implies at the record's resolution, truncating toward zero.
int32_t FrameWidthPixels(const ScanSettings& s);
int32_t FrameHeightPixels(const ScanSettings& s);

// Length of one device-independent bitmap row of width pixels, padded to a multiple of 4 bytes;
// 0 for a depth other than 1, 4, 8 or 24.
uint16_t BytesPerRow(int bitsPerPixel, int32_t width);

}  // namespace lumo
