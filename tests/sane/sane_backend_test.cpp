// The SANE backend against the simulated scanner: through scanimage with the backend found by
// SANE's dll backend (SANE_CONFIG_DIR with a test dll.conf), and through its entry points
// directly for the option rules.
#include <png.h>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <signal.h>
#include <spawn.h>

#include <cmath>
#include <set>

#include "contract/io_functions.h"
#include "contract/usb_ids.h"
#include "driver/usb/usb_transport.h"
#include "sane_backend/device_access.h"
#include "simulator/simulator.h"
#include "support/card_reference.h"
#include "support/test_support.h"

extern char** environ;

extern "C" {
SANE_Status sane_lumo_init(SANE_Int*, SANE_Auth_Callback);
void sane_lumo_exit();
SANE_Status sane_lumo_open(SANE_String_Const, SANE_Handle*);
void sane_lumo_close(SANE_Handle);
const SANE_Option_Descriptor* sane_lumo_get_option_descriptor(SANE_Handle, SANE_Int);
SANE_Status sane_lumo_control_option(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*);
SANE_Status sane_lumo_start(SANE_Handle);
void sane_lumo_cancel(SANE_Handle);
}

namespace lumo::test {
namespace {

// A picture read back from a PNG file: 8-bit gray, a 1-bit picture widened to 0 and 255.
struct Gray {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

bool ReadPng(const fs::path& path, Gray* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_GRAY;
    out->width = int32_t(image.width);
    out->height = int32_t(image.height);
    out->pixels.resize(PNG_IMAGE_SIZE(image));
    // Without colour correction: the levels as written.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    return png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr) != 0;
}

// Peak signal-to-noise ratio over the part of the card the scan covers (the driver tests' measure
// and reference, at 600, 300 or 150 dpi).
double Psnr(const Gray& scan, const slimsim::Sheet& card, int dpi) {
    const int step = 600 / dpi;
    double squared = 0;
    long n = 0;
    for (int32_t y = 0; y < std::min(scan.height, card.height / step); ++y)
        for (int32_t x = 0; x < std::min(scan.width, card.width / step); ++x, ++n) {
            const double e = scan.pixels[size_t(y) * scan.width + x] - CardAsDelivered(card, dpi, x, y);
            squared += e * e;
        }
    return squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / squared);
}

// The share of line-art pixels that agree with the card cut at the middle gray.
double LineartAgreement(const Gray& scan, const slimsim::Sheet& card, int dpi) {
    const int step = 600 / dpi;
    long same = 0, n = 0;
    for (int32_t y = 0; y < std::min(scan.height, card.height / step); ++y)
        for (int32_t x = 0; x < std::min(scan.width, card.width / step); ++x, ++n)
            same += (scan.pixels[size_t(y) * scan.width + x] >= 128) == (CardAsDelivered(card, dpi, x, y) >= 128);
    return n ? double(same) / double(n) : 0;
}

class SaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SLIMDRV_DEVICE_DIR", dev().c_str(), 1);
        // SANE's dll backend finds lumo through this configuration folder, and the backend's
        // file through LD_LIBRARY_PATH.
        WriteFile(conf() / "dll.conf", "lumo\n");
        WriteFile(conf() / "lumo.conf",
                  "product LUMOA8\ndriver-dir " + (StageDir() / "lib/twain/lumo").string() + "\n");
        setenv("SANE_CONFIG_DIR", conf().c_str(), 1);
    }
    void TearDown() override {
        StopScanner();
        unsetenv("SLIMDRV_DEVICE_DIR");
        unsetenv("SANE_CONFIG_DIR");
    }

    fs::path dev() const { return scratch.path() / "dev"; }
    fs::path conf() const { return scratch.path() / "sane.d"; }

