// The driver against the simulated scanner: controller sequences, calibration, the block
// pipeline and the exports that need a device, called in-process.
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstring>
#include <functional>

#include "driver/calibration/calibration.h"
#include "driver/interface/driver_state.h"
#include "contract/io_functions.h"
#include "platform/clock.h"
#include "platform/named_lock.h"
#include "simulator/sim_fixture.h"
#include "support/card_reference.h"

namespace lumo::test {
namespace {

using slimdrv::State;

class DriverDeviceTest : public SimulatorTest {
  protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        calibrationFile_ = slimdrv::CalibrationFilePath(State().modulePath);
        fs::remove(calibrationFile_);
    }
    void TearDown() override {
        IO_GetImageBlock(nullptr, 0, nullptr, 0, 0);
        IO_EndScan();
        SimulatorTest::TearDown();
    }
    void ServeVariant(int variant, uint16_t productId = 0x3000) {
        slimsim::Options options;
        options.variant = variant;
        options.productId = productId;
        Serve(options);
    }
    // Calibrates with the white sheet, which the full procedure ejects.
    bool Calibrate(int mode = 0) {
        model().InsertSheet(slimsim::WhiteSheet());
        return IO_CalibrateScanner(mode) == 1;
    }
    // Scans a whole page through the exports, block by block (0: the whole page in one), the
    // first scanned row first.
    std::vector<Bytes> ScanPage(ScanSettings s, int32_t* width, int blockLines = 64,
                                const std::function<void()>& betweenBlocks = {}) {
        int32_t height = 0;
        EXPECT_EQ(IO_StartScanPage(&s, width, &height), 1);
        if (blockLines <= 0) blockLines = height;
        const int stride = slimdrv::OutputStride(*width, s.scanMode);
        std::vector<Bytes> rows;
        Bytes block(size_t(blockLines) * stride);
        for (;;) {
            const int wanted = std::min<int>(blockLines, height - int(rows.size()));
            int n = IO_GetImageBlock(block.data(), wanted, &s, *width, height);
            lastBlock_ = n;
            if (n <= 0) {
                // The end of the page, or a device that stopped answering (-1) or failed (-2).
                EXPECT_TRUE(n == -5 || n == -1 || n == -2) << n;
                break;
            }
            for (int i = n - 1; i >= 0; --i)
                rows.emplace_back(block.begin() + i * stride, block.begin() + (i + 1) * stride);
            if (int(rows.size()) >= height) break;
            if (betweenBlocks && n == wanted) betweenBlocks();  // the page goes on
        }
        IO_EndScanPage();
        return rows;
    }
    std::string devicePath() const { return folder() + "/usbscan0"; }
    std::string calibrationFile_;
    int lastBlock_ = 0;  // the last IO_GetImageBlock result of ScanPage
};

TEST_F(DriverDeviceTest, SensorVariantPaperAndButtons) {
    for (int variant : {0, 1}) {
        SCOPED_TRACE(variant);
        ServeVariant(variant);
        ASSERT_TRUE(Open());
        EXPECT_EQ(int(slimdrv::DetectSensorVariant(device())), variant);
        // The probe's register image is in place, and the controller is left idle.
        slimdrv::RegisterImage probe = slimdrv::BuildRegisterImage(
            {0x3FFF, 0, 12, 1, 1, 2500, 0, 0, 0, 1300, 600, 0, 0}, slimdrv::kVariant0);
        for (int reg = 0x08; reg <= 0x5E; ++reg)
            EXPECT_EQ(model().Register(reg), probe[reg]) << reg;
        EXPECT_EQ(model().Register(0x07), 0);
        model().InsertSheet(slimsim::SampleCard());
        EXPECT_TRUE(slimdrv::ReadPaperSensor(device())) << "a sheet waits in the slot";
        model().RemoveSheets();
        EXPECT_FALSE(slimdrv::ReadPaperSensor(device()));
        for (int button : {0, 1, 2, 3}) {
            EXPECT_FALSE(slimdrv::ReadButton(device(), button)) << button;
            model().PressButton(button);
            EXPECT_TRUE(slimdrv::ReadButton(device(), button)) << button;
        }
        model().PressButton(2);
        EXPECT_FALSE(slimdrv::ReadButton(device(), 3)) << "another input";
        model().PressButton(0);
        EXPECT_TRUE(slimdrv::ReadButton(device(), 7)) << "any other number reads bit 2";
        Close();
        sim_.reset();
    }
}

TEST_F(DriverDeviceTest, FeedAndEject) {
    ServeVariant(0);
    model().InsertSheet(slimsim::SampleCard());
    EXPECT_TRUE(slimdrv::FeedPaper(0));
    EXPECT_EQ(model().SheetPosition(), 0);
    EXPECT_TRUE(slimdrv::FeedPaper(50));
    EXPECT_EQ(model().SheetPosition(), 300 + 2) << "and one 300-dpi line to wait for the move";
    // With scanPage set the sheet is driven off the paper sensor and nothing more is fed; the
    // controller still runs once with a zero feed distance.
    EXPECT_TRUE(slimdrv::EjectPage(1));
    EXPECT_FALSE(model().PaperAtSensor());
    EXPECT_TRUE(model().SheetInScanner());
    EXPECT_EQ(model().Register(0x4A), 0);
    EXPECT_EQ(model().Register(0x4B), 0);
    EXPECT_EQ(model().Register(0x07), 0x10) << "parked on close";
    // Without paper at the sensor, scanPage 1 moves nothing and scanPage 0 feeds 0.79 inch,
    // which takes the sheet out.
    const int position = model().SheetPosition();
    EXPECT_TRUE(slimdrv::EjectPage(1));
    EXPECT_EQ(model().SheetPosition(), position);
    EXPECT_TRUE(slimdrv::EjectPage(0));
    EXPECT_EQ(model().Register(0x4A) * 256 + model().Register(0x4B), 474);
    EXPECT_FALSE(model().SheetInScanner());
    // The exports: the reset drives a sheet out; the page feed uses the page's scanPage.
    model().InsertSheet(slimsim::SampleCard());
    EXPECT_EQ(IO_IsPaperOn(), 1);
    EXPECT_EQ(IO_ResetHardware(), 1);
    EXPECT_FALSE(model().SheetInScanner());
    EXPECT_EQ(IO_IsPaperOn(), 0);
    model().InsertSheet(slimsim::SampleCard());
    EXPECT_EQ(IO_ProcessPaperJam(), 1);
    EXPECT_FALSE(model().SheetInScanner());
}

TEST_F(DriverDeviceTest, AJammedSheetFailsTheEject) {
    ServeVariant(0);
    model().InsertSheet(slimsim::SampleCard());
    model().SetFault(slimsim::Fault::Jam);
    slimdrv::SetEjectTimeout(300);
    const uint32_t started = platform::GetTickCount();
    EXPECT_FALSE(slimdrv::EjectPage(0));
    EXPECT_LT(platform::GetTickCount() - started, 5000u);
    EXPECT_EQ(model().Register(0x07), 0x10) << "the motor is stopped and the device parked";
    slimdrv::SetEjectTimeout(slimdrv::kDefaultEjectTimeoutMs);
    model().SetFault(slimsim::Fault::None);
}

TEST_F(DriverDeviceTest, NoScanner) {
    EXPECT_FALSE(slimdrv::FeedPaper(10));
    EXPECT_FALSE(slimdrv::EjectPage(0));
    EXPECT_EQ(IO_IsPaperOn(), 0);
    EXPECT_EQ(IO_IsButtonPressed(1), 0);
    EXPECT_EQ(IO_FeedPage(), 0);
    EXPECT_EQ(IO_ResetHardware(), 0);
    EXPECT_EQ(IO_StartScan(), -2);
    EXPECT_EQ(IO_HasScanner(), 0);
    EXPECT_EQ(IO_CalibrateScanner(0), 0);
    char text[5][16] = {"a", "b", "c", "d", "e"};
    int16_t ids[3] = {7, 7, 7};
    EXPECT_EQ(
        IO_HardwareCheck(text[0], text[1], text[2], text[3], text[4], &ids[0], &ids[1], &ids[2]),
        0);
    EXPECT_STREQ(text[0], "a") << "nothing written";
    EXPECT_EQ(ids[0], 7);
    ScanSettings s = PageSettings(1, 300);
    int32_t width = 0, height = 0;
    EXPECT_EQ(IO_StartScanPage(&s, &width, &height), 1) << "does not touch the hardware";
    Bytes block(100 * 636);
    EXPECT_EQ(IO_GetImageBlock(block.data(), 100, &s, width, height), -5);
}

TEST_F(DriverDeviceTest, HardwareCheckAndPresence) {
    ServeVariant(1, 0x3008);
    char model[16], bus[16], port[16], major[16], minor[16];
    int16_t productId = 0, vendorId = 0, variant = -1;
    EXPECT_EQ(IO_HardwareCheck(model, bus, port, major, minor, &productId, &vendorId, &variant), 1);
    EXPECT_STREQ(model, "Lumo A8");
    EXPECT_STREQ(bus, "USB");
    EXPECT_STREQ(port, "---");
    EXPECT_STREQ(major, "01");
    EXPECT_STREQ(minor, "27");
    EXPECT_EQ(uint16_t(productId), 0x3008);
    EXPECT_EQ(uint16_t(vendorId), 0x0A53);
    EXPECT_EQ(variant, 1);
    EXPECT_EQ(IO_HasScanner(), 1) << "the generic library accepts 0x3008";
    EXPECT_EQ(IO_EndScan(), 0) << "IO_HasScanner released its lock";
    EXPECT_EQ(IO_StartScan(), 1);
    EXPECT_EQ(IO_StartScan(), -1) << "locked: the only scanner is busy";
    EXPECT_EQ(IO_EndScan(), 1);
    EXPECT_EQ(IO_EndScan(), 0) << "closed once";
}

slimdrv::CalibrationRecord ReadRecord(const std::string& path) {
    slimdrv::CalibrationRecord r{};
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.size(), sizeof r);
    if (bytes.size() == sizeof r) std::memcpy(&r, bytes.data(), sizeof r);
    return r;
}

