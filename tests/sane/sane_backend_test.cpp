// The SANE backend against the simulated scanner: through scanimage with the backend found by
// SANE's dll backend (SANE_CONFIG_DIR with a test dll.conf), and through its entry points
// directly for the option rules.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <png.h>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <signal.h>
#include <spawn.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <climits>
#include <cmath>
#include <set>

#include "contract/io_functions.h"
#include "contract/usb_ids.h"
#include "driver/usb/usb_transport.h"
#include "sane/process_group.h"
#include "sane_backend/device_access.h"
#include "simulator/simulator.h"
#include "support/card_reference.h"
#include "support/test_support.h"

extern "C" {
SANE_Status sane_lumo_init(SANE_Int*, SANE_Auth_Callback);
void sane_lumo_exit();
SANE_Status sane_lumo_get_devices(const SANE_Device***, SANE_Bool);
SANE_Status sane_lumo_open(SANE_String_Const, SANE_Handle*);
void sane_lumo_close(SANE_Handle);
const SANE_Option_Descriptor* sane_lumo_get_option_descriptor(SANE_Handle, SANE_Int);
SANE_Status sane_lumo_control_option(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*);
SANE_Status sane_lumo_get_parameters(SANE_Handle, SANE_Parameters*);
SANE_Status sane_lumo_start(SANE_Handle);
SANE_Status sane_lumo_read(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*);
void sane_lumo_cancel(SANE_Handle);
SANE_Status sane_lumo_set_io_mode(SANE_Handle, SANE_Bool);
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

    // A simulated scanner serving usbscan<device> in dev().
    void StartScanner(std::vector<std::string> args, int device = 0) {
        std::string sim = (StageDir() / "bin" / "slimscan-sim").string();
        args.insert(args.begin(), {sim, "--dir", dev().string(), "--device", std::to_string(device)});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, sim.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        daemons.push_back(pid);
        const fs::path node = dev() / ("usbscan" + std::to_string(device));
        for (int i = 0; i < 100 && !fs::exists(node); ++i) usleep(50000);
    }
    void StopScanner() {
        for (pid_t pid : daemons) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        daemons.clear();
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
        return Run(ScanimageCommand(arguments), output);
    }
    // Our own front end (sane_frontend.c) through libsane, as scanimage above.
    static int Frontend(const std::string& arguments, std::string* output) {
        return Run("env LD_LIBRARY_PATH=" + (StageDir() / LUMO_SANE_DIR).string() + " " LUMO_SANE_FRONTEND " " +
                       arguments + " 2>&1",
                   output);
    }
    // A command line started in the background, in a process group of its own; its exit status
    // from Wait.
    static pid_t Spawn(const std::string& command) {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        const std::string line = "exec " + command;
        const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
        EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ), 0);
        posix_spawnattr_destroy(&attributes);
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The devices the backend lists, by name.
    std::vector<std::string> Devices() {
        std::string output;
        Frontend("list", &output);
        std::vector<std::string> names;
        std::stringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.find('|') != std::string::npos) names.push_back(line.substr(0, line.find('|')));
        return names;
    }
    static int Run(const std::string& command, std::string* output) {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return -1;
        char buf[4096];
        output->clear();
        while (size_t n = fread(buf, 1, sizeof buf, pipe)) output->append(buf, n);
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ScratchDir scratch;
    std::vector<pid_t> daemons;
};

