// Scans as a person at a desktop makes them: twain-scan with the GTK back end in the private X
// server, the simulated scanner taking a real scanner's time per line, and the person pressing
// the buttons they see. And what happens when there is no display to be had.
#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "datasource/ui/resources.h"
#include "endtoend/card_psnr.h"
#include "gtk/x_server.h"
#include "platform/dialog.h"
#include "simulator/simulator.h"
#include "support/host_rounds.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DesktopScanTest : public ::testing::Test {
  protected:
    // The calibration sheet waits first, then the card.
    void Serve(uint32_t lineMicroseconds) {
        slimsim::Options options;
        options.sheets = {slimsim::WhiteSheet(), slimsim::SampleCard()};
        options.lineMicroseconds = lineMicroseconds;
        sim =
            std::make_unique<slimsim::Simulator>((scratch.path() / "slimdrv").string(), 0, options);
        std::string error;
        ASSERT_TRUE(sim->Start(false, &error)) << error;
    }
    // twain-scan from stage (a staged tree), with the environment given before it.
    int Scan(const fs::path& stage, const std::string& environment, std::string* out) {
        return RunCommand(environment + " " + (stage / "bin/twain-scan").string() +
                              " --source-dir " + (stage / "lib/twain/lumo").string() +
                              " --source 'Lumo A8 V1.1' --xfer native --output " +
                              Output().string() + " 2>&1",
                          out);
    }
    fs::path Output() const { return scratch.path() / "card.png"; }
    // The next scan starts uncalibrated, with the reminder.
    void RemoveCalibration() {
        for (const auto& entry : fs::directory_iterator(scratch.tmp()))
            if (entry.path().extension() == ".clb") fs::remove(entry.path());
    }
    // There is no calibration yet: the reminder comes first, and the person skips it, with the
    // card (rather than the calibration sheet) in the slot.
    void SkipCalibration() {
        std::string prompt = WaitForWindow("Scanner Calibration");
        sim->model().RemoveSheets();
        sim->model().InsertSheet(slimsim::SampleCard());
        RunCommand("xdotool windowfocus --sync " + prompt + " key Escape");
    }
    // The settings window opens with the calibration reminder over it: the person calibrates
    // with the white sheet (Enter, then Enter on the success), so that the card comes back as it
    // is; answers the settings window once the reminder has gone.
    std::string CalibrateAndWaitForSettings() {
        std::string prompt = WaitForWindow("Scanner Calibration");
        RunCommand("xdotool windowfocus --sync " + prompt + " key --delay 200 Return Return");
        for (int i = 0; i < 300; ++i) {
            std::string shown;
            RunCommand("xdotool search --onlyvisible --name '^Scanner Calibration$'", &shown);
            if (shown.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return WaitForWindow("Lumo A8 V1.1");
    }
    bool TemporaryImageLeft() const {
        for (const auto& entry : fs::directory_iterator(scratch.tmp()))
            if (entry.path().extension() == ".bmp") return true;
        return false;
    }

    ScratchDir scratch;
    std::unique_ptr<slimsim::Simulator> sim;
};

// The middle of a control of the progress window, in the window's own pixels: the fonts of this
// X server are this process's too, so the dialog units come out the same as twain-scan's.
std::string Middle(int32_t x, int32_t y, int32_t cx, int32_t cy) {
    const platform::DialogTemplate& d = kProgressDialogResource;
    return std::to_string(platform::DialogUnitsToPixelsX(d, x + cx / 2)) + " " +
           std::to_string(platform::DialogUnitsToPixelsY(d, y + cy / 2));
}

TEST_F(DesktopScanTest, AbortInTheProgressWindowCancelsTheScanAndLeavesNoFile) {
    Serve(4000);  // about 4 seconds for the card
    std::atomic<bool> clicked{false};
    std::thread user([&] {
        SkipCalibration();
        std::string progress = WaitForWindow("Lumo A8 V1.1");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        RunCommand("xdotool mousemove --window " + progress + " " + Middle(144, 161, 42, 18) +
                   " click 1");
        clicked = true;
    });
    std::string out;
    int status = Scan(StageDir(), "LUMO_DISPLAY=gtk", &out);
    user.join();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(status, 1) << out;
    EXPECT_THAT(out, HasSubstr("the scan was cancelled")) << out;
    EXPECT_FALSE(fs::exists(Output()));
    EXPECT_FALSE(TemporaryImageLeft());
}

TEST_F(DesktopScanTest, WhenTheDisplayGoesAwayTheScanFinishesHeadless) {
    Serve(4000);
    // A display of its own, stopped in the middle of the scan.
    auto doomed = std::make_unique<XServer>();
    ASSERT_TRUE(doomed->Start()) << doomed->error();
    std::atomic<bool> stopped{false};
    std::thread user([&] {
        SkipCalibration();
        WaitForWindow("Lumo A8 V1.1");
        doomed->Stop();
        stopped = true;
    });
    std::string out;
    int status = Scan(StageDir(), "LUMO_DISPLAY=gtk", &out);
    user.join();
    SharedDisplay().Use();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(status, 0) << out;
    EXPECT_THAT(out, HasSubstr("the display has gone away")) << out;
    EXPECT_TRUE(fs::exists(Output()));
}

// twain-scan --ui on a desktop: the settings window comes up, and Enter there (its default
// button, Scan) or the scanner's own button makes the scan; the image is the card.
TEST_F(DesktopScanTest, TheSettingsWindowScansByEnterOrByTheScannersButton) {
    for (bool button : {false, true}) {
        Serve(0);
        std::atomic<bool> started{false};
        std::thread user([&] {
            std::string settings = CalibrateAndWaitForSettings();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (button)
                sim->model().PressButton(0);
            else
                RunCommand("xdotool windowfocus --sync " + settings + " key Return");
            started = true;
        });
        std::string out;
        int status =
            RunCommand("LUMO_DISPLAY=gtk " + (StageDir() / "bin/twain-scan").string() +
                           " --source-dir " + (StageDir() / "lib/twain/lumo").string() +
                           " --source 'Lumo A8 V1.1' --ui --output " + Output().string() + " 2>&1",
                       &out);
        user.join();
        EXPECT_TRUE(started);
        ASSERT_EQ(status, 0) << (button ? "button: " : "Enter: ") << out;
        slimsim::Sheet scan;
        std::string error;
        ASSERT_TRUE(slimsim::LoadSheet(Output().string(), &scan, &error)) << error;
        EXPECT_GE(CardPsnr(scan.width, scan.height, scan.pixels, slimsim::SampleCard()), 35.0)
            << (button ? "button" : "Enter");
        fs::remove(Output());
        RemoveCalibration();
        sim.reset();
    }
}

// Clicks the Scan button of the settings window (by default layout 195, the simulator's colour
// scanner), where a person sees it; false when the layout has none.
bool ClickScan(const std::string& window, int32_t layout = 195) {
    const platform::DialogTemplate& d = SettingsDialogResource(layout);
    for (size_t i = 0; i < d.controlCount; ++i) {
        const platform::ControlTemplate& c = d.controls[i];
        if (c.id != platform::IDOK) continue;
        RunCommand("xdotool mousemove --window " + window + " " +
                   std::to_string(platform::DialogUnitsToPixelsX(d, c.x + c.cx / 2)) + " " +
                   std::to_string(platform::DialogUnitsToPixelsY(d, c.y + c.cy / 2)) + " click 1");
        return true;
    }
    return false;
}

// The CPU time (user and system) a process has used so far, in clock ticks.
long CpuTicks(const std::string& pid) {
    std::string stat = ReadFile("/proc/" + pid + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stol(field);
    return ticks;
}

// The scanner is unplugged while the settings window is up: the button poll neither spins nor
// puts up boxes, and when the scanner is back a click on Scan makes the scan.
TEST_F(DesktopScanTest, TheSettingsWindowOutlivesAnUnpluggedScannerAndScansByAClickOnScan) {
    Serve(0);
    std::atomic<bool> clicked{false};
    std::string windows;
    long ticks = -1;
    bool unplugged = false;
    std::thread user([&] {
        const std::string settings = CalibrateAndWaitForSettings();
        std::string pid;
        RunCommand("xdotool getwindowpid " + settings, &pid);
        pid = pid.substr(0, pid.find('\n'));

        sim->model().SetFault(slimsim::Fault::Disconnect);
        long before = CpuTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(3));  // six polls
        ticks = CpuTicks(pid) - before;
        unplugged = sim->model().Unplugged();
        RunCommand("xdotool search --onlyvisible --pid " + pid, &windows);

        sim->model().SetFault(slimsim::Fault::None);
        clicked = ClickScan(settings);
    });
    std::string out;
    int status =
        RunCommand("LUMO_DISPLAY=gtk " + (StageDir() / "bin/twain-scan").string() +
                       " --source-dir " + (StageDir() / "lib/twain/lumo").string() +
                       " --source 'Lumo A8 V1.1' --ui --output " + Output().string() + " 2>&1",
                   &out);
    user.join();
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(unplugged);
    // Three seconds of polling an absent scanner cost well under a tenth of a core.
    EXPECT_LT(ticks, sysconf(_SC_CLK_TCK) * 3 / 10);
    // The settings window alone: no box about the missing scanner.
    EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << windows;
    ASSERT_EQ(status, 0) << out;
    slimsim::Sheet scan;
    std::string error;
    ASSERT_TRUE(slimsim::LoadSheet(Output().string(), &scan, &error)) << error;
    EXPECT_GE(CardPsnr(scan.width, scan.height, scan.pixels, slimsim::SampleCard()), 35.0);
}

// twain-scan --ui --callback behaves as a console TWAIN application: it never runs a message
// loop and waits for the manager's callback. The settings window still comes up on the desktop
// (on the source's own thread), and a click on Scan makes the scan.
TEST_F(DesktopScanTest, ACallbackOnlyHostScansThroughTheSettingsWindow) {
    Serve(0);
    std::atomic<bool> started{false};
    std::thread user([&] {
        std::string settings = CalibrateAndWaitForSettings();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        started = ClickScan(settings);
    });
    std::string out;
    int status = RunCommand("LUMO_DISPLAY=gtk " + (StageDir() / "bin/twain-scan").string() +
                                " --source-dir " + (StageDir() / "lib/twain/lumo").string() +
                                " --source 'Lumo A8 V1.1' --ui --callback --output " +
                                Output().string() + " 2>&1",
                            &out);
    user.join();
    EXPECT_TRUE(started);
    ASSERT_EQ(status, 0) << out;
    slimsim::Sheet scan;
    std::string error;
    ASSERT_TRUE(slimsim::LoadSheet(Output().string(), &scan, &error)) << error;
    EXPECT_GE(CardPsnr(scan.width, scan.height, scan.pixels, slimsim::SampleCard()), 35.0);
}

// Without a display, or without the GTK module, windows are not shown but the scan is made.
TEST_F(DesktopScanTest, WithoutADisplayOrGtkTheHeadlessBackEndScans) {
    // A staged tree without the GTK module, as on a machine where it is not installed.
    fs::path bare = scratch.path() / "stage";
    fs::copy(StageDir(), bare, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(bare / LUMO_PRIVATE_LIB_DIR / "liblumogtk.so");
    struct Case {
        fs::path stage;
        std::string environment;
        std::string note;
    } cases[] = {
        {StageDir(), "LUMO_DISPLAY=gtk DISPLAY=:9999", "the display cannot be opened"},
        {StageDir(), "LUMO_DISPLAY= DISPLAY= WAYLAND_DISPLAY=", ""},
        {bare, "LUMO_DISPLAY=gtk LD_LIBRARY_PATH=" + (bare / LUMO_PRIVATE_LIB_DIR).string(),
         "no display back end"},
    };
    for (const Case& c : cases) {
        Serve(0);
        std::string out;
        EXPECT_EQ(Scan(c.stage, c.environment, &out), 0) << c.environment << "\n" << out;
        EXPECT_TRUE(fs::exists(Output())) << c.environment;
        if (c.note.empty())
            EXPECT_THAT(out, Not(HasSubstr("lumo:"))) << c.environment;
        else
            EXPECT_THAT(out, HasSubstr(c.note)) << c.environment;
        // The headless policy answered the calibration reminder.
        EXPECT_THAT(out, HasSubstr("Scanner Calibration: pressing")) << c.environment;
        fs::remove(Output());
        RemoveCalibration();
        sim.reset();
    }
}

// A GTK application in its own main loop (tests/gtk/gtk_host.cpp), with a callback registered
// through our manager, as most Linux TWAIN applications are written.
class GtkHostTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("LUMO_TWAIN_DIR", HostTwainDir(scratch).c_str(), 1); }
    void TearDown() override { unsetenv("LUMO_TWAIN_DIR"); }
    // The host with its options; a host that hangs is ended after a minute (status 124).
    int Host(const std::string& options, std::string* out, int seconds = 60) {
        const fs::path manager = StageDir() / LUMO_PRIVATE_LIB_DIR / "liblumodsm.so";
        return RunCommand(std::string(kExactHeap) + " timeout " + std::to_string(seconds) + " " +
                              LUMO_GTK_HOST + " " + manager.string() + " 'Lumo A8 V1.1' " +
                              Output().string() + " " + options + " 2>&1",
                          out);
    }
    fs::path Output() const { return scratch.path() / "card.pgm"; }

    ScratchDir scratch;
};