class CalibrationTest : public DriverDeviceTest, public ::testing::WithParamInterface<int> {};

TEST_P(CalibrationTest, FullProcedure) {
    const int variant = GetParam();
    ServeVariant(variant);
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
    ASSERT_TRUE(Calibrate());
    EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
    EXPECT_FALSE(model().SheetInScanner()) << "the sheet was ejected";
    const slimdrv::CalibrationRecord r = ReadRecord(calibrationFile_);
    EXPECT_EQ(r.calibratedMark, 127);
    EXPECT_EQ(r.sensorVariant, variant);
    EXPECT_EQ(r.margin600, 18);
    EXPECT_EQ(r.margin300, 9);
    EXPECT_EQ(r.gain600, variant == 0 ? 12 : 4);
    EXPECT_EQ(r.gain300, 6);
    if (variant == 0) {
        EXPECT_GE(r.offset600, 32) << "a negative offset brings the black level down";
        EXPECT_GT(r.dark600[600], 5);
    } else {
        EXPECT_EQ(r.offset600, 0);
        EXPECT_EQ(r.dark600[600], 0);
    }
    EXPECT_GT(r.exposure600, 1310);
    for (int k : {100, 600, 1200}) {
        EXPECT_GT(r.white600[k], 180) << k;
        EXPECT_EQ(r.halfWhite600[k], r.white600[k] / 2) << k;
    }
    EXPECT_GT(r.white300[300], 180);
    EXPECT_EQ(r.white600[5], 0) << "unlit elements see no white";
    EXPECT_GT(r.backgroundLevel, 30);
    EXPECT_LT(r.backgroundLevel, 200);
}

TEST_P(CalibrationTest, ShortProcedureKeepsTheSheet) {
    ServeVariant(GetParam());
    ASSERT_TRUE(Calibrate(1000));
    EXPECT_TRUE(model().SheetInScanner());
    // 0.70 inch and a 300-dpi line, the white references' 100 lines at 600 and at 300 dpi, then
    // 0.10 inch and a line.
    EXPECT_EQ(model().SheetPosition(), 70 * 6 + 2 + 100 + 200 + 10 * 6 + 2);
    const slimdrv::CalibrationRecord r = ReadRecord(calibrationFile_);
    EXPECT_EQ(r.calibratedMark, 127);
    EXPECT_EQ(r.backgroundLevel, 0) << "not measured";
}