TEST_F(SaneTest, ListsTheScannerAndItsOptions) {
    StartScanner({"--sheet", "card"});
    std::string output;
    ASSERT_EQ(Scanimage("-L", &output), 0) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("device `lumo:LUMOA8:" + (dev() / "usbscan0").string() +
                                             "' is a Lumo A8 V1.1 sheetfed scanner"));

    ASSERT_EQ(Scanimage("-d lumo:LUMOA8 -A", &output), 0) << output;
    for (const char* option :
         {"--mode Lineart|Gray [Gray]", "--resolution 50|100|150|200", "1200dpi [300]", "--source ADF [ADF]",
          "--preview[=(yes|no)] [no]",
          "--page-size Business card|Card landscape|Photo 3x5|Photo 4x6|Full length|Custom",
          "--page-width 25.4..53.594mm [53.594]", "--page-height 25.4..210.82mm [91.44]",
          "-l 0..53.594mm [0]", "-y 0..91.44mm [91.44]", "--brightness -100..100", "--contrast -100..100",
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

// Interrupting scanimage mid-page cancels (its signal handler calls sane_cancel): the page ends
// as cancelled, not as a jam or a padded image; the sheet goes out, and the next card scans.
TEST_F(SaneTest, CancelMidPageLeavesTheScannerUsable) {
    StartScanner({"--line-time", "2000", "--sheet", "white", "--sheet", "card", "--sheet", "card"});
    const fs::path first = scratch.path() / "first.pnm", log = scratch.path() / "first.log";
    const std::string command =
        "exec " + ScanimageCommand("-d lumo:LUMOA8 --resolution 300 -o " + first.string() + " >" + log.string());
    pid_t scan = 0;
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&scan, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Calibration, then well into the page.
    for (int i = 0; i < 200 && !(fs::exists(first) && fs::file_size(first) > 20000); ++i) usleep(50000);
    ASSERT_GT(fs::file_size(first), 20000u);
    kill(scan, SIGINT);
    int status = 0;
    waitpid(scan, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == SANE_STATUS_CANCELLED) << ReadFile(log);
    EXPECT_THAT(ReadFile(log), ::testing::HasSubstr("sane_read: Operation was canceled"));
    EXPECT_FALSE(fs::exists(first));  // scanimage removes what a failed scan wrote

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

// A PGM picture as sane_frontend and scanimage write it (scanimage puts a comment line in).
bool ReadPgm(const fs::path& path, Gray* out) {
    std::ifstream in(path, std::ios::binary);
    std::string fields[4];
    for (std::string& field : fields) {
        while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
        in >> field;
    }
    if (!in || fields[0] != "P5") return false;
    in.get();
    out->width = std::stoi(fields[1]);
    out->height = std::stoi(fields[2]);
    out->pixels.resize(size_t(out->width) * size_t(out->height));
    return bool(in.read(reinterpret_cast<char*>(out->pixels.data()), std::streamsize(out->pixels.size())));
}

// What a front end's page ended with, from sane_frontend's line "<label> read: <status>, N of M
// bytes"; true when the status is as expected and the page came whole.
::testing::AssertionResult PageEnded(const std::string& output, const std::string& label, const std::string& status) {
    const std::string line = label + " read: " + status + ", ";
    const size_t at = output.find(line);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "no \"" << line << "\" in\n" << output;
    long got = -1, expected = -2;
    sscanf(output.c_str() + at + line.size(), "%ld of %ld", &got, &expected);
    if (status == "End of file reached" && got != expected)
        return ::testing::AssertionFailure() << got << " of " << expected << " bytes in\n" << output;
    return ::testing::AssertionSuccess();
}

// A front end that hands every value over in read-only memory, and the area's far corner as a
// pointer to the descriptor's own range maximum (as Simple Scan does), then scans the card.
TEST_F(SaneTest, AFrontEndMayPassReadOnlyValues) {
    StartScanner({"--sheet", "white", "--sheet", "card"});
    const fs::path out = scratch.path() / "card.pgm";
    std::string output;
    ASSERT_EQ(Frontend("readonly lumo:LUMOA8 " + out.string(), &output), 0) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("set br-y to its maximum: Success"));
    for (const char* name : {"mode", "resolution", "source", "preview", "page-size", "page-width", "page-height",
                             "tl-x", "tl-y", "br-x", "br-y", "brightness", "contrast"})
        EXPECT_THAT(output, ::testing::HasSubstr(std::string("set ") + name + ": Success"));
    EXPECT_TRUE(PageEnded(output, "page", "End of file reached"));
    Gray scan;
    ASSERT_TRUE(ReadPgm(out, &scan));
    EXPECT_GE(Psnr(scan, slimsim::SampleCard(), 300), 35.0);
}

// A front end's signal handler cancels a page while sane_read waits for the scanner: the page
// ends cancelled, and the next card comes whole.
TEST_F(SaneTest, CancelFromASignalHandlerMidPage) {
    StartScanner({"--line-time", "2000", "--sheet", "white", "--sheet", "card", "--sheet", "card"});
    const fs::path out = scratch.path() / "second.pgm";
    std::string output;
    ASSERT_EQ(Frontend("sigcancel lumo:LUMOA8 800 " + out.string(), &output), 0) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("first start: Success"));
    EXPECT_TRUE(PageEnded(output, "first", "Operation was canceled"));
    EXPECT_TRUE(PageEnded(output, "second", "End of file reached"));
    Gray scan;
    ASSERT_TRUE(ReadPgm(out, &scan));
    EXPECT_GE(Psnr(scan, slimsim::SampleCard(), 300), 35.0);
}

// At low resolutions a frame longer than the card is white after the card.
TEST_F(SaneTest, LowResolutionsAreWhiteAfterTheCard) {
    StartScanner({"--sheet", "white", "--sheet", "card", "--sheet", "card", "--sheet", "card"});
    const slimsim::Sheet card = slimsim::SampleCard();
    for (int dpi : {50, 100, 150}) {
        const fs::path out = scratch.path() / ("card" + std::to_string(dpi) + ".png");
        std::string output;
        ASSERT_EQ(Scanimage("-d lumo:LUMOA8 --page-size 'Full length' --resolution " + std::to_string(dpi) +
                                " --format=png -o " + out.string(),
                            &output),
                  0)
            << output;
        Gray scan;
        ASSERT_TRUE(ReadPng(out, &scan));
        ASSERT_EQ(scan.height, kFrameMaxAlong * dpi / 100);
        const int32_t cardRows = card.height * dpi / 600;
        long notWhite = 0;
        for (int32_t y = cardRows + 2; y < scan.height; ++y)
            for (int32_t x = 0; x < scan.width; ++x) notWhite += scan.pixels[size_t(y) * scan.width + x] != 255;
        EXPECT_EQ(notWhite, 0) << dpi << " dpi";
    }
}

// While one program scans, another lists the scanner, opens it harmlessly and is told it is
// busy when it starts; the first program's image comes whole.
TEST_F(SaneTest, TwoProgramsNeverSpoilEachOthersScan) {
    StartScanner({"--line-time", "2000", "--sheet", "white", "--sheet", "card", "--sheet", "card"});
    const std::vector<std::string> devices = Devices();
    ASSERT_EQ(devices.size(), 1u);
    const std::string device = devices[0];
    EXPECT_EQ(device, "lumo:LUMOA8:" + (dev() / "usbscan0").string());
    const fs::path first = scratch.path() / "first.pnm";
    const pid_t scan = Spawn(ScanimageCommand("-d " + device + " --resolution 300 -o " + first.string()));
    for (int i = 0; i < 200 && !(fs::exists(first) && fs::file_size(first) > 20000); ++i) usleep(50000);
    ASSERT_GT(fs::file_size(first), 20000u);  // calibrated, and well into the page

    EXPECT_THAT(Devices(), ::testing::ElementsAre(device));
    std::string output;
    ASSERT_EQ(Scanimage("-L", &output), 0);
    EXPECT_THAT(output, ::testing::HasSubstr("device `" + device + "'"));
    for (const std::string& name : {device, std::string("lumo:LUMOA8")}) {
        ASSERT_EQ(Frontend("start " + name, &output), 0) << output;
        EXPECT_THAT(output, ::testing::HasSubstr("open: Success\nstart: Device busy")) << name;
    }
    ASSERT_EQ(Scanimage("-d " + device + " -A", &output), 0) << output;  // every option read

    ASSERT_EQ(Wait(scan), 0);
    Gray image;
    ASSERT_TRUE(ReadPgm(first, &image));
    EXPECT_EQ(image.height, 360 * 300 / 100);
    EXPECT_GE(Psnr(image, slimsim::SampleCard(), 300), 35.0);
    // The scanner is free again.
    ASSERT_EQ(Scanimage("-d " + device + " --resolution 300 -o " + (scratch.path() / "second.pnm").string(), &output),
              0)
        << output;
}

// A scanner that stops answering is an error, never the end of the batch: its paper sensor
// not answering is no empty feeder.
TEST_F(SaneTest, ADeadScannerIsAnErrorNotAnEmptyFeeder) {
    StartScanner({"--sheet", "white", "--sheet", "card", "--sheet", "card", "--sheet", "card", "--sheet", "card",
                  "--sheet", "card"});
    std::string output;
    ASSERT_EQ(Scanimage("-d lumo:LUMOA8 -o " + (scratch.path() / "calibrated.pnm").string(), &output), 0) << output;
    for (const char* fault : {"stall", "short", "empty"}) {
        Control(std::string("fault ") + fault);
        const int rc = Scanimage("-d lumo:LUMOA8 --batch=" + (scratch.path() / "card-%d.pnm").string(), &output);
        EXPECT_NE(rc, 0) << fault << "\n" << output;
        EXPECT_NE(rc, SANE_STATUS_NO_DOCS) << fault << "\n" << output;
        EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("out of documents"))) << fault;
        EXPECT_THAT(output, ::testing::HasSubstr("Error during device I/O")) << fault << "\n" << output;
        EXPECT_FALSE(fs::exists(scratch.path() / "card-1.pnm")) << fault;
        Control("fault none");
    }
}

