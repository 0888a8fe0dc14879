// The image block pipeline: raw sensor lines become finished image lines. Shading correction
// against the calibration references (through the ShadingDivisionTable), the sensor's output
// curve, horizontal and vertical scaling to the requested resolution, 8-bit gray or 1-bit rows,
// the sheet's leading and trailing edges, the user's tone table, filter and inversion, delivered
// bottom-up. The BlockReader keeps the device open between the blocks of one page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "contract/scan_settings.h"
#include "driver/calibration/calibration.h"
#include "driver/controller/controller.h"
#include "driver/usb/usb_transport.h"

namespace slimdrv {

constexpr int kModeGray = 1;
constexpr int kModeBlackWhite = 2;

// Entry h × 256 + w is min(255, h × 255 / w), 0 for w = 0: division by the white reference as
// a lookup. Null when the allocation fails.
std::unique_ptr<uint8_t[]> BuildShadingDivisionTable();

// 255 / white as a fixed-point factor with 16 fraction bits, rounded up (0 for white 0). For
// every level h, min(255, (h × factor) >> 16) is exactly the division table's entry
// h × 256 + white: the vector kernel divides with it instead of looking the table up.
uint32_t ShadingFactor(int white);

// Bytes per output row of width pixels, padded to a multiple of 4.
int OutputStride(int width, int mode);

// True when this processor runs the vector kernel (AVX-512BW); the portable kernel otherwise.
bool VectorKernelAvailable();

// References of 64 raw pixel columns, and the ShadingFactor of each white one split into its
// whole part and its 16 fraction bits, for the even columns (0, 2, ..., 62) in lanes 0..31 and
// the odd ones in lanes 32..63; aligned so that the vector kernel loads each array whole.
constexpr int kColumnsPerBlock = 64;
struct alignas(64) ColumnBlock {
    uint8_t dark[kColumnsPerBlock];
    uint8_t white[kColumnsPerBlock];
    uint16_t factorWhole[kColumnsPerBlock];
    uint16_t factorFraction[kColumnsPerBlock];
};
static_assert(sizeof(ColumnBlock) == 384);

// Converts raw lines of one window into output rows: the dark reference subtracted, divided by
// the white reference (the shaded level), then the sensor's output curve, per pixel column.
// Two kernels give the same rows: the portable one looks the division table up; the vector one
// multiplies by ShadingFactor and does 64 columns at a time. 1-bit rows need neither: each
// column's raw level is compared with the level above which it comes out white.
struct LineConverter {
    int pixels = 0;
    int width = 0;
    int mode = kModeGray;
    bool vectorKernel = false;
    const uint8_t* divisionTable = nullptr;
    const uint8_t* curve = nullptr;
    // 1-bit rows are white from this shaded level on: where the curve rises above 155 for good
    // (the output curves never fall). 256 when it never does.
    int whiteFrom = 256;
    // Gray rows: the window's columns, zero beyond its last, and the curve for the vector kernel.
    std::vector<ColumnBlock> columns;
    std::array<uint16_t, 128> curvePairs{};  // curve entries 2k (low byte) and 2k + 1 (high byte)
    // 1-bit rows: per column, the raw level above which its shaded level reaches whiteFrom, so
    // that a row needs one comparison per column; 255 (never) for the block's columns past the
    // window.
    std::vector<uint8_t> whiteAbove;
    std::vector<uint16_t> first;   // per output pixel: the column it samples
    std::vector<uint16_t> second;  // per output pixel: the column averaged in when reducing
    std::vector<uint8_t> line;     // one gray line before scaling across
    std::vector<uint8_t> sampled;  // 1-bit rows: white (1) or black per output pixel
};

// dark and white (the corrected white) are the calibration arrays of the hardware resolution,
// of references entries each; column i of the window is reference xStart + i.
void PrepareLineConverter(LineConverter& c, int pixels, int width, int mode, int xStart,
                          const uint8_t* dark, const uint8_t* white, int references,
                          const uint8_t* divisionTable, const uint8_t* curve);

// One raw line (at least pixels bytes) into one output row (stride bytes, all written).
void ConvertLine(LineConverter& c, const uint8_t* raw, uint8_t* row);

// A row shows paper when at least 0.75 % of the central 90 % of the line (at least 6 pixels)
// is one level brighter than the background (gray), or set (1-bit).
bool IsPaperRow(const uint8_t* row, int width, int mode, const uint8_t* curve, int background);

// rows holds count rows of stride bytes in scan order (the first scanned first). LeadingEdge
// counts the rows before the first paper row; TrailingEdge the rows after the last one. count
// when none is paper.
int LeadingEdge(const uint8_t* rows, int count, int stride, int width, int mode,
                const uint8_t* curve, int background);
int TrailingEdge(const uint8_t* rows, int count, int stride, int width, int mode,
                 const uint8_t* curve, int background);

// Vertical scaling: output row j of a page covers raw lines j × q to (j + 1) × q of the page,
// q = hardwareDpi / resolution, and is the last line it reaches into (each line twice at 1200
// dpi, every second line at 150). Counted from the page's first line, never from a block's, so
// that no block size changes which lines a page is made of. RowsOfLines is the number of output
// rows whose line lies among the page's first lines raw lines.
// Inline, and without a division at the hardware's own resolutions: they run for every row.
inline int64_t SourceLine(int64_t row, int hardwareDpi, int resolution) {
    return hardwareDpi == resolution ? row : ((row + 1) * hardwareDpi - 1) / resolution;
}
inline int64_t RowsOfLines(int64_t lines, int hardwareDpi, int resolution) {
    return hardwareDpi == resolution ? lines : lines * resolution / hardwareDpi;
}

// Post-processing of delivered rows.
void ApplyTable(uint8_t* bytes, size_t size, const uint8_t* table);
void InvertBytes(uint8_t* bytes, size_t size);
// 3×3 smoothing (1, 3) or sharpening (2) of gray rows; other types leave the rows as they are.
void ApplyFilter(uint8_t* rows, int count, int stride, int type);

// The page in progress: the open device and how far the page has come. Raw lines are read in
// chunks of a fixed size from the scanner's start, whatever the caller's blocks, and held until
// delivered: where the sheet's edges are found and which lines make the page's rows depend on
// the sheet alone.
struct BlockReader {
    DeviceHandle device = kInvalidDevice;
    bool pageOpen = false;              // from the first block until the page's rows are out
    UsbStatus failure = UsbStatus::Ok;  // why the page's device failed, if it did
    bool leftoverSheet = false;  // the page did not start: a sheet already lay under the scan line
    int width = 0;   // pixels per output line, fixed by the page's first block
    int stride = 0;  // bytes per output line
    int mode = kModeGray;
    int resolution = 300;
    int linesLeft = 0;      // output lines the page may still deliver
    int64_t delivered = 0;  // output lines delivered
    // Raw lines, counted from the scanner's start: read so far; the page's first (-1 while the
    // sheet's leading edge is searched for); the page's end (-1 while it is open); the raw lines
    // the page's pageLines take from its first.
    int linesRead = 0;
    int pageStart = -1;
    int pageEnd = -1;
    int pageLimit = 0;
    // Raw lines read when the paper sensor last saw the sheet, and when it first no longer did
    // (-1 while it does).
    int paperSeenAt = 0;
    int paperGoneAt = -1;
    // Raw lines still to be delivered or looked at: the last heldLines lines read, in scan order,
    // lineBytes each; they are converted as they are delivered, straight into the caller's block.
    std::vector<uint8_t> held;
    int heldLines = 0;
    int lineBytes = 0;
    int perRead = 0;            // lines a chunk reads
    std::vector<uint8_t> rows;  // held lines converted for the edge tests
    ScanSetup setup{};
    int budget = 0;  // lines from the paper sensor to the scan line
    SensorVariant variant = kVariant0;
    int background = 0;
    LineConverter converter;
};

// What a page is scanned with: the repaired settings, the calibration with its corrected white
// references, and the division table.
struct PageContext {
    const lumo::ScanSettings& settings;
    const CalibrationRecord& calibration;
    const uint8_t* divisionTable;
};

// Delivers up to lines finished lines (bottom-up, stride bytes each) into buffer. The first
// block of a page opens, programs and starts the scanner. The page ends (fewer lines than asked,
// then none) at the sheet's trailing edge and when its pageLines lines are out; the device is
// closed as soon as the page's last line is read. Returns the lines delivered, 0 when none or
// when the device failed (kept in reader.failure: Truncated when it delivered fewer lines than
// asked, else the transfer's cause).
int ReadBlock(BlockReader& reader, const PageContext& page, uint8_t* buffer, int lines, int width,
              int pageLines, bool firstBlock);

// Whether a sheet lies under the scan line, looked at without moving the paper, with the
// settings and calibration of page: a sheet left inside by a scan that never finished (a sheet
// waiting in the slot rests before the scan line). False when the scanner did not answer.
bool SheetLeftInScanner(const PageContext& page, bool* left);

// Stops a running page: frees the buffers and closes the device.
void EndPage(BlockReader& reader);

}  // namespace slimdrv
