/*
 * Reads an uncompressed BMP file of 1, 4, 8 or 24 bits per pixel, builds a bitmap section and a
 * logical palette from it, and averages it down to a framed thumbnail. Open comes first: it checks
 * the headers, brings both header kinds into one layout and records a result code that later steps
 * test before they use the headers. CreateCBitmap then reopens the file by its stored name for the
 * pixels, and CreateThumbNail needs that bitmap, because the Shrink methods read only from it. The
 * object owns the header block, the palette and the bitmap: copying duplicates them and Release
 * frees them.
 */
#include "datasource/bitmap/bitmap_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

using platform::BITMAPCOREHEADER;
using platform::BITMAPFILEHEADER;
using platform::BITMAPINFO;
using platform::BITMAPINFOHEADER;
using platform::DibSection;
using platform::LOGPALETTE;
using platform::RGBQUAD;
using platform::RGBTRIPLE;

namespace {

constexpr uint16_t kCoreFileType = 0x4843;  // the bytes "CH"
// Open puts every palette here, straight behind a 40-byte info header, even when the file came
// with the shorter core header.
constexpr size_t kPaletteOffset = sizeof(BITMAPINFOHEADER);
constexpr size_t kReadPiece = 409600;  // pixel data is read in pieces of at most this

// 2 to the power of bits, saturated so that absurd bit counts cannot overflow.
uint64_t ColourCount(uint32_t bits) {
    return bits < 63 ? uint64_t(1) << bits : UINT64_MAX;
}

// Truncates rather than rounds, so 23622 pixels per metre (599.9988) answers 599 and 23623 answers
// 600. The clamp keeps absurd header values within 16 bits.
int16_t DotsPerInch(int32_t pixelsPerMetre) {
    const double dpi = std::trunc(pixelsPerMetre * 0.0254);
    return int16_t(std::clamp(dpi, double(INT16_MIN), double(INT16_MAX)));
}

}  // namespace

void* TBitmapFile::operator new(size_t bytes) {
    void* block = platform::GlobalLock(platform::GlobalAlloc(platform::GHND, bytes));
    if (!block) throw std::bad_alloc();
    return block;
}

void TBitmapFile::operator delete(void* object) {
    // On this platform the locked address is the handle itself.
    platform::GlobalUnlock(object);
    platform::GlobalFree(object);
}

TBitmapFile::TBitmapFile() = default;

// If a later allocation fails, the destructor does not run for a half-built object, so the blocks
// already taken are released by hand before the throw. The first allocation has nothing to release
// yet.
TBitmapFile::TBitmapFile(const TBitmapFile& other)
    : m_bmfHeader(other.m_bmfHeader), m_ErrorCode(other.m_ErrorCode) {
    std::memcpy(m_FileName, other.m_FileName, sizeof m_FileName);
    if (other.m_hHeader) {
        m_hHeader = platform::GlobalAlloc(platform::GHND, kHeaderBlockBytes);
        if (!m_hHeader) throw std::bad_alloc();
        auto* block = static_cast<uint8_t*>(platform::GlobalLock(m_hHeader));
        std::memcpy(block, platform::GlobalLock(other.m_hHeader), kHeaderBlockBytes);
        // The three header pointers must point into this object's own block; copied from other,
        // they would dangle once other is released.
        m_pbmInfo = reinterpret_cast<BITMAPINFO*>(block);
        m_pbmInfoHeader = reinterpret_cast<BITMAPINFOHEADER*>(block);
        m_pRGBQuad = reinterpret_cast<RGBQUAD*>(block + kPaletteOffset);
    }
    if (other.m_pLogPalette) {
        // Must match the size CreateLogPalette allocates. A true-colour palette reports 0 entries
        // but still has room for one, hence the minimum of 1; 256 entries make 8 + 1024 = 1032
        // bytes.
        const size_t entries = std::max<size_t>(other.m_pLogPalette->palNumEntries, 1);
        const size_t bytes = 8 + 4 * entries;
        m_hLogPalette = platform::GlobalAlloc(platform::GHND, bytes);
        if (!m_hLogPalette) {
            Release();
            throw std::bad_alloc();
        }
        m_pLogPalette = static_cast<LOGPALETTE*>(platform::GlobalLock(m_hLogPalette));
        std::memcpy(m_pLogPalette, other.m_pLogPalette, bytes);
    }
    if (other.m_hBitmap) {
        m_hBitmap = new (std::nothrow) DibSection(*other.m_hBitmap);
        if (!m_hBitmap) {
            Release();
            throw std::bad_alloc();
        }
        m_pBmpBits = m_hBitmap->bits();
    }
}

