// The page in progress: programming the scanner at the first block, reading raw lines in
// chunks, finding the sheet's edges and scaling to the requested resolution.
#include <algorithm>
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
    if (pixels <= 0 || pixels > kSensorPixels600 * dpi / 600) return false;
    r.device = OpenScanner(false, nullptr, nullptr, nullptr, &r.failure);
    if (r.device == kInvalidDevice) return false;
    r.width = width;
    r.mode = s.scanMode == kModeBlackWhite ? kModeBlackWhite : kModeGray;
    r.resolution = s.resolution;
    r.stride = OutputStride(width, r.mode);
    r.resampleMode = r.resolution > 600 ? 2 : (r.resolution == 300 || r.resolution == 600) ? 0 : 1;
    r.base = r.resolution < 300 ? 300 : 600;
    r.linesLeft = pageLines;
    r.rawRead = 0;
    r.enlarged = 0;

    const bool at600 = dpi == 600;
    const int margin = at600 ? cal.margin600 : cal.margin300;
    const int xStart = margin + s.left * dpi / 100;
    r.budget = at600 ? 420 : 210;
    // Every page starts with the full allowance: a count left over from an earlier page would
    // make the trailing-edge test fire at once or never.
    r.trailCounter = r.budget;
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
    const int lineBytes = LineBytes(pixels);
    const int perRead = std::min(65536 / lineBytes, at600 ? 20 : 10);
    r.chunk.assign(size_t(perRead) * lineBytes + 4, 0);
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

// Reads and drops count raw lines; false when the device ends first.
bool SkipLines(BlockReader& r, const PageContext& page, uint8_t* scratch, int capacity, int count) {
    while (count > 0) {
        const int k = std::min(count, capacity);
        if (ReadLines(r, page, scratch, k) < k) return false;
        count -= k;
    }
    return true;
}

// The first block of a trimmed page: raw lines from the top margin after the sheet's leading
// edge on. Returns the raw rows placed in target (bottom-up), 0 when the device ends before.
int LeadingEdgeBlock(BlockReader& r, const PageContext& page, uint8_t* target, int R) {
    const lumo::ScanSettings& s = page.settings;
    const uint8_t* curve = s.colorMatch != 0 ? OutputCurveB().data() : kOutputCurveA.data();
    const size_t stride = size_t(r.stride);
    // Without the trailing-edge test an empty scanner would deliver blank lines for ever: give up
    // once the longest frame and the way from the paper sensor to the scan line have passed.
    const int searchLimit = (830 + 70) * r.setup.hardwareDpi / 100;
    int got = 0, lead = 0, searched = 0;
    for (;;) {
        std::memset(target, 0, R * stride);
        got = ReadLines(r, page, target, R);
        lead = LeadingEdge(target, got, r.stride, r.width, r.mode, curve, r.background);
        if (lead < got) break;
        searched += got;
        if (got < R || searched >= searchLimit) return 0;
    }
    const int margin = r.setup.hardwareDpi * (s.autoScan == 1 ? 10 : s.top) / 100;
    // Lines from the edge on are rows got − 1 − lead downward; keep those past the margin.
    int kept = got - lead - margin;
    if (kept <= 0) {
        if (!SkipLines(r, page, target, R, -kept)) return 0;
        kept = 0;
    }
    // The kept lines are rows 0..kept − 1; they belong at the top of the block.
    std::memmove(target + (R - kept) * stride, target, kept * stride);
    const int wanted = R - kept;
    if (wanted == 0) return R;
    std::memset(target, 0, wanted * stride);
    const int more = ReadLines(r, page, target, wanted);
    if (more < wanted)
        std::memmove(target + more * stride, target + (R - kept) * stride, kept * stride);
    return kept + more;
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
    r.resampleBuffer.clear();
    r.resampleBuffer.shrink_to_fit();
    if (r.device != kInvalidDevice) CloseScanner(r.device);
    r.device = kInvalidDevice;
}

