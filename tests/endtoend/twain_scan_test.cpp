// The main job end to end: twain-scan scans the simulator's sample card through our manager,
// the data source (as product LUMOA8) and the driver, by each transfer mechanism, and the image
// it writes matches the card.
#include <signal.h>
#include <spawn.h>

#include "simulator/simulator.h"
#include "endtoend/card_psnr.h"
#include "support/test_support.h"

extern char** environ;

namespace lumo::test {
namespace {

class TwainScanTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        fs::create_directories(scratch.path() / "dev");
        setenv("SLIMDRV_DEVICE_DIR", (scratch.path() / "dev").c_str(), 1);
        std::string sim = (StageDir() / "bin" / "slimscan-sim").string();
        std::string dir = (scratch.path() / "dev").string();
        const char* argv[] = {sim.c_str(), "--dir", dir.c_str(), "--sheet", "white", "--sheet", "card", nullptr};
        ASSERT_EQ(posix_spawn(&daemon, sim.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        for (int i = 0; i < 100 && !fs::exists(scratch.path() / "dev" / "usbscan0"); ++i) usleep(50000);
    }
    void TearDown() override {
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
        unsetenv("SLIMDRV_DEVICE_DIR");
    }

    ScratchDir scratch;
    pid_t daemon = 0;
};

TEST_P(TwainScanTest, ScansTheSampleCard) {
    const fs::path out = scratch.path() / "card.png";
    std::string output;
    const int status = RunTool("twain-scan --source-dir " + (StageDir() / "lib/twain/lumo").string() +
                                   " --source 'Lumo A8 V1.1' --xfer " + GetParam() + " --output " +
                                   out.string(),
                               &output);
    ASSERT_EQ(status, 0) << output;
    // No display: the calibration prompt is answered for the user, who is told so.
    EXPECT_NE(output.find("Scanner Calibration: pressing \"OK\""), std::string::npos) << output;
    if (std::string(GetParam()).find("--ui") != std::string::npos) {
        EXPECT_NE(output.find("Lumo A8 V1.1: pressing \"Scan\""), std::string::npos) << output;
    }

    slimsim::Sheet scan;
    std::string error;
    ASSERT_TRUE(slimsim::LoadSheet(out.string(), &scan, &error)) << error;
    const slimsim::Sheet card = slimsim::SampleCard();
    ASSERT_GE(scan.height, card.height / 2 * 97 / 100);
    ASSERT_GE(scan.width, card.width / 2);
    EXPECT_GE(CardPsnr(scan.width, scan.height, scan.pixels, card), 35.0);
    EXPECT_FALSE(fs::exists(scratch.tmp() / "twain$74.bmp"));
}

// The mechanism, and "--ui" to enable the source with its settings window: without a display the
// headless policy presses its default button, Scan.
INSTANTIATE_TEST_SUITE_P(EachMechanism, TwainScanTest,
                         ::testing::Values("native", "file", "memory", "native --ui",
                                           "file --ui", "memory --ui"));

}  // namespace
}  // namespace lumo::test
