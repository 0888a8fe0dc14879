/*
 * Writes scanned or stored pictures as PNG or BMP files and reads uncompressed 1, 8 and 24-bit
 * bitmaps, from memory or from a file. Rows go one at a time, top row first, to a writer chosen by
 * the path's ending; they are packed, red first, with 1 as white. A bitmap's header is parsed
 * first, then each stored row is converted to that form and handed on. A writer must be finished
 * after its last row: only then does the picture appear under its real name. A writer destroyed
 * before that removes its temporary file.
 */
#include "tools/image_file.h"

#ifdef LUMO_HAVE_PNG
#include <png.h>
#include <zlib.h>
#endif
#include <strings.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace tools {
namespace {

// Returns once what f holds is on the disk.
bool SyncToDisk(FILE* f) {
#ifdef _WIN32
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

uint32_t U32(const uint8_t* p) {
    // Reading byte by byte gives the little-endian value at any alignment. The top byte is widened
    // to unsigned first, so that a value of 128 or more is not shifted into an int's sign bit.
    return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint32_t DibRowBytes(int bits, int32_t width) {
    // Rounds the row up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32
    // = 8 words, so 32 bytes for 30 bytes of pixels.
    return (uint32_t(width) * uint32_t(bits) + 31) / 32 * 4;
}

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// The file a writer makes. It is written under a temporary name in the same folder and takes
// the path's name only when finished, so that an earlier file of that name stays as it was until
// then (a full disk or a failed scan never leaves half a picture in its place); an unfinished one
// is removed.
class OutputFile {
  public:
    bool Create(const std::string& path, std::string* error) {
        const std::string temporary = platform::CreateFileBeside(path);
        file_.reset(temporary.empty() ? nullptr : fopen(temporary.c_str(), "wb"));
        if (!file_) {
            *error = "cannot create " + path + ": " + strerror(errno);
            // The message is built before this call, which could change errno.
            if (!temporary.empty()) platform::DeleteFileU8(temporary);
            return false;
        }
        path_ = path;
        temporary_ = temporary;
        return true;
    }
    ~OutputFile() {
        // file_ is empty after a failed Create and after Close, so only an abandoned file is
        // removed. It is closed before the deletion because Windows may refuse to delete an open
        // file.
        if (!file_) return;
        file_.reset();
        platform::DeleteFileU8(temporary_);
    }
    FILE* get() const { return file_.get(); }
    const std::string& path() const { return path_; }
    // ok says whether everything written so far went well; a write that failed left its cause
    // in errno, which the message gives (a full disk, a file-size limit).
    bool Close(bool ok, std::string* error) {
        // errno is saved at once, before the calls below can overwrite it.
        int cause = ok ? 0 : errno;
        // Ownership is released so that fclose can be called by hand and its result checked; the
        // destructor then has nothing left to do.
        FILE* f = file_.release();
        // Keeps the cause of the first failure only, since later steps often fail as a consequence
        // of it.
        auto step = [&cause](bool done) {
            if (!done && !cause) cause = errno;
            return done;
        };
        // The order matters: fflush hands stdio's buffer to the system, the sync puts it on the
        // disk, and the rename comes last, so the final name never refers to unsaved data. With ok
        // at the end of each condition, the flush is tried and the file closed even after an
        // earlier failure.
        ok = step(fflush(f) == 0) && step(SyncToDisk(f)) && ok;
        ok = step(fclose(f) == 0) && ok;
        ok = ok && step(platform::RenameFile(temporary_, path_));
        if (!ok) {
            platform::DeleteFileU8(temporary_);
            *error = "cannot write " + path_ + (cause ? std::string(": ") + strerror(cause) : "");
        }
        return ok;
    }

  private:
    FilePtr file_{nullptr, fclose};
    std::string path_, temporary_;
};

#ifdef LUMO_HAVE_PNG
// libpng jumps to the latest setjmp when it fails. Each method that writes sets its own, because a
// jump into a method that has already returned is undefined.
class PngWriter : public ImageWriter {
  public:
    bool Open(const std::string& path, const ImageFormat& format, std::string* error) {
        if (!file_.Create(path, error)) return false;
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        // info_ is null whenever png_ is, so png_jmpbuf never sees a null pointer. On failure the
        // destructors free the structures and remove the temporary file.
        if (!info_ || setjmp(png_jmpbuf(png_))) {
            *error = "cannot write " + path;
            return false;
        }
        png_init_io(png_, file_.get());
        // Fast deflate: run-length matching on the difference from the row above compresses a
        // scanned page nearly as well as zlib's default at a tenth of its cost.
        png_set_compression_level(png_, kPngCompressionLevel);
        png_set_compression_strategy(png_, Z_RLE);
        // The row above helps to predict gray and colour samples, but 1-bit rows hold eight pixels
        // to a byte, where such differences gain little.
        png_set_filter(png_, PNG_FILTER_TYPE_BASE,
                       format.bitsPerPixel == 1 ? PNG_FILTER_NONE : PNG_FILTER_UP);
        const int depth = format.bitsPerPixel == 1 ? 1 : 8;
        const int type = format.bitsPerPixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
        png_set_IHDR(png_, info_, png_uint_32(format.width), png_uint_32(format.height), depth,
                     type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // The resolution is left out when unknown. As an example, 300 dots per inch are 11811
        // pixels per metre.
        if (format.pixelsPerMetre > 0)
            png_set_pHYs(png_, info_, png_uint_32(format.pixelsPerMetre),
                         png_uint_32(format.pixelsPerMetre), PNG_RESOLUTION_METER);
        png_write_info(png_, info_);
        return true;
    }
    // This body runs before file_ is destroyed, so the stream libpng was given is still open here.
    // Null pointers are accepted.
    ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }

    bool WriteRow(const uint8_t* row) override {
        // An error inside png_write_row comes back through this setjmp and takes the same branch.
        // From then on each row is refused.
        if (failed_ || setjmp(png_jmpbuf(png_))) {
            failed_ = true;
            return false;
        }
        png_write_row(png_, row);
        return true;
    }
    bool Finish(std::string* error) override {
        if (!failed_ && !setjmp(png_jmpbuf(png_)))
            png_write_end(png_, nullptr);
        else
            failed_ = true;
        // Close is called after a failure too, since it removes the temporary file and fills in
        // the message.
        return file_.Close(!failed_, error);
    }

  private:
    OutputFile file_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    volatile bool failed_ = false;  // survives libpng's longjmp
};

#endif

class BmpWriter : public ImageWriter {
  public:
    bool Open(const std::string& path, const ImageFormat& format, std::string* error) {
        format_ = format;
        const int bits = format.bitsPerPixel;
        // The palette has 256 entries for 8 bits, two for 1 bit and none for 24.
        const uint32_t colours = bits == 24 ? 0 : bits == 8 ? 256 : 2;
        stride_ = DibRowBytes(bits, format.width);
        // 54 is the 14-byte file header plus the 40-byte information header. With four bytes per
        // palette entry, an 8-bit image has its pixels at 54 + 1024 = 1078.
        headerSize_ = 54 + colours * 4;
        std::vector<uint8_t> header(headerSize_, 0);
        header[0] = 'B', header[1] = 'M';
        // The sizes are final from the start because the height is known: 8 bits at 100 × 50 give
        // 1078 + 100 * 50 = 6078 bytes.
        Put32(&header[2], headerSize_ + stride_ * uint32_t(format.height));
        Put32(&header[10], headerSize_);
        Put32(&header[14], 40);
        Put32(&header[18], uint32_t(format.width));
        Put32(&header[22], uint32_t(format.height));
        Put16(&header[26], 1);
        Put16(&header[28], uint16_t(bits));
        Put32(&header[34], stride_ * uint32_t(format.height));
        Put32(&header[38], uint32_t(format.pixelsPerMetre));
        Put32(&header[42], uint32_t(format.pixelsPerMetre));
        Put32(&header[46], colours);
        Put32(&header[50], colours);
        for (uint32_t i = 0; i < colours; ++i) {
            // Two colours become 0 and 255, so 1 is white; 256 colours become the levels 0 to 255.
            // The fourth byte of each entry stays zero.
            uint8_t level = uint8_t(colours == 2 ? i * 255 : i);
            header[54 + 4 * i] = header[55 + 4 * i] = header[56 + 4 * i] = level;
        }
        if (!file_.Create(path, error)) return false;
        row_.assign(stride_, 0);
        // A failed header write is not reported here but kept in ok_, so the first row is refused
        // and Finish fails.
        ok_ = fwrite(header.data(), 1, header.size(), file_.get()) == header.size();
        return true;
    }
    // Rows arrive top-down; the file stores them bottom-up, each at its final place.
    bool WriteRow(const uint8_t* row) override {
        // A row beyond the declared height is refused and also spoils the file, so Finish fails as
        // well.
        if (!ok_ || next_ >= format_.height) return ok_ = false;
        // Only the packed bytes are copied; the padding at the end of row_ keeps its zeros.
        memcpy(row_.data(), row, PackedRowBytes(format_));
        if (format_.bitsPerPixel == 24)
            for (int32_t x = 0; x < format_.width; ++x) std::swap(row_[3 * x], row_[3 * x + 2]);
        // With 50 rows of 100 bytes after a 1078-byte header, the first row goes to 1078 + 49 *
        // 100 = 5978 and the last to 1078.
        const long at = long(headerSize_) + long(format_.height - 1 - next_) * long(stride_);
        ++next_;
        ok_ = fseek(file_.get(), at, SEEK_SET) == 0 &&
              fwrite(row_.data(), 1, stride_, file_.get()) == stride_;
        return ok_;
    }
    bool Finish(std::string* error) override {
        // Missing rows count as a failure, so an incomplete picture never takes the final name.
        return file_.Close(ok_ && next_ == format_.height && fflush(file_.get()) == 0, error);
    }

  private:
    OutputFile file_;
    ImageFormat format_;
    uint32_t stride_ = 0, headerSize_ = 0;
    int32_t next_ = 0;
    std::vector<uint8_t> row_;
    bool ok_ = false;
};

// One stored bitmap row as the writers want it: palette levels resolved, red first, 1 = white.
void ConvertDibRow(const DibView& v, const uint8_t* src, uint8_t* dst) {
    const int32_t width = v.format.width;
    // The source is left alone and changes are made in dst, which needs room for the packed bytes
    // only. Palette entries are blue, green, red and a spare byte, so the green of entry i is at 4
    // * i + 1.
    memcpy(dst, src, PackedRowBytes(v.format));
    if (v.format.bitsPerPixel == 24) {
        for (int32_t x = 0; x < width; ++x) std::swap(dst[3 * x], dst[3 * x + 2]);
    } else if (v.format.bitsPerPixel == 8) {
        // Our palettes are gray levels; map through the palette's green to be safe.
        for (int32_t x = 0; x < width; ++x)
            if (dst[x] < v.colours) dst[x] = v.palette[4 * dst[x] + 1];
    } else if (v.colours == 2 && v.palette[1] > v.palette[5]) {
        // A palette with white first: store 1 = white as the image promises.
        for (uint32_t i = 0; i < PackedRowBytes(v.format); ++i) dst[i] = uint8_t(~dst[i]);
    }
}

// The information header and palette at the start of a bitmap (after the file header): the
// format and where the rows start. False for what this tool does not read.
bool ParseDibHeader(const uint8_t* dib, size_t available, DibView* v, uint64_t* pixelsAt) {
    // The size is tested first, so the fixed fields up to byte 40 can be read below.
    if (available < 40 || U32(dib) < 40) return false;
    const uint32_t headerSize = U32(dib);
    const int32_t width = int32_t(U32(dib + 4));
    const int32_t height = int32_t(U32(dib + 8));
    const int bits = U16(dib + 14);
    const uint32_t compression = U32(dib + 16);
    uint32_t colours = U32(dib + 32);
    // A count of zero stands for the full palette: 2 entries at 1 bit, 256 at 8.
    if (colours == 0 && bits <= 8) colours = 1u << bits;
    // The limits keep the 32-bit row arithmetic from overflowing: 1048576 pixels of 24 bits are
    // 25165824 bits. The lower bound on height also makes it possible to negate it below.
    if (compression != 0 || (bits != 1 && bits != 8 && bits != 24) || width <= 0 || height == 0 ||
        width > 1 << 20 || height > 1 << 20 || height < -(1 << 20) || colours > 256)
        return false;
    *pixelsAt = uint64_t(headerSize) + colours * 4u;
    // The palette must lie wholly within the available bytes, as the view points into them. The
    // 64-bit sum cannot wrap for a huge header size.
    if (*pixelsAt > available) return false;
    v->format = {width, height < 0 ? -height : height, bits, int32_t(U32(dib + 24))};
    v->stride = DibRowBytes(bits, width);
    // A negative height marks rows stored top-down.
    v->bottomUp = height > 0;
    v->palette = dib + headerSize;
    v->colours = colours;
    return true;
}

}  // namespace

uint32_t PackedRowBytes(const ImageFormat& format) {
    // Rounds up to whole bytes without the four-byte padding: 10 pixels of 1 bit take 2 bytes here
    // but 4 in a bitmap file.
    return (uint32_t(format.width) * uint32_t(format.bitsPerPixel) + 7) / 8;
}

std::unique_ptr<ImageWriter> CreateImageWriter(const std::string& path, const ImageFormat& format,
                                               std::string* error) {
    // Any other ending, or none, gets a bitmap file.
    const bool png = path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".png") == 0;
    if (png) {
#ifndef LUMO_HAVE_PNG
        *error = "this build writes no PNG (name a .bmp file): " + path;
        return nullptr;
#else
        auto w = std::make_unique<PngWriter>();
        if (!w->Open(path, format, error)) return nullptr;
        return w;
#endif
    }
    auto w = std::make_unique<BmpWriter>();
    if (!w->Open(path, format, error)) return nullptr;
    return w;
}

// The view borrows the caller's bytes for its palette and pixels, so they must outlive it.
bool ViewDib(const uint8_t* dib, size_t size, DibView* view) {
    uint64_t pixelsAt = 0;
    if (!ParseDibHeader(dib, size, view, &pixelsAt)) return false;
    // The last row must be present with its padding. The product is taken in 64 bits, as a large
    // image could exceed 32.
    if (pixelsAt + uint64_t(view->stride) * uint32_t(view->format.height) > size) return false;
    view->pixels = dib + pixelsAt;
    return true;
}

bool WriteDib(const DibView& view, ImageWriter& writer) {
    std::vector<uint8_t> row(view.stride);
    const int32_t rows = view.format.height;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* src = view.pixels + size_t(view.bottomUp ? rows - 1 - y : y) * view.stride;
        ConvertDibRow(view, src, row.data());
        // Stops at the first refused row without finishing the writer; that is left to the caller.
        if (!writer.WriteRow(row.data())) return false;
    }
    return true;
}