    void StartScanner(std::vector<std::string> args) {
        std::string sim = (StageDir() / "bin" / "slimscan-sim").string();
        args.insert(args.begin(), {sim, "--dir", dev().string()});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&daemon, sim.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        for (int i = 0; i < 100 && !fs::exists(dev() / "usbscan0"); ++i) usleep(50000);
    }
    void StopScanner() {
        if (daemon == 0) return;
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
        daemon = 0;
    }
    void Control(const std::string& command) {
        std::string output;
        RunTool("slimscan-sim --dir " + dev().string() + " --control '" + command + "'", &output);
    }

    // scanimage with the test's SANE configuration; its exit status, output in *output.
    static std::string ScanimageCommand(const std::string& arguments) {
        std::string preload;
#ifdef LUMO_SANITIZER_PRELOAD
        // scanimage is not instrumented; the sanitizer runtime must come first for our backend.
        preload = "LD_PRELOAD='" LUMO_SANITIZER_PRELOAD "' ASAN_OPTIONS=detect_leaks=0 ";
#endif
        return "env " + preload + "LD_LIBRARY_PATH=" + (StageDir() / LUMO_SANE_DIR).string() +
               " scanimage " + arguments + " 2>&1";
    }
    static int Scanimage(const std::string& arguments, std::string* output) {
        FILE* pipe = popen(ScanimageCommand(arguments).c_str(), "r");
        if (!pipe) return -1;
        char buf[4096];
        output->clear();
        while (size_t n = fread(buf, 1, sizeof buf, pipe)) output->append(buf, n);
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ScratchDir scratch;
    pid_t daemon = 0;
};

TEST_F(SaneTest, ListsTheScannerAndItsOptions) {
    StartScanner({"--sheet", "card"});
    std::string output;
    ASSERT_EQ(Scanimage("-L", &output), 0) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("device `lumo:LUMOA8' is a Lumo Lumo A8 V1.1 sheetfed scanner"));

    ASSERT_EQ(Scanimage("-d lumo:LUMOA8 -A", &output), 0) << output;
    for (const char* option :
         {"--mode Lineart|Gray [Gray]", "--resolution 50|100|150|200", "1200dpi [300]", "--source ADF [ADF]",
          "--page-size Business card|Card landscape|Photo 3x5|Photo 4x6|Full length|Custom",
          "-l 0..53.594mm [0]", "-y 0..210.82mm", "--brightness -100..100", "--contrast -100..100",
          "--threshold 0..255 (in steps of 1) [inactive]", "--calibrate", "--scan[=(yes|no)] [no] [hardware]"})
        EXPECT_THAT(output, ::testing::HasSubstr(option));
}

struct ScanCase {
    const char* mode;
    int dpi;
};

class SaneScanTest : public SaneTest, public ::testing::WithParamInterface<ScanCase> {};

// The card through scanimage, calibrating first with the white sheet, as PNG.
TEST_P(SaneScanTest, ScansTheCard) {
    const auto [mode, dpi] = GetParam();
    StartScanner({"--sheet", "white", "--sheet", "card"});
    const fs::path out = scratch.path() / "card.png";
    std::string output;
    ASSERT_EQ(Scanimage("-d lumo:LUMOA8 --mode " + std::string(mode) + " --resolution " + std::to_string(dpi) +
                            " --format=png -o " + out.string(),
                        &output),
              0)
        << output;
    Gray scan;
    ASSERT_TRUE(ReadPng(out, &scan));
    const slimsim::Sheet card = slimsim::SampleCard();
    const int step = 600 / dpi;
    EXPECT_EQ(scan.width, kFrameMaxAcross * dpi / 100);
    EXPECT_EQ(scan.height, 360 * dpi / 100);  // the business card preset
    if (std::string(mode) == "Gray")
        EXPECT_GE(Psnr(scan, card, dpi), 35.0);
    else
        EXPECT_GE(LineartAgreement(scan, card, dpi), 0.97);
    // Past the card's trailing edge the frame comes out white.
    EXPECT_EQ(scan.pixels[size_t(scan.height - 1) * scan.width + size_t(card.width / step / 2)], 255);
}