// Brings the loopback interface of this process's network namespace up.
bool LoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    strcpy(request.ifr_name, "lo");
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) close(fd);
    return up;
}

// Two simulated scanners are two devices, listed and scanned at once by two network clients of
// saned (Debian's, in standalone mode with a configuration folder of the test's own). SANE's
// network backend reaches saned on sane-port (6566) only: the test gives itself a network
// namespace, where that port is free whatever else runs on the machine.
TEST_F(SaneTest, TwoScannersScanAtOnceThroughSaned) {
    if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) GTEST_SKIP() << "no network namespace of our own";
    StartScanner({"--line-time", "1500", "--sheet", "white", "--sheet", "card", "--sheet", "card"}, 0);
    StartScanner({"--line-time", "1500", "--sheet", "card"}, 1);
    const std::vector<std::string> devices = Devices();
    ASSERT_EQ(devices.size(), 2u);
    std::string output;
    // Calibrated once (the driver keeps one calibration for its scanners).
    ASSERT_EQ(Scanimage("-n -d " + devices[0] + " --calibrate", &output), 0) << output;

    const fs::path server = scratch.path() / "saned.d", client = scratch.path() / "net.d";
    WriteFile(server / "dll.conf", "lumo\n");
    WriteFile(server / "lumo.conf", ReadFile(conf() / "lumo.conf"));
    WriteFile(server / "saned.conf", "127.0.0.1\n");
    WriteFile(client / "dll.conf", "net\n");
    WriteFile(client / "net.conf", "connect_timeout = 10\n127.0.0.1\n");
    std::string preload;
#ifdef LUMO_SANITIZER_PRELOAD
    preload = "LD_PRELOAD='" LUMO_SANITIZER_PRELOAD "' ASAN_OPTIONS=detect_leaks=0 ";
