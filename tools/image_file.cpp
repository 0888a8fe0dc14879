#include "tools/image_file.h"

#include <png.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace tools {
namespace {

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint32_t DibRowBytes(int bits, int32_t width) { return (uint32_t(width) * uint32_t(bits) + 31) / 32 * 4; }

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

bool WritePng(const std::string& path, const Image& image, std::string* error) {
    FilePtr out(fopen(path.c_str(), "wb"), fclose);
    if (!out) {
        *error = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool ok = false;  // survives libpng's longjmp on a write error
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, out.get());
        const int depth = image.bitsPerPixel == 1 ? 1 : 8;
        const int type = image.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
        png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), depth, type,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (image.pixelsPerMetre > 0)
            png_set_pHYs(png, info, png_uint_32(image.pixelsPerMetre),
                         png_uint_32(image.pixelsPerMetre), PNG_RESOLUTION_METER);
        png_write_info(png, info);
        for (int32_t y = 0; y < image.height; ++y)
            png_write_row(png, image.rows.data() + size_t(y) * image.rowBytes);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    if (!ok) *error = "cannot write " + path;
    return ok && fflush(out.get()) == 0;
}

bool WriteBmp(const std::string& path, const Image& image, std::string* error) {
    const int bits = image.bitsPerPixel;
    const uint32_t colours = bits == 24 ? 0 : bits == 8 ? 256 : 2;
    const uint32_t rowBytes = DibRowBytes(bits, image.width);
    const uint32_t headerSize = 54 + colours * 4;
    std::vector<uint8_t> header(headerSize, 0);
    header[0] = 'B', header[1] = 'M';
    Put32(&header[2], headerSize + rowBytes * uint32_t(image.height));
    Put32(&header[10], headerSize);
    Put32(&header[14], 40);
    Put32(&header[18], uint32_t(image.width));
    Put32(&header[22], uint32_t(image.height));
    Put16(&header[26], 1);
    Put16(&header[28], uint16_t(bits));
    Put32(&header[34], rowBytes * uint32_t(image.height));
    Put32(&header[38], uint32_t(image.pixelsPerMetre));
    Put32(&header[42], uint32_t(image.pixelsPerMetre));
    Put32(&header[46], colours);
    Put32(&header[50], colours);
    for (uint32_t i = 0; i < colours; ++i) {
        uint8_t level = uint8_t(colours == 2 ? i * 255 : i);
        header[54 + 4 * i] = header[55 + 4 * i] = header[56 + 4 * i] = level;
    }
    FilePtr out(fopen(path.c_str(), "wb"), fclose);
    if (!out) {
        *error = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    bool ok = fwrite(header.data(), 1, header.size(), out.get()) == header.size();
    std::vector<uint8_t> row(rowBytes, 0);
    for (int32_t y = image.height - 1; ok && y >= 0; --y) {
        const uint8_t* src = image.rows.data() + size_t(y) * image.rowBytes;
        memcpy(row.data(), src, std::min(rowBytes, image.rowBytes));
        if (bits == 24)
            for (int32_t x = 0; x < image.width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
        ok = fwrite(row.data(), 1, rowBytes, out.get()) == rowBytes;
    }
    ok = fflush(out.get()) == 0 && ok;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

}  // namespace

bool ImageFromDib(const uint8_t* dib, size_t size, Image* image) {
    if (size < 40 || U32(dib) < 40) return false;
    const uint32_t headerSize = U32(dib);
    const int32_t width = int32_t(U32(dib + 4));
    const int32_t height = int32_t(U32(dib + 8));
    const int bits = U16(dib + 14);
    const uint32_t compression = U32(dib + 16);
    uint32_t colours = U32(dib + 32);
    if (colours == 0 && bits <= 8) colours = 1u << bits;
    if (compression != 0 || (bits != 1 && bits != 8 && bits != 24) || width <= 0 || height == 0 ||
        width > 1 << 20 || height > 1 << 20 || height < -(1 << 20) || colours > 256)
        return false;
    const int32_t rows = height < 0 ? -height : height;
    const uint32_t dibRow = DibRowBytes(bits, width);
    const uint64_t pixelsAt = uint64_t(headerSize) + colours * 4u;
    if (pixelsAt + uint64_t(dibRow) * uint32_t(rows) > size) return false;

    image->width = width;
    image->height = rows;
    image->pixelsPerMetre = int32_t(U32(dib + 24));
    image->bitsPerPixel = bits;
    image->rowBytes = dibRow;
    image->rows.resize(size_t(dibRow) * uint32_t(rows));
    const uint8_t* palette = dib + headerSize;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* src = dib + pixelsAt + size_t(height < 0 ? y : rows - 1 - y) * dibRow;
        uint8_t* dst = image->rows.data() + size_t(y) * dibRow;
        memcpy(dst, src, dibRow);
        if (bits == 24) {
            for (int32_t x = 0; x < width; ++x) std::swap(dst[3 * x], dst[3 * x + 2]);
        } else if (bits == 8) {
            // Our palettes are gray levels; map through the palette's green to be safe.
            for (int32_t x = 0; x < width; ++x)
                if (dst[x] < colours) dst[x] = palette[4 * dst[x] + 1];
        } else if (colours == 2 && palette[1] > palette[5]) {
            // A palette with white first: store 1 = white as the image promises.
            for (uint32_t i = 0; i < dibRow; ++i) dst[i] = uint8_t(~dst[i]);
        }
    }
    return true;
}

bool ReadBmpFile(const std::string& path, Image* image, std::string* error) {
    FilePtr in(fopen(path.c_str(), "rb"), fclose);
    if (!in) {
        *error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    while (size_t n = fread(buffer, 1, sizeof buffer, in.get())) bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M' ||
        !ImageFromDib(bytes.data() + 14, bytes.size() - 14, image)) {
        *error = path + " is not a bitmap file this tool reads";
        return false;
    }
    return true;
}

bool WriteImage(const std::string& path, const Image& image, std::string* error) {
    const bool png = path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".png") == 0;
    return png ? WritePng(path, image, error) : WriteBmp(path, image, error);
}

}  // namespace tools
