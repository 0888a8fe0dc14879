// The page in progress: programming the scanner at the first block, reading raw lines in
// chunks, finding the sheet's edges and scaling to the requested resolution.
#include <algorithm>
#include <climits>
#include <cstring>

#include "driver/pipeline/pipeline.h"
#include "driver/tone/tone.h"

namespace slimdrv {
namespace {

const uint8_t* VariantCurve(SensorVariant v) {
    return v == kVariant1 ? OutputCurveB().data() : kOutputCurveA.data();
}

int HardwareDpi(int resolution) {
    return resolution > 300 ? 600 : 300;
}

bool SearchesLeadingEdge(const lumo::ScanSettings& s) {
    return s.trimEdge == 0 || s.trimEdge == 1;
}

bool TestsTrailingEdge(const lumo::ScanSettings& s) {
    return s.trimEdge == 0 || s.trimEdge == 2;
}

// Elements of the sensor at 600 dpi, with room for the widest frame's rounding.
constexpr int kSensorPixels600 = 1320;

// Opens the scanner for a new page and prepares the line conversion, without moving anything.
bool OpenPage(BlockReader& r, const PageContext& page, int width, int pageLines) {
    const lumo::ScanSettings& s = page.settings;
    const CalibrationRecord& cal = page.calibration;
    EndPage(r);
    r.failure = UsbStatus::Ok;
    r.leftoverSheet = false;
    // A window wider than the sensor (a width no frame gives) is refused before the device is
    // touched.
    const int dpi = HardwareDpi(s.resolution);
    const int pixels = int(int64_t(width) * dpi / s.resolution);
    if (pixels <= 0 || pixels > kSensorPixels600 * dpi / 600 || pageLines <= 0) return false;
    r.device = OpenScanner(false, nullptr, nullptr, nullptr, &r.failure);
    if (r.device == kInvalidDevice) return false;
    r.pageOpen = true;
    r.width = width;
    r.mode = s.scanMode == kModeBlackWhite ? kModeBlackWhite : kModeGray;
    r.resolution = s.resolution;
    r.stride = OutputStride(width, r.mode);
    r.linesLeft = pageLines;
    r.delivered = 0;
    r.linesRead = 0;
    // Without the leading-edge search the page starts with the scanner.
    r.pageStart = SearchesLeadingEdge(s) ? -1 : 0;
    r.pageEnd = -1;
    r.pageLimit =
        int(std::min<int64_t>(SourceLine(pageLines - 1, dpi, s.resolution) + 1, INT32_MAX / 2));
    r.heldLines = 0;

    const bool at600 = dpi == 600;
    const int margin = at600 ? cal.margin600 : cal.margin300;
    const int xStart = margin + s.left * dpi / 100;
    r.budget = at600 ? 420 : 210;
    // Every page starts as if the sensor had just seen paper: a sheet that is never seen ends
    // the page a budget later.
    r.paperSeenAt = 0;
    r.paperGoneAt = -1;
    r.setup = ScanSetup{cal.setupWord0,
                        cal.setupWord1,
                        at600 ? cal.gain600 : cal.gain300,
                        at600 ? cal.offset600 : cal.offset300,
                        1,
                        at600 ? cal.exposure600 : cal.exposure300,
                        uint16_t(xStart),
                        1,
                        2,
                        uint16_t(pixels),
                        uint16_t(dpi),
                        0,
                        0};
    r.background = cal.backgroundLevel & 0xFF;

    r.variant = DetectSensorVariant(r.device);
    PrepareLineConverter(r.converter, pixels, width, r.mode, xStart,
                         at600 ? cal.dark600 : cal.dark300, at600 ? cal.white600 : cal.white300,
                         kCalibrationArray, page.divisionTable, VariantCurve(r.variant));
    r.lineBytes = LineBytes(pixels);
    r.perRead = std::min(65536 / r.lineBytes, at600 ? 20 : 10);
    return true;
}

// Looks at the scan line of an opened page without moving the paper: *paper tells whether a
// sheet lies under it. A sheet waiting in the slot rests at the paper sensor, 0.7 inch before
// the scan line, so paper there is a sheet that an earlier scan left inside (its process killed
// mid-page). Without a measured background level (no calibration yet, or only the short
// procedure's) paper cannot be told from the plate, and nothing is looked at. False when the
// device failed.
bool LookAtScanLine(BlockReader& r, const PageContext& page, bool* paper) {
    constexpr int kLookLines = 2;
    *paper = false;
    if (r.background == 0) return true;
    ScanSetup look = r.setup;
    look.motorOn = 0;
    const size_t lineBytes = size_t(LineBytes(look.pixels));
    std::vector<uint8_t> raw(lineBytes * kLookLines);
    std::vector<uint8_t> row(size_t(r.stride));
    uint32_t received = 0;
    const bool ok = ProgramScan(r.device, look, r.variant) &&
                    WriteRegister(r.device, kRegCommand, kCmdStart) &&
                    ReadImageData(r.device, raw.data(), uint32_t(raw.size()), &received) &&
                    WriteRegister(r.device, kRegCommand, kCmdStop);
    if (!ok || received < raw.size()) {
        r.failure = ok ? UsbStatus::Truncated : DeviceStatus(r.device);
        return false;
    }
    const uint8_t* curve =
        page.settings.colorMatch != 0 ? OutputCurveB().data() : kOutputCurveA.data();
    for (int i = 0; i < kLookLines; ++i) {
        ConvertLine(r.converter, &raw[size_t(i) * lineBytes], row.data());
        *paper = *paper || IsPaperRow(row.data(), r.width, r.mode, curve, r.background);
    }
    return true;
}

// Opens and starts the scanner for a new page. A sheet already under the scan line is not
// scanned (it would come back as this page): the page fails with leftoverSheet set.
bool StartPage(BlockReader& r, const PageContext& page, int width, int pageLines) {
    if (!OpenPage(r, page, width, pageLines)) return false;
    bool leftover = false;
    if (!LookAtScanLine(r, page, &leftover)) return false;
    if (leftover) {
        r.leftoverSheet = true;
        return false;
    }
    if (ProgramScan(r.device, r.setup, r.variant) &&
        WriteRegister(r.device, kRegCommand, kCmdStart))
        return true;
    r.failure = DeviceStatus(r.device);
    return false;
}

// The held raw line (one of the last heldLines lines read).
const uint8_t* HeldLine(const BlockReader& r, int line) {
    return &r.held[size_t(line - (r.linesRead - r.heldLines)) * size_t(r.lineBytes)];
}

// Drops the held lines before line.
void DropHeld(BlockReader& r, int line) {
    const int drop = std::min(line - (r.linesRead - r.heldLines), r.heldLines);
    if (drop <= 0) return;
    r.heldLines -= drop;
    const size_t lineBytes = size_t(r.lineBytes);
    std::memmove(r.held.data(), &r.held[size_t(drop) * lineBytes], size_t(r.heldLines) * lineBytes);
}

// The held lines from line on, count of them, converted into r.rows for the edge tests.
const uint8_t* ConvertedRows(BlockReader& r, int line, int count) {
    const size_t stride = size_t(r.stride);
    if (r.rows.size() < size_t(count) * stride) r.rows.resize(size_t(count) * stride);
    for (int i = 0; i < count; ++i)
        ConvertLine(r.converter, HeldLine(r, line + i), &r.rows[size_t(i) * stride]);
    return r.rows.data();
}

// The lines before this one may be delivered: lines up to the page's end once it is known; with
// the trailing-edge test, only lines the scan line saw while the sheet was surely still under it
// (the sensor saw it budget lines earlier); the others wait for the edge to be found.
int DeliverableEnd(const BlockReader& r, const lumo::ScanSettings& s) {
    if (r.pageEnd >= 0) return r.pageEnd;
    if (!TestsTrailingEdge(s)) return r.linesRead;
    return std::min(r.linesRead, r.paperSeenAt + r.budget);
}

// Looks for the sheet's leading edge among the lines read from line from on. The page starts the
// top margin after it; no sheet within the longest frame and the way from the paper sensor to
// the scan line gives an empty page.
void FindLeadingEdge(BlockReader& r, const lumo::ScanSettings& s, int from) {
    const uint8_t* curve = s.colorMatch != 0 ? OutputCurveB().data() : kOutputCurveA.data();
    const int count = r.linesRead - from;
    const int lead = LeadingEdge(ConvertedRows(r, from, count), count, r.stride, r.width, r.mode,
                                 curve, r.background);
    const int hardwareDpi = r.setup.hardwareDpi;
    if (lead < count) {
        r.pageStart = from + lead + hardwareDpi * (s.autoScan == 1 ? 10 : s.top) / 100;
    } else if (r.linesRead >= (830 + 70) * hardwareDpi / 100) {
        r.pageStart = r.pageEnd = r.linesRead;
    }
}

// The sheet left the paper sensor at least a budget ago, so its trailing edge has passed the scan
// line; the scan line was still on the sheet until the budget after the sensor last saw it. The
// page ends after the last paper row between the two; a sheet whose leading edge never came ends
// an empty page.
void EndAtTrailingEdge(BlockReader& r) {
    if (r.pageStart < 0) {
        r.pageStart = r.pageEnd = r.linesRead;
        return;
    }
    const int from = std::max({r.paperSeenAt + r.budget, r.pageStart, r.linesRead - r.heldLines});
    const int count = std::max(r.linesRead - from, 0);
    const int blank = count > 0 ? TrailingEdge(ConvertedRows(r, from, count), count, r.stride,
                                               r.width, r.mode, OutputCurveB().data(), r.background)
                                : 0;
    r.pageEnd = std::clamp(r.linesRead - blank, r.pageStart, r.pageStart + r.pageLimit);
}

// Reads the next chunk of raw lines into the held lines and follows the sheet through them: its
// leading edge, the paper sensor, its trailing edge. A chunk is the most lines one read takes
// (64 KiB, and 20 lines at 600 dpi or 10 at 300), fewer only for the page's last lines. Closes
// the device once the page's end is known. False when the device failed.
bool ReadChunk(BlockReader& r, const PageContext& page) {
    const lumo::ScanSettings& s = page.settings;
    const size_t lineBytes = size_t(r.lineBytes);
    int asked = r.perRead;
    if (r.pageStart >= 0) asked = std::min(asked, r.pageStart + r.pageLimit - r.linesRead);
    const size_t need = size_t(r.heldLines + asked) * lineBytes;
    if (r.held.size() < need) r.held.resize(std::max(need, 2 * r.held.size()));
    uint32_t received = 0;
    if (!ReadImageData(r.device, &r.held[size_t(r.heldLines) * lineBytes],
                       uint32_t(size_t(asked) * lineBytes), &received)) {
        r.failure = DeviceStatus(r.device);
        return false;
    }
    // A scanning device delivers every line asked for (past the card it sees the background
    // plate), so lines that do not arrive are a failure, never the card's end: the page fails
    // rather than come back cut.
    if (received < uint32_t(size_t(asked) * lineBytes)) {
        r.failure = UsbStatus::Truncated;
        return false;
    }
    const int from = r.linesRead;
    r.linesRead += asked;
    r.heldLines += asked;
    // Without the paper sensor's answer the sheet's end cannot be told: a failed read of it
    // fails the page rather than be taken for "no paper", which would cut the card short.
    uint8_t status = 0;
    uint32_t got = 0;
    const bool statusRead = ReadRegisters(r.device, kRegStatus, &status, 1, false, &got);
    if (!statusRead || got != 1) {
        r.failure = statusRead ? UsbStatus::Truncated : DeviceStatus(r.device);
        return false;
    }
    if (status & kStatusPaper) {
        r.paperSeenAt = r.linesRead;
        r.paperGoneAt = -1;
    } else if (r.paperGoneAt < 0) {
        r.paperGoneAt = r.linesRead;
    }
    if (r.pageStart < 0) FindLeadingEdge(r, s, from);
    if (r.pageEnd < 0 && TestsTrailingEdge(s) && r.paperGoneAt >= 0 &&
        r.linesRead >= r.paperGoneAt + r.budget)
        EndAtTrailingEdge(r);
    if (r.pageEnd < 0 && r.pageStart >= 0 && r.linesRead >= r.pageStart + r.pageLimit)
        r.pageEnd = r.pageStart + r.pageLimit;
    // Lines before the page are of no use.
    DropHeld(r, r.pageStart >= 0 ? r.pageStart : r.linesRead);
    if (r.pageEnd >= 0) {
        CloseScanner(r.device);
        r.device = kInvalidDevice;
    }
    return true;
}

}  // namespace

bool SheetLeftInScanner(const PageContext& page, bool* left) {
    BlockReader r;
    const int width = (page.settings.right - page.settings.left) * page.settings.resolution / 100;
    bool ok = OpenPage(r, page, width, 1) && LookAtScanLine(r, page, left);
    EndPage(r);
    return ok;
}

void EndPage(BlockReader& r) {
    r.pageOpen = false;
    r.held.clear();
    r.held.shrink_to_fit();
    r.heldLines = 0;
    r.rows.clear();
    r.rows.shrink_to_fit();
    if (r.device != kInvalidDevice) CloseScanner(r.device);
    r.device = kInvalidDevice;
}

int ReadBlock(BlockReader& r, const PageContext& page, uint8_t* buffer, int lines, int width,
              int pageLines, bool firstBlock) {
    if (lines <= 0) return 0;
    if (firstBlock) {
        if (width <= 0 || !StartPage(r, page, width, pageLines)) {
            EndPage(r);
            return 0;
        }
    } else if (!r.pageOpen) {
        return 0;
    }
    const lumo::ScanSettings& s = page.settings;
    const int hardwareDpi = r.setup.hardwareDpi;
    const int wanted = std::min(lines, r.linesLeft);
    const size_t stride = size_t(r.stride);
    // The block's rows go in from its top (the first scanned row at the highest address), each
    // converted from its raw line as soon as the line may be delivered, while it is fresh from the
    // device; a row from the same line as the one before (enlarging) is a copy of it.
    int out = 0, previous = -1;
    const auto lineOf = [&](int row) {
        return r.pageStart + int(SourceLine(r.delivered + row, hardwareDpi, r.resolution));
    };
    for (;;) {
        const int end = DeliverableEnd(r, s);
        if (r.pageStart >= 0 && end > r.pageStart) {
            const int64_t ready =
                RowsOfLines(end - r.pageStart, hardwareDpi, r.resolution) - r.delivered;
            for (; out < std::min<int64_t>(ready, wanted); ++out) {
                const int line = lineOf(out);
                uint8_t* row = buffer + size_t(wanted - 1 - out) * stride;
                if (line == previous)
                    std::memcpy(row, row + stride, stride);
                else
                    ConvertLine(r.converter, HeldLine(r, line), row);
                previous = line;
            }
            // What the next row needs stays, and so do the lines the trailing edge may lie
            // among.
            DropHeld(r, std::min(lineOf(out), end));
        }
        if (out == wanted || r.pageEnd >= 0) break;
        if (!ReadChunk(r, page)) {
            EndPage(r);
            return 0;
        }
    }
    r.delivered += out;
    r.linesLeft -= out;
    if (out < wanted) {
        // The page ended: the rows move down to the start of the block.
        std::memmove(buffer, buffer + size_t(wanted - out) * stride, size_t(out) * stride);
        EndPage(r);
    } else if (r.linesLeft <= 0) {
        EndPage(r);
    }
    return out;
}

}  // namespace slimdrv
