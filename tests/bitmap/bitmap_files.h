// Small bitmap files made byte by byte for the tests, and the scratch folder they are written to.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/dib.h"
#include "support/test_support.h"

namespace lumo::test {

// Builds whole bitmap files in memory by appending the raw bytes of header structs, palette
// entries and pixel rows to one string. Append copies a value exactly as it lies in memory, so the
// header structs must be packed and the host little-endian for the result to be a valid file.
// MakeBmp writes the Windows layout, MakeCoreBmp the OS/2 one, and GrayPalette supplies entries
// for BmpLayout::palette.
template <class T>
void Append(std::string* s, const T& value) {
    s->append(reinterpret_cast<const char*>(&value), sizeof value);
}

struct BmpLayout {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    std::vector<platform::RGBQUAD> palette;
    std::vector<uint8_t> pixels;  // stored rows, already padded
    uint32_t compression = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint16_t type = platform::kBitmapFileType;
    uint32_t headerSize = 40;
    int64_t offBits = -1;  // -1: right after the palette
};

inline std::string MakeBmp(const BmpLayout& s) {
    platform::BITMAPFILEHEADER f{};
    platform::BITMAPINFOHEADER h{};
    const uint32_t off = uint32_t(14 + 40 + 4 * s.palette.size());
    f.bfType = s.type;
    // An explicit offBits changes only the stored offset: palette and pixels stay where they are,
    // and bfSize is still counted from off. With no palette off is 54, with 256 entries 14 + 40 +
    // 1024 = 1078.
    f.bfOffBits = s.offBits >= 0 ? uint32_t(s.offBits) : off;
    f.bfSize = uint32_t(off + s.pixels.size());
    h.biSize = s.headerSize;
    h.biWidth = s.width;
    h.biHeight = s.height;
    h.biPlanes = 1;
    h.biBitCount = s.bits;
    h.biCompression = s.compression;
    h.biXPelsPerMeter = s.xPelsPerMeter;
    h.biYPelsPerMeter = s.yPelsPerMeter;
    std::string out;
    Append(&out, f);
    Append(&out, h);
    for (const platform::RGBQUAD& q : s.palette) Append(&out, q);
    out.append(reinterpret_cast<const char*>(s.pixels.data()), s.pixels.size());
    return out;
}

// An OS/2 file: 12-byte core header and 3-byte palette entries.
inline std::string MakeCoreBmp(uint16_t width, uint16_t height, uint16_t bits,
                               const std::vector<platform::RGBTRIPLE>& palette,
                               const std::vector<uint8_t>& pixels) {
    platform::BITMAPFILEHEADER f{};
    platform::BITMAPCOREHEADER h{12, width, height, 1, bits};
    f.bfType = platform::kBitmapFileType;
    f.bfOffBits = uint32_t(14 + 12 + 3 * palette.size());
    std::string out;
    Append(&out, f);
    Append(&out, h);
    for (const platform::RGBTRIPLE& t : palette) Append(&out, t);
    out.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    return out;
}

inline std::vector<platform::RGBQUAD> GrayPalette(int entries) {
    std::vector<platform::RGBQUAD> p;
    for (int i = 0; i < entries; ++i) {
        // Spreads the grays evenly from black to white: 16 entries step by 17, two give 0 and 255.
        // The divisor is entries - 1, so at least two entries are needed.
        const uint8_t v = uint8_t(i * 255 / (entries - 1));
        p.push_back({v, v, v, 0});
    }
    return p;
}

}  // namespace lumo::test
