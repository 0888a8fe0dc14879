// The driver against the simulated scanner: controller sequences, calibration, the block
// pipeline and the exports that need a device, called in-process.
#include <cmath>
#include <cstring>

#include "driver/calibration/calibration.h"
#include "driver/interface/driver_state.h"
#include "driver/interface/exports.h"
#include "simulator/sim_fixture.h"

namespace lumo::test {
namespace {

using slimdrv::State;

ScanSettings PageSettings(int mode, int resolution) {
    ScanSettings s{};
    s.scanMode = int16_t(mode);
    s.resolution = int16_t(resolution);
    for (auto& t : s.tone) t = {0, 0, 10, 255, 0};
    s.halftone = 1;
    s.trimEdge = 0;
    s.top = 0;
    s.left = 0;
    s.bottom = 354;
    s.right = 211;
    return s;
}

class DriverDeviceTest : public SimulatorTest {
protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        calibrationFile_ = slimdrv::CalibrationFilePath(State().modulePath);
        unlink(calibrationFile_.c_str());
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
    // Scans a whole page through the exports, block by block, the first scanned row first.
    std::vector<Bytes> ScanPage(ScanSettings s, int32_t* width, int blockLines = 64) {
        int32_t height = 0;
        EXPECT_EQ(IO_StartScanPage(&s, width, &height), 1);
        const int stride = slimdrv::OutputStride(*width, s.scanMode);
        std::vector<Bytes> rows;
        Bytes block(size_t(blockLines) * stride);
        for (;;) {
            int n = IO_GetImageBlock(block.data(), blockLines, &s, *width, height);
            if (n <= 0) {
                EXPECT_EQ(n, -5);
                break;
            }
            for (int i = n - 1; i >= 0; --i)
                rows.emplace_back(block.begin() + i * stride, block.begin() + (i + 1) * stride);
            if (int(rows.size()) >= height) break;
        }
        IO_EndScanPage();
        return rows;
    }
    std::string calibrationFile_;
};

// The card as the driver should deliver it at 600, 300 or 150 dpi: each output pixel averages
// the 600-dpi picture elements it was made from. The sensor bins pairs at 300 dpi; at 150 the
// driver averages 300-dpi pixels 2x − 1 and 2x across and keeps the second of every two lines
// (rows 0, 2, 4, ... of each bottom-up block).
double Expected(const slimsim::Sheet& card, int resolution, int x, int y) {
    int x0, x1, y0, y1;
    if (resolution == 600) {
        x0 = x, x1 = x + 1, y0 = y, y1 = y + 1;
    } else if (resolution == 300) {
        x0 = 2 * x, x1 = 2 * x + 2, y0 = 2 * y, y1 = 2 * y + 2;
    } else {
        x0 = std::max(0, 4 * x - 2), x1 = 4 * x + 2, y0 = 4 * y + 2, y1 = 4 * y + 4;
    }
    double sum = 0;
    int n = 0;
    for (int yy = y0; yy < std::min(y1, card.height); ++yy)
        for (int xx = x0; xx < std::min(x1, card.width); ++xx, ++n)
            sum += card.pixels[size_t(yy) * card.width + xx];
    return n ? sum / n : 0;
}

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
    // The page starts at the card's leading edge and ends at its trailing edge, less the last
    // rows, where the card's gradient has no level common enough to count as paper.
    ASSERT_GE(int(rows.size()), cardRows * 97 / 100);
    ASSERT_LE(int(rows.size()), cardRows);
    ASSERT_GE(width, cardWidth);
    double squared = 0;
    long agree = 0, total = 0;
    const int compared = int(rows.size());
    for (int y = 0; y < compared; ++y) {
        for (int x = 0; x < cardWidth; ++x) {
            const double expected = Expected(card, resolution, x, y);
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

INSTANTIATE_TEST_SUITE_P(
    Resolutions, ImageQualityTest,
    ::testing::Values(std::make_tuple(0, 1, 150), std::make_tuple(0, 1, 300),
                      std::make_tuple(0, 1, 600), std::make_tuple(0, 2, 300),
                      std::make_tuple(1, 1, 300), std::make_tuple(1, 2, 300)));

}  // namespace
}  // namespace lumo::test
