// The calibration record's defaults, its file and the corrected white reference.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "driver/calibration/calibration.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace slimdrv {
namespace {

constexpr size_t kRecordSize = sizeof(CalibrationRecord);

// Opens the record's file (mode: File::modeRead or modeReadWrite), a regular file only and never
// through a planted symbolic link.
bool OpenRecordFile(const std::string& path, uint32_t mode, platform::File& file) {
    return file.Open(path, mode | platform::File::modeNoFollow);
}

}  // namespace

CalibrationRecord DefaultCalibration() {
    CalibrationRecord r{};
    r.setupWord0 = 0x3FFF;
    r.margin600 = 18;
    r.exposure600 = 2500;
    r.gain600 = 12;
    r.offset600 = 1;
    r.margin300 = 9;
    r.exposure300 = 2500;
    r.gain300 = 6;
    r.offset300 = 1;
    std::memset(r.white600, 220, sizeof r.white600);
    std::memset(r.halfWhite600, 155, sizeof r.halfWhite600);
    std::memset(r.white300, 220, sizeof r.white300);
    std::memset(r.halfWhite300, 155, sizeof r.halfWhite300);
    return r;
}

std::string CalibrationFilePath(const std::string& modulePath) {
    std::string name = modulePath.substr(modulePath.find_last_of("/\\") + 1);
    if (name.empty()) name = "SLIMDRV.dll";
    size_t dot = name.rfind('.');
    name = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + "clb";
    // No folder (the platform said why): no file either, rather than one in the current folder.
    const std::string folder = platform::GetMachineDataFolder();
    return folder.empty() ? "" : folder + name;
}

int16_t CalendarAgeDays(int64_t fileTime, int64_t now) {
    // A moment the calendar cannot hold counts as day 0 of January 1900.
    platform::SystemTime a{1900, 1, 0, 0, 0, 0, 0, 0}, b = a;
    platform::GetUniversalTime(fileTime, &a);
    platform::GetUniversalTime(now, &b);
    int age = (b.year - a.year) * 365 + (b.month - a.month) * 30 + (b.day - a.day);
    return int16_t(age);
}

bool IsEvenWhiteReference(const uint8_t* white, const uint8_t* dark, int from, int to) {
    std::vector<int> range;
    for (int k = from; k < to; ++k) range.push_back(std::max(0, int(white[k]) - int(dark[k])));
    if (range.empty()) return false;
    std::vector<int> sorted = range;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const int median = sorted[sorted.size() / 2];
    if (median < 120) return false;
    const auto dim = std::count_if(range.begin(), range.end(),
                                   [median](int v) { return v * 4 < median * 3; });
    return dim * 100 <= std::ssize(range);
}

bool HasPlausibleReferences(const CalibrationRecord& r) {
    const int n600 = r.sensorVariant == 1 ? 1297 : 1300, n300 = n600 / 2;
    auto darkBelow70 = [](const uint8_t* dark, int n) {
        return std::all_of(dark, dark + n, [](uint8_t v) { return v < 70; });
    };
    // The elements before 40 (600 dpi) are the sensor's unlit start; the last few are left out
    // as the sheet's edge may reach them.
    return darkBelow70(r.dark600, n600) && darkBelow70(r.dark300, n300) &&
           IsEvenWhiteReference(r.white600, r.dark600, 40, n600 - 10) &&
           IsEvenWhiteReference(r.white300, r.dark300, 20, n300 - 5);
}

bool IsPlausibleCalibration(const CalibrationRecord& r) {
    if (r.sensorVariant > 1) return false;
    const bool variant0 = r.sensorVariant == 0;
    if (r.gain600 != (variant0 ? 12 : 4) || r.gain300 != 6) return false;
    if (r.offset600 > 62 || r.offset300 > 62 || (!variant0 && (r.offset600 || r.offset300)))
        return false;
    return r.exposure600 != 0 && r.exposure300 != 0 && HasPlausibleReferences(r);
}

int IsCalibrationNeeded(const std::string& path) {
    CalibrationRecord record{};
    platform::File file;
    // Read only: a calibration in a folder or on a disk that cannot be written is still valid.
    if (!OpenRecordFile(path, platform::File::modeRead, file)) return 1;
    const bool read = file.ReadAt(0, &record, kRecordSize);
    const int64_t written = file.GetLastWriteTime();
    const uint64_t size = file.GetLength();
    file.Close();
    if (!read || written == -1 || size != kRecordSize || record.calibratedMark != kCalibratedMark ||
        !IsPlausibleCalibration(record))
        return 1;
    return CalendarAgeDays(written, time(nullptr)) > 30 ? 1 : 0;
}

void CorrectWhiteReferences(CalibrationRecord& r) {
    // The references are stretched by 5 % so that the brightest paper just saturates. A white
    // reference at or below the dark one (a dead or dirty element) leaves no usable range: it
    // becomes 0, which the division table maps to black, never an index outside the table.
    const double stretch = double(1.05f);
    auto correct = [stretch](uint8_t* white, const uint8_t* dark) {
        for (int i = 0; i < kCalibrationArray; ++i) {
            double v = std::trunc(double(int(white[i]) - int(dark[i])) * stretch);
            white[i] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    };
    correct(r.white600, r.dark600);
    correct(r.white300, r.dark300);
}

CalibrationRecord LoadCalibration(const std::string& path) {
    CalibrationRecord record = DefaultCalibration();
    platform::File file;
    if (OpenRecordFile(path, platform::File::modeReadWrite, file) ||
        OpenRecordFile(path, platform::File::modeRead, file)) {
        CalibrationRecord stored;
        if (file.GetLength() == kRecordSize && file.ReadAt(0, &stored, kRecordSize) &&
            IsPlausibleCalibration(stored))
            record = stored;
    }
    // Margins beyond the sensor's unlit start would move the window past the references.
    record.margin600 = std::min<uint16_t>(record.margin600, 40);
    record.margin300 = std::min<uint16_t>(record.margin300, 20);
    CorrectWhiteReferences(record);
    return record;
}

}  // namespace slimdrv
