// Images as the command-line tools hand them to the user, written row by row as they arrive so
// that a page is never held whole: PNG (fast compression: the encoder must keep up with the
// scanner) or a bitmap file. Rows are top-down: 1-bit with 1 = white, 8-bit gray, or 24-bit
// red-green-blue.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tools {

struct ImageFormat {
    int32_t width = 0;
    int32_t height = 0;
    int bitsPerPixel = 0;  // 1, 8 or 24
    int32_t pixelsPerMetre = 0;
};

// Bytes of one packed row (no padding).
uint32_t PackedRowBytes(const ImageFormat& format);

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // The next row, top-down; PackedRowBytes(format) bytes.
    virtual bool WriteRow(const uint8_t* row) = 0;
    // Completes the file; false (with *error) when anything could not be written. A writer that
    // is not finished leaves no file behind.
    virtual bool Finish(std::string* error) = 0;
};

// A writer for path: PNG when it ends in ".png" (any case), else a bitmap file. Null (with
// *error) when the file cannot be created.
std::unique_ptr<ImageWriter> CreateImageWriter(const std::string& path, const ImageFormat& format,
                                               std::string* error);

// PNG compression level of the writer: fast, since a scanner delivers a card in a fraction of a
// second (zlib's default level costs several times the wire time of a 600-dpi card).
constexpr int kPngCompressionLevel = 1;

// A packed device-independent bitmap (information header, palette, bottom-up rows, blue-green-
// red pixels), read in place.
struct DibView {
    ImageFormat format;
    const uint8_t* pixels = nullptr;  // the first stored row
    uint32_t stride = 0;
    bool bottomUp = true;
    const uint8_t* palette = nullptr;  // 4 bytes an entry
    uint32_t colours = 0;
};

// False when the block is not one (too short, compressed, or of another depth).
bool ViewDib(const uint8_t* dib, size_t size, DibView* view);

// Writes the bitmap to writer row by row, converting each row as the writer wants it.
bool WriteDib(const DibView& view, ImageWriter& writer);

// Converts a bitmap file to path (PNG or bitmap file), reading it a row at a time.
bool ConvertBmpFile(const std::string& bmpPath, const std::string& path, ImageFormat* format,
                    std::string* error);

}  // namespace tools