#endif
    const fs::path saned_log = scratch.path() / "saned.log";
    const ProcessGroup saned("env " + preload + "SANE_CONFIG_DIR=" + server.string() + " LD_LIBRARY_PATH=" +
                              (StageDir() / LUMO_SANE_DIR).string() +
                              " saned -l -e -d 1 -b 127.0.0.1 -p 6566 >" + saned_log.string() + " 2>&1");
    auto network = [&](const std::string& arguments) {
        return "env SANE_CONFIG_DIR=" + client.string() + " scanimage " + arguments;
    };
    for (int i = 0; i < 100; ++i) {
        Run(network("-L") + " 2>&1", &output);
        if (output.find("net:127.0.0.1:") != std::string::npos) break;
        usleep(100000);
    }
    for (const std::string& d : devices) EXPECT_THAT(output, ::testing::HasSubstr("net:127.0.0.1:" + d));

    // One client scanning, another is told the scanner is busy, and the first image is whole.
    const fs::path first = scratch.path() / "first.pnm";
    const pid_t scan = Spawn(network("-d net:127.0.0.1:" + devices[0] + " --resolution 300 -o " + first.string()));
    for (int i = 0; i < 200 && !(fs::exists(first) && fs::file_size(first) > 20000); ++i) usleep(50000);
    EXPECT_EQ(Run(network("-d net:127.0.0.1:" + devices[0] + " 2>&1 >/dev/null"), &output), SANE_STATUS_DEVICE_BUSY)
        << output;
    EXPECT_THAT(output, ::testing::HasSubstr("Device busy"));
    EXPECT_EQ(Wait(scan), 0);
    Gray whole;
    ASSERT_TRUE(ReadPgm(first, &whole));
    EXPECT_GE(Psnr(whole, slimsim::SampleCard(), 300), 35.0);

    std::vector<pid_t> clients;
    for (size_t i = 0; i < devices.size(); ++i)
        clients.push_back(Spawn(network("-d net:127.0.0.1:" + devices[i] + " --resolution 300 --format=png -o " +
                                        (scratch.path() / ("net" + std::to_string(i) + ".png")).string())));
    for (pid_t c : clients) EXPECT_EQ(Wait(c), 0) << ReadFile(saned_log);
    for (size_t i = 0; i < devices.size(); ++i) {
        Gray image;
        ASSERT_TRUE(ReadPng(scratch.path() / ("net" + std::to_string(i) + ".png"), &image)) << i;
        EXPECT_GE(Psnr(image, slimsim::SampleCard(), 300), 35.0) << i;
    }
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
        {SANE_NAME_SCAN_RESOLUTION, INT_MIN, 50},
        {SANE_NAME_SCAN_RESOLUTION, INT_MAX, 1200},
        {SANE_NAME_SCAN_BR_X, SANE_FIX(100.0), SANE_FIX(kFrameMaxAcross * 0.254)},
        {SANE_NAME_SCAN_TL_Y, SANE_FIX(-3.0), 0},
        {SANE_NAME_SCAN_TL_X, INT_MIN, 0},
        {SANE_NAME_SCAN_BR_Y, INT_MAX, SANE_FIX(360 * 0.254)},  // the page's length
        {SANE_NAME_PAGE_WIDTH, INT_MIN, SANE_FIX(25.4)},
        {SANE_NAME_PAGE_HEIGHT, INT_MAX, SANE_FIX(kFrameMaxAlong * 0.254)},
        {SANE_NAME_BRIGHTNESS, 500, 100},
        {SANE_NAME_BRIGHTNESS, INT_MIN, -100},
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
    SANE_Word notABool = 2;
    EXPECT_EQ(Set(SANE_NAME_PREVIEW, &notABool, nullptr), SANE_STATUS_INVAL);
}

