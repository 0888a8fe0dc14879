// The drawing layer: a software canvas of 24-bit pixels and the graphics objects that draw on it
// (device context, solid pen, logical palette, device-independent bitmap section). Windows and
// dialogs paint through a device context onto a canvas; the GTK back end shows the canvas's
// pixels, and the headless back end lets tests read them back.
//
// Conventions are those of the Windows graphics layer the system was designed on: colours are
// 0x00BBGGRR values, (0, 0) is the top left pixel, rectangles exclude their right and bottom
// edges, and a line excludes its end point. RGB, the colour getters and CLR_INVALID are guarded
// against windows.h's macros of the same name as platform/window.h explains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dib.h"

namespace platform {

using COLORREF = uint32_t;

#ifndef RGB
constexpr COLORREF RGB(uint8_t red, uint8_t green, uint8_t blue) {
    return red | (uint32_t(green) << 8) | (uint32_t(blue) << 16);
}
#endif
#ifndef GetRValue
constexpr uint8_t GetRValue(COLORREF c) {
    return uint8_t(c);
}
#endif
#ifndef GetGValue
constexpr uint8_t GetGValue(COLORREF c) {
    return uint8_t(c >> 8);
}
#endif
#ifndef GetBValue
constexpr uint8_t GetBValue(COLORREF c) {
    return uint8_t(c >> 16);
}
#endif

#ifndef CLR_INVALID
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
#endif

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
};

// A solid pen; a width above 1 draws a square of that size centred on every point of the line.
struct Pen {
    COLORREF color = RGB(0, 0, 0);
    int32_t width = 1;
};

// 24-bit pixels, top row first, blue-green-red, rows of exactly width × 3 bytes.
class Canvas {
  public:
    // A new canvas is black, like a fresh compatible bitmap. Sizes below 1 give an empty canvas.
    Canvas(int32_t width, int32_t height);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t stride() const { return size_t(width_) * 3; }
    const uint8_t* Row(int32_t y) const { return pixels_.data() + stride() * size_t(y); }
    uint8_t* Row(int32_t y) { return pixels_.data() + stride() * size_t(y); }

    COLORREF GetPixel(int32_t x, int32_t y) const;        // CLR_INVALID outside
    void SetPixel(int32_t x, int32_t y, COLORREF color);  // ignored outside

    // The part of the canvas drawn on since the last call (empty when nothing was), which a
    // display shows anew; drawing through a device context or SetPixel marks it.
    Rect TakeDrawn();
    void MarkDrawn(const Rect& rect);

    // Copies rowCount rows from firstRow on (top row first) into buffer, each row 24-bit and
    // padded to a multiple of 4 bytes as device-independent bitmap rows are. Returns the rows
    // copied (rows outside the canvas, or beyond bufferBytes, are not).
    int32_t GetRows24(int32_t firstRow, int32_t rowCount, void* buffer, size_t bufferBytes) const;

  private:
    int32_t width_;
    int32_t height_;
    std::vector<uint8_t> pixels_;
    Rect drawn_;
};

// A logical palette. On a canvas of 24-bit pixels it changes nothing that is drawn; windows
// still select and realise it so that the drawing code reads as it would on a palette display.
class Palette {
  public:
    explicit Palette(const LOGPALETTE& logPalette);  // palNumEntries entries follow the header
    const std::vector<PALETTEENTRY>& entries() const { return entries_; }

  private:
    std::vector<PALETTEENTRY> entries_;
};

// A device-independent bitmap section: its own copy of the information header and palette and
// zero-filled pixel memory in the stored format (rows padded to 4 bytes, in the header's order).
class DibSection {
  public:
    // Null when the header is not one we can hold: width below 1, height 0, bits per pixel other
    // than 1, 4, 8 or 24, compression, or pixel memory above kMaxBytes. info must carry the
    // palette entries the header calls for (DibPaletteEntries).
    static std::unique_ptr<DibSection> Create(const BITMAPINFO* info);
    static constexpr uint64_t kMaxBytes = uint64_t(1) << 30;

    DibSection(const DibSection&) = default;  // a deep copy: header, palette and pixels
    DibSection& operator=(const DibSection&) = default;

    const BITMAPINFOHEADER& header() const { return header_; }
    const std::vector<RGBQUAD>& colors() const { return colors_; }
    int32_t width() const { return header_.biWidth; }
    int32_t height() const;  // absolute
    size_t stride() const { return stride_; }
    uint8_t* bits() { return bits_.data(); }
    const uint8_t* bits() const { return bits_.data(); }
    size_t size() const { return bits_.size(); }

  private:
    DibSection() = default;
    BITMAPINFOHEADER header_{};
    std::vector<RGBQUAD> colors_;
    size_t stride_ = 0;
    std::vector<uint8_t> bits_;
};

// What a window or a memory bitmap is drawn through: the target canvas, an origin (a child
// control paints in its own coordinates), a clip rectangle in canvas coordinates, the selected
// pen, brush and palette and the current position.
class DeviceContext {
  public:
    DeviceContext() = default;  // a memory context: nothing is drawn until a canvas is selected
    explicit DeviceContext(Canvas* canvas, Point origin = {});

    // A memory context that draws as other does (every context here draws 24-bit pixels).
    static DeviceContext CreateCompatible(const DeviceContext* other);

    Canvas* canvas() const { return canvas_; }
    Canvas* SelectCanvas(Canvas* canvas);  // returns the canvas selected before
    Pen SelectPen(const Pen& pen);         // returns the pen selected before
    // The brush fills the inside of rectangles; by default there is none (hollow).
    void SelectBrush(COLORREF color);
    void SelectHollowBrush();
    const Palette* SelectPalette(const Palette* palette, bool forceBackground);
    int32_t RealizePalette();  // entries mapped into the system palette: none on 24-bit pixels

    // Drawing is limited to the clip rectangle (in canvas coordinates) and to the canvas.
    void SetClip(const Rect& clip);

    void FillSolidRect(const Rect& rect, COLORREF color);
    void MoveTo(int32_t x, int32_t y);
    void LineTo(int32_t x, int32_t y);  // from the current position, excluding (x, y)
    void Rectangle(const Rect& rect);   // pen outline inside rect, brush inside the outline

    // Draws rows of a device-independent bitmap at their own size: rows firstRow to
    // firstRow + rowCount - 1, counted from the top of the picture whatever order they are
    // stored in, with the top left of row firstRow at dest. The pixels are read from bits
    // (bitsBytes long; rows beyond it are not drawn) in the format info describes (1, 4, 8 or
    // 24 bits, the palette following the header). Returns the rows drawn.
    int32_t DrawDib(Point dest, const BITMAPINFO* info, const void* bits, size_t bitsBytes,
                    int32_t firstRow, int32_t rowCount);
    int32_t DrawDib(Point dest, const DibSection& dib);

  private:
    void Plot(int32_t x, int32_t y, COLORREF color);  // logical coordinates, clipped
    Rect Drawable() const;  // the canvas within the clip, in canvas coordinates
    void PlotPen(int32_t x, int32_t y);

    Canvas* canvas_ = nullptr;
    Point origin_;
    bool clipped_ = false;
    Rect clip_;
    Pen pen_;
    bool brush_ = false;
    COLORREF brushColor_ = 0;
    const Palette* palette_ = nullptr;
    Point position_;
};

}  // namespace platform