INSTANTIATE_TEST_SUITE_P(BothVariants, CalibrationTest, ::testing::Values(0, 1));

TEST_F(DriverDeviceTest, ExposureOnlyKeepsTheReferences) {
    ServeVariant(0);
    slimdrv::CalibrationRecord old = slimdrv::DefaultCalibration();
    std::memset(old.white600, 199, sizeof old.white600);
    std::memset(old.dark600, 3, sizeof old.dark600);
    old.margin600 = 22;
    old.exposure600 = 1111;
    WriteFile(calibrationFile_, std::string(reinterpret_cast<char*>(&old), sizeof old));
    ASSERT_TRUE(Calibrate(1001));
    const slimdrv::CalibrationRecord r = ReadRecord(calibrationFile_);
    EXPECT_EQ(r.calibratedMark, 127);
    EXPECT_NE(r.exposure600, 1111);
    EXPECT_EQ(r.white600[700], 199);
    EXPECT_EQ(r.dark600[700], 3);
    EXPECT_EQ(r.margin600, 22);
}

TEST_F(DriverDeviceTest, WronglySizedFilesAreRecreated) {
    ServeVariant(0);
    for (size_t size : {size_t(16239), size_t(16241), size_t(3)}) {
        SCOPED_TRACE(size);
        WriteFile(calibrationFile_, std::string(size, '\x7f'));
        EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
        ASSERT_TRUE(Calibrate(1001));
        EXPECT_EQ(ReadFile(calibrationFile_).size(), 16240u);
        EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
        model().RemoveSheets();
    }
}

TEST_F(DriverDeviceTest, CalibrationNeedsTheSheet) {
    ServeVariant(0);
    EXPECT_EQ(IO_CalibrateScanner(0), 0);
    EXPECT_EQ(ReadFile(calibrationFile_).size(), 0u) << "created empty, still not calibrated";
    EXPECT_EQ(IO_IsCalibrationNeeded(), 1);
    // A dirty sheet (dark stripes over a fifth of it) fails the uniformity check, a card the
    // check of the references; the sheet is still fed out and an existing calibration is left
    // as it was.
    ASSERT_TRUE(Calibrate());
    const std::string good = ReadFile(calibrationFile_);
    slimsim::Sheet dirty = slimsim::SampleCard();
    dirty.name = "dirty";
    std::fill(dirty.pixels.begin(), dirty.pixels.end(), 250);
    for (int y = 0; y < dirty.height; ++y)
        for (int x = 0; x < dirty.width; x += 10)
            std::fill_n(&dirty.pixels[size_t(y) * dirty.width + x], 2, 0);
    // A card in place of the sheet: white enough for the uniformity check, but its print leaves
    // dim columns in the references.
    for (const slimsim::Sheet& wrong : {dirty, slimsim::SampleCard()}) {
        SCOPED_TRACE(wrong.name);
        model().InsertSheet(wrong);
        EXPECT_EQ(IO_CalibrateScanner(0), 0);
        EXPECT_FALSE(model().SheetInScanner());
        EXPECT_TRUE(ReadFile(calibrationFile_) == good);
        EXPECT_EQ(IO_IsCalibrationNeeded(), 0) << "the earlier calibration holds";
    }
}

// Index of the first row (in scan order) with paper on it, by the same rule the driver uses.
int FirstPaperRow(const std::vector<Bytes>& rows, int width) {
    for (size_t y = 0; y < rows.size(); ++y)
        if (slimdrv::IsPaperRow(rows[y].data(), width, 1, slimdrv::kOutputCurveA.data(), 128))
            return int(y);
    return -1;
}

class PageTest : public DriverDeviceTest {
  protected:
    void SetUp() override {
        DriverDeviceTest::SetUp();
        ServeVariant(0);
        ASSERT_TRUE(Calibrate());
        card_ = slimsim::SampleCard();
        model().InsertSheet(card_);
    }
    // Mean squared difference between scanned rows from first on and the card at 300 dpi from
    // card row cardRow on, over count rows.
    double Difference(const std::vector<Bytes>& rows, int first, int cardRow, int count) {
        double squared = 0;
        long n = 0;
        for (int y = 0; y < count; ++y)
            for (int x = 0; x < card_.width / 2; ++x, ++n) {
                const double e = rows[first + y][x] - CardAsDelivered(card_, 300, x, cardRow + y);
                squared += e * e;
            }
        return squared / double(n);
    }
    slimsim::Sheet card_;
};

TEST_F(PageTest, WithoutEdgeSearchTheWholeFrameIsScanned) {
    ScanSettings s = PageSettings(1, 300);
    s.trimEdge = 3;
    int32_t width = 0;
    auto rows = ScanPage(s, &width);
    EXPECT_EQ(int(rows.size()), 354 * 3) << "pageLines lines, no trailing edge";
    // The sheet waits at the paper sensor, 0.7 inch before the scan line.
    const int first = FirstPaperRow(rows, width);
    EXPECT_NEAR(first, 210, 1);
    EXPECT_LT(Difference(rows, 210, 0, 200), 20.0);
}

TEST_F(PageTest, NoSheetEndsTheSearchForItsEdge) {
    model().RemoveSheets();
    for (int trimEdge : {0, 1}) {
        SCOPED_TRACE(trimEdge);
        ScanSettings s = PageSettings(1, 300);
        s.trimEdge = int16_t(trimEdge);
        int32_t width = 0;
        EXPECT_EQ(ScanPage(s, &width).size(), 0u);
        EXPECT_LE(model().LinesDelivered(), 10000u);
    }
}

TEST_F(PageTest, TopMarginAndAutoScan) {
    ScanSettings s = PageSettings(1, 300);
    s.top = 50;
    int32_t width = 0;
    auto rows = ScanPage(s, &width);
    ASSERT_GT(rows.size(), 500u);
    EXPECT_LT(Difference(rows, 0, 150, 300), 20.0) << "half an inch after the leading edge";
    EXPECT_EQ(IO_FeedPage(), 1);
    EXPECT_FALSE(model().SheetInScanner());

    model().InsertSheet(card_);
    s.autoScan = 1;  // a fixed 0.10 inch after the edge, whatever top says
    rows = ScanPage(s, &width);
    ASSERT_GT(rows.size(), 500u);
    EXPECT_LT(Difference(rows, 0, 30, 300), 20.0);
}

