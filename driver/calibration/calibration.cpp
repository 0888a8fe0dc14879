// Calibration against the white calibration sheet: the measurement steps and the procedure
// that stores their result.
#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/calibration/calibration.h"
#include "driver/controller/controller.h"
#include "platform/files.h"

namespace slimdrv {
namespace {

constexpr int kReferenceLines = 100;

// One open device and the record being measured.
struct Session {
    DeviceHandle device;
    CalibrationRecord& record;
    SensorVariant variant() const { return SensorVariant(record.sensorVariant); }
};

// A line as the controller delivers it, with room so that the averaging windows near the end
// never reach beyond it.
struct Line {
    explicit Line(int pixels) : bytes(uint32_t(LineBytes(pixels))), data(bytes + 16, 0) {}
    uint32_t bytes;
    std::vector<uint8_t> data;
    int at(int i) const { return data[size_t(std::clamp(i, 0, int(bytes) - 1))]; }
};

// One whole line from the data port; a short answer is a failed read.
bool ReadLine(DeviceHandle device, Line& line) {
    uint32_t received = 0;
    return ReadImageData(device, line.data.data(), line.bytes, &received) && received == line.bytes;
}

// ProgramScan, start, and one line from the data port.
bool Measure(const Session& s, const ScanSetup& setup, Line& line) {
    return ProgramScan(s.device, setup, s.variant()) &&
           WriteRegister(s.device, kRegCommand, kCmdStart) && ReadLine(s.device, line);
}

ScanSetup MakeSetup(uint16_t gain, uint16_t offset, uint16_t exposure, uint16_t motorOn,
                    uint16_t word8, int pixels, int dpi) {
    return ScanSetup{0x3FFF,        0, gain,    offset, 1,
                     exposure,      0, motorOn, word8,  uint16_t(pixels),
                     uint16_t(dpi), 0, 0};
}

int Sensor600(SensorVariant v) {
    return v == kVariant1 ? 1297 : 1300;
}

// The offset code whose darkest pixels average just above black; -1 when 15 tries fail.
int OffsetCalibration(const Session& s, int dpi) {
    const int n = 1300 * dpi / 600;
    Line line(n);
    int off = 1;
    for (int attempt = 0; attempt < 15; ++attempt) {
        const int code = off >= 0 ? off : 31 - off;
        if (!Measure(s, MakeSetup(dpi == 600 ? 12 : 6, uint16_t(code), 1310, 0, 2, n, dpi), line))
            continue;
        int darkest = 255, index = 0;
        for (int i = 53; i <= n - 4; ++i)
            if (line.at(i) < darkest) darkest = line.at(index = i);
        int sum = 0;
        for (int i = index - 3; i <= index + 2; ++i) sum += line.at(i);
        const int avg = sum / 6;
        if (avg >= 14)
            off = std::max(off - 1, -31);
        else if (avg <= 6)
            off = std::min(off + 1, 31);
        else
            return code;
    }
    return -1;
}

// The exposure that brings the brightest part of the sheet to 212..228; -1 when 100 tries fail.
int ExposureCalibration(const Session& s, int dpi, int code) {
    const bool v1 = s.variant() == kVariant1;
    const int n = Sensor600(s.variant()) * dpi / 600;
    const int gain = dpi == 600 ? (v1 ? 4 : 12) : 6;
    const int width = dpi == 600 ? 8 : 4;
    const int first = v1 ? 87 * dpi / 600 : 1;
    const int last = v1 ? 1261 * dpi / 600 : n;  // exclusive
    int exposure = v1 ? 1315 : 1310;
    Line line(n);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!Measure(s, MakeSetup(uint16_t(gain), uint16_t(code), uint16_t(exposure), 0, 2, n, dpi),
                     line))
            continue;
        int brightest = 0, k = 0;
        for (int i = first; i < last; ++i)
            if (line.at(i) > brightest) brightest = line.at(k = i);
        int sum = 0;
        for (int i = k - width / 2; i <= k + width / 2 - 1; ++i) sum += line.at(i);
        const int avg = sum / width;
        if (avg > 228)
            exposure -= 10;
        else if (avg < 212)
            exposure += 50;
        else if (avg > 212 && avg < 228)
            return exposure;
    }
    return -1;
}

