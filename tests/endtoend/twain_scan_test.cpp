// The main job end to end: twain-scan scans the simulator's sample card through our manager,
// the data source (as product LUMOA8) and the driver, by each transfer mechanism, and the image
// it writes matches the card.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "simulator/simulator.h"
#include "endtoend/card_psnr.h"
#include "support/test_support.h"

extern char** environ;

namespace lumo::test {
namespace {

// The simulator daemon with the white sheet and the given number of cards in its feeder.
class TwainScanFixture {
protected:
    void StartScanner(int cards, const std::vector<std::string>& options = {}) {
        setenv("SLIMDRV_DEVICE_DIR", (scratch.path() / "dev").c_str(), 1);
        std::vector<std::string> args = {(StageDir() / "bin" / "slimscan-sim").string(), "--dir",
                                         (scratch.path() / "dev").string(), "--sheet", "white"};
        for (int i = 0; i < cards; ++i) args.insert(args.end(), {"--sheet", "card"});
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&daemon, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        for (int i = 0; i < 100 && !fs::exists(scratch.path() / "dev" / "usbscan0"); ++i) usleep(50000);
    }
    void StopScanner() {
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
        unsetenv("SLIMDRV_DEVICE_DIR");
    }
    // Sends a control command to the running simulator; its answer.
    std::string Control(const std::string& command) {
        std::string answer;
        RunTool("slimscan-sim --dir " + (scratch.path() / "dev").string() + " --control '" +
                    command + "'",
                &answer);
        return answer;
    }
    static std::string TwainScan(const std::string& arguments) {
        return "twain-scan --source-dir " + (StageDir() / "lib/twain/lumo").string() +
               " --source 'Lumo A8 V1.1' " + arguments;
    }

    ScratchDir scratch;
    pid_t daemon = 0;
};

class TwainScanTest : public TwainScanFixture, public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { StartScanner(1); }
    void TearDown() override { StopScanner(); }
};

class TwainScanOutputTest : public TwainScanFixture, public ::testing::Test {
protected:
    void SetUp() override { StartScanner(1); }
    void TearDown() override { StopScanner(); }
};

// A scanner that takes a real scanner's time per line, so that a scan can be caught half way.
class TwainScanSlowTest : public TwainScanFixture, public ::testing::Test {
protected:
    void SetUp() override { StartScanner(1, {"--line-time", "1500"}); }
    void TearDown() override { StopScanner(); }
};

class TwainScanBatchTest : public TwainScanFixture, public ::testing::Test {
protected:
    void SetUp() override { StartScanner(3); }
    void TearDown() override { StopScanner(); }
};

TEST_P(TwainScanTest, ScansTheSampleCard) {
    const fs::path out = scratch.path() / "card.png";
    std::string output;
    const int status = RunTool(TwainScan("--xfer " + std::string(GetParam()) + " --output " + out.string()), &output);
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
    EXPECT_THAT(TemporaryImages(scratch.tmp()), ::testing::IsEmpty());
}

// The mechanism, and "--ui" to enable the source with its settings window: without a display the
// headless policy presses its default button, Scan.
INSTANTIATE_TEST_SUITE_P(EachMechanism, TwainScanTest,
                         ::testing::Values("native", "file", "memory", "native --ui",
                                           "file --ui", "memory --ui"));

// Every card in the feeder into numbered files, then a clean stop at the empty feeder.
// A picture that cannot be written whole (here a file-size limit, as a full disk would do) leaves
// the earlier file of that name as it was, and nothing beside it.
TEST_F(TwainScanOutputTest, AFailedWriteLeavesTheEarlierFileAsItWas) {
    const fs::path out = scratch.path() / "card.png";
    const std::string earlier(300000, 'e');
    WriteFile(out, earlier);
    // The limit is ignored as a signal, so that the write fails as on a full disk.
    const std::string command = "trap '' XFSZ; ulimit -f 100; exec " +
                                (StageDir() / "bin").string() + "/" +
                                TwainScan("--xfer memory --output " + out.string()) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("cannot write " + out.string())) << output;
    EXPECT_TRUE(ReadFile(out) == earlier);
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        EXPECT_EQ(entry.path().filename().string().find(".card.png"), std::string::npos)
            << entry.path();
}