TEST_F(PageTest, ScaledResolutions) {
    struct Case {
        int resolution;
        int blockLines;
    };
    // A line at a time above 600 dpi: most blocks need no new raw line (the first block once
    // searched for the sheet's edge for ever, and later ones came back unwritten).
    for (Case c : {Case{200, 64}, Case{800, 37}, Case{1200, 64}, Case{50, 10}, Case{1200, 1}}) {
        SCOPED_TRACE(testing::Message() << c.resolution << " dpi, blocks of " << c.blockLines);
        ScanSettings s = PageSettings(1, c.resolution);
        int32_t width = 0;
        auto rows = ScanPage(s, &width, c.blockLines);
        EXPECT_EQ(width, 211 * c.resolution / 100);
        const int cardRows = card_.height * c.resolution / 600;
        EXPECT_GE(int(rows.size()), cardRows - 2);
        EXPECT_LE(int(rows.size()), cardRows + 2);
        if (c.resolution == 1200) {
            for (int y = 0; y + 1 < 400; y += 2) ASSERT_EQ(rows[y], rows[y + 1]) << y;
        }
        EXPECT_EQ(IO_FeedPage(), 1);
        model().InsertSheet(card_);
    }
}

// How the caller cuts a page into blocks changes nothing: every block size (a line at a time, a
// few lines, odd sizes, the whole page in one block) gives the same rows, at resolutions on and
// off the hardware's grid, and the page ends at the card's trailing edge with no row of the
// background plate, also when one block holds both of the card's edges. The frame is longer than
// the card; each scan starts from the same scanner (the same noise on every line).
TEST_F(PageTest, EveryBlockSizeGivesTheSameRows) {
    struct Case {
        int mode, resolution;
    };
    const Case cases[] = {{1, 50},  {1, 100}, {1, 150}, {1, 175},
                          {1, 300}, {2, 300}, {1, 600}, {1, 800}};
    for (const Case& c : cases) {
        ScanSettings s = PageSettings(c.mode, c.resolution);
        s.bottom = 500;
        std::vector<Bytes> first;
        for (int blockLines : {0, 1, 3, 37, 251}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.resolution
                                            << " dpi, blocks of " << blockLines);
            slimsim::Options options;
            options.sheets = {card_};
            model().Reset(options);
            int32_t width = 0;
            const auto rows = ScanPage(s, &width, blockLines);
            EXPECT_EQ(lastBlock_, -5);
            if (blockLines == 0) {
                // The card's 3.5 inches, give or take the scan line's last half-covered line.
                const int cardRows = card_.height * c.resolution / 600;
                EXPECT_NEAR(int(rows.size()), cardRows, c.resolution > 600 ? 2 : 1);
                ASSERT_FALSE(rows.empty());
                EXPECT_TRUE(slimdrv::IsPaperRow(rows.back().data(), width, c.mode,
                                                slimdrv::OutputCurveB().data(),
                                                slimdrv::State().calibration.backgroundLevel))
                    << "the last row is the card's, not the plate's";
                first = rows;
            } else {
                EXPECT_EQ(rows.size(), first.size());
                EXPECT_TRUE(rows == first) << "the rows differ";
            }
        }
    }
}

// A front end that reads every option while it scans reads the button too: between the page's
// blocks the driver answers "not pressed" without a word to the scanner, and the page is the
// same as without.
TEST_F(PageTest, TheButtonReadDuringThePageLeavesItWhole) {
    ScanSettings s = PageSettings(1, 300);
    slimsim::Options options;
    options.sheets = {card_};
    model().Reset(options);
    int32_t width = 0;
    const auto plain = ScanPage(s, &width, 37);
    model().Reset(options);
    model().HoldButton(0, true);
    int reads = 0;
    const auto withReads = ScanPage(s, &width, 37, [&] {
        model().StartTranscript();
        EXPECT_EQ(IO_IsButtonPressed(kIoMainButton), 0);
        EXPECT_TRUE(model().Transcript().empty());
        ++reads;
    });
    EXPECT_GT(reads, 5);
    EXPECT_TRUE(withReads == plain) << "the rows differ";
    EXPECT_EQ(IO_FeedPage(), 1);
    EXPECT_EQ(IO_IsButtonPressed(kIoMainButton), 1) << "read again once the page is over";
}

TEST_F(PageTest, ToneFilterAndInversion) {
    ScanSettings s = PageSettings(1, 300);
    int32_t width = 0;
    const auto plain = ScanPage(s, &width);
    IO_FeedPage();
    model().InsertSheet(card_);
    s.tone[0].bright = 40;
    s.inversion = 1;
    s.filterType = 1;
    const auto changed = ScanPage(s, &width);
    ASSERT_GE(changed.size(), 600u);
    uint8_t table[256];
    IO_AdjustChannelValue(table, 40, 0, 10, 255, 0);
    // A flat part of the card: the filter keeps it, the tone table and inversion show.
    const int y = 20, x = 500;
    EXPECT_NEAR(changed[y][x], 255 - table[plain[y][x]], 3);
}

TEST_F(PageTest, NullBufferStopsThePage) {
    ScanSettings s = PageSettings(1, 300);
    int32_t width = 0, height = 0;
    ASSERT_EQ(IO_StartScanPage(&s, &width, &height), 1);
    Bytes block(64 * slimdrv::OutputStride(width, 1));
    EXPECT_EQ(IO_GetImageBlock(block.data(), 64, &s, width, height), 64);
    EXPECT_EQ(IO_GetImageBlock(block.data(), 64, &s, width, height), 64);
    EXPECT_EQ(IO_GetImageBlock(nullptr, 64, &s, width, height), -5);
    EXPECT_EQ(model().Register(0x07), 0x10) << "the device was parked and closed";
    EXPECT_EQ(IO_GetImageBlock(block.data(), 64, &s, width, height), -5);
    // A width wider than the sensor is refused without reading a line.
    ASSERT_EQ(IO_StartScanPage(&s, &width, &height), 1);
    const uint64_t lines = model().LinesDelivered();
    EXPECT_EQ(IO_GetImageBlock(block.data(), 1, &s, 30000, height), -5);
    EXPECT_EQ(model().LinesDelivered(), lines);
}