int ReadLines(BlockReader& r, const PageContext& page, uint8_t* target, int count) {
    const ScanSetup& setup = r.setup;
    const int pixels = setup.pixels;
    const int lineBytes = LineBytes(pixels);
    const int perRead = int((r.chunk.size() - 4) / size_t(lineBytes));
    const size_t stride = size_t(r.stride);
    const int trimEdge = page.settings.trimEdge;
    int remaining = count, produced = 0;
    bool paper = false;
    while (remaining > 0 && perRead > 0) {
        const int asked = std::min(perRead, remaining);
        uint32_t received = 0;
        const bool ok =
            ReadImageData(r.device, r.chunk.data(), uint32_t(asked * lineBytes), &received);
        // A scanning device delivers every line asked for (past the card it sees the
        // background plate), so lines that do not arrive are a failure, never the card's end:
        // the page fails rather than come back cut.
        if (!ok)
            r.failure = DeviceStatus(r.device);
        else if (received < uint32_t(asked * lineBytes))
            r.failure = UsbStatus::Truncated;
        const int k = ok ? int(received / uint32_t(lineBytes)) : 0;
        if (k == 0) break;
        remaining -= k;
        for (int j = 0; j < k; ++j)
            ConvertLine(r.converter, &r.chunk[size_t(j) * lineBytes],
                        target + size_t(remaining + k - 1 - j) * stride);
        produced += k;
        // Without the paper sensor's answer the sheet's end cannot be told: a failed read of it
        // fails the page rather than be taken for "no paper", which would cut the card short.
        uint8_t status = 0;
        uint32_t got = 0;
        const bool statusRead = ReadRegisters(r.device, kRegStatus, &status, 1, false, &got);
        if (!statusRead || got != 1) {
            r.failure = statusRead ? UsbStatus::Truncated : DeviceStatus(r.device);
            break;
        }
        paper = status & kStatusPaper;
        if (paper) {
            r.trailCounter = r.budget;
            continue;
        }
        r.trailCounter -= k;
        if ((trimEdge == 0 || trimEdge == 2) && -k < r.trailCounter && r.trailCounter < k) {
            // The rows examined follow the chunk's line count scaled across; never more than
            // were read.
            const int rows = std::min(int(int64_t(k) * r.width / pixels), count - remaining);
            produced -= TrailingEdge(target + remaining * stride, rows, r.stride, r.width, r.mode,
                                     OutputCurveB().data(), r.background);
            break;
        }
        if (k < asked) break;
    }
    if (produced < count && produced > 0)
        std::memmove(target, target + size_t(count - produced) * stride, produced * stride);
    return produced;
}

int ReadBlock(BlockReader& r, const PageContext& page, uint8_t* buffer, int lines, int width,
              int pageLines, bool firstBlock) {
    if (lines <= 0) return 0;
    if (firstBlock) {
        if (width <= 0 || !StartPage(r, page, width, pageLines)) {
            EndPage(r);
            return 0;
        }
    } else if (r.device == kInvalidDevice) {
        return 0;
    }
    const int res = r.resolution;
    int R = lines;
    if (r.resampleMode == 1) {
        R = int(int64_t(lines) * r.base / res);
    } else if (r.resampleMode == 2) {
        // Output line i repeats raw line i * 600 / res: a block reads the raw lines its output
        // lines need that earlier blocks have not read. A block that needs none (a line at a
        // time above 600 dpi) repeats the last row delivered; the first block always needs one.
        R = int((int64_t(r.enlarged) + lines - 1) * 600 / res + 1 - r.rawRead);
    }
    const size_t stride = size_t(r.stride);
    uint8_t* target = buffer;
    if (r.resampleMode == 1) {
        const size_t need = size_t(R) * stride + 20;
        if (r.resampleBuffer.size() < need) r.resampleBuffer.resize(need);
        target = r.resampleBuffer.data();
    }
    const int trimEdge = page.settings.trimEdge;
    int n;
    if (firstBlock && (trimEdge == 0 || trimEdge == 1)) {
        n = LeadingEdgeBlock(r, page, target, R);
    } else {
        std::memset(target, 0, size_t(R) * stride);
        n = ReadLines(r, page, target, R);
    }
    int out = n;
    if (r.resampleMode == 1) {
        out = n == R ? lines : res * n / r.base;
        ReduceRows(target, n, buffer, out, r.stride);
    } else if (r.resampleMode == 2) {
        out = n == R ? lines : res * n / 600;
        if (R == 0) {
            for (int i = 0; i < out; ++i)
                std::memcpy(buffer + i * stride, r.lastRow.data(), stride);
        } else {
            EnlargeRows(buffer, n, out, r.stride);
        }
        r.rawRead += n;
        r.enlarged += out;
        // The block is bottom-up: its first row is the last one scanned.
        if (out > 0) r.lastRow.assign(buffer, buffer + stride);
    }
    r.linesLeft -= out;
    if (n < R || r.linesLeft <= 0) EndPage(r);
    return out;
}

}  // namespace slimdrv