INSTANTIATE_TEST_SUITE_P(ModesAndResolutions, SaneScanTest,
                         ::testing::Values(ScanCase{"Gray", 150}, ScanCase{"Gray", 300},
                                           ScanCase{"Gray", 600},
                                           ScanCase{"Lineart", 300}, ScanCase{"Lineart", 600}),
                         [](const auto& info) {
                             return std::string(info.param.mode) + std::to_string(info.param.dpi);
                         });

TEST_F(SaneTest, BatchScansEveryCardUntilTheFeederIsEmpty) {
    StartScanner({"--sheet", "white", "--sheet", "card", "--sheet", "card", "--sheet", "card"});
    std::string output;
    ASSERT_EQ(Scanimage("-d lumo:LUMOA8 --resolution 300 --format=png --batch=" +
                            (scratch.path() / "card-%d.png").string(),
                        &output),
              0)
        << output;
    EXPECT_THAT(output, ::testing::HasSubstr("Batch terminated, 3 pages scanned"));
    for (int i = 1; i <= 3; ++i) {
        Gray scan;
        ASSERT_TRUE(ReadPng(scratch.path() / ("card-" + std::to_string(i) + ".png"), &scan)) << i;
        EXPECT_GE(Psnr(scan, slimsim::SampleCard(), 300), 35.0) << i;
    }
    EXPECT_FALSE(fs::exists(scratch.path() / "card-4.png"));
}

// Interrupting scanimage mid-page cancels: the sheet goes out, and the next card scans.
TEST_F(SaneTest, CancelMidPageLeavesTheScannerUsable) {
    StartScanner({"--line-time", "2000", "--sheet", "white", "--sheet", "card", "--sheet", "card"});
    const fs::path first = scratch.path() / "first.pnm";
    const std::string command = "exec " + ScanimageCommand("-d lumo:LUMOA8 --resolution 300 -o " + first.string());
    pid_t scan = 0;
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&scan, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Calibration, then well into the page.
    for (int i = 0; i < 200 && !(fs::exists(first) && fs::file_size(first) > 20000); ++i) usleep(50000);
    ASSERT_GT(fs::file_size(first), 20000u);
    kill(scan, SIGINT);
    int status = 0;
    waitpid(scan, &status, 0);

    std::string output;
    ASSERT_EQ(Scanimage("-d lumo:LUMOA8 --resolution 300 --format=png -o " +
                            (scratch.path() / "second.png").string(),
                        &output),
              0)
        << output;
    Gray scan2;
    ASSERT_TRUE(ReadPng(scratch.path() / "second.png", &scan2));
    EXPECT_GE(Psnr(scan2, slimsim::SampleCard(), 300), 35.0);
}

// What a front end is told when the scanner cannot scan.
TEST_F(SaneTest, FailuresGiveSaneStatusCodes) {
    std::string output;
    const std::string scan = "-d lumo:LUMOA8 --resolution 300 -o " + (scratch.path() / "x.pnm").string();

    // No scanner at all.
    EXPECT_NE(Scanimage("-L", &output), -1);
    EXPECT_THAT(output, ::testing::HasSubstr("No scanners were identified"));
    EXPECT_NE(Scanimage(scan, &output), 0);
    EXPECT_THAT(output, ::testing::HasSubstr("Error during device I/O"));

    // Calibrated, then a card, the empty feeder, a jam and an unplugged scanner.
    StartScanner({"--sheet", "white", "--sheet", "card"});
    ASSERT_EQ(Scanimage(scan, &output), 0) << output;
    EXPECT_EQ(Scanimage(scan, &output), SANE_STATUS_NO_DOCS) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("Document feeder out of documents"));

    // Busy: another process holds the scanner.
    {
        void* driver = dlopen((StageDir() / "lib/twain/lumo/SLIMDRV.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(driver);
        auto start = reinterpret_cast<decltype(&IO_StartScan)>(dlsym(driver, "IO_StartScan"));
        auto end = reinterpret_cast<decltype(&IO_EndScan)>(dlsym(driver, "IO_EndScan"));
        Control("insert card");
        ASSERT_EQ(start(), kIoLockHeld);
        EXPECT_EQ(Scanimage(scan, &output), SANE_STATUS_DEVICE_BUSY) << output;
        EXPECT_THAT(output, ::testing::HasSubstr("Device busy"));
        end();
        dlclose(driver);
    }

    Control("fault jam");
    EXPECT_EQ(Scanimage(scan, &output), SANE_STATUS_JAMMED) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("Document feeder jammed"));
    Control("fault none");

    Control("insert card");
    Control("fault disconnect after 60");
    EXPECT_EQ(Scanimage(scan, &output), SANE_STATUS_IO_ERROR) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("Error during device I/O"));
}