// A sheet that a page left half way through the scanner (its process stopped) is not the next
// page: the next page's first block drives it out and fails as a misfeed (-3), or as a jam (-6)
// when it does not come out.
TEST_F(PageTest, ASheetLeftUnderTheScanLineIsDrivenOutNotScanned) {
    ScanSettings s = PageSettings(1, 300);
    int32_t width = 0, height = 0;
    for (const bool jammed : {false, true}) {
        SCOPED_TRACE(jammed);
        model().InsertSheet(card_);
        ASSERT_EQ(IO_StartScanPage(&s, &width, &height), 1);
        Bytes block(64 * slimdrv::OutputStride(width, 1));
        for (int i = 0; i < 5; ++i) ASSERT_EQ(IO_GetImageBlock(block.data(), 64, &s, width, height), 64);
        IO_GetImageBlock(nullptr, 0, &s, width, height);
        ASSERT_TRUE(model().SheetInScanner());
        if (jammed) model().SetFault(slimsim::Fault::Jam);
        ASSERT_EQ(IO_StartScanPage(&s, &width, &height), 1);
        EXPECT_EQ(IO_GetImageBlock(block.data(), 64, &s, width, height), jammed ? -6 : -3);
        EXPECT_EQ(model().SheetInScanner(), jammed);
        model().SetFault(slimsim::Fault::None);
    }
    // A card waiting in the slot is scanned as ever.
    model().InsertSheet(card_);
    int32_t w = 0;
    EXPECT_GT(ScanPage(s, &w).size(), 1000u);
}

// A sheet whose tail has passed the paper sensor but not left the scanner keeps the next card
// out and reads as "no paper"; starting the next scan drives it out.
TEST_F(PageTest, StartingAScanDrivesOutASheetLeftInside) {
    ScanSettings s = PageSettings(1, 300);
    s.trimEdge = 3;  // the whole frame: the page stops with the sheet's tail past the sensor
    int32_t width = 0;
    ScanPage(s, &width);
    ASSERT_TRUE(model().SheetInScanner());
    ASSERT_FALSE(model().PaperAtSensor()) << model().SheetPosition();
    EXPECT_EQ(IO_IsPaperOn(), 0);
    ASSERT_EQ(IO_StartScan(), 1);
    EXPECT_FALSE(model().SheetInScanner());
    model().InsertSheet(card_);
    const uint64_t lines = model().LinesDelivered();
    EXPECT_EQ(IO_EndScan(), 1);
    ASSERT_EQ(IO_StartScan(), 1);
    EXPECT_TRUE(model().SheetInScanner()) << "a card waiting in the slot stays";
    EXPECT_EQ(model().SheetPosition(), 0);
    EXPECT_LE(model().LinesDelivered() - lines, 4u) << "only a look at the scan line";
}

// A device that fails at any point of a page: never more lines than were scanned, the page ends
// with the failure's code (-1 for a device gone; -2 for a stall and for a device that answers
// short or with nothing, which has failed, not reached the card's end), and the next page starts
// afresh.
TEST_F(PageTest, DeviceDiesAtAnyBlock) {
    ScanSettings s = PageSettings(2, 300);
    int32_t width = 0;
    model().StartTranscript();
    const size_t full = ScanPage(s, &width).size();
    const size_t transfers = model().Transcript().size();
    IO_FeedPage();
    for (slimsim::Fault fault : {slimsim::Fault::Disconnect, slimsim::Fault::EmptyRead,
                                 slimsim::Fault::ShortRead, slimsim::Fault::Stall}) {
        for (size_t after = 3; after < transfers; after += transfers / 12) {
            SCOPED_TRACE(testing::Message() << int(fault) << " after " << after);
            model().InsertSheet(card_);
            model().SetFault(fault, uint32_t(after));
            const auto rows = ScanPage(s, &width);
            EXPECT_LE(rows.size(), full);
            const int expected = fault == slimsim::Fault::Disconnect ? -1 : -2;
            if (rows.size() < full) {
                EXPECT_EQ(lastBlock_, expected);
            }
            model().SetFault(slimsim::Fault::None);
            ASSERT_TRUE(Open()) << "the simulator still serves";
            Close();
        }
    }
    model().InsertSheet(card_);
    EXPECT_EQ(ScanPage(s, &width).size(), full);
}

#ifndef _WIN32
// Other processes (fork), other users and socket devices are Linux's.

// Another process that has taken a scanner with IO_StartScan (its answer in answer) and holds it
// until killed.
class OtherHolder {
  public:
    explicit OtherHolder(char* answer) {
        int ready[2];
        if (pipe(ready) != 0) return;
        fflush(nullptr);
        child_ = fork();
        if (child_ == 0) {
            const char started = char(IO_StartScan());
            if (write(ready[1], &started, 1) != 1) _exit(2);
            pause();
            _exit(0);
        }
        if (read(ready[0], answer, 1) != 1) *answer = 0;
        close(ready[0]);
        close(ready[1]);
    }
    ~OtherHolder() { Kill(); }
    void Kill() {
        if (child_ <= 0) return;
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        child_ = 0;
    }

  private:
    pid_t child_ = 0;
};

TEST_F(DriverDeviceTest, LockAcrossProcesses) {
    ServeVariant(0);
    char answer = 0;
    OtherHolder other(&answer);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(IO_StartScan(), -1) << "the only scanner is in use: busy, not missing";
    EXPECT_EQ(IO_HasScanner(), 0);
    other.Kill();
    EXPECT_EQ(IO_StartScan(), 1) << "a killed holder frees the scanner";
    EXPECT_EQ(IO_EndScan(), 1);
}

