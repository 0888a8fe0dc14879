/*
 * Checks how a scanner driver keeps its calibration: the default record, the file path, the age
 * rule and the correction of the white references. The fixture writes a CalibrationRecord as raw
 * bytes with a chosen modification time, and two readers get that path. IsCalibrationNeeded
 * answers 1 or 0 from the file's size, mark, age and contents. LoadCalibration returns the file's
 * values, or the defaults when the file is absent or refused, with the white references already
 * corrected.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <ctime>

#include "driver/calibration/calibration.h"
#include "support/test_support.h"

namespace slimdrv {
namespace {

using lumo::test::ScratchDir;

// The file is the struct's memory image, 16,240 bytes, so a change to the struct's layout changes
// the file format too.
std::string RecordBytes(const CalibrationRecord& r) {
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// Noon keeps the calendar date the same when the time is converted to a local zone less than 12
// hours from UTC. tm counts years from 1900 and months from 0.
int64_t UtcTime(int year, int month, int day) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
#ifdef _WIN32
    return _mkgmtime(&t);
#else
    return timegm(&t);
#endif
}

TEST(CalibrationRecord, Defaults) {
    CalibrationRecord r = DefaultCalibration();
    EXPECT_EQ(r.setupWord0, 0x3FFF);
    EXPECT_EQ(r.margin600, 18);
    EXPECT_EQ(r.margin300, 9);
    EXPECT_EQ(r.exposure600, 2500);
    EXPECT_EQ(r.gain600, 12);
    EXPECT_EQ(r.gain300, 6);
    EXPECT_EQ(r.offset300, 1);
    EXPECT_EQ(r.calibratedMark, 0);
    EXPECT_EQ(r.white600[2699], 220);
    EXPECT_EQ(r.halfWhite300[0], 155);
    EXPECT_EQ(r.dark600[5], 0);
}

TEST(CalibrationRecord, FilePathUsesTheLibraryName) {
    ScratchDir scratch;
    std::string folder = (scratch.tmp() / "").generic_string();
    // The path function prefers this folder when it is writable, so the expected result depends on
    // the machine running the test.
    if (access("/var/lib/lumo", W_OK) == 0) folder = "/var/lib/lumo/";
    EXPECT_EQ(CalibrationFilePath("/opt/x/SLIMDRV.dll"), folder + "SLIMDRV.clb");
    EXPECT_EQ(CalibrationFilePath("/opt/x/OemD06.dll"), folder + "OemD06.clb");
    // The dot in the folder name must not be taken for the start of an extension.
    EXPECT_EQ(CalibrationFilePath("/opt/x.y/noext"), folder + "noext.clb");
}

// The correction works in place: (white − dark) × 1.0499999523, truncated, capped at 255, and 0
// when white is not above dark. A default column gives 220 × 1.0499999523, just under 231, hence
// 230; a factor of exactly 1.05 would give 231.
TEST(CalibrationRecord, CorrectedWhite) {
    CalibrationRecord r = DefaultCalibration();
    r.white600[1] = 40;
    r.dark600[1] = 20;    // 20 × 1.0499999523 truncates to 20
    r.white600[2] = 250;  // saturates
    r.white300[3] = 10;
    r.dark300[3] = 30;  // white below dark: no usable range
    r.white300[4] = 30;
    r.dark300[4] = 30;
    CorrectWhiteReferences(r);
    EXPECT_EQ(r.white600[0], 230);
    EXPECT_EQ(r.white600[1], 20);
    EXPECT_EQ(r.white600[2], 255);
    EXPECT_EQ(r.white300[3], 0);
    EXPECT_EQ(r.white300[4], 0);
    EXPECT_EQ(r.white300[5], 230);
}

// Age counts 365 days a year and 30 a month, plus the difference in days. From 30 January to 1
// March that is 2 × 30 + 1 − 30 = 31, though 30 days have passed. A time in the future gives a
// negative age.
TEST(CalibrationRecord, CalendarAge) {
    EXPECT_EQ(CalendarAgeDays(UtcTime(2026, 1, 30), UtcTime(2026, 3, 1)), 31);
    EXPECT_EQ(CalendarAgeDays(UtcTime(2026, 1, 31), UtcTime(2026, 3, 1)), 30);
    EXPECT_EQ(CalendarAgeDays(UtcTime(2025, 12, 31), UtcTime(2026, 1, 1)), 365 - 330 - 30);
    EXPECT_LT(CalendarAgeDays(UtcTime(2027, 1, 1), UtcTime(2026, 1, 1)), 0);
}

class CalibrationFileTest : public ::testing::Test {
  protected:
    void Write(const std::string& bytes, int64_t mtime) {
        lumo::test::WriteFile(path_, bytes);
        struct utimbuf t {
            time_t(mtime), time_t(mtime)
        };
        // This has to follow the write, which sets the modification time to the present.
        utime(path_.c_str(), &t);
    }
    ScratchDir scratch_;
    // Built from scratch_, so it must stay declared after it.
    std::string path_ = (scratch_.tmp() / "SLIMDRV.clb").generic_string();
};

#ifndef _WIN32  // POSIX files, processes and users
TEST_F(CalibrationFileTest, IsCalibrationNeeded) {
    CalibrationRecord marked = DefaultCalibration();
    marked.calibratedMark = kCalibratedMark;
    const int64_t now = time(nullptr);
    EXPECT_EQ(IsCalibrationNeeded(path_), 1) << "missing";
    Write(RecordBytes(marked), now);
    EXPECT_EQ(IsCalibrationNeeded(path_), 0);
    Write(RecordBytes(DefaultCalibration()), now);
    EXPECT_EQ(IsCalibrationNeeded(path_), 1) << "not marked";
    Write(RecordBytes(marked) + "x", now);
    EXPECT_EQ(IsCalibrationNeeded(path_), 1) << "16,241 bytes";
    Write(RecordBytes(marked).substr(0, 16239), now);
    EXPECT_EQ(IsCalibrationNeeded(path_), 1) << "16,239 bytes";
    Write(RecordBytes(marked), now - 40 * 86400);
    EXPECT_EQ(IsCalibrationNeeded(path_), 1) << "40 days old";
    Write(RecordBytes(marked), now + 400 * 86400);
    EXPECT_EQ(IsCalibrationNeeded(path_), 0) << "written in the future";
    Write(RecordBytes(marked), now);
    chmod(path_.c_str(), 0444);
    chmod(scratch_.tmp().generic_string().c_str(), 0555);
    EXPECT_EQ(IsCalibrationNeeded(path_), 0) << "read-only, in a read-only folder";
    // Removing the file needs write permission on its folder, and symlink fails while the name
    // exists.
    chmod(scratch_.tmp().generic_string().c_str(), 0755);
    unlink(path_.c_str());
    ASSERT_EQ(symlink("/dev/null", path_.c_str()), 0);
    EXPECT_EQ(IsCalibrationNeeded(path_), 1) << "a symbolic link is not a calibration file";
}
#endif

TEST_F(CalibrationFileTest, LoadCalibration) {
    CalibrationRecord r = LoadCalibration(path_);
    EXPECT_EQ(r.exposure600, 2500);
    EXPECT_EQ(r.white600[100], 230) << "defaults, corrected";

    // This record has no calibrated mark, yet its values are loaded; the mark matters to
    // IsCalibrationNeeded.
    CalibrationRecord file = DefaultCalibration();
    file.exposure600 = 2800;
    file.white600[100] = 200;
    file.dark600[100] = 10;
    file.margin600 = 60000;  // hostile
    file.margin300 = 999;
    Write(RecordBytes(file), time(nullptr));
    r = LoadCalibration(path_);
    EXPECT_EQ(r.exposure600, 2800);
    EXPECT_EQ(r.white600[100], 199);
    // Margins over the limit are clamped to 40 and 20, and the rest of the record is kept.
    EXPECT_EQ(r.margin600, 40);
    EXPECT_EQ(r.margin300, 20);

    Write(RecordBytes(file).substr(0, 100), time(nullptr));
    EXPECT_EQ(LoadCalibration(path_).exposure600, 2500) << "truncated file is ignored";
    Write(RecordBytes(file) + std::string(10, '\xff'), time(nullptr));
    EXPECT_EQ(LoadCalibration(path_).exposure600, 2500) << "oversized file is ignored";
}

// A marked record whose values no calibration could have measured counts as no calibration: the
// reminder comes, and pages scan with the defaults rather than with references that would cut
// or blacken them.
TEST_F(CalibrationFileTest, ImplausibleRecordsCountAsNoCalibration) {
    struct Case {
        const char* what;
        void (*spoil)(CalibrationRecord&);
    } cases[] = {
        {"white references all zero",
         [](CalibrationRecord& r) { std::memset(r.white600, 0, sizeof r.white600); }},
        {"white below dark",
         [](CalibrationRecord& r) {
             std::memset(r.white300, 40, sizeof r.white300);
             std::memset(r.dark300, 60, sizeof r.dark300);
         }},
        {"dim columns, as a card leaves",
         [](CalibrationRecord& r) { std::memset(r.white600 + 500, 90, 40); }},
        {"a dark reference no dark measurement takes",
         [](CalibrationRecord& r) { r.dark600[700] = 200; }},
        {"an unknown sensor variant", [](CalibrationRecord& r) { r.sensorVariant = 7; }},
        {"a gain of the other variant", [](CalibrationRecord& r) { r.gain600 = 4; }},
        {"an offset code out of range", [](CalibrationRecord& r) { r.offset300 = 200; }},
        {"no exposure", [](CalibrationRecord& r) { r.exposure600 = 0; }},
    };
    // The cases need an accepted record as their base, or they could pass for the wrong reason.
    // Its exposure of 2600 tells it from the defaults' 2500.
    CalibrationRecord good = DefaultCalibration();
    good.calibratedMark = kCalibratedMark;
    good.exposure600 = 2600;
    std::memset(good.dark600, 9, sizeof good.dark600);
    for (int k = 0; k < kCalibrationArray; ++k) good.white600[k] = uint8_t(200 + k % 20);
    Write(RecordBytes(good), time(nullptr));
    ASSERT_EQ(IsCalibrationNeeded(path_), 0);
    ASSERT_EQ(LoadCalibration(path_).exposure600, 2600);
    for (const Case& c : cases) {
        CalibrationRecord spoilt = good;
        c.spoil(spoilt);
        Write(RecordBytes(spoilt), time(nullptr));
        EXPECT_EQ(IsCalibrationNeeded(path_), 1) << c.what;
        CalibrationRecord loaded = LoadCalibration(path_);
        EXPECT_EQ(loaded.exposure600, 2500) << c.what;
        // Column 520 lies in the dimmed range, 500 to 539. The good record holds 200 there and
        // would load as 200, from (200 − 9) × 1.0499999523 truncated, so 230 shows that the
        // defaults were used.
        EXPECT_EQ(loaded.white600[520], 230) << c.what << ": the default reference, corrected";
    }
}

}  // namespace
}  // namespace slimdrv