// A clean sheet shows fewer than 5 % dark pixels in the middle of the line.
bool UniformityCheck(const Session& s) {
    const CalibrationRecord& r = s.record;
    const int n = s.variant() == kVariant1 ? 1305 : 1300;
    Line line(n);
    ProgramScanWithGamma(s.device, MakeSetup(r.gain600, r.offset600, r.exposure600, 0, 0, n, 600),
                         s.variant());
    WriteRegister(s.device, kRegCommand, kCmdStart);
    if (!ReadLine(s.device, line)) return false;
    const int from = 3 * n / 10, to = 9 * n / 10;
    int dark = 0;
    for (int i = from; i < to; ++i) dark += line.at(i) < 60;
    return dark * 100 / (to - from) < 5;
}

struct DpiFields {
    uint16_t gain, offset, exposure;
    uint8_t* white;
    uint8_t* halfWhite;
    uint8_t* dark;
};

DpiFields Fields(CalibrationRecord& r, int dpi) {
    if (dpi == 600)
        return {r.gain600, r.offset600, r.exposure600, r.white600, r.halfWhite600, r.dark600};
    return {r.gain300, r.offset300, r.exposure300, r.white300, r.halfWhite300, r.dark300};
}

// Sums the values inside (low, high) per position over kReferenceLines lines; false when a read
// fails.
bool AverageLines(const Session& s, const Line& proto, int low, int high, std::vector<int>& sum,
                  std::vector<int>& count) {
    Line line = proto;
    sum.assign(line.bytes, 0);
    count.assign(line.bytes, 0);
    for (int y = 0; y < kReferenceLines; ++y) {
        if (!ReadLine(s.device, line)) return false;
        for (uint32_t k = 0; k < line.bytes; ++k) {
            const int v = line.data[k];
            if (v > low && v < high) {
                sum[k] += v;
                ++count[k];
            }
        }
    }
    return true;
}

// The sensor with the lamp all but off: the black level of every pixel.
bool DarkReference(const Session& s, int dpi) {
    DpiFields f = Fields(s.record, dpi);
    const int n = 1300 * dpi / 600;
    ScanSetup setup = MakeSetup(f.gain, f.offset, 1310, 0, 2, n, dpi);
    setup.setupWord0 = s.record.setupWord0;
    setup.setupWord1 = s.record.setupWord1;
    if (!ProgramScan(s.device, setup, s.variant()) ||
        !WriteRegister(s.device, kRegCommand, kCmdStart))
        return false;
    std::vector<int> sum, count;
    if (!AverageLines(s, Line(n), 5, 70, sum, count)) return false;
    for (int k = 0; k < n; ++k)
        if (count[k] != 0) f.dark[k] = uint8_t(sum[k] / count[k]);
    return true;
}

// The moving sheet under the lamp: the white level of every pixel.
bool WhiteReference(const Session& s, int dpi) {
    DpiFields f = Fields(s.record, dpi);
    const int n = Sensor600(s.variant()) * dpi / 600;
    std::fill_n(f.white, n, 0);
    ScanSetup setup = MakeSetup(f.gain, f.offset, f.exposure, 1, 2, n, dpi);
    setup.setupWord0 = s.record.setupWord0;
    setup.setupWord1 = s.record.setupWord1;
    if (!ProgramScan(s.device, setup, s.variant())) return false;
    WriteRegister(s.device, kRegCommand, kCmdStart);
    std::vector<int> sum, count;
    if (!AverageLines(s, Line(n), 88, 256, sum, count)) return false;
    for (int k = 0; k < n; ++k) {
        if (count[k] != 0) f.white[k] = uint8_t(sum[k] / count[k]);
        f.halfWhite[k] = uint8_t(f.white[k] / 2);
    }
    return true;
}

void MarginDetection(CalibrationRecord& r) {
    int i = 0;
    while (i < 40 && r.white600[i] <= 132) ++i;
    r.margin600 = uint16_t(std::min(40, (i + 1) & ~1));
    r.margin300 = uint16_t(r.margin600 / 2);
}

int CloseWith(DeviceHandle device, int result) {
    CloseScanner(device);
    return result;
}

