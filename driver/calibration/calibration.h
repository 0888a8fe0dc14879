// Calibration: the per-scanner analogue settings (gain, offset, exposure) and per-pixel dark and
// white references, measured with a white calibration sheet and kept in a calibration file shared
// by every user of the machine. The file is exactly one CalibrationRecord. This header owns the
// record, its file, the measurement steps and the corrected white reference the pipeline divides
// by.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace slimdrv {

constexpr int kCalibrationArray = 2700;
constexpr int16_t kCalibratedMark = 127;

// Little-endian 16-bit integers and one byte per sensor pixel, as stored in the file.
struct CalibrationRecord {
    uint16_t setupWord0;
    uint16_t setupWord1;
    uint16_t margin600;  // unlit pixels at the start of a 600-dpi line (even, at most 40)
    uint16_t exposure600;
    uint16_t gain600;
    uint16_t offset600;
    uint16_t margin300;
    uint16_t exposure300;
    uint16_t gain300;
    uint16_t offset300;
    uint16_t sensorVariant;
    uint16_t calibratedMark;   // 127 once a calibration wrote the record
    uint16_t backgroundLevel;  // raw level seen without paper, plus margin (low byte used)
    uint8_t reserved[14];
    uint8_t white600[kCalibrationArray];
    uint8_t halfWhite600[kCalibrationArray];
    uint8_t dark600[kCalibrationArray];
    uint8_t white300[kCalibrationArray];
    uint8_t halfWhite300[kCalibrationArray];
    uint8_t dark300[kCalibrationArray];
};

static_assert(std::endian::native == std::endian::little, "the record is stored as in memory");
static_assert(sizeof(CalibrationRecord) == 16240);
static_assert(offsetof(CalibrationRecord, setupWord0) == 0);
static_assert(offsetof(CalibrationRecord, setupWord1) == 2);
static_assert(offsetof(CalibrationRecord, margin600) == 4);
static_assert(offsetof(CalibrationRecord, exposure600) == 6);
static_assert(offsetof(CalibrationRecord, gain600) == 8);
static_assert(offsetof(CalibrationRecord, offset600) == 10);
static_assert(offsetof(CalibrationRecord, margin300) == 12);
static_assert(offsetof(CalibrationRecord, exposure300) == 14);
static_assert(offsetof(CalibrationRecord, gain300) == 16);
static_assert(offsetof(CalibrationRecord, offset300) == 18);
static_assert(offsetof(CalibrationRecord, sensorVariant) == 20);
static_assert(offsetof(CalibrationRecord, calibratedMark) == 22);
static_assert(offsetof(CalibrationRecord, backgroundLevel) == 24);
static_assert(offsetof(CalibrationRecord, reserved) == 26);
static_assert(offsetof(CalibrationRecord, white600) == 40);
static_assert(offsetof(CalibrationRecord, halfWhite600) == 2740);
static_assert(offsetof(CalibrationRecord, dark600) == 5440);
static_assert(offsetof(CalibrationRecord, white300) == 8140);
static_assert(offsetof(CalibrationRecord, halfWhite300) == 10840);
static_assert(offsetof(CalibrationRecord, dark300) == 13540);

CalibrationRecord DefaultCalibration();

// The calibration file of the library loaded from modulePath: the machine data folder and the
// library's own file name with the extension "clb".
std::string CalibrationFilePath(const std::string& modulePath);

// Age of a file by calendar dates, as the calibration reminder counts it: 365 days a year and
// 30 a month, evaluated as a signed 16-bit number.
int16_t CalendarAgeDays(int64_t fileTime, int64_t now);

// Whether white references were measured on the white sheet: over the lit elements [from, to)
// the range above the dark reference is bright (median at least 120) and even (at most 1 % of
// the elements below three quarters of the median). A card, a dirty sheet or a corrupt file
// leaves dark columns that would cut every later image.
bool IsEvenWhiteReference(const uint8_t* white, const uint8_t* dark, int from, int to);

// Whether the references could have been measured on the white sheet: dark references below
// the level the dark measurement takes, and even white references at both resolutions.
bool HasPlausibleReferences(const CalibrationRecord& r);

// Whether a record's values could have come from a calibration of this scanner: a known sensor
// variant with its gains, offset codes in range, exposures set, and plausible references.
bool IsPlausibleCalibration(const CalibrationRecord& r);

// 1 when the file is missing, unreadable, of the wrong size, not a plausible calibration, or
// older than 30 days; else 0 (also when the file cannot be written).
int IsCalibrationNeeded(const std::string& path);

// The defaults overlaid with the file when it holds exactly one plausible record, with the white
// references corrected for the pipeline (white' = min(255, (white − dark) × 1.05), never below 0).
CalibrationRecord LoadCalibration(const std::string& path);
void CorrectWhiteReferences(CalibrationRecord& record);

// Runs a calibration with the sheet in the slot and stores it in the file; 1 on success.
// mode 1000: short procedure; 1001: stop after exposure and offset; other: full procedure.
int CalibrateScanner(const std::string& path, int mode);

}  // namespace slimdrv