// Copies first and swaps afterwards, so a failed allocation leaves this object as it was. The old
// blocks go away with the temporary.
TBitmapFile& TBitmapFile::operator=(const TBitmapFile& other) {
    if (this != &other) {
        TBitmapFile copy(other);
        Swap(copy);
    }
    return *this;
}

TBitmapFile::~TBitmapFile() {
    Release();
}

// Clears every pointer after freeing, so a second call finds nothing to free. The file header,
// file name and error code stay; Open resets them itself.
void TBitmapFile::Release() {
    if (m_hHeader) {
        platform::GlobalUnlock(m_hHeader);
        platform::GlobalFree(m_hHeader);
    }
    if (m_hLogPalette) {
        platform::GlobalUnlock(m_hLogPalette);
        platform::GlobalFree(m_hLogPalette);
    }
    delete m_hBitmap;
    m_hHeader = m_hLogPalette = nullptr;
    m_pbmInfo = nullptr;
    m_pbmInfoHeader = nullptr;
    m_pRGBQuad = nullptr;
    m_pLogPalette = nullptr;
    m_hBitmap = nullptr;
    m_pBmpBits = nullptr;
}

// Handles and the pointers into their blocks change owner together, so no pointer needs
// recalculating. A new member has to be added here as well as in the copy constructor, or
// assignment loses it.
void TBitmapFile::Swap(TBitmapFile& other) {
    std::swap(m_bmfHeader, other.m_bmfHeader);
    std::swap(m_pbmInfo, other.m_pbmInfo);
    std::swap(m_pbmInfoHeader, other.m_pbmInfoHeader);
    std::swap(m_pRGBQuad, other.m_pRGBQuad);
    std::swap(m_pBmpBits, other.m_pBmpBits);
    std::swap(m_hHeader, other.m_hHeader);
    std::swap(m_ErrorCode, other.m_ErrorCode);
    std::swap(m_hBitmap, other.m_hBitmap);
    std::swap(m_hLogPalette, other.m_hLogPalette);
    std::swap(m_pLogPalette, other.m_pLogPalette);
    std::swap(m_FileName, other.m_FileName);
}

// Records the reason and gives Open its 0 result in one step. A header block that is already
// allocated stays until the next Open, assignment or destruction, so GetWidth and GetHeight can
// still answer for a refused file.
int32_t TBitmapFile::Refuse(ERRORCODE code) {
    m_ErrorCode = code;
    return 0;
}