bool ConvertBmpFile(const std::string& bmpPath, const std::string& path, ImageFormat* format,
                    std::string* error) {
    FilePtr in(fopen(bmpPath.c_str(), "rb"), fclose);
    if (!in) {
        *error = "cannot open " + bmpPath + ": " + strerror(errno);
        return false;
    }
    // The headers and the palette: at most 14 + 124 + 1024 bytes.
    uint8_t head[14 + 124 + 1024];
    // A small bitmap may be shorter than this buffer, so a short read is no error; the parser is
    // told how many bytes there are.
    const size_t got = fread(head, 1, sizeof head, in.get());
    DibView view;
    uint64_t pixelsAt = 0;
    if (got < 14 || head[0] != 'B' || head[1] != 'M' ||
        !ParseDibHeader(head + 14, got - 14, &view, &pixelsAt)) {
        *error = bmpPath + " is not a bitmap file this tool reads";
        return false;
    }
    *format = view.format;
    // The rows are found through the file header's own offset, not pixelsAt, since a file may
    // leave a gap after the palette.
    const uint64_t rowsAt = U32(head + 10);
    std::unique_ptr<ImageWriter> writer = CreateImageWriter(path, view.format, error);
    if (!writer) return false;
    std::vector<uint8_t> stored(view.stride), row(view.stride);
    const int32_t rows = view.format.height;
    for (int32_t y = 0; y < rows; ++y) {
        const uint64_t at = rowsAt + uint64_t(view.bottomUp ? rows - 1 - y : y) * view.stride;
        if (fseek(in.get(), long(at), SEEK_SET) != 0 ||
            fread(stored.data(), 1, view.stride, in.get()) != view.stride) {
            *error = bmpPath + " ends early";
            // Returning without Finish destroys the writer, which removes the unfinished output.
            return false;
        }
        ConvertDibRow(view, stored.data(), row.data());
        // The writer remembers the failure, so Finish below returns false and supplies the
        // message.
        if (!writer->WriteRow(row.data())) break;
    }
    return writer->Finish(error);
}

}  // namespace tools