// Two scanners, the first held by another process: everything this process does between
// IO_StartScan and IO_EndScan (calibration, sensing, the page, the eject) goes to the second, the
// one it locked; the first is never touched.
TEST_F(DriverDeviceTest, EveryStepUsesTheScannerThisProcessLocked) {
    ServeVariant(0);
    slimsim::Simulator second(folder(), 1, slimsim::Options{});
    std::string error;
    ASSERT_TRUE(second.Start(false, &error)) << error;
    char answer = 0;
    OtherHolder other(&answer);
    ASSERT_EQ(answer, 1);
    model().InsertSheet(slimsim::SampleCard());  // the other process's card, never to be fed

    ASSERT_EQ(IO_StartScan(), 1);
    EXPECT_EQ(IO_HasScanner(), 1) << "asked while holding a scanner: that scanner answers";
    second.model().InsertSheet(slimsim::WhiteSheet());
    EXPECT_EQ(IO_CalibrateScanner(0), 1);
    EXPECT_EQ(IO_IsPaperOn(), 0);
    second.model().InsertSheet(slimsim::SampleCard());
    EXPECT_EQ(IO_IsPaperOn(), 1);
    int32_t width = 0;
    const auto rows = ScanPage(PageSettings(1, 300), &width);
    EXPECT_GT(rows.size(), 1000u);
    EXPECT_EQ(lastBlock_, -5) << "the page ended at the card's edge";
    EXPECT_EQ(IO_FeedPage(), 1);
    EXPECT_FALSE(second.model().SheetInScanner());
    EXPECT_EQ(model().LinesDelivered(), 0u);
    EXPECT_TRUE(model().SheetInScanner());
    EXPECT_EQ(IO_EndScan(), 1) << "the lock outlived IO_HasScanner";
}

// The peak signal-to-noise ratio of 300-dpi gray rows against the card, over the rows there are.
double CardPsnr(const std::vector<Bytes>& rows, const slimsim::Sheet& card) {
    double squared = 0;
    long n = 0;
    for (size_t y = 0; y < rows.size() && int(y) < card.height / 2; ++y)
        for (int x = 0; x < card.width / 2; ++x, ++n) {
            const double e = rows[y][x] - CardAsDelivered(card, 300, x, int(y));
            squared += e * e;
        }
    return 10 * std::log10(255.0 * 255.0 * double(n) / std::max(squared, 1.0));
}

// Process A: takes the scanner, scans a 300-dpi gray page and, after its first block, says so on
// ready and waits for a byte on go before reading on; then drives the card out, ends its scan
// and leaves the rows (top-down) in file. Its exit code: 0 when every step answered as it should.
int ScanAPageInTwoSteps(const fs::path& file, int ready, int go) {
    if (IO_StartScan() != 1) return 10;
    ScanSettings s = PageSettings(1, 300);
    int32_t width = 0, height = 0;
    if (IO_StartScanPage(&s, &width, &height) != 1) return 11;
    const int stride = slimdrv::OutputStride(width, 1);
    std::string rows;
    Bytes block(size_t(64) * stride);
    int done = 0, last = 0;
    while (done < height) {
        last = IO_GetImageBlock(block.data(), std::min(64, height - done), &s, width, height);
        if (last <= 0) break;
        for (int i = last - 1; i >= 0; --i)
            rows.append(reinterpret_cast<const char*>(block.data()) + size_t(i) * stride, width);
        char byte = 'r';
        if (done == 0 && (write(ready, &byte, 1) != 1 || read(go, &byte, 1) != 1)) return 12;
        done += last;
    }
    if (last != -5 && done < height) return 13;  // the page ends at the card's edge, or is full
    if (IO_FeedPage() != 1) return 14;
    if (IO_EndScan() != 1) return 15;
    WriteFile(file, rows);
    return 0;
}

// What every export answers this process while another process holds the only scanner: the
// scanner is never opened, only its descriptor asked.
void ExpectTheScannerHeldElsewhere(const std::string& device) {
    char text[5][16];
    int16_t ids[3] = {};
    char list[256] = {};
    ScanSettings s = PageSettings(1, 300);
    int32_t width = 0, height = 0;
    Bytes block(size_t(64) * 640);
    const struct {
        const char* name;
        std::function<int32_t()> call;
        int32_t expected;
    } cases[] = {
        {"IO_StartScan", IO_StartScan, -1},
        {"IO_HasScanner", IO_HasScanner, 0},
        {"IO_HardwareCheck",
         [&] {
             return IO_HardwareCheck(text[0], text[1], text[2], text[3], text[4], &ids[0], &ids[1],
                                     &ids[2]);
         },
         1},
        {"IO_IsPaperOn", IO_IsPaperOn, 0},
        {"IO_GetPaperState", IO_GetPaperState, kIoPaperBusy},
        {"IO_IsButtonPressed", [] { return IO_IsButtonPressed(kIoMainButton); }, 0},
        {"IO_FeedPage", IO_FeedPage, 0},
        {"IO_ResetHardware", IO_ResetHardware, 0},
        {"IO_ProcessPaperJam", IO_ProcessPaperJam, 0},
        {"IO_IsCalibrationNeeded", IO_IsCalibrationNeeded, 0},
        {"IO_CalibrateScanner", [] { return IO_CalibrateScanner(kIoCalibrateFull); }, 0},
        {"IO_ListScanners", [&] { return IO_ListScanners(list, sizeof list); }, 1},
        {"IO_GetImageBlock without the lock",
         [&] {
             IO_StartScanPage(&s, &width, &height);
             return int32_t(int16_t(IO_GetImageBlock(block.data(), 64, &s, width, height)));
         },
         kIoBlockEndOfPage},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(uint16_t(ids[0]), 0x3000) << "the product id, from the descriptor";
    EXPECT_STREQ(list, device.c_str());
}

// While process A holds the scanner, paused between two blocks of its page or reading on, every
// export this process calls leaves the scanner alone: A's page is whole.
TEST_F(DriverDeviceTest, AnotherProcessNeverDisturbsAPageInProgress) {
    slimsim::Options options;
    options.lineMicroseconds = 1500;  // about two seconds for the card: the calls meet it running
    Serve(options);
    ASSERT_TRUE(Calibrate());
    const slimsim::Sheet card = slimsim::SampleCard();
    model().InsertSheet(card);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const fs::path file = scratch_.path() / "rows";
    fflush(nullptr);
    const pid_t a = fork();
    if (a == 0) _exit(ScanAPageInTwoSteps(file, ready[1], go[0]));
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    model().StartTranscript();
    ExpectTheScannerHeldElsewhere(devicePath());
    for (const slimsim::Transfer& t : model().Transcript())
        EXPECT_EQ(t.kind, 'D') << "only descriptor requests reach a scanner held elsewhere";
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    const uint64_t lines = model().LinesDelivered();
    ExpectTheScannerHeldElsewhere(devicePath());
    EXPECT_LT(model().LinesDelivered() - lines, 1000u) << "asked while the page was running";

    int status = 0;
    waitpid(a, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ready[0]);
    close(go[1]);
    const std::string bytes = ReadFile(file);
    const int width = 211 * 3;
    std::vector<Bytes> rows;
    for (size_t at = 0; at + width <= bytes.size(); at += width)
        rows.emplace_back(bytes.begin() + at, bytes.begin() + at + width);
    EXPECT_GE(int(rows.size()), card.height / 2 * 97 / 100);
    EXPECT_GE(CardPsnr(rows, card), 35.0);
    EXPECT_FALSE(model().SheetInScanner()) << "A drove its card out";
    EXPECT_EQ(IO_StartScan(), 1) << "free again";
}

// A page run without IO_StartScan holds its scanner from its first block to its end: no other
// process starts a scan (and drives the sheet out) under it.
TEST_F(PageTest, APageWithoutTheLockHoldsTheScannerToItsEnd) {
    auto startsElsewhere = [] {
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) _exit(IO_StartScan() == 1 ? 1 : 0);
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 1;
    };
    ScanSettings s = PageSettings(1, 300);
    int32_t width = 0, height = 0;
    ASSERT_EQ(IO_StartScanPage(&s, &width, &height), 1);
    Bytes block(size_t(64) * slimdrv::OutputStride(width, 1));
    ASSERT_EQ(IO_GetImageBlock(block.data(), 64, &s, width, height), 64);
    EXPECT_FALSE(startsElsewhere()) << "held while the page runs";
    while (IO_GetImageBlock(block.data(), 64, &s, width, height) > 0) {
    }
    EXPECT_TRUE(startsElsewhere()) << "free once the page is over";
}