// Returns 1 when the headers are usable, else 0 with the reason in GetErrorCode. No pixels are
// read here. A name too long for m_FileName is refused before the file is tried, leaving error
// untouched.
int32_t TBitmapFile::Open(const char* fileName, uint32_t openFlags,
                          platform::FileException* error) {
    // The headers, palette and pixels of an earlier file must not outlive it: the pixels would
    // no longer match the headers the reducers read them by.
    Release();
    m_bmfHeader = {};
    m_FileName[0] = 0;
    platform::File file;
    const size_t nameLength = fileName ? std::strlen(fileName) : 0;
    if (nameLength >= sizeof m_FileName) return Refuse(ErrOpen);
    // The name is kept because CreateCBitmap001 opens the file a second time by it.
    if (fileName) std::memcpy(m_FileName, fileName, nameLength + 1);
    if (!file.Open(m_FileName, openFlags, error)) return Refuse(ErrOpen);
    // The file closes when it goes out of scope, whatever the outcome.

    if (!file.ReadAt(0, &m_bmfHeader, sizeof m_bmfHeader)) return Refuse(ErrFormat);
    const uint16_t type = m_bmfHeader.bfType;
    if (type != platform::kBitmapFileType && type != kCoreFileType) return Refuse(ErrFormat);
    // The header's own size claim is replaced by the real length, capped at 32 bits;
    // CreateCBitmap001 works out from it how many pixel bytes there are.
    m_bmfHeader.bfSize = uint32_t(std::min<uint64_t>(file.GetLength(), UINT32_MAX));

    m_hHeader = platform::GlobalAlloc(platform::GHND, kHeaderBlockBytes);
    if (!m_hHeader) return Refuse(ErrMemory);
    auto* block = static_cast<uint8_t*>(platform::GlobalLock(m_hHeader));
    m_pbmInfo = reinterpret_cast<BITMAPINFO*>(block);
    m_pbmInfoHeader = reinterpret_cast<BITMAPINFOHEADER*>(block);
    m_pRGBQuad = reinterpret_cast<RGBQUAD*>(block + kPaletteOffset);

    // Everything between the file header and the pixel data is headers and palette: it has to
    // hold at least a core header, fit the block, and be in the file.
    const uint32_t offBits = m_bmfHeader.bfOffBits;
    // The lower bound is 14 + 12 = 26 bytes. It is tested first so that the unsigned subtraction
    // in the second test cannot wrap around.
    if (offBits < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPCOREHEADER) ||
        offBits - sizeof(BITMAPFILEHEADER) > kHeaderBlockBytes)
        return Refuse(ErrFormat);
    // An 8-bit file with an info header and a full palette has its pixels at 14 + 40 + 1024 =
    // 1078, which gives 1064 bytes here.
    const size_t headerBytes = offBits - sizeof(BITMAPFILEHEADER);
    if (!file.ReadAt(sizeof(BITMAPFILEHEADER), block, headerBytes)) return Refuse(ErrFormat);

    // A reference into the block itself, so the changes below are what all later readers of the
    // headers see.
    BITMAPINFOHEADER& info = *m_pbmInfoHeader;
    // Both header kinds start with their own size, 12 or 40 bytes, which tells them apart.
    if (info.biSize == sizeof(BITMAPCOREHEADER)) {
        BITMAPCOREHEADER core;
        // Copied out because the info header written below covers the same bytes.
        std::memcpy(&core, block, sizeof core);
        // Widen the 3-byte entries to 4 bytes in place, last first, since the wider entries
        // start further on than the narrow ones they are made from.
        const uint64_t colours = ColourCount(core.bcBitCount);
        // A 24-bit picture has no palette; the limit also keeps the widening loop from running far
        // beyond the block.
        if (colours <= 256) {
            // Going upwards, entry 0 would be written to bytes 40 to 43 and destroy the narrow
            // entries 9 and 10 (bytes 39 to 44) before they were read.
            for (size_t i = colours; i-- > 0;) {
                const uint8_t* from = block + sizeof(BITMAPCOREHEADER) + 3 * i;
                const RGBQUAD quad{from[0], from[1], from[2], 0};
                std::memcpy(block + kPaletteOffset + 4 * i, &quad, sizeof quad);
            }
        }
        // Clearing leaves the compression at BI_RGB, which the check below requires, and both
        // resolutions at 0, so GetXrel and GetYrel answer 0 for such files.
        info = {};
        info.biBitCount = core.bcBitCount;
        info.biPlanes = 1;
        info.biHeight = core.bcHeight;
        info.biWidth = core.bcWidth;
        info.biSize = sizeof(BITMAPINFOHEADER);
    } else if (info.biSize != sizeof(BITMAPINFOHEADER) || headerBytes < sizeof(BITMAPINFOHEADER)) {
        return Refuse(ErrFormat);
    }
    if (info.biCompression != platform::BI_RGB) return Refuse(ErrCompressed);
    // Zero is valid for uncompressed pictures, and it keeps the file's own claim about its image
    // size from being passed on.
    info.biSizeImage = 0;

    const uint16_t bits = info.biBitCount;
    // The thumbnail code has a reader for exactly these four depths.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return Refuse(ErrBitCount);
    // A negative height is legal and means the rows are stored top-down. INT32_MIN is refused
    // because its magnitude does not fit 32 bits.
    if (info.biWidth < 1 || info.biHeight == 0 || info.biHeight == INT32_MIN)
        return Refuse(ErrFormat);
    // From here on m_pbmInfoHeader and m_pRGBQuad are set. GetXrel, CreateCBitmap001 and
    // CreateLogPalette rely on that and test only this code before using them.
    m_ErrorCode = ErrNone;
    return 1;
}