// The page (a preset or its width and height) bounds the scan area; a preview scans at the
// lowest resolution.
TEST_F(SaneOptionsTest, ThePageBoundsTheArea) {
    auto get = [this](const char* name) {
        SANE_Word v = 0;
        sane_lumo_control_option(handle, Find(name), SANE_ACTION_GET_VALUE, &v, nullptr);
        return v;
    };
    auto pageSize = [this] {
        char text[64] = {};
        sane_lumo_control_option(handle, Find("page-size"), SANE_ACTION_GET_VALUE, text, nullptr);
        return std::string(text);
    };
    EXPECT_EQ(pageSize(), "Business card");
    char photo[] = "Photo 4x6";
    SANE_Int info = 0;
    ASSERT_EQ(sane_lumo_control_option(handle, Find("page-size"), SANE_ACTION_SET_VALUE, photo, &info),
              SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
    EXPECT_EQ(get(SANE_NAME_PAGE_HEIGHT), SANE_FIX(152.4));
    EXPECT_EQ(get(SANE_NAME_SCAN_BR_Y), SANE_FIX(152.4));
    EXPECT_EQ(sane_lumo_get_option_descriptor(handle, Find(SANE_NAME_SCAN_BR_Y))->constraint.range->max,
              SANE_FIX(152.4));

    SANE_Word top = SANE_FIX(120.0), height = SANE_FIX(100.0);
    ASSERT_EQ(Set(SANE_NAME_SCAN_TL_Y, &top, nullptr), SANE_STATUS_GOOD);
    ASSERT_EQ(Set(SANE_NAME_PAGE_HEIGHT, &height, &info), SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
    EXPECT_EQ(pageSize(), "Custom");
    EXPECT_EQ(get(SANE_NAME_SCAN_TL_Y), SANE_FIX(100.0));  // the area moved onto the shorter page
    EXPECT_EQ(get(SANE_NAME_SCAN_BR_Y), SANE_FIX(100.0));
    EXPECT_EQ(sane_lumo_start(handle), SANE_STATUS_INVAL);  // an area of no size
    SANE_Word below = SANE_FIX(150.0);
    ASSERT_EQ(Set(SANE_NAME_SCAN_BR_Y, &below, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(below, SANE_FIX(100.0));
    EXPECT_TRUE(info & SANE_INFO_INEXACT);

    SANE_Word yes = SANE_TRUE;
    char card[] = "Business card";
    ASSERT_EQ(sane_lumo_control_option(handle, Find("page-size"), SANE_ACTION_SET_VALUE, card, nullptr),
              SANE_STATUS_GOOD);
    ASSERT_EQ(Set(SANE_NAME_PREVIEW, &yes, &info), SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_RELOAD_PARAMS);
    SANE_Parameters p{};
    sane_lumo_get_parameters(handle, &p);
    EXPECT_EQ(p.pixels_per_line, kFrameMaxAcross * 50 / 100);
    EXPECT_EQ(p.lines, 360 * 50 / 100);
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

SANE_Int FindOption(SANE_Handle handle, const char* name) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_lumo_get_option_descriptor(handle, i);
        if (!d) return -1;
        if (d->name && strcmp(d->name, name) == 0) return i;
    }
}

// Every option a front end may set, with its current value (a word or a string) in value.
struct SettableOption {
    SANE_Int index;
    std::string name;
    std::vector<char> value;
};
std::vector<SettableOption> SettableOptions(SANE_Handle handle) {
    std::vector<SettableOption> options;
    for (SANE_Int i = 1; const SANE_Option_Descriptor* d = sane_lumo_get_option_descriptor(handle, i); ++i) {
        if (d->type == SANE_TYPE_GROUP || d->type == SANE_TYPE_BUTTON || !SANE_OPTION_IS_SETTABLE(d->cap) ||
            !SANE_OPTION_IS_ACTIVE(d->cap))
            continue;
        SettableOption o{i, d->name, std::vector<char>(size_t(d->size))};
        EXPECT_EQ(sane_lumo_control_option(handle, i, SANE_ACTION_GET_VALUE, o.value.data(), nullptr),
                  SANE_STATUS_GOOD);
        options.push_back(std::move(o));
    }
    return options;
}

// The backend's entry points against the scripted test driver installed as the LUMOA8 product's
// driver: what the backend asks the driver, and when.
class SaneDriverTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("SANE_CONFIG_DIR", conf().c_str(), 1); }
    void TearDown() override {
        for (SANE_Handle h : handles) sane_lumo_close(h);
        sane_lumo_exit();
        unsetenv("SANE_CONFIG_DIR");
    }
    void Install(const std::string& script, const std::string& variant = "testdrv") {
        driver = InstallTestDriver(scratch.path() / "drivers", "Slimdrv.dll", script, variant);
        WriteFile(conf() / "lumo.conf", "driver-dir " + driver.parent_path().string() + "\n");
        ASSERT_EQ(sane_lumo_init(nullptr, nullptr), SANE_STATUS_GOOD);
    }
    fs::path conf() const { return scratch.path() / "sane.d"; }
    std::vector<std::string> DeviceNames() {
        const SANE_Device** list = nullptr;
        EXPECT_EQ(sane_lumo_get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
        std::vector<std::string> names;
        for (; list && *list; ++list) names.push_back((*list)->name);
        return names;
    }
    SANE_Status Open(const char* name, SANE_Handle* handle) {
        const SANE_Status status = sane_lumo_open(name, handle);
        if (status == SANE_STATUS_GOOD) handles.push_back(*handle);
        return status;
    }
    void Close(SANE_Handle handle) {
        handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
        sane_lumo_close(handle);
    }
    // The driver calls since the last look.
    std::string NewCalls() {
        const std::string all = DriverCalls(driver);
        const std::string fresh = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return fresh;
    }
    static SANE_Status Read(SANE_Handle h, SANE_Int max, SANE_Int* length) {
        static std::vector<SANE_Byte> buffer(1 << 20);
        return sane_lumo_read(h, buffer.data(), max, length);
    }
    // Reads to the page's end; the bytes read in *total.
    static SANE_Status ReadAll(SANE_Handle h, long* total) {
        SANE_Int length = 0;
        SANE_Status status;
        *total = 0;
        while ((status = Read(h, 65536, &length)) == SANE_STATUS_GOOD) *total += length;
        return status;
    }

    ScratchDir scratch;
    fs::path driver;
    size_t seen = 0;
    std::vector<SANE_Handle> handles;
};

// One device per attached scanner, named by its id; the product key alone is the first free one.
// Opening asks the driver nothing that touches a scanner; the handle's scanner is selected before
// the driver calls of each scan.
TEST_F(SaneDriverTest, EachScannerIsADeviceAndScansOnTheScannerOpened) {
    Install("Scanners=usb:001:1.4 usb:001:1.5\n");
    EXPECT_THAT(DeviceNames(), ::testing::ElementsAre("LUMOA8:usb:001:1.4", "LUMOA8:usb:001:1.5"));
    const SANE_Device** list = nullptr;
    sane_lumo_get_devices(&list, SANE_FALSE);
    EXPECT_STREQ(list[0]->vendor, "Lumo");
    EXPECT_STREQ(list[0]->model, "A8 V1.1");
    EXPECT_STREQ(list[0]->type, "sheetfed scanner");

    struct Case {
        const char* name;
        const char* selected;  // the IO_SelectScanner call before the scan's IO_StartScan
    } cases[] = {{"LUMOA8:usb:001:1.5", "IO_SelectScanner(usb:001:1.5)"},
                 {"LUMOA8:usb:001:1.4", "IO_SelectScanner(usb:001:1.4)"},
                 {"LUMOA8", "IO_SelectScanner()"},
                 {"", "IO_SelectScanner()"}};
    for (const Case& c : cases) {
        SANE_Handle h = nullptr;
        NewCalls();
        ASSERT_EQ(Open(c.name, &h), SANE_STATUS_GOOD) << c.name;
        const std::string opening = NewCalls();
        EXPECT_THAT(opening, ::testing::Not(::testing::HasSubstr("IO_HardwareCheck"))) << c.name;
        EXPECT_THAT(opening, ::testing::Not(::testing::HasSubstr("IO_HasScanner"))) << c.name;
        EXPECT_THAT(opening, ::testing::Not(::testing::HasSubstr("IO_IsPaperOn"))) << c.name;
        ASSERT_EQ(sane_lumo_start(h), SANE_STATUS_GOOD) << c.name;
        EXPECT_THAT(NewCalls(), ::testing::HasSubstr(std::string(c.selected) + "\nIO_StartScan\n")) << c.name;
        long total = 0;
        EXPECT_EQ(ReadAll(h, &total), SANE_STATUS_EOF) << c.name;
        Close(h);
    }
    SANE_Handle h = nullptr;
    EXPECT_EQ(Open("LUMOA8:usb:009:9", &h), SANE_STATUS_INVAL);
    EXPECT_EQ(Open("OEMK06", &h), SANE_STATUS_INVAL);  // not a product of lumo.conf
}

TEST_F(SaneDriverTest, WithoutScannersNothingIsListedAndNothingOpens) {
    Install("Scanners=\n");
    EXPECT_THAT(DeviceNames(), ::testing::IsEmpty());
    SANE_Handle h = nullptr;
    EXPECT_EQ(Open("LUMOA8", &h), SANE_STATUS_IO_ERROR);
}

// A driver without the optional exports: one device per product, as far as IO_HasScanner sees;
// an empty paper sensor is told from a missing scanner by IO_HardwareCheck, under the lock.
TEST_F(SaneDriverTest, ADriverWithoutTheOptionalExportsServesOneDevicePerProduct) {
    Install("HasScanner=1\n", "testdrv_nolist");
    EXPECT_THAT(DeviceNames(), ::testing::ElementsAre("LUMOA8"));
    SANE_Handle h = nullptr;
    EXPECT_EQ(Open("LUMOA8:usb:001:1", &h), SANE_STATUS_INVAL);
    ASSERT_EQ(Open("LUMOA8", &h), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_lumo_start(h), SANE_STATUS_GOOD);
    sane_lumo_cancel(h);
    struct Case {
        const char* script;
        SANE_Status status;
    } cases[] = {{"PaperOn=0\nHardwareCheck=1\n", SANE_STATUS_NO_DOCS},
                 {"PaperOn=0\nHardwareCheck=0\n", SANE_STATUS_IO_ERROR}};
    for (const Case& c : cases) {
        WriteFile(driver.string() + ".script", std::string("[Driver]\n") + c.script);
        EXPECT_EQ(sane_lumo_start(h), c.status) << c.script;
    }
    WriteFile(driver.string() + ".script", "[Driver]\nHasScanner=0\n");
    EXPECT_THAT(DeviceNames(), ::testing::IsEmpty());
}

// How sane_start answers what the driver says before the page.
TEST_F(SaneDriverTest, StartAnswersWhatTheDriverSays) {
    struct Case {
        const char* script;
        SANE_Status status;
    } cases[] = {
        {"StartScan=-1\n", SANE_STATUS_DEVICE_BUSY},              // another process scans with it
        {"StartScan=-2\n", SANE_STATUS_IO_ERROR},                 // gone
        {"PaperState=0\n", SANE_STATUS_NO_DOCS},                  // an empty feeder
        {"PaperState=-1\n", SANE_STATUS_IO_ERROR},                // no answer is no empty feeder
        {"PaperState=-2\n", SANE_STATUS_IO_ERROR},                // gone
        {"PaperState=-3\n", SANE_STATUS_DEVICE_BUSY},
        {"Calibrate=0\nCalibrationNeeded=1\n", SANE_STATUS_IO_ERROR},
        {"StartScanPage=0\n", SANE_STATUS_INVAL},
    };
    Install("");
    SANE_Handle h = nullptr;
    ASSERT_EQ(Open("LUMOA8", &h), SANE_STATUS_GOOD);
    for (const Case& c : cases) {
        WriteFile(driver.string() + ".script", std::string("[Driver]\n") + c.script);
        NewCalls();
        EXPECT_EQ(sane_lumo_start(h), c.status) << c.script;
        // The lock taken is given back.
        const std::string calls = NewCalls();
        if (c.status != SANE_STATUS_DEVICE_BUSY && std::string(c.script).find("StartScan=") == std::string::npos) {
            EXPECT_THAT(calls, ::testing::EndsWith("IO_EndScan\n")) << c.script;
        }
    }
}

// Two handles of one process share the driver library's state: one page at a time.
TEST_F(SaneDriverTest, TwoHandlesOfOneProcessScanInTurn) {
    Install("Scanners=usb:001:1.4 usb:001:1.5\n");
    SANE_Handle a = nullptr, b = nullptr;
    ASSERT_EQ(Open("LUMOA8:usb:001:1.4", &a), SANE_STATUS_GOOD);
    ASSERT_EQ(Open("LUMOA8:usb:001:1.5", &b), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_lumo_start(a), SANE_STATUS_GOOD);
    NewCalls();
    EXPECT_EQ(sane_lumo_start(b), SANE_STATUS_DEVICE_BUSY);
    SANE_Bool pressed = SANE_TRUE;
    EXPECT_EQ(sane_lumo_control_option(b, FindOption(b, SANE_NAME_SCAN), SANE_ACTION_GET_VALUE, &pressed, nullptr),
              SANE_STATUS_GOOD);
    EXPECT_EQ(NewCalls(), "");  // a's scanner stays selected
    long total = 0;
    EXPECT_EQ(ReadAll(a, &total), SANE_STATUS_EOF);
    EXPECT_EQ(sane_lumo_start(b), SANE_STATUS_GOOD);
    EXPECT_THAT(NewCalls(), ::testing::HasSubstr("IO_SelectScanner(usb:001:1.5)\nIO_StartScan\n"));
}

// Between sane_start and the page's end the options stand: every set is refused, the page's rows
// keep the shape they started with, and the I/O mode can be set only then.
TEST_F(SaneDriverTest, NothingIsSetDuringAPage) {
    Install("");
    SANE_Handle h = nullptr;
    ASSERT_EQ(Open("LUMOA8", &h), SANE_STATUS_GOOD);
    char lineart[] = "Lineart";
    ASSERT_EQ(sane_lumo_control_option(h, FindOption(h, SANE_NAME_SCAN_MODE), SANE_ACTION_SET_VALUE, lineart,
                                       nullptr),
              SANE_STATUS_GOOD);
    EXPECT_EQ(sane_lumo_set_io_mode(h, SANE_FALSE), SANE_STATUS_INVAL);
    EXPECT_EQ(sane_lumo_set_io_mode(h, SANE_TRUE), SANE_STATUS_INVAL);

    ASSERT_EQ(sane_lumo_start(h), SANE_STATUS_GOOD);
    SANE_Parameters before{}, during{};
    sane_lumo_get_parameters(h, &before);
    SANE_Int length = -1;
    ASSERT_EQ(Read(h, 100, &length), SANE_STATUS_GOOD);
    EXPECT_EQ(Read(h, 0, &length), SANE_STATUS_GOOD);  // nothing asked, the page goes on
    EXPECT_EQ(length, 0);
    EXPECT_EQ(sane_lumo_set_io_mode(h, SANE_FALSE), SANE_STATUS_GOOD);
    EXPECT_EQ(sane_lumo_set_io_mode(h, SANE_TRUE), SANE_STATUS_UNSUPPORTED);
    const std::vector<SettableOption> options = SettableOptions(h);
    ASSERT_GE(options.size(), 12u);
    char gray[] = "Gray";
    EXPECT_EQ(sane_lumo_control_option(h, FindOption(h, SANE_NAME_SCAN_MODE), SANE_ACTION_SET_VALUE, gray, nullptr),
              SANE_STATUS_DEVICE_BUSY);
    SANE_Word garbage = 0;
    for (const SettableOption& o : options) {
        std::vector<char> value = o.value;
        EXPECT_EQ(sane_lumo_control_option(h, o.index, SANE_ACTION_SET_VALUE, value.data(), nullptr),
                  SANE_STATUS_DEVICE_BUSY)
            << o.name;
        if (value.size() == sizeof garbage) {
            EXPECT_EQ(sane_lumo_control_option(h, o.index, SANE_ACTION_SET_VALUE, &garbage, nullptr),
                      SANE_STATUS_DEVICE_BUSY)
                << o.name;
        }
    }
    EXPECT_EQ(sane_lumo_control_option(h, FindOption(h, "calibrate"), SANE_ACTION_SET_VALUE, nullptr, nullptr),
              SANE_STATUS_DEVICE_BUSY);
    const std::vector<SettableOption> after = SettableOptions(h);
    ASSERT_EQ(after.size(), options.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].value, options[i].value) << after[i].name;
    sane_lumo_get_parameters(h, &during);
    EXPECT_EQ(memcmp(&before, &during, sizeof before), 0);
    long total = 0;
    EXPECT_EQ(ReadAll(h, &total), SANE_STATUS_EOF);
    EXPECT_EQ(total + 100, long(before.bytes_per_line) * before.lines);
    // The page is over: the options are the front end's again.
    EXPECT_EQ(sane_lumo_control_option(h, FindOption(h, SANE_NAME_SCAN_MODE), SANE_ACTION_SET_VALUE, gray, nullptr),
              SANE_STATUS_GOOD);
    EXPECT_EQ(sane_lumo_set_io_mode(h, SANE_FALSE), SANE_STATUS_INVAL);
}

// sane_cancel only records the request (front ends call it from signal handlers); the next call
// on the handle stops the page and drives the sheet out, and a cancelled page is never delivered.
TEST_F(SaneDriverTest, CancelIsCarriedOutByTheNextCall) {
    const std::string teardown = "IO_GetImageBlock(0)\nIO_FeedPage\nIO_EndScanPage\nIO_EndScan\n";
    enum Next { kRead, kStart, kClose, kParameters, kExit };
    for (Next next : {kRead, kStart, kClose, kParameters, kExit}) {
        SCOPED_TRACE(next);
        Install("");
        SANE_Handle h = nullptr;
        ASSERT_EQ(Open("LUMOA8", &h), SANE_STATUS_GOOD);
        ASSERT_EQ(sane_lumo_start(h), SANE_STATUS_GOOD);
        SANE_Int length = 0;
        ASSERT_EQ(Read(h, 1000, &length), SANE_STATUS_GOOD);
        NewCalls();
        sane_lumo_cancel(h);
        EXPECT_EQ(NewCalls(), "");
        switch (next) {
            case kRead:
                EXPECT_EQ(Read(h, 1000, &length), SANE_STATUS_CANCELLED);
                EXPECT_EQ(length, 0);
                EXPECT_EQ(NewCalls(), teardown);
                break;
            case kStart: {
                ASSERT_EQ(sane_lumo_start(h), SANE_STATUS_GOOD);
                EXPECT_THAT(NewCalls(), ::testing::StartsWith(teardown));
                SANE_Parameters p{};
                sane_lumo_get_parameters(h, &p);
                long total = 0;
                EXPECT_EQ(ReadAll(h, &total), SANE_STATUS_EOF);
                EXPECT_EQ(total, long(p.bytes_per_line) * p.lines);
                break;
            }
            case kClose:
                Close(h);
                EXPECT_EQ(NewCalls(), teardown);
                break;
            case kParameters: {
                SANE_Parameters p{};
                sane_lumo_get_parameters(h, &p);
                EXPECT_EQ(NewCalls(), teardown);
                EXPECT_EQ(Read(h, 1000, &length), SANE_STATUS_CANCELLED);
                break;
            }
            case kExit:
                handles.clear();
                sane_lumo_exit();
                EXPECT_THAT(NewCalls(), ::testing::StartsWith(teardown));
                break;
        }
        for (SANE_Handle open : handles) sane_lumo_close(open);
        handles.clear();
        sane_lumo_exit();
        seen = 0;
        fs::remove(driver.string() + ".calls");
    }
}

// sane_exit closes what the front end left open (under the sanitizers, nothing leaks).
TEST_F(SaneDriverTest, ExitClosesOpenHandles) {
    Install("");
    SANE_Handle a = nullptr, b = nullptr;
    ASSERT_EQ(sane_lumo_open("LUMOA8", &a), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_lumo_open("LUMOA8", &b), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_lumo_start(a), SANE_STATUS_GOOD);
    SANE_Int length = 0;
    ASSERT_EQ(Read(a, 1000, &length), SANE_STATUS_GOOD);
    NewCalls();
    sane_lumo_exit();
    EXPECT_THAT(NewCalls(), ::testing::HasSubstr("IO_GetImageBlock(0)\nIO_FeedPage\nIO_EndScanPage\nIO_EndScan\n"));
}

// A front end may hand in any readable memory: a value that needs no adjusting is only read.
TEST_F(SaneDriverTest, ValuesAreOnlyReadUnlessAdjusted) {
    Install("");
    SANE_Handle h = nullptr;
    ASSERT_EQ(Open("LUMOA8", &h), SANE_STATUS_GOOD);
    const long pageSize = sysconf(_SC_PAGESIZE);
    void* page = mmap(nullptr, size_t(pageSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    for (const SettableOption& o : SettableOptions(h)) {
        mprotect(page, size_t(pageSize), PROT_READ | PROT_WRITE);
        memcpy(page, o.value.data(), o.value.size());
        mprotect(page, size_t(pageSize), PROT_READ);
        SANE_Int info = -1;
        EXPECT_EQ(sane_lumo_control_option(h, o.index, SANE_ACTION_SET_VALUE, page, &info), SANE_STATUS_GOOD)
            << o.name;
        EXPECT_FALSE(info & SANE_INFO_INEXACT) << o.name;
    }
    munmap(page, size_t(pageSize));
    // The area's far corner from the descriptor's own range maximum, as Simple Scan sets it.
    for (const char* name : {SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y}) {
        const SANE_Option_Descriptor* d = sane_lumo_get_option_descriptor(h, FindOption(h, name));
        EXPECT_EQ(sane_lumo_control_option(h, FindOption(h, name), SANE_ACTION_SET_VALUE,
                                           const_cast<SANE_Word*>(&d->constraint.range->max), nullptr),
                  SANE_STATUS_GOOD);
    }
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
