// TBitmapFile: the bitmap-file class the data source library exports for other programs. It
// opens a device-independent bitmap file ("BM", or "CH"), checks its headers and brings an OS/2
// core header to the Windows form, keeps headers and palette in memory, loads the pixels into a
// bitmap section on request, builds a logical palette, tells gray pictures apart, and draws a
// framed thumbnail of at most 88 × 88 pixels into a caller's 100 × 100 pixel buffer.
//
// Programs include this header and link against the data source module (LUMOA6.ds) and the
// platform library whose graphics types the interface uses.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "platform/canvas.h"
#include "platform/dib.h"
#include "platform/export.h"
#include "platform/files.h"
#include "platform/global_memory.h"

// The outcome of the last Open.
enum ERRORCODE : int32_t {
    ErrNone = 0,        // opened and accepted
    ErrMemory = 1,      // the header block could not be allocated
    ErrOpen = 2,        // the file could not be opened; also the state of a new object
    ErrFormat = 3,      // not a bitmap file, or headers that do not fit together
    ErrCompressed = 4,  // compressed pixel data
    ErrBitCount = 5,    // bits per pixel other than 1, 4, 8 or 24
};

class LUMO_EXPORT TBitmapFile {
  public:
    // The header block holds the information header and at most 256 palette entries.
    static constexpr size_t kHeaderBlockBytes = sizeof(platform::BITMAPINFOHEADER) + 256 * 4;
    static constexpr int32_t kThumbNailSide = 100;  // the caller's buffer: 100 × 100 pixels
    static constexpr int32_t kThumbNailMax = 88;    // the picture inside the frame

    // Objects live in zero-filled global memory, as the library's callers expect.
    static void* operator new(size_t bytes);
    static void operator delete(void* object);

    TBitmapFile();
    // Copies are deep: the copy owns its own header block, palette block and bitmap.
    TBitmapFile(const TBitmapFile& other);
    TBitmapFile& operator=(const TBitmapFile& other);
    virtual ~TBitmapFile();

    // Reads and checks the headers of fileName. Returns 1 when the file is accepted, else 0 with
    // the reason in GetErrorCode(). A repeated Open starts afresh: whatever the object held
    // before (headers, palette, bitmap) is released first.
    virtual int32_t Open(const char* fileName, uint32_t openFlags, platform::FileException* error);

    ERRORCODE GetErrorCode() const;
    int32_t GetWidth() const;
    int32_t GetHeight() const;     // absolute
    int32_t IsUpSideDown() const;  // 1 when rows are stored bottom first
    int32_t GetColorNum() const;   // 2 to the power of the bits per pixel
    int16_t GetXrel() const;       // dots per inch; 0 unless the file was accepted
    int16_t GetYrel() const;
    platform::BITMAPFILEHEADER* GetBITMAPFILEHEADER();
    platform::BITMAPINFO* GetBITMAPINFO();
    platform::BITMAPINFOHEADER* GetBITMAPINFOHEADER();
    platform::RGBQUAD* GetRGBQUAD();
    uint8_t* GetBmpbit();
    int32_t GetFileLength() const;

    // Loads the pixels into a new bitmap section (replacing an earlier one); null when the file
    // was not accepted or the section cannot be made. The object keeps the section.
    platform::DibSection* CreateCBitmap(platform::DeviceContext* dc, int32_t, int32_t);
    void CreateCBitmap001(platform::DeviceContext* dc);
    int32_t CreateCBitmap002(platform::DeviceContext* dc);

    // The palette as a logical palette (0 entries above 8 bits per pixel); the object keeps it.
    platform::LOGPALETTE* CreateLogPalette();
    int32_t IsGrayScale();

  protected:
    // Draws the frame and its shadow into buffer (100 rows of 100 pixels, top row first) and the
    // reduced picture inside it; needs the pixels loaded by CreateCBitmap. Returns the picture's
    // thumbnail height in the upper 16 bits and its width in the lower 16 bits.
    int32_t CreateThumbNail(platform::DeviceContext* dc, platform::RGBTRIPLE* buffer);

    // Area-averaging reducers from the loaded pixels to a width × height thumbnail in buffer rows
    // y + 1 to y + height (upright, whichever order the rows are stored in) from column x on.
    void ShrinkBW(int32_t width, int32_t height, int32_t x, int32_t y, platform::RGBTRIPLE* buffer);
    void Shrink16(int32_t width, int32_t height, int32_t x, int32_t y, platform::RGBTRIPLE* buffer);
    void Shrink256Color(int32_t width, int32_t height, int32_t x, int32_t y,
                        platform::RGBTRIPLE* buffer);
    void Shrink256gray(int32_t width, int32_t height, int32_t x, int32_t y,
                       platform::RGBTRIPLE* buffer);
    void ShrinkTrueColor(int32_t width, int32_t height, int32_t x, int32_t y,
                         platform::RGBTRIPLE* buffer);

  private:
    void Release();
    void Swap(TBitmapFile& other);
    int32_t Refuse(ERRORCODE code);
    template <class Average>
    void Shrink(int32_t width, int32_t height, int32_t x, int32_t y, platform::RGBTRIPLE* buffer,
                Average average);

    platform::BITMAPFILEHEADER m_bmfHeader{};
    platform::BITMAPINFO* m_pbmInfo = nullptr;
    platform::BITMAPINFOHEADER* m_pbmInfoHeader = nullptr;
    platform::RGBQUAD* m_pRGBQuad = nullptr;
    uint8_t* m_pBmpBits = nullptr;
    platform::HGLOBAL m_hHeader = nullptr;
    ERRORCODE m_ErrorCode = ErrOpen;
    platform::DibSection* m_hBitmap = nullptr;  // the bitmap section with its pixels
    platform::HGLOBAL m_hLogPalette = nullptr;
    platform::LOGPALETTE* m_pLogPalette = nullptr;
    char m_FileName[PATH_MAX] = {};
};