#endif

// The paper sensor's state, told apart from a failed read: a scanner that does not answer it is
// not an empty slot.
TEST_F(DriverDeviceTest, PaperStateTellsAFailedReadFromAnEmptySlot) {
    EXPECT_EQ(IO_GetPaperState(), kIoPaperNoScanner);
    ServeVariant(0);
    slimdrv::SetTransferTimeout(300);
    struct Case {
        const char* what;
        slimsim::Fault fault;
        bool sheet;
        int32_t state;
    } cases[] = {
        {"a sheet in the slot", slimsim::Fault::None, true, kIoPaperPresent},
        {"an empty slot", slimsim::Fault::None, false, kIoPaperAbsent},
        {"stalled", slimsim::Fault::Stall, true, kIoPaperNotResponding},
        {"short reads", slimsim::Fault::ShortRead, true, kIoPaperNotResponding},
        {"empty reads", slimsim::Fault::EmptyRead, true, kIoPaperNotResponding},
        {"hung", slimsim::Fault::Hang, true, kIoPaperNotResponding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model().RemoveSheets();
        if (c.sheet) model().InsertSheet(slimsim::SampleCard());
        model().SetFault(c.fault);
        EXPECT_EQ(IO_GetPaperState(), c.state);
        EXPECT_EQ(IO_IsPaperOn(), c.state == kIoPaperPresent ? 1 : 0) << "0 or 1 as ever";
        model().SetFault(slimsim::Fault::None);
    }
    // A scanner this process holds is its own to read; one another process holds is not.
    ASSERT_EQ(IO_StartScan(), 1);
    model().InsertSheet(slimsim::SampleCard());
    EXPECT_EQ(IO_GetPaperState(), kIoPaperPresent);
    IO_EndScan();
#ifndef _WIN32
    char answer = 0;
    OtherHolder other(&answer);
    ASSERT_EQ(answer, 1);
    EXPECT_EQ(IO_GetPaperState(), kIoPaperBusy);
#endif
}

#ifndef _WIN32
// IO_HardwareCheck of a scanner another process holds: attached, its product id from the
// descriptor, and the sensor variant only as this process probed it earlier.
TEST_F(DriverDeviceTest, HardwareCheckOfAHeldScanner) {
    ServeVariant(1, 0x3008);
    auto check = [](int16_t* productId, int16_t* variant) {
        char text[5][16];
        int16_t vendorId = 0;
        return IO_HardwareCheck(text[0], text[1], text[2], text[3], text[4], productId, &vendorId,
                                variant);
    };
    int16_t productId = 0, variant = -1;
    char answer = 0;
    {
        OtherHolder other(&answer);
        ASSERT_EQ(answer, 1);
        EXPECT_EQ(check(&productId, &variant), 1);
        EXPECT_EQ(uint16_t(productId), 0x3008);
        EXPECT_EQ(variant, 0) << "never probed: unknown";
    }
    EXPECT_EQ(check(&productId, &variant), 1);
    EXPECT_EQ(variant, 1) << "probed";
    OtherHolder other(&answer);
    ASSERT_EQ(answer, 1);
    model().StartTranscript();
    variant = -1;
    EXPECT_EQ(check(&productId, &variant), 1);
    EXPECT_EQ(variant, 1) << "as probed before";
    for (const slimsim::Transfer& t : model().Transcript()) EXPECT_EQ(t.kind, 'D');
    other.Kill();
    sim_.reset();
    EXPECT_EQ(check(&productId, &variant), 0) << "no scanner";
}

// Two scanners: both listed by stable ids; selecting one pins IO_StartScan and the page to it,
// whatever becomes of the other; a scanner of a model this library does not serve is not listed.
TEST_F(DriverDeviceTest, ListAndSelectScanners) {
    ServeVariant(0);
    ASSERT_TRUE(Calibrate());
    slimsim::Simulator second(folder(), 1, slimsim::Options{});
    slimsim::Options otherModel;
    otherModel.productId = 0x3020;
    slimsim::Simulator third(folder(), 2, otherModel);
    std::string error;
    ASSERT_TRUE(second.Start(false, &error)) << error;
    ASSERT_TRUE(third.Start(false, &error)) << error;
    const std::string first = devicePath(), other = folder() + "/usbscan1";
    const std::string both = first + '\0' + other + '\0' + '\0';
    char list[256];
    std::memset(list, 'x', sizeof list);
    EXPECT_EQ(IO_ListScanners(list, sizeof list), 2);
    EXPECT_EQ(std::string(list, both.size()), both);
    // Ids that do not fit whole are left out; the list still ends.
    std::memset(list, 'x', sizeof list);
    EXPECT_EQ(IO_ListScanners(list, int32_t(first.size() + 2)), 2);
    EXPECT_EQ(std::string(list, first.size() + 2), first + '\0' + '\0');
    EXPECT_EQ(IO_ListScanners(list, int32_t(first.size() + 1)), 2);
    EXPECT_EQ(list[0], '\0');
    EXPECT_EQ(IO_ListScanners(nullptr, 0), 2);

    EXPECT_EQ(IO_SelectScanner(other.c_str()), 1);
    const uint64_t lines = model().LinesDelivered();
    ASSERT_EQ(IO_StartScan(), 1);
    second.model().InsertSheet(slimsim::SampleCard());
    model().InsertSheet(slimsim::SampleCard());
    int32_t width = 0;
    EXPECT_GT(ScanPage(PageSettings(1, 300), &width).size(), 1000u);
    EXPECT_EQ(IO_FeedPage(), 1);
    EXPECT_FALSE(second.model().SheetInScanner());
    EXPECT_EQ(model().LinesDelivered(), lines) << "the first scanner stays untouched";
    EXPECT_TRUE(model().SheetInScanner());
    IO_EndScan();

    // Selected and held by another process: busy, though the other scanner is free.
    EXPECT_EQ(IO_SelectScanner(first.c_str()), 1);
    {
        char answer = 0;
        OtherHolder holder(&answer);
        ASSERT_EQ(answer, 1);
        EXPECT_EQ(IO_StartScan(), -1);
    }
    EXPECT_EQ(IO_SelectScanner((folder() + "/usbscan9").c_str()), 0) << "not attached";
    EXPECT_EQ(IO_StartScan(), -2);
    EXPECT_EQ(IO_SelectScanner((folder() + "/usbscan2").c_str()), 0) << "not this library's";
    EXPECT_EQ(IO_SelectScanner(nullptr), 1);
    ASSERT_EQ(IO_StartScan(), 1);
    EXPECT_EQ(IO_GetPaperState(), kIoPaperPresent) << "the first free scanner again";
}

// A user who may not reach the device folder cannot hold its scanner's lock, and so cannot make
// the scanner busy for its user.
TEST_F(DriverDeviceTest, AnotherUserCannotHoldTheScanner) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    ServeVariant(0);
    const OtherUser intruder([&] {
        bool existed = false;
        const bool locked = platform::CreateNamedLock(devicePath(), &existed) != nullptr;
        return std::string{char(IO_StartScan()), char(locked)};
    });
    ASSERT_EQ(intruder.answer().size(), 2u);
    EXPECT_EQ(intruder.answer()[0], -2) << "no scanner of that user's";
    EXPECT_EQ(intruder.answer()[1], 0) << "no lock on ours";
    EXPECT_EQ(IO_StartScan(), 1) << "while the intruder lives";
}

