// The model against the driver's calibration procedure: a host that searches offset and
// exposure, measures the references and shades lines as the driver does (with the driver's own
// register images and output curves) converges within the driver's try limits for both sensor
// variants, and gets the sample card back from a calibrated scan at 600 and 300 dpi.
#include <cmath>

#include "driver/tone/tone.h"
#include "simulator/sim_fixture.h"

namespace lumo::test {
namespace {

// Calibrates the simulated scanner from the host side and checks the picture that comes out.
// Calibrate fills this record in a fixed order: gains, offset and exposure by repeated one-line
// scans, dark and white references per position, then margin and background. Later scans are
// programmed with the values found before them. Shade uses the references and the output curve to
// turn raw samples into gray levels, which the test compares with the bare plate and the sample
// card.
struct Calibration {
    int offset[2] = {};  // [0] 600 dpi, [1] 300 dpi
    int exposure[2] = {};
    int gain[2] = {};
    int offsetTries[2] = {};
    int exposureTries[2] = {};
    std::vector<int> dark[2], white[2];
    int margin600 = 0;
    int background = 0;
};

class CalibrationModelTest : public SimulatorTest, public ::testing::WithParamInterface<int> {
  protected:
    int variant() const { return GetParam(); }
    static int Res(int dpi) { return dpi == 600 ? 0 : 1; }

    // Each call programs and starts the device anew. The line may end in padding bytes (1300
    // pixels come as 1302), so callers stop at their own pixel count.
    Bytes Measure(const slimdrv::ScanSetup& setup) { return Scan(setup, variant(), 1)[0]; }

    // The driver's offset search: the darkest six-pixel average must end inside 6..14.
    bool SearchOffset(int dpi, Calibration* c) {
        int n = 1300 * dpi / 600;
        int off = 1;
        for (int tries = 1; tries <= 15; ++tries) {
            // Negative offsets are coded from 32 up: -1 becomes 32 and -31 becomes 62, while 0 to
            // 31 stand for themselves.
            int code = off >= 0 ? off : 31 - off;
            Bytes line = Measure(Setup(c->gain[Res(dpi)], code, 1310, 0, false, n, dpi));
            int darkest = 0, minimum = 255;
            for (int i = 53; i <= n - 4; ++i)
                if (line[i] < minimum) minimum = line[i], darkest = i;
            int sum = 0;
            for (int i = darkest - 3; i <= darkest + 2; ++i) sum += line[i];
            int avg = sum / 6;
            // The division drops the remainder, so sums of 42 to 83 (averages 7 to 13) are
            // accepted; 84 already lowers the offset and 41 raises it.
            if (avg >= 14) {
                off = std::max(off - 1, -31);
            } else if (avg <= 6) {
                off = std::min(off + 1, 31);
            } else {
                c->offset[Res(dpi)] = code;
                c->offsetTries[Res(dpi)] = tries;
                return true;
            }
        }
        return false;
    }

    // The driver's exposure search: the brightest W-pixel average must end inside 212..228.
    bool SearchExposure(int dpi, Calibration* c) {
        // Variant 1 has fewer pixels and is searched from 87 up to, not including, 1261; at 300
        // dpi integer division makes that 648 pixels, searched from 43 up to 630.
        int n = (variant() == 0 ? 1300 : 1297) * dpi / 600;
        int exposure = variant() == 0 ? 1310 : 1315;
        int w = dpi == 600 ? 8 : 4;
        int from = variant() == 0 ? 1 : 87 * dpi / 600;
        int to = variant() == 0 ? n : 1261 * dpi / 600;
        for (int tries = 1; tries <= 100; ++tries) {
            Bytes line =
                Measure(Setup(c->gain[Res(dpi)], c->offset[Res(dpi)], exposure, 0, false, n, dpi));
            int k = 0, brightest = 0;
            for (int i = from; i < to; ++i)
                if (line[i] > brightest) brightest = line[i], k = i;
            int sum = 0;
            for (int i = k - w / 2; i <= k + w / 2 - 1; ++i) sum += line[i];
            int avg = sum / w;
            if (avg > 228) {
                exposure -= 10;
            } else if (avg < 212) {
                exposure += 50;
            } else if (avg > 212 && avg < 228) {
                c->exposure[Res(dpi)] = exposure;
                c->exposureTries[Res(dpi)] = tries;
                return true;
            }
        }
        return false;
    }

    // 100 lines averaged per position over the values inside (low, high).
    std::vector<int> Reference(const slimdrv::ScanSetup& setup, int low, int high) {
        auto lines = Scan(setup, variant(), 100);
        std::vector<int> sum(setup.pixels, 0), count(setup.pixels, 0), out(setup.pixels, 0);
        for (const Bytes& line : lines)
            for (int k = 0; k < setup.pixels; ++k)
                if (line[k] > low && line[k] < high) sum[k] += line[k], ++count[k];
        // A position with no value inside the bounds gets 0. Shade turns a white reference of 0
        // into the curve's first entry.
        for (int k = 0; k < setup.pixels; ++k) out[k] = count[k] ? sum[k] / count[k] : 0;
        return out;
    }