ERRORCODE TBitmapFile::GetErrorCode() const {
    return m_ErrorCode;
}

int32_t TBitmapFile::GetWidth() const {
    return m_pbmInfoHeader ? m_pbmInfoHeader->biWidth : 0;
}

// The sign only tells the row order, so the magnitude is returned. Negating in 64 bits lets even
// INT32_MIN through, which then becomes INT32_MAX.
int32_t TBitmapFile::GetHeight() const {
    if (!m_pbmInfoHeader) return 0;
    const int64_t height = m_pbmInfoHeader->biHeight;
    return int32_t(std::min<int64_t>(height < 0 ? -height : height, INT32_MAX));
}

// 1 when the bottom row is stored first (positive height), the usual BMP order; 0 for top-down
// pictures and when no header is loaded.
int32_t TBitmapFile::IsUpSideDown() const {
    return m_pbmInfoHeader && m_pbmInfoHeader->biHeight > 0 ? 1 : 0;
}

// Two to the power of the bit depth: 2, 16, 256 or 16777216 for accepted files. Returns 0 without
// a header, and for depths of 31 bits or more, whose count does not fit the result.
int32_t TBitmapFile::GetColorNum() const {
    if (!m_pbmInfoHeader) return 0;
    const uint64_t colours = ColourCount(m_pbmInfoHeader->biBitCount);
    return colours > INT32_MAX ? 0 : int32_t(colours);
}

int16_t TBitmapFile::GetXrel() const {
    return m_ErrorCode == ErrNone ? DotsPerInch(m_pbmInfoHeader->biXPelsPerMeter) : 0;
}

int16_t TBitmapFile::GetYrel() const {
    return m_ErrorCode == ErrNone ? DotsPerInch(m_pbmInfoHeader->biYPelsPerMeter) : 0;
}

BITMAPFILEHEADER* TBitmapFile::GetBITMAPFILEHEADER() {
    return &m_bmfHeader;
}
// This pointer and the two that follow lead into the object's header block: they are null before a
// block exists and become invalid with the next Open, assignment or destruction.
BITMAPINFO* TBitmapFile::GetBITMAPINFO() {
    return m_pbmInfo;
}
BITMAPINFOHEADER* TBitmapFile::GetBITMAPINFOHEADER() {
    return m_pbmInfoHeader;
}
RGBQUAD* TBitmapFile::GetRGBQUAD() {
    return m_pRGBQuad;
}
// Null until CreateCBitmap has succeeded; each further CreateCBitmap replaces the memory behind
// it.
uint8_t* TBitmapFile::GetBmpbit() {
    return m_pBmpBits;
}
int32_t TBitmapFile::GetFileLength() const {
    return int32_t(m_bmfHeader.bfSize);
}

// Returns the new bitmap or null. The object keeps ownership, so callers must not delete it, and
// an earlier result is invalid after this call.
DibSection* TBitmapFile::CreateCBitmap(platform::DeviceContext* dc, int32_t, int32_t) {
    if (m_ErrorCode != ErrNone) return nullptr;
    delete m_hBitmap;
    m_hBitmap = nullptr;
    m_pBmpBits = nullptr;
    CreateCBitmap001(dc);
    return m_hBitmap;
}