// A scanner that fails in the middle of the card (it stops delivering data, refuses a transfer,
// goes away) fails the scan: twain-scan says what happened in the source's words and by name,
// exits 1 and leaves the earlier picture as it was.
TEST_F(TwainScanOutputTest, AScannerFaultFailsTheScanInWordsAndKeepsTheEarlierFile) {
    const fs::path out = scratch.path() / "card.png";
    std::string output;
    ASSERT_EQ(RunTool(TwainScan("--output " + out.string()), &output), 0) << output;
    const std::string earlier = ReadFile(out);
    auto Entries = [this] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(scratch.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> entries = Entries();
    // The faults come after 300 packets: in the middle of the card's lines.
    const struct {
        const char* fault;
        const char* xfer;
        const char* says;
    } cases[] = {
        {"short", "memory", "scanner failure: Unable to communicate with the scanner. Please check that"},
        {"short", "native", "scanner failure: Unable to communicate with the scanner. Please check that"},
        {"empty", "memory", "scanner failure: Unable to communicate with the scanner."},
        {"stall", "file", "scanner failure: Unable to communicate with the scanner."},
        {"disconnect", "memory", "the scanner stopped answering: Unable to communicate with the scanner."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.xfer);
        Control("fault none");
        Control("insert card");
        Control(std::string("fault ") + c.fault + " after 300");
        EXPECT_EQ(RunTool(TwainScan(std::string("--xfer ") + c.xfer + " --output " + out.string()), &output), 1)
            << output;
        EXPECT_THAT(output, ::testing::HasSubstr(std::string("twain-scan: the transfer failed: ") + c.says));
        EXPECT_THAT(output, ::testing::HasSubstr(" (TWCC_OPERATIONERROR)\n"));
        EXPECT_TRUE(ReadFile(out) == earlier);
        EXPECT_EQ(Entries(), entries) << "nothing left behind";
    }
}

// A sheet that a killed twain-scan left in the middle of the scanner is driven out when the next
// scan starts: the next card is scanned whole, not the old card's tail.
TEST_F(TwainScanSlowTest, ASheetLeftByAKilledScanIsDrivenOutFirst) {
    const fs::path out = scratch.path() / "card.png";
    std::string output;
    ASSERT_EQ(RunTool(TwainScan("--output " + out.string()), &output), 0) << output;
    Control("insert card");
    std::string command = "exec " + (StageDir() / "bin").string() + "/" +
                          TwainScan("--output " + out.string()) + " >/dev/null 2>&1";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t scan = 0;
    ASSERT_EQ(posix_spawn(&scan, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Until the card is well past the scan line (0.7 inch, 420 steps, after the paper sensor).
    int position = 0;
    for (int i = 0; i < 400 && position < 1000; ++i) {
        usleep(20000);
        const std::string status = Control("status");
        const size_t at = status.find("position=");
        position = at == std::string::npos ? 0 : atoi(status.c_str() + at + 9);
    }
    ASSERT_GE(position, 1000);
    kill(scan, SIGKILL);
    waitpid(scan, nullptr, 0);
    EXPECT_THAT(Control("status"), ::testing::HasSubstr("sheet=card"));

    Control("queue card");  // the user's next card, which enters once the slot is free
    ASSERT_EQ(RunTool(TwainScan("--output " + out.string()), &output), 0) << output;
    slimsim::Sheet scan2;
    std::string error;
    ASSERT_TRUE(slimsim::LoadSheet(out.string(), &scan2, &error)) << error;
    EXPECT_GE(CardPsnr(scan2.width, scan2.height, scan2.pixels, slimsim::SampleCard()), 35.0);
}

TEST_F(TwainScanBatchTest, ScansEveryCardFedIntoNumberedFiles) {
    std::string output;
    const std::string pattern = (scratch.path() / "card-%03d.png").string();
    ASSERT_EQ(RunTool(TwainScan("--batch '" + pattern + "'"), &output), 0) << output;
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "card-00" + std::to_string(i) + ".png";
        EXPECT_NE(output.find("card " + std::to_string(i) + " scanned to"), std::string::npos) << output;
        slimsim::Sheet scan;
        std::string error;
        ASSERT_TRUE(slimsim::LoadSheet((scratch.path() / name).string(), &scan, &error)) << error;
        EXPECT_GE(CardPsnr(scan.width, scan.height, scan.pixels, slimsim::SampleCard()), 35.0) << name;
    }
    EXPECT_FALSE(fs::exists(scratch.path() / "card-004.png"));
    EXPECT_NE(output.find("the feeder is empty; 3 cards scanned"), std::string::npos) << output;
}

// Where the files cannot be written, nothing is scanned; a pattern that is not a plain number
// pattern is refused.
TEST_F(TwainScanBatchTest, RefusesAnUnusableOutputBeforeScanning) {
    std::string output;
    EXPECT_EQ(RunTool(TwainScan("--batch '" + (scratch.path() / "missing/card-%d.png").string() + "'"), &output), 1);
    EXPECT_NE(output.find("cannot write"), std::string::npos) << output;
    EXPECT_EQ(output.find("Calibration"), std::string::npos) << output;
    for (const char* pattern : {"card.png", "card-%s.png", "card-%d-%d.png", "card-%n.png"})
        EXPECT_EQ(RunTool(TwainScan("--batch '" + std::string(pattern) + "'"), &output), 2) << pattern;
}

}  // namespace
}  // namespace lumo::test