    Calibration Calibrate() {
        Calibration c;
        model().InsertSheet(slimsim::WhiteSheet());
        // EXPECT, not ASSERT, because GoogleTest's ASSERT macros need a function returning void;
        // the test checks HasFailure afterwards.
        EXPECT_TRUE(Open());
        // Feed 1.37 inch at 300 dpi, as the driver does before calibrating.
        Scan(Setup(12, 1, 2500, 0, true, 650, 300, 137 * 6), variant(), 1);
        // The searches read the gains, so these come first. For variant 0 the 300-dpi gain is
        // half, as a pixel there bins two elements.
        c.gain[0] = variant() == 0 ? 12 : 4;
        c.gain[1] = 6;
        for (int dpi : {600, 300}) {
            // Variant 1 keeps offset 0 and, below, a dark reference of zeros, so Shade subtracts
            // nothing for it.
            if (variant() == 0) {
                EXPECT_TRUE(SearchOffset(dpi, &c)) << dpi;
            }
            EXPECT_TRUE(SearchExposure(dpi, &c)) << dpi;
        }
        for (int dpi : {600, 300}) {
            int r = Res(dpi), n = 1300 * dpi / 600;
            c.dark[r] =
                variant() == 0
                    ? Reference(Setup(c.gain[r], c.offset[r], 1310, 0, false, n, dpi), 5, 70)
                    : std::vector<int>(n, 0);
            // For variant 1 the white reference is shorter than the dark one, 1297 entries against
            // 1300 at 600 dpi, so positions given to Shade must stay below the white length.
            int nw = (variant() == 0 ? 1300 : 1297) * dpi / 600;
            c.white[r] =
                Reference(Setup(c.gain[r], c.offset[r], c.exposure[r], 0, true, nw, dpi), 88, 256);
        }
        c.margin600 = 40;
        for (int i = 0; i < 40; ++i)
            if (c.white[0][i] > 132) {
                // Rounds up to an even number so that the margin halves exactly at 300 dpi: a
                // first bright pixel at 17 or 18 gives 18, which becomes 9.
                c.margin600 = (i + 1) & ~1;
                break;
            }
        // The background, with the sheet gone.
        model().RemoveSheets();
        int n = variant() == 0 ? 1300 : 1297;
        Bytes line = Measure(Setup(c.gain[0], c.offset[0], c.exposure[0], 0, false, n, 600));
        int m = *std::max_element(line.begin() + 3 * n / 10, line.begin() + 7 * n / 10);
        c.background = m < 158 ? m + 30 : 128;
        return c;
    }

    const uint8_t* Curve() const {
        return variant() == 0 ? slimdrv::kOutputCurveA.data() : slimdrv::OutputCurveB().data();
    }

    // Shading and output curve of one raw value at sensor position c.
    uint8_t Shade(int raw, int c, int r, const Calibration& cal) const {
        int dark = cal.dark[r][c];
        // The 5 percent headroom keeps paper below full scale: with dark 10 and white 210 this is
        // 209, so raw 210 gives 200 * 255 / 209 = 244 and raw 110 gives 122, before the curve.
        int whitePrime = std::min(255, int((cal.white[r][c] - dark) * double(1.0499999523162842)));
        int v = raw - std::min(raw, dark);
        v = whitePrime <= 0 ? 0 : std::min(255, v * 255 / whitePrime);
        return Curve()[v];
    }
};

TEST_P(CalibrationModelTest, CalibrationConvergesAndAScanReturnsThePicture) {
    slimsim::Options options;
    options.variant = variant();
    Serve(options);
    Calibration cal = Calibrate();
    if (HasFailure()) return;
    for (int r : {0, 1}) {
        if (variant() == 0) {
            EXPECT_LE(cal.offsetTries[r], 8);
        }
        EXPECT_LE(cal.exposureTries[r], 60);
    }
    EXPECT_EQ(cal.margin600, 18);
    RecordProperty("offset600", cal.offset[0]);
    RecordProperty("exposure600", cal.exposure[0]);
    RecordProperty("exposure300", cal.exposure[1]);

    // The plate is not paper: shaded, it stays below the curve's value at the background level.
    {
        Bytes line =
            Measure(Setup(cal.gain[0], cal.offset[0], cal.exposure[0], 0, false, 1300, 600));
        for (int c = 400; c < 900; ++c)
            ASSERT_LT(Shade(line[c], c, 0, cal), Curve()[cal.background]) << c;
    }

    const slimsim::Sheet card = slimsim::SampleCard();
    for (int dpi : {600, 300}) {
        SCOPED_TRACE(dpi);
        const int r = Res(dpi), f = 600 / dpi;
        const int margin = cal.margin600 / f, width = card.width / f, rows = card.height / f;
        model().InsertSheet(card);
        // The leading edge needs kScanLineSteps motor steps to reach the scan line; a 300-dpi line
        // takes two, so half as many lines are skipped there.
        auto lines =
            Scan(Setup(cal.gain[r], cal.offset[r], cal.exposure[r], margin, true, width, dpi),
                 variant(), slimsim::kScanLineSteps / f + rows);
        double squared = 0;
        for (int y = 0; y < rows; ++y) {
            const Bytes& line = lines[slimsim::kScanLineSteps / f + y];
            for (int x = 0; x < width; ++x) {
                // At 300 dpi the expected value is the mean of a 2 by 2 block of the card: x 3, y
                // 5 covers columns 6 and 7 of rows 10 and 11.
                double expected = 0;
                for (int dy = 0; dy < f; ++dy)
                    for (int dx = 0; dx < f; ++dx)
                        expected += card.pixels[size_t(y * f + dy) * card.width + x * f + dx];
                expected /= f * f;
                double error = Shade(line[x], margin + x, r, cal) - expected;
                squared += error * error;
            }
        }
        // The 38 dB asked for below is a root mean square error of about 3.2 gray levels.
        double psnr = 10 * std::log10(255.0 * 255.0 / (squared / (double(rows) * width)));
        RecordProperty(dpi == 600 ? "psnr600" : "psnr300", int(psnr));
        EXPECT_GE(psnr, 38.0);
    }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, CalibrationModelTest, ::testing::Values(0, 1));

}  // namespace
}  // namespace lumo::test