// Reports its outcome through m_hBitmap alone, which stays null when the file cannot be opened,
// the picture is out of proportion or the section cannot be created.
void TBitmapFile::CreateCBitmap001(platform::DeviceContext*) {
    if (m_ErrorCode != ErrNone) return;
    delete m_hBitmap;
    m_hBitmap = nullptr;
    m_pBmpBits = nullptr;

    platform::File file;
    if (!file.Open(m_FileName, platform::File::modeRead, nullptr)) return;
    const uint32_t offBits = m_bmfHeader.bfOffBits;
    // A cut file still shows what it holds, the rest black; but a few bytes that claim a huge
    // picture get no memory for it: the picture may be at most eight times the pixel data the
    // file really has, and 64 KiB more.
    const uint64_t held = file.GetLength() > offBits ? file.GetLength() - offBits : 0;
    // Rows are padded to whole 32-bit words: 1266 pixels of 8 bits are 10128 bits, which gives 317
    // words or 1268 bytes.
    const uint64_t stride =
        (uint64_t(uint32_t(m_pbmInfoHeader->biWidth)) * m_pbmInfoHeader->biBitCount + 31) / 32 * 4;
    // A file holding 1000 pixel bytes may claim a picture of up to 8 * 1000 + 65536 = 73536 bytes.
    // Even the largest width, height and depth keep the product within 64 bits.
    if (stride * uint64_t(GetHeight()) > 8 * held + 65536) return;
    m_hBitmap = DibSection::Create(m_pbmInfo).release();
    m_pBmpBits = m_hBitmap ? m_hBitmap->bits() : nullptr;
    if (!m_hBitmap) return;
    // Without pixel data the black bitmap stands. Returning here also keeps the unsigned
    // subtraction below from wrapping.
    if (m_bmfHeader.bfSize <= offBits) return;
    // Whatever the file says, never more than the section holds; a short file leaves the rest
    // of the picture black.
    size_t remaining = std::min<size_t>((m_bmfHeader.bfSize - offBits) / 4 * 4, m_hBitmap->size());
    size_t done = 0;
    while (remaining > 0) {
        const size_t piece = std::min(remaining, kReadPiece);
        // A failed read ends the loop but keeps the bitmap with the pieces read so far.
        if (!file.ReadAt(uint64_t(offBits) + done, m_pBmpBits + done, piece)) break;
        done += piece;
        remaining -= piece;
    }
}

int32_t TBitmapFile::CreateCBitmap002(platform::DeviceContext*) {
    return 0;
}

// Every call frees the previous palette and builds a new one, so an earlier result becomes
// invalid. IsGrayScale calls this too, and so does CreateThumbNail for 8-bit pictures. The object
// owns the result.
LOGPALETTE* TBitmapFile::CreateLogPalette() {
    if (m_ErrorCode != ErrNone) return nullptr;
    uint64_t entries = ColourCount(m_pbmInfoHeader->biBitCount);
    // True colour has no palette: one entry is allocated and filled, but the count below is
    // reported as 0.
    if (entries > 256) entries = 1;
    if (m_hLogPalette) {
        platform::GlobalUnlock(m_hLogPalette);
        platform::GlobalFree(m_hLogPalette);
        m_hLogPalette = nullptr;
        m_pLogPalette = nullptr;
    }
    m_hLogPalette = platform::GlobalAlloc(platform::GHND, 8 + 4 * entries);
    if (!m_hLogPalette) return nullptr;
    m_pLogPalette = static_cast<LOGPALETTE*>(platform::GlobalLock(m_hLogPalette));
    m_pLogPalette->palVersion = platform::kLogPaletteVersion;
    m_pLogPalette->palNumEntries = entries == 1 ? 0 : uint16_t(entries);
    for (size_t i = 0; i < entries; ++i) {
        const RGBQUAD& q = m_pRGBQuad[i];
        // The two types order their channels differently, blue first in RGBQUAD and red first in
        // PALETTEENTRY, so the fields are named one by one.
        m_pLogPalette->palPalEntry[i] = {q.rgbRed, q.rgbGreen, q.rgbBlue, q.rgbReserved};
    }
    return m_pLogPalette;
}

// Gray means 256 colours whose entries all have equal red, green and blue; a single tinted entry
// makes it a colour picture.
int32_t TBitmapFile::IsGrayScale() {
    if (GetColorNum() != 256) return 0;
    const LOGPALETTE* palette = CreateLogPalette();
    if (!palette) return 0;
    for (size_t i = 0; i < palette->palNumEntries; ++i) {
        const platform::PALETTEENTRY& e = palette->palPalEntry[i];
        if (e.peRed != e.peGreen || e.peGreen != e.peBlue) return 0;
    }
    return 1;
}

