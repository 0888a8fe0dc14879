/*
 * Draws lines, rectangles and device-independent bitmaps into a canvas of blue-green-red bytes in
 * memory, in the manner of GDI. A device context takes logical coordinates, adds its origin, cuts
 * the result to its clip and the canvas, and writes what is left. The canvas keeps one rectangle
 * around the pixels changed since TakeDrawn last fetched and emptied it. SetPixel extends that
 * rectangle itself, while code that writes through Row has to call MarkDrawn.
 */
#include "platform/canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace platform {

// A colour count of 0, or one larger than the depth allows, means the full table: at 4 bits, 0 and
// 300 both give 16, while 10 gives 10.
uint32_t DibPaletteEntries(const BITMAPINFOHEADER& header) {
    if (header.biBitCount > 8) return 0;
    uint32_t all = uint32_t(1) << header.biBitCount;
    return header.biClrUsed != 0 && header.biClrUsed < all ? header.biClrUsed : all;
}

// ---- Canvas

Canvas::Canvas(int32_t width, int32_t height)
    : width_(width > 0 && height > 0 ? width : 0), height_(width > 0 && height > 0 ? height : 0) {
    // If either side is not positive both are 0, so the buffer is empty and GetPixel and SetPixel
    // reject every position. Rows lie close together at three bytes a pixel, without the padding
    // of a DIB.
    pixels_.assign(size_t(width_) * size_t(height_) * 3, 0);
}

COLORREF Canvas::GetPixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
    const uint8_t* p = Row(y) + size_t(x) * 3;
    return RGB(p[2], p[1], p[0]);
}

// Keeps a single bounding rectangle: marking (0,0)-(1,1) and then (9,9)-(10,10) leaves
// (0,0)-(10,10), untouched pixels included. Empty rectangles are left out on both sides, since
// their corners would otherwise stretch the union.
void Canvas::MarkDrawn(const Rect& r) {
    if (r.Width() <= 0 || r.Height() <= 0) return;
    if (drawn_.Width() <= 0 || drawn_.Height() <= 0) {
        drawn_ = r;
        return;
    }
    drawn_ = Rect{std::min(drawn_.left, r.left), std::min(drawn_.top, r.top),
                  std::max(drawn_.right, r.right), std::max(drawn_.bottom, r.bottom)};
}

Rect Canvas::TakeDrawn() {
    return std::exchange(drawn_, Rect{});
}

void Canvas::SetPixel(int32_t x, int32_t y, COLORREF color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    MarkDrawn(Rect{x, y, x + 1, y + 1});
    uint8_t* p = Row(y) + size_t(x) * 3;
    p[0] = GetBValue(color);
    p[1] = GetGValue(color);
    p[2] = GetRValue(color);
}

// Copies rows from the top down and zeroes the padding after each. Rows outside the canvas leave
// no gap in the buffer: firstRow -2 with rowCount 5 puts rows 0 to 2 at its start and returns 3,
// given a canvas that high. Copying stops at the first row that does not fit whole.
int32_t Canvas::GetRows24(int32_t firstRow, int32_t rowCount, void* buffer,
                          size_t bufferBytes) const {
    const size_t rowBytes = DibRowBytes(24, uint64_t(width_));
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t copied = 0;
    for (int64_t y = firstRow; y < int64_t(firstRow) + rowCount && y < height_; ++y) {
        if (y < 0) continue;
        if (size_t(copied + 1) * rowBytes > bufferBytes) break;
        uint8_t* dst = out + size_t(copied) * rowBytes;
        std::memcpy(dst, Row(int32_t(y)), stride());
        std::memset(dst + stride(), 0, rowBytes - stride());
        ++copied;
    }
    return copied;
}

// ---- Palette

Palette::Palette(const LOGPALETTE& logPalette)
    : entries_(logPalette.palPalEntry, logPalette.palPalEntry + logPalette.palNumEntries) {}

// ---- DibSection

