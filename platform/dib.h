// The device-independent bitmap records as they lie in bitmap files and in memory: file header,
// information headers (Windows and OS/2 core), palette entries, and the logical palette. These are
// binary formats read from and written to files, so every size and offset is pinned. BI_RGB is
// guarded against windows.h's macro as platform/window.h explains.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr uint16_t kBitmapFileType = 0x4D42;  // "BM"
#ifndef BI_RGB
inline constexpr uint32_t BI_RGB = 0;                // no compression
#endif
inline constexpr uint16_t kLogPaletteVersion = 0x300;

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;  // where the pixel data starts, from the start of the file
};
#pragma pack(pop)

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: bottom row stored first; negative: top row first
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

// The OS/2 header: 16-bit unsigned sizes, followed by 3-byte palette entries.
struct BITMAPCOREHEADER {
    uint32_t bcSize;
    uint16_t bcWidth;
    uint16_t bcHeight;
    uint16_t bcPlanes;
    uint16_t bcBitCount;
};

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct RGBTRIPLE {
    uint8_t rgbtBlue;
    uint8_t rgbtGreen;
    uint8_t rgbtRed;
};

// The information header followed by its palette (as many entries as the picture uses).
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct PALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
};

struct LOGPALETTE {
    uint16_t palVersion;
    uint16_t palNumEntries;
    PALETTEENTRY palPalEntry[1];
};

static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(offsetof(BITMAPFILEHEADER, bfSize) == 2);
static_assert(offsetof(BITMAPFILEHEADER, bfOffBits) == 10);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biXPelsPerMeter) == 24);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);
static_assert(sizeof(BITMAPCOREHEADER) == 12);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(RGBTRIPLE) == 3);
static_assert(offsetof(BITMAPINFO, bmiColors) == 40);
static_assert(sizeof(PALETTEENTRY) == 4);
static_assert(offsetof(LOGPALETTE, palPalEntry) == 4);

// Bytes of one stored row: rows are padded to a multiple of 4 bytes.
constexpr uint64_t DibRowBytes(uint32_t bitsPerPixel, uint64_t width) {
    return (width * bitsPerPixel + 31) / 32 * 4;
}

// Palette entries a header calls for: none above 8 bits per pixel; else the colours used, or all
// 2^bits when that field is 0 (or claims more than the bits can address).
uint32_t DibPaletteEntries(const BITMAPINFOHEADER& header);

}  // namespace platform