// Fills buffer, which must hold kThumbNailSide squared pixels, with a white square, a frame with a
// shadow and the reduced picture. Without a bitmap from CreateCBitmap only the frame appears.
int32_t TBitmapFile::CreateThumbNail(platform::DeviceContext* dc, RGBTRIPLE* buffer) {
    const int64_t w = GetWidth(), h = GetHeight();
    int64_t tw = w, th = h;
    if (w > kThumbNailMax || h > kThumbNailMax) {
        // The longer side becomes kThumbNailMax and the other shrinks in proportion, rounded down;
        // smaller pictures keep their size. A very thin picture can reach 0 on its short side, and
        // Shrink then draws nothing.
        if (float(h) * 0.01f >= float(w) * 0.01f) {
            th = kThumbNailMax;
            tw = w * kThumbNailMax / h;
        } else {
            tw = kThumbNailMax;
            th = h * kThumbNailMax / w;
        }
    }
    tw = std::max<int64_t>(tw, 0);
    th = std::max<int64_t>(th, 0);
    // Centres the picture across 98 columns but keeps 5 free on the left for the frame: 60 wide
    // gives x = 19, and 90 wide gives 4, raised to 5.
    const int32_t x = std::max<int32_t>(int32_t((98 - tw) / 2), 5);
    const int32_t y = 5;
    const int32_t right = x + int32_t(tw), bottom = int32_t(th);

    platform::DeviceContext memory = platform::DeviceContext::CreateCompatible(dc);
    platform::Canvas canvas(kThumbNailSide, kThumbNailSide);
    platform::Canvas* previousCanvas = memory.SelectCanvas(&canvas);
    memory.FillSolidRect({0, 0, kThumbNailSide, kThumbNailSide}, platform::RGB(255, 255, 255));

    const platform::Pen previousPen = memory.SelectPen({0xC4C4C4, 1});
    memory.MoveTo(x - 5, 0);
    memory.LineTo(right + 4, 0);
    memory.LineTo(right + 4, bottom + 9);
    memory.LineTo(x - 5, bottom + 9);
    memory.LineTo(x - 5, 0);
    // Two darker lines along the bottom and right edges, each a pixel further out, make the
    // frame's shadow.
    memory.SelectPen({0x7F7F7F, 1});
    memory.MoveTo(x - 4, bottom + 10);
    memory.LineTo(right + 5, bottom + 10);
    memory.LineTo(right + 5, 0);
    memory.MoveTo(x - 3, bottom + 11);
    memory.LineTo(right + 6, bottom + 11);
    memory.LineTo(right + 6, 1);
    // The drawing has to reach the buffer before the Shrink methods write their pixels straight
    // into it; copied later, it would paint over the picture.
    canvas.GetRows24(0, kThumbNailSide, buffer,
                     sizeof(RGBTRIPLE) * kThumbNailSide * kThumbNailSide);

    switch (GetColorNum()) {
        case 2:
            ShrinkBW(int32_t(tw), int32_t(th), x, y, buffer);
            break;
        case 16:
            Shrink16(int32_t(tw), int32_t(th), x, y, buffer);
            break;
        case 256:
            if (IsGrayScale())
                Shrink256gray(int32_t(tw), int32_t(th), x, y, buffer);
            else
                Shrink256Color(int32_t(tw), int32_t(th), x, y, buffer);
            break;
        default:
            ShrinkTrueColor(int32_t(tw), int32_t(th), x, y, buffer);
            break;
    }

    memory.SelectPen(previousPen);
    // The canvas is destroyed before the device context, which must not still have it selected
    // then.
    memory.SelectCanvas(previousCanvas);
    // Height in the upper 16 bits, width in the lower: 60 by 90 gives 90 * 65536 + 60 = 5898300.
    return int32_t((uint32_t(th) << 16) | (uint32_t(tw) & 0xFFFF));
}