std::unique_ptr<DibSection> DibSection::Create(const BITMAPINFO* info) {
    if (!info) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const uint16_t bits = h.biBitCount;
    if (h.biWidth < 1 || h.biHeight == 0 || h.biCompression != BI_RGB) return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return nullptr;
    // Widened before the sign changes, because the lowest 32-bit value has no positive counterpart
    // in 32 bits.
    const uint64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    const uint64_t stride = DibRowBytes(bits, uint64_t(h.biWidth));
    // Dividing avoids a product that could overflow; past this test stride * rows is at most
    // kMaxBytes.
    if (rows > kMaxBytes / stride) return nullptr;

    std::unique_ptr<DibSection> dib(new (std::nothrow) DibSection);
    if (!dib) return nullptr;
    dib->header_ = h;
    // The kept header describes what is stored here, whatever size the caller gave. An image size
    // of 0 is valid for uncompressed bitmaps.
    dib->header_.biSize = sizeof(BITMAPINFOHEADER);
    dib->header_.biSizeImage = 0;
    dib->stride_ = size_t(stride);
    // The vectors report a lack of memory by throwing, which becomes the same null result as the
    // other failures.
    try {
        const uint32_t entries = DibPaletteEntries(h);
        // The caller's info must really carry this many colours after its header: with biClrUsed 0
        // that is 2, 16 or 256, and none at 24 bits.
        dib->colors_.assign(info->bmiColors, info->bmiColors + entries);
        dib->bits_.assign(size_t(stride * rows), 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return dib;
}

int32_t DibSection::height() const {
    return header_.biHeight < 0 ? -header_.biHeight : header_.biHeight;
}

// ---- DeviceContext

DeviceContext::DeviceContext(Canvas* canvas, Point origin) : canvas_(canvas), origin_(origin) {}

DeviceContext DeviceContext::CreateCompatible(const DeviceContext*) {
    return DeviceContext();
}

// The context only points at the canvas, which must outlive its selection. The previous one is
// returned so that the caller can put it back.
Canvas* DeviceContext::SelectCanvas(Canvas* canvas) {
    Canvas* before = canvas_;
    canvas_ = canvas;
    return before;
}

Pen DeviceContext::SelectPen(const Pen& pen) {
    Pen before = pen_;
    pen_ = pen;
    return before;
}

void DeviceContext::SelectBrush(COLORREF color) {
    brush_ = true;
    brushColor_ = color;
}

void DeviceContext::SelectHollowBrush() {
    brush_ = false;
}

const Palette* DeviceContext::SelectPalette(const Palette* palette, bool) {
    const Palette* before = palette_;
    palette_ = palette;
    return before;
}

// No entries ever change, because canvas pixels hold full colours and not palette indices.
int32_t DeviceContext::RealizePalette() {
    return 0;
}

// The clip is in device coordinates: the origin is added to what is drawn, not to the clip. A new
// clip replaces the old one, without intersecting the two.
void DeviceContext::SetClip(const Rect& clip) {
    clipped_ = true;
    clip_ = clip;
}

void DeviceContext::Plot(int32_t x, int32_t y, COLORREF color) {
    if (!canvas_) return;
    // Added in 64 bits, so that a coordinate near the 32-bit limit cannot wrap round into the
    // canvas.
    const int64_t dx = int64_t(x) + origin_.x, dy = int64_t(y) + origin_.y;
    if (clipped_ && (dx < clip_.left || dx >= clip_.right || dy < clip_.top || dy >= clip_.bottom))
        return;
    if (dx < 0 || dy < 0 || dx >= canvas_->width() || dy >= canvas_->height()) return;
    canvas_->SetPixel(int32_t(dx), int32_t(dy), color);
}

void DeviceContext::PlotPen(int32_t x, int32_t y) {
    const int32_t w = std::max<int32_t>(pen_.width, 1);
    // The pen is a square around the point, and an even width puts its extra pixel to the right
    // and below: width 3 covers -1 to 1, width 4 covers -1 to 2. Width 0 draws as 1.
    const int32_t from = -(w - 1) / 2;
    for (int32_t oy = from; oy < from + w; ++oy)
        for (int32_t ox = from; ox < from + w; ++ox) Plot(x + ox, y + oy, pen_.color);
}

// Needs a selected canvas. If the clip misses the canvas the sides cross, which FillSolidRect
// takes as nothing to fill.
Rect DeviceContext::Drawable() const {
    if (!clipped_) return {0, 0, canvas_->width(), canvas_->height()};
    return {std::max(0, clip_.left), std::max(0, clip_.top),
            std::min(canvas_->width(), clip_.right), std::min(canvas_->height(), clip_.bottom)};
}

void DeviceContext::FillSolidRect(const Rect& rect, COLORREF color) {
    if (!canvas_) return;
    // Clip in device coordinates first so that a huge rectangle costs only what is visible.
    int64_t left = int64_t(rect.left) + origin_.x, right = int64_t(rect.right) + origin_.x;
    int64_t top = int64_t(rect.top) + origin_.y, bottom = int64_t(rect.bottom) + origin_.y;
    const Rect area = Drawable();
    left = std::max<int64_t>(left, area.left);
    top = std::max<int64_t>(top, area.top);
    right = std::min<int64_t>(right, area.right);
    bottom = std::min<int64_t>(bottom, area.bottom);
    if (left >= right || top >= bottom) return;
    // The first row is filled pixel by pixel, the others are copies of it.
    const size_t offset = size_t(left) * 3, bytes = size_t(right - left) * 3;
    uint8_t* first = canvas_->Row(int32_t(top)) + offset;
    const uint8_t pixel[3] = {GetBValue(color), GetGValue(color), GetRValue(color)};
    for (size_t x = 0; x < bytes; x += 3) std::memcpy(first + x, pixel, 3);
    for (int64_t y = top + 1; y < bottom; ++y)
        std::memcpy(canvas_->Row(int32_t(y)) + offset, first, bytes);
    // The rows were written without SetPixel, so the change is reported here, once for the whole
    // area.
    canvas_->MarkDrawn(Rect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)});
}

