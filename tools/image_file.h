// Images as the command-line tools hand them to the user: an uncompressed picture in top-down
// rows (1-bit with 1 = white, 8-bit gray, or 24-bit red-green-blue), read from a device-
// independent bitmap and written as a PNG or a bitmap file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int bitsPerPixel = 0;  // 1, 8 or 24
    uint32_t rowBytes = 0;  // bytes of one row in rows, at least what the pixels need
    int32_t pixelsPerMetre = 0;
    std::vector<uint8_t> rows;  // top row first
};

// The picture of a packed device-independent bitmap (information header, palette, bottom-up
// rows, blue-green-red pixels), as a native transfer hands it over. False when the block is not
// one (too short, compressed, or of another depth).
bool ImageFromDib(const uint8_t* dib, size_t size, Image* image);

// A bitmap file on disk.
bool ReadBmpFile(const std::string& path, Image* image, std::string* error);

// Writes the image as PNG when path ends in ".png" (any case), else as a bitmap file.
bool WriteImage(const std::string& path, const Image& image, std::string* error);

}  // namespace tools