// With the settings window the host's own loop serves it, whether the host enables from inside
// its loop, before entering it, or from a thread of its own while the loop runs; a click on Scan
// brings the whole card through the host's loop. Without it the card comes at once.
TEST_F(GtkHostTest, TheHostsOwnLoopServesTheSourceAndTheCardArrivesWhole) {
    InstallHostSource(scratch);
    for (const char* options : {"ui", "ui before-loop", "ui worker", "", "worker"}) {
        const bool ui = options[0] == 'u';
        std::atomic<bool> clicked{false};
        std::thread user([&] {
            if (!ui) return;
            const std::string settings = WaitForWindow("Lumo A8 V1.1");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            clicked = !settings.empty() && ClickScan(settings, 201);
        });
        std::string out;
        const int status = Host(options, &out);
        user.join();
        EXPECT_EQ(clicked, ui) << options;
        ASSERT_EQ(status, 0) << options << "\n" << out;
        const std::string pgm = ReadFile(Output());
        const std::string header = "P5\n" + std::to_string(kHostCardWidth) + " " +
                                   std::to_string(kHostCardLength) + "\n255\n";
        ASSERT_EQ(pgm.size(), header.size() + size_t(kHostCardWidth * kHostCardLength)) << options;
        EXPECT_EQ(pgm.substr(0, header.size()), header) << options;
        const auto pixel = [&](int32_t row, int32_t column) {
            return uint8_t(pgm[header.size() + size_t(row * kHostCardWidth + column)]);
        };
        const int32_t lastCardRow = kHostCardRows - 1;
        EXPECT_EQ(pixel(lastCardRow, 1), uint8_t(lastCardRow * 7 + 3)) << options;
        EXPECT_EQ(pixel(kHostCardLength - 1, kHostCardWidth - 1), 0xFF) << options;  // white
        fs::remove(Output());
    }
}

// Sixty rounds of open, scan (the scanner's button presses Scan in the settings window) and close
// in one GTK application leave the heap as the first rounds left it.
TEST_F(GtkHostTest, SixtyRoundsWithTheSettingsWindowLeaveNothingBehind) {
    InstallHostSource(scratch, "ButtonPressed=1\n");
    std::string out;
    ASSERT_EQ(Host("ui rounds 60", &out, 240), 0) << out;
    const std::vector<size_t> bytes = RoundBytes(out);
    ASSERT_EQ(bytes.size(), 60u) << out;
    if (kHeapTellsLeftovers) {
        EXPECT_LT(GrowthPerRound(bytes), 16.0) << out;
    }
}

}  // namespace
}  // namespace lumo::test