// Over TCP, the way a driver without local sockets reaches the simulator, the calibrated scan of
// the card is the same, byte for byte, as over the socket device.
TEST_F(DriverDeviceTest, OverTcpTheScanIsTheSameAsOverTheSocket) {
    std::vector<Bytes> pages[2];
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "socket");
        tcp_ = tcp;
        unlink(calibrationFile_.c_str());
        ServeVariant(0);
        ASSERT_TRUE(Calibrate());
        model().InsertSheet(slimsim::SampleCard());
        int32_t width = 0;
        pages[tcp] = ScanPage(PageSettings(1, 300), &width);
        IO_EndScan();
        sim_.reset();
    }
    ASSERT_GT(pages[0].size(), 500u);
    EXPECT_TRUE(pages[0] == pages[1]);
}

#endif

class ImageQualityTest : public DriverDeviceTest,
                         public ::testing::WithParamInterface<std::tuple<int, int, int>> {};

// Calibrates, scans the sample card and compares it with the picture resampled to the
// resolution: gray by its peak signal-to-noise ratio over the card, 1-bit by the share of pixels
// that agree with the thresholded picture.
TEST_P(ImageQualityTest, ScanMatchesThePicture) {
    const auto [variant, mode, resolution] = GetParam();
    ServeVariant(variant);
    ASSERT_TRUE(Calibrate());
    const slimsim::Sheet card = slimsim::SampleCard();
    model().InsertSheet(card);
    int32_t width = 0;
    auto rows = ScanPage(PageSettings(mode, resolution), &width);
    const int cardWidth = card.width * resolution / 600;
    const int cardRows = card.height * resolution / 600;
    // The page starts at the card's leading edge and ends at its trailing edge.
    ASSERT_NEAR(int(rows.size()), cardRows, 1);
    ASSERT_GE(width, cardWidth);
    double squared = 0;
    long agree = 0, total = 0;
    const int compared = int(rows.size());
    for (int y = 0; y < compared; ++y) {
        for (int x = 0; x < cardWidth; ++x) {
            const double expected = CardAsDelivered(card, resolution, x, y);
            if (mode == 1) {
                const double error = rows[y][x] - expected;
                squared += error * error;
            } else {
                const bool white = (rows[y][x / 8] >> (7 - x % 8)) & 1;
                agree += white == (expected > 155);
            }
            ++total;
        }
    }
    if (mode == 1) {
        const double psnr = 10 * std::log10(255.0 * 255.0 * double(total) / squared);
        RecordProperty("psnr", int(psnr * 10));
        EXPECT_GE(psnr, 35.0);
    } else {
        const double share = double(agree) / double(total);
        RecordProperty("agree_permille", int(share * 1000));
        EXPECT_GE(share, 0.98);
    }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, ImageQualityTest,
                         ::testing::Values(std::make_tuple(0, 1, 150), std::make_tuple(0, 1, 300),
                                           std::make_tuple(0, 1, 600), std::make_tuple(0, 2, 300),
                                           std::make_tuple(1, 1, 300), std::make_tuple(1, 2, 300)));

}  // namespace
}  // namespace lumo::test