// The option rules, through the backend's entry points.
class SaneOptionsTest : public SaneTest {
protected:
    void SetUp() override {
        SaneTest::SetUp();
        StartScanner({"--sheet", "white", "--sheet", "card"});
        ASSERT_EQ(sane_lumo_init(nullptr, nullptr), SANE_STATUS_GOOD);
        ASSERT_EQ(sane_lumo_open("LUMOA8", &handle), SANE_STATUS_GOOD);
    }
    void TearDown() override {
        if (handle) sane_lumo_close(handle);
        sane_lumo_exit();
        SaneTest::TearDown();
    }
    SANE_Int Find(const char* name) {
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = sane_lumo_get_option_descriptor(handle, i);
            if (!d) return -1;
            if (d->name && strcmp(d->name, name) == 0) return i;
        }
    }
    SANE_Status Set(const char* name, SANE_Word* value, SANE_Int* info) {
        return sane_lumo_control_option(handle, Find(name), SANE_ACTION_SET_VALUE, value, info);
    }
    SANE_Handle handle = nullptr;
};

TEST_F(SaneOptionsTest, OutOfRangeValuesAreAdjustedAndInexact) {
    struct Case {
        const char* name;
        SANE_Word asked, taken;
    } cases[] = {
        {SANE_NAME_SCAN_RESOLUTION, 333, 350},
        {SANE_NAME_SCAN_RESOLUTION, 5000, 1200},
        {SANE_NAME_SCAN_BR_X, SANE_FIX(100.0), SANE_FIX(kFrameMaxAcross * 0.254)},
        {SANE_NAME_SCAN_TL_Y, SANE_FIX(-3.0), 0},
        {SANE_NAME_BRIGHTNESS, 500, 100},
        {SANE_NAME_CONTRAST, -101, -100},
    };
    for (const Case& c : cases) {
        SANE_Word value = c.asked;
        SANE_Int info = 0;
        ASSERT_EQ(Set(c.name, &value, &info), SANE_STATUS_GOOD) << c.name;
        EXPECT_EQ(value, c.taken) << c.name;
        EXPECT_TRUE(info & SANE_INFO_INEXACT) << c.name;
        SANE_Word stored = 0;
        sane_lumo_control_option(handle, Find(c.name), SANE_ACTION_GET_VALUE, &stored, nullptr);
        EXPECT_EQ(stored, c.taken) << c.name;
    }
    SANE_Word exact = 600;
    SANE_Int info = 0;
    ASSERT_EQ(Set(SANE_NAME_SCAN_RESOLUTION, &exact, &info), SANE_STATUS_GOOD);
    EXPECT_FALSE(info & SANE_INFO_INEXACT);

    // A mode the scanner does not have is refused; threshold only applies to line art.
    char color[] = "Color";
    EXPECT_EQ(sane_lumo_control_option(handle, Find(SANE_NAME_SCAN_MODE), SANE_ACTION_SET_VALUE, color, nullptr),
              SANE_STATUS_INVAL);
    SANE_Word threshold = 100;
    EXPECT_EQ(Set(SANE_NAME_THRESHOLD, &threshold, nullptr), SANE_STATUS_INVAL);
    char lineart[] = "Lineart";
    ASSERT_EQ(sane_lumo_control_option(handle, Find(SANE_NAME_SCAN_MODE), SANE_ACTION_SET_VALUE, lineart, &info),
              SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
    EXPECT_EQ(Set(SANE_NAME_THRESHOLD, &threshold, nullptr), SANE_STATUS_GOOD);
}

TEST_F(SaneOptionsTest, AnAreaOfZeroSizeIsRefused) {
    SANE_Word edge = SANE_FIX(20.0);
    ASSERT_EQ(Set(SANE_NAME_SCAN_TL_X, &edge, nullptr), SANE_STATUS_GOOD);
    ASSERT_EQ(Set(SANE_NAME_SCAN_BR_X, &edge, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(sane_lumo_start(handle), SANE_STATUS_INVAL);
    // Nothing was started: the scanner is free for the next scan.
    SANE_Word right = SANE_FIX(40.0);
    ASSERT_EQ(Set(SANE_NAME_SCAN_BR_X, &right, nullptr), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_lumo_start(handle), SANE_STATUS_GOOD);
    sane_lumo_cancel(handle);
}

// A scanner the user may not open is named with the rule that grants access.
TEST(DeviceAccess, APluggedScannerWithoutAccessNamesTheUdevRule) {
    ScratchDir scratch;
    const fs::path sys = scratch.path() / "sys", dev = scratch.path() / "dev";
    auto plug = [&](const char* name, const char* vendor, const char* product, const char* devnum) {
        const fs::path d = sys / "bus/usb/devices" / name;
        WriteFile(d / "idVendor", std::string(vendor) + "\n");
        WriteFile(d / "idProduct", std::string(product) + "\n");
        WriteFile(d / "busnum", "1\n");
        WriteFile(d / "devnum", std::string(devnum) + "\n");
    };
    plug("1-1", "1d6b", "0002", "1");  // a hub: not ours
    EXPECT_EQ(lumo::sane::DeviceAccessHint(sys.string(), dev.string()), "");
    plug("1-2", "0a53", "3020", "4");  // ours, with no node this user can open
    const std::string hint = lumo::sane::DeviceAccessHint(sys.string(), dev.string());
    EXPECT_THAT(hint, ::testing::HasSubstr("0a53:3020"));
    EXPECT_THAT(hint, ::testing::HasSubstr("/bus/usb/001/004"));
    EXPECT_THAT(hint, ::testing::HasSubstr(kUdevRuleName));
}

// The udev rule covers exactly the ids the driver's discovery accepts, every customer model's
// product id among them.
TEST(UdevRule, MatchesEveryScannerId) {
    const std::string rules = ReadFile(StageDir() / "lib/udev/rules.d" / kUdevRuleName);
    std::set<std::pair<unsigned, unsigned>> ruled;
    std::stringstream lines(rules);
    for (std::string line; std::getline(lines, line);) {
        unsigned vendor = 0, product = 0;
        if (sscanf(line.c_str(), "ATTR{idVendor}==\"%4x\", ATTR{idProduct}==\"%4x\"", &vendor, &product) != 2)
            continue;
        EXPECT_THAT(line, ::testing::HasSubstr("TAG+=\"uaccess\""));
        EXPECT_THAT(line, ::testing::HasSubstr("ENV{libsane_matched}=\"yes\""));
        ruled.insert({vendor, product});
    }
    std::set<std::pair<unsigned, unsigned>> accepted;
    for (unsigned vendor : {0x0A53u, 0x0400u})
        for (unsigned product = 0; product <= 0xFFFF; ++product)
            if (slimdrv::IsSupportedDevice(uint16_t(vendor), uint16_t(product))) accepted.insert({vendor, product});
    EXPECT_EQ(ruled, accepted);
    for (unsigned customer : {0x3015, 0x3020, 0x3021, 0x3010, 0x3025, 0x301A, 0x302A, 0x302D, 0x302F, 0x300A,
                              0x300D, 0x3000, 0x3008})
        EXPECT_TRUE(ruled.count({0x0A53u, customer})) << std::hex << customer;
}

}  // namespace
}  // namespace lumo::test