void DeviceContext::MoveTo(int32_t x, int32_t y) {
    position_ = {x, y};
}

void DeviceContext::LineTo(int32_t x, int32_t y) {
    int64_t x0 = position_.x, y0 = position_.y;
    // True when exactly one coordinate stays the same. A line of no length must not come in here,
    // as the sweep would paint a pen square; it falls through to the loop, which ends at once.
    if ((x0 == x) != (y0 == y)) {
        // Level and upright lines (frames, drawn at every repaint) are the rectangle the pen
        // sweeps from the start to the point before the end.
        const int64_t w = std::max<int32_t>(pen_.width, 1), from = -(w - 1) / 2;
        // The last point drawn is one step short of the end. From (2,5) to (6,5) it is x = 5 and a
        // pen of width 1 fills 2 to 5; from (6,5) back to (2,5) it is x = 3 and 3 to 6 are filled.
        const int64_t last[2] = {x0 == x ? x : x - (x0 < x ? 1 : -1),
                                 y0 == y ? y : y - (y0 < y ? 1 : -1)};
        auto edge = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        FillSolidRect(
            {edge(std::min(x0, last[0]) + from), edge(std::min(y0, last[1]) + from),
             edge(std::max(x0, last[0]) + from + w), edge(std::max(y0, last[1]) + from + w)},
            pen_.color);
        position_ = {x, y};
        return;
    }
    // Bresenham from the current position; the end point itself is left for the next line.
    const int64_t dx = std::llabs(int64_t(x) - x0), dy = -std::llabs(int64_t(y) - y0);
    const int64_t sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
    int64_t err = dx + dy;
    while (x0 != x || y0 != y) {
        PlotPen(int32_t(x0), int32_t(y0));
        // Taken once for both tests, so that the x step does not influence the y step; when both
        // apply the line moves diagonally. From (0,0) to (3,1) the error starts at 2 and the
        // points drawn are (0,0), (1,0) and (2,1).
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    position_ = {x, y};
}

void DeviceContext::Rectangle(const Rect& rect) {
    if (rect.right - rect.left < 1 || rect.bottom - rect.top < 1) return;
    // Filled before the frame, or the fill would cover the inner part of a wide pen's lines.
    if (brush_)
        FillSolidRect({rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1}, brushColor_);
    // The frame is drawn with MoveTo and LineTo, which shift the current position; the caller gets
    // its own back at the end.
    const Point saved = position_;
    MoveTo(rect.left, rect.top);
    LineTo(rect.right - 1, rect.top);
    LineTo(rect.right - 1, rect.bottom - 1);
    LineTo(rect.left, rect.bottom - 1);
    LineTo(rect.left, rect.top);
    // In a rectangle of 1 by 1 all four lines have no length and draw nothing, so its only point
    // is plotted here.
    if (rect.right - rect.left == 1 || rect.bottom - rect.top == 1) PlotPen(rect.left, rect.top);
    position_ = saved;
}

// firstRow counts from the top of the picture and lands on dest.y, while bits points at the first
// stored row of the whole picture, not at firstRow. A negative firstRow moves the picture down:
// with -2, row 0 appears two rows below dest.y.
int32_t DeviceContext::DrawDib(Point dest, const BITMAPINFO* info, const void* bits,
                               size_t bitsBytes, int32_t firstRow, int32_t rowCount) {
    if (!canvas_ || !info || !bits) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const uint16_t bpp = h.biBitCount;
    if (h.biWidth < 1 || h.biHeight == 0 || h.biCompression != BI_RGB) return 0;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return 0;
    const int64_t width = h.biWidth;
    const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    const uint64_t stride = DibRowBytes(bpp, uint64_t(width));
    const auto* src = static_cast<const uint8_t*>(bits);

    // Pictures are drawn whole rows at a time (previews are repainted after every block of a
    // scan): the part of a row that lands inside the clip and the canvas is worked out once.
    const Rect area = Drawable();
    const int64_t left = area.left, right = area.right, top = area.top, bottom = area.bottom;
    const int64_t deviceX = int64_t(dest.x) + origin_.x;
    // Picture columns to draw, the end exclusive. A picture 50 wide at device x -10, on an area
    // from 0 to 100, gives 10 to 50.
    const int64_t fromX = std::clamp<int64_t>(left - deviceX, 0, width);
    const int64_t toX = std::clamp<int64_t>(right - deviceX, 0, width);

    // Palette pictures: every index as the canvas's blue-green-red bytes; an index beyond the
    // palette draws black.
    uint8_t colors[256][3] = {};
    if (bpp <= 8) {
        const uint32_t entries = std::min<uint32_t>(DibPaletteEntries(h), 1u << bpp);
        for (uint32_t i = 0; i < entries; ++i) {
            const RGBQUAD q = info->bmiColors[i];
            colors[i][0] = q.rgbBlue;
            colors[i][1] = q.rgbGreen;
            colors[i][2] = q.rgbRed;
        }
    }

    int32_t drawn = 0;
    int64_t firstY = bottom, lastY = top;  // the canvas rows written
    const int64_t lastRow = std::min<int64_t>(int64_t(firstRow) + rowCount, height);
    for (int64_t row = std::max<int64_t>(firstRow, 0); row < lastRow; ++row) {
        const int64_t y = int64_t(dest.y) + (row - firstRow) + origin_.y;
        // A positive height means the bottom row is stored first: of 100 rows, row 0 is stored as
        // 99.
        const int64_t stored = h.biHeight > 0 ? height - 1 - row : row;
        // Skips instead of stopping, because in a bottom-up picture later rows are stored earlier.
        // With data for 40 of 100 rows, rows 0 to 59 are passed over and 60 to 99 are drawn.
        if (uint64_t(stored + 1) * stride > bitsBytes) continue;
        // Counted before the clip test, so the result tells how many rows the data held, not how
        // many were visible.
        ++drawn;
        if (y < top || y >= bottom || fromX >= toX) continue;
        firstY = std::min(firstY, y);
        lastY = std::max(lastY, y + 1);
        const uint8_t* line = src + uint64_t(stored) * stride;
        uint8_t* out = canvas_->Row(int32_t(y)) + size_t(deviceX + fromX) * 3;
        if (bpp == 24) {
            // Stored 24-bit pixels are blue-green-red, as the canvas keeps them.
            std::memcpy(out, line + fromX * 3, size_t(toX - fromX) * 3);
            continue;
        }
        // The leftmost pixel sits in the highest bits: at 4 bits the byte 0xA3 gives index 10,
        // then 3. As x counts from the picture's edge, a clip may begin in the middle of a byte.
        for (int64_t x = fromX; x < toX; ++x, out += 3) {
            uint32_t index;
            if (bpp == 8)
                index = line[x];
            else if (bpp == 4)
                index = (line[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
            else
                index = (line[x / 8] >> (7 - x % 8)) & 1;
            std::memcpy(out, colors[index], 3);
        }
    }
    if (firstY < lastY)
        canvas_->MarkDrawn(Rect{int32_t(deviceX + fromX), int32_t(firstY), int32_t(deviceX + toX),
                                int32_t(lastY)});
    return drawn;
}

// The temporary block holds only header and palette and need last only for the call; the pixels
// are read in place. Room for one colour is kept even without a palette, so that the block is
// never smaller than a BITMAPINFO.
int32_t DeviceContext::DrawDib(Point dest, const DibSection& dib) {
    // The section keeps its header and palette apart; put them together as a BITMAPINFO.
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) +
                              sizeof(RGBQUAD) * std::max<size_t>(dib.colors().size(), 1));
    std::memcpy(info.data(), &dib.header(), sizeof(BITMAPINFOHEADER));
    if (!dib.colors().empty())
        std::memcpy(info.data() + sizeof(BITMAPINFOHEADER), dib.colors().data(),
                    dib.colors().size() * sizeof(RGBQUAD));
    return DrawDib(dest, reinterpret_cast<const BITMAPINFO*>(info.data()), dib.bits(), dib.size(),
                   0, dib.height());
}

}  // namespace platform