// The picture is cut into width × height bands of rows and columns and every band is averaged
// into one thumbnail pixel; average(row, rowCount, column, columnCount) makes that pixel from the
// stored rows. The column accumulator runs on across rows, as it always has, so a column band may
// take its extra column one band earlier or later from row to row.
template <class Average>
void TBitmapFile::Shrink(int32_t width, int32_t height, int32_t x, int32_t y, RGBTRIPLE* buffer,
                         Average average) {
    if (!m_hBitmap || !buffer) return;
    const int64_t W = m_hBitmap->width(), H = m_hBitmap->height();
    // A thumbnail larger than the picture would make empty bands, and one outside the buffer
    // would write past it: neither comes from CreateThumbNail, but derived classes call us too.
    if (width < 1 || height < 1 || width > W || height > H) return;
    // Columns run from x to x + width - 1 but rows from y + 1 to y + height, so the row test must
    // refuse equality as well.
    if (x < 0 || y < 0 || x + width > kThumbNailSide || y + height >= kThumbNailSide) return;

    // Since the thumbnail is no larger than the picture, both quotients are at least 1. Each band
    // therefore holds a pixel, and the averages never divide by zero.
    const int64_t qr = H / height, rr = H % height, qc = W / width, rc = W % width;
    int64_t rowAccumulator = 0, columnAccumulator = 0;
    for (int64_t j = 0; j < height; ++j) {
        rowAccumulator += rr;
        int64_t rows = qr;
        // The remainder is spread by carrying it along: with 10 rows in 4 bands, rr is 2, the
        // accumulator runs 2, 4, 6, and the third band gets the extra row.
        if (rowAccumulator > height) {
            ++rows;
            rowAccumulator -= height;
        }
        // With those 10 rows the bands start at rows 0, 2, 5 and 7. Even a last band with an extra
        // row ends no later than the picture does, and the same holds for columns.
        const int64_t firstRow = j * qr + j * rr / height;
        // The first stored row is the bottom of a bottom-up picture and the top of a top-down one;
        // either way the thumbnail stands upright in buffer rows y + 1 to y + height.
        const int64_t bufferRow = m_hBitmap->header().biHeight > 0 ? y + height - j : y + 1 + j;
        // With y = 5 and height = 90, the first stored band goes to buffer row 95 in a bottom-up
        // picture and to row 6 in a top-down one.
        RGBTRIPLE* out = buffer + bufferRow * kThumbNailSide + x;
        for (int64_t i = 0; i < width; ++i) {
            columnAccumulator += rc;
            int64_t columns = qc;
            if (columnAccumulator > width) {
                ++columns;
                columnAccumulator -= width;
            }
            const int64_t firstColumn = i * qc + i * rc / width;
            out[i] = average(firstRow, rows, firstColumn, columns);
        }
    }
}

// Turns the share of set bits in a band into a gray level, without looking at the palette. The
// leftmost pixel is a byte's highest bit.
void TBitmapFile::ShrinkBW(int32_t width, int32_t height, int32_t x, int32_t y, RGBTRIPLE* buffer) {
    if (!m_hBitmap || m_hBitmap->header().biBitCount != 1) return;
    const DibSection& dib = *m_hBitmap;
    Shrink(width, height, x, y, buffer,
           [&dib](int64_t row, int64_t rows, int64_t col, int64_t cols) {
               uint64_t set = 0;
               for (int64_t r = row; r < row + rows; ++r) {
                   const uint8_t* line = dib.bits() + size_t(r) * dib.stride();
                   for (int64_t c = col; c < col + cols; ++c)
                       set += (line[c / 8] >> (7 - c % 8)) & 1;
               }
               // Levels are cut to steps of 7 and shifted by 3, so the result runs from 3 to 255
               // and cannot overflow. With half the bits set, 127 becomes 126 + 3 = 129.
               const uint8_t v = uint8_t(set * 255 / uint64_t(rows * cols) / 7 * 7 + 3);
               return RGBTRIPLE{v, v, v};
           });
}

namespace {

// Averages the palette colours of the pixels in a band; index(line, column) reads a pixel.
template <class Index>
RGBTRIPLE AveragePalette(const DibSection& dib, const RGBQUAD* palette, int64_t row, int64_t rows,
                         int64_t col, int64_t cols, Index index) {
    uint64_t blue = 0, green = 0, red = 0;
    for (int64_t r = row; r < row + rows; ++r) {
        const uint8_t* line = dib.bits() + size_t(r) * dib.stride();
        for (int64_t c = col; c < col + cols; ++c) {
            // Colours are averaged rather than indexes, because neighbouring indexes need not have
            // similar colours.
            const RGBQUAD& q = palette[index(line, c)];
            blue += q.rgbBlue;
            green += q.rgbGreen;
            red += q.rgbRed;
        }
    }
    const uint64_t count = uint64_t(rows * cols);
    return RGBTRIPLE{uint8_t(blue / count), uint8_t(green / count), uint8_t(red / count)};
}

}  // namespace