// What was measured must be the white sheet: a card passes the uniformity check, whose concern
// is a few dark pixels, but leaves dim columns in the references that would cut every image.
int Calibrate(CalibrationRecord& r, int mode) {
    r.calibratedMark = kCalibratedMark;
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
    if (device == kInvalidDevice) return 0;
    const SensorVariant v = DetectSensorVariant(device);
    r.sensorVariant = uint16_t(v);
    r.setupWord0 = 0x3FFF;
    r.setupWord1 = 0;
    Session s{device, r};
    auto set = [](uint16_t& field, int value) {
        if (value < 0) return false;
        field = uint16_t(value);
        return true;
    };
    if (v == kVariant0) {
        r.gain600 = 12;
        r.gain300 = 6;
        if (!set(r.offset600, OffsetCalibration(s, 600)) ||
            !set(r.exposure600, ExposureCalibration(s, 600, r.offset600)) || !UniformityCheck(s) ||
            !set(r.offset300, OffsetCalibration(s, 300)) ||
            !set(r.exposure300, ExposureCalibration(s, 300, r.offset300)))
            return CloseWith(device, 0);
        if (mode == 1001) return CloseWith(device, 1);
        if (!DarkReference(s, 600) || !WhiteReference(s, 600)) return CloseWith(device, 0);
        MarginDetection(r);
        if (!DarkReference(s, 300) || !WhiteReference(s, 300)) return CloseWith(device, 0);
        return CloseWith(device, HasPlausibleReferences(r) ? 1 : 0);
    }
    r.gain600 = 4;
    r.gain300 = 6;
    r.offset600 = r.offset300 = 0;
    if (!set(r.exposure600, ExposureCalibration(s, 600, 0)) || !UniformityCheck(s) ||
        !set(r.exposure300, ExposureCalibration(s, 300, 0)))
        return CloseWith(device, 0);
    if (mode == 1001) return CloseWith(device, 1);
    std::memset(r.dark600, 0, sizeof r.dark600);
    std::memset(r.dark300, 0, sizeof r.dark300);
    if (!WhiteReference(s, 600)) return CloseWith(device, 0);
    MarginDetection(r);
    if (!WhiteReference(s, 300)) return CloseWith(device, 0);
    return CloseWith(device, HasPlausibleReferences(r) ? 1 : 0);
}

// The brightest level seen without paper, plus a margin: what edge detection takes as "no
// sheet". keep is returned when the measurement cannot be made.
uint16_t MeasureBackground(const CalibrationRecord& r, uint16_t keep) {
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
    if (device == kInvalidDevice) return keep;
    const SensorVariant v = DetectSensorVariant(device);
    const int n = Sensor600(v);
    ScanSetup setup = MakeSetup(r.gain600, r.offset600, r.exposure600, 0, 2, n, 600);
    setup.setupWord0 = r.setupWord0;
    setup.setupWord1 = r.setupWord1;
    Line line(n);
    uint16_t value = keep;
    ProgramScanWithGamma(device, setup, v);
    if (WriteRegister(device, kRegCommand, kCmdStart) && ReadLine(device, line)) {
        int m = 0;
        for (int i = 3 * n / 10; i < 7 * n / 10; ++i) m = std::max(m, line.at(i));
        value = uint16_t(m < 158 ? m + 30 : 128);
    }
    WriteRegister(device, kRegCommand, kCmdStop);
    LampOff(device);
    CloseScanner(device);
    return value;
}

bool SheetInSlot() {
    if (!ProbeScanner()) return false;
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
    if (device == kInvalidDevice) return false;
    const bool paper = ReadPaperSensor(device);
    CloseScanner(device);
    return paper;
}

bool WriteRecord(platform::File& file, const CalibrationRecord& r) {
    return file.WriteAt(0, &r, sizeof r) && file.Flush();
}

// Opens the calibration file for update: the record it holds, or the defaults for a file that
// was missing or of the wrong size (which is emptied). False when it cannot be had.
bool OpenForCalibration(const std::string& path, platform::File& file, CalibrationRecord& record) {
    using platform::File;
    if (!file.Open(path, File::modeReadWrite | File::modeCreate | File::modeNoTruncate |
                             File::modeNoFollow | File::modeCreateSharedRead))
        return false;
    record = DefaultCalibration();
    const uint64_t size = file.GetLength();
    if (size == sizeof record) {
        CalibrationRecord stored;
        // The exposure-only procedure keeps the earlier references, when they are worth it.
        if (file.ReadAt(0, &stored, sizeof stored)) {
            if (HasPlausibleReferences(stored)) record = stored;
            return true;
        }
    }
    return size == 0 || file.SetLength(0);
}

}  // namespace

int CalibrateScanner(const std::string& path, int mode) {
    CalibrationRecord record{};
    platform::File file;
    if (!OpenForCalibration(path, file, record)) return 0;
    int result = 0;
    if (SheetInSlot()) {
        if (FeedPaper(mode == 1000 ? 70 : 137)) result = Calibrate(record, mode);
        if (mode == 1000)
            FeedPaper(10);
        else
            EjectPage(0);
        if (result == 1) {
            if (mode != 1000)
                record.backgroundLevel = MeasureBackground(record, record.backgroundLevel);
            if (!WriteRecord(file, record)) result = 0;
        }
    }
    return result;
}

}  // namespace slimdrv