// Two pixels share a byte, the left one in the upper half: 0x3A holds index 3, then index 10.
void TBitmapFile::Shrink16(int32_t width, int32_t height, int32_t x, int32_t y, RGBTRIPLE* buffer) {
    if (!m_hBitmap || m_hBitmap->header().biBitCount != 4 || !m_pRGBQuad) return;
    const DibSection& dib = *m_hBitmap;
    const RGBQUAD* palette = m_pRGBQuad;
    Shrink(width, height, x, y, buffer, [&](int64_t row, int64_t rows, int64_t col, int64_t cols) {
        return AveragePalette(
            dib, palette, row, rows, col, cols,
            [](const uint8_t* line, int64_t c) { return (line[c / 2] >> (c % 2 ? 0 : 4)) & 0x0F; });
    });
}

void TBitmapFile::Shrink256Color(int32_t width, int32_t height, int32_t x, int32_t y,
                                 RGBTRIPLE* buffer) {
    // The depth test matters because the reader takes one byte per pixel; on a shallower bitmap it
    // would run past the row.
    if (!m_hBitmap || m_hBitmap->header().biBitCount != 8 || !m_pRGBQuad) return;
    const DibSection& dib = *m_hBitmap;
    const RGBQUAD* palette = m_pRGBQuad;
    Shrink(width, height, x, y, buffer, [&](int64_t row, int64_t rows, int64_t col, int64_t cols) {
        return AveragePalette(dib, palette, row, rows, col, cols,
                              [](const uint8_t* line, int64_t c) { return line[c]; });
    });
}

// Averages the stored bytes directly as gray levels, with no palette lookup, then applies the same
// steps of 7 as ShrinkBW: an average of 100 becomes 98 + 3 = 101.
void TBitmapFile::Shrink256gray(int32_t width, int32_t height, int32_t x, int32_t y,
                                RGBTRIPLE* buffer) {
    if (!m_hBitmap || m_hBitmap->header().biBitCount != 8) return;
    const DibSection& dib = *m_hBitmap;
    Shrink(width, height, x, y, buffer,
           [&dib](int64_t row, int64_t rows, int64_t col, int64_t cols) {
               uint64_t sum = 0;
               for (int64_t r = row; r < row + rows; ++r) {
                   const uint8_t* line = dib.bits() + size_t(r) * dib.stride();
                   for (int64_t c = col; c < col + cols; ++c) sum += line[c];
               }
               const uint8_t v = uint8_t(sum / uint64_t(rows * cols) / 7 * 7 + 3);
               return RGBTRIPLE{v, v, v};
           });
}

// Pixels are three bytes in the order blue, green, red. Each channel is averaged by itself and
// rounded down, without the steps of 7 used for gray.
void TBitmapFile::ShrinkTrueColor(int32_t width, int32_t height, int32_t x, int32_t y,
                                  RGBTRIPLE* buffer) {
    if (!m_hBitmap || m_hBitmap->header().biBitCount != 24) return;
    const DibSection& dib = *m_hBitmap;
    Shrink(
        width, height, x, y, buffer, [&dib](int64_t row, int64_t rows, int64_t col, int64_t cols) {
            uint64_t blue = 0, green = 0, red = 0;
            for (int64_t r = row; r < row + rows; ++r) {
                const uint8_t* line = dib.bits() + size_t(r) * dib.stride();
                for (int64_t c = col; c < col + cols; ++c) {
                    blue += line[3 * c];
                    green += line[3 * c + 1];
                    red += line[3 * c + 2];
                }
            }
            const uint64_t count = uint64_t(rows * cols);
            return RGBTRIPLE{uint8_t(blue / count), uint8_t(green / count), uint8_t(red / count)};
        });
}
