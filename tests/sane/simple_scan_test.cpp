// Simple Scan (Debian's simple-scan) scans the simulated card through the backend with its default
// settings, in a private X server, clicked as a person would: it sets the area's far corner from
// the option descriptor's own range maximum, which the backend must only read. The page it got is
// the one it autosaves; the window is photographed into simple-scan.png in the working folder.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "gtk/x_server.h"
#include "sane/process_group.h"
#include "simulator/simulator.h"
#include "support/card_reference.h"
#include "support/test_support.h"

// After GoogleTest, whose names Xlib's macros (None, Bool, Status) would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumo::test {
namespace {

// Waits up to 60 seconds for ready().
template <typename Ready>
bool WaitFor(Ready ready) {
    for (int i = 0; i < 600; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Photographs the window (into png, when given); the share of dark neutral gray pixels, as the card's print is
// (the theme's dark text is tinted), in the window's right half below its header bar, where the
// page is drawn and no tooltip of the Scan button reaches.
double DarkShare(const std::string& window, const fs::path& png) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return -1;
    XWindowAttributes a{};
    XGetWindowAttributes(display, std::stoul(window), &a);
    XImage* image = XGetImage(display, std::stoul(window), 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes,
                              ZPixmap);
    std::vector<uint8_t> rgb;
    long dark = 0, counted = 0;
    for (int y = 0; image && y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const uint8_t r = uint8_t(p >> 16), g = uint8_t(p >> 8), b = uint8_t(p);
            rgb.insert(rgb.end(), {r, g, b});
            if (x < a.width / 2 || y < 60) continue;
            ++counted;
            dark += r == g && g == b && r < 64;
        }
    if (image) XDestroyImage(image);
    XCloseDisplay(display);
    if (png.empty()) return counted ? double(dark) / double(counted) : -1;
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = png_uint_32(a.width);
    out.height = png_uint_32(a.height);
    out.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&out, png.c_str(), 0, rgb.data(), 0, nullptr);
    return counted ? double(dark) / double(counted) : -1;
}

TEST(SimpleScan, ScansTheCardWithItsDefaultSettings) {
#ifdef LUMO_SANITIZE
    // The instrumented backend needs the sanitizer runtime preloaded into Simple Scan, which then
    // hangs before its window (GLib and the runtime); the normal build runs this test.
    GTEST_SKIP() << "Simple Scan does not start with the sanitizer runtime preloaded";
#endif
    ScratchDir scratch;
    SharedDisplay().Use();
    const fs::path dev = scratch.path() / "dev", conf = scratch.path() / "sane.d";
    const fs::path home = scratch.path() / "home", cache = scratch.path() / "cache";
    fs::create_directories(cache / "simple-scan" / "autosaves");  // it makes no folder itself
    WriteFile(conf / "dll.conf", "lumo\n");
    WriteFile(conf / "lumo.conf", "driver-dir " + (StageDir() / "lib/twain/lumo").string() + "\n");

    const ProcessGroup scanner((StageDir() / "bin/slimscan-sim").string() + " --dir " + dev.string() +
                                     " --sheet white --sheet card");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dev / "usbscan0"); }));

    const fs::path log = scratch.path() / "simple-scan.log";
    const ProcessGroup app("env HOME=" + home.string() + " XDG_CACHE_HOME=" + cache.string() +
                                 " XDG_CONFIG_HOME=" + (home / ".config").string() + " SLIMDRV_DEVICE_DIR=" +
                                 dev.string() + " SANE_CONFIG_DIR=" + conf.string() +
                                 " LD_LIBRARY_PATH=" + (StageDir() / LUMO_SANE_DIR).string() +
                                 " dbus-run-session -- simple-scan -d >" + log.string() + " 2>&1");
    const std::string window = WaitForWindow("Document Scanner");
    ASSERT_FALSE(window.empty()) << ReadFile(log);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("Device: name=\"lumo:LUMOA8") != std::string::npos; }))
        << ReadFile(log);
    // Drawn, ready to scan: no dark print yet (a window not drawn yet is black).
    double before = 1;
    EXPECT_TRUE(WaitFor([&] { return (before = DarkShare(window, "")) < 0.001; })) << before;
    DarkShare(window, "simple-scan-ready.png");

    // The Scan button, first in the header bar.
    ASSERT_EQ(RunCommand("xdotool mousemove --window " + window + " 60 26 click 1 mousemove 1200 1000"), 0);
    const fs::path autosaves = cache / "simple-scan" / "autosaves";
    fs::path pixels;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& e : fs::directory_iterator(autosaves))
            if (e.path().extension() == ".pixels" && fs::file_size(e.path()) == 633u * 1080u) pixels = e.path();
        return !pixels.empty();
    })) << ReadFile(log);
    EXPECT_EQ(kill(app.pid, 0), 0) << "Simple Scan is gone:\n" << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("Page is 633 pixels wide, 1080 pixels high, 8 bits per pixel"), std::string::npos);

    // The page as Simple Scan got it: the card at 300 dpi, white after it.
    const std::string page = ReadFile(pixels);
    const slimsim::Sheet card = slimsim::SampleCard();
    double squared = 0;
    long n = 0;
    for (int32_t y = 0; y < std::min(1080, card.height / 2); ++y)
        for (int32_t x = 0; x < std::min(633, card.width / 2); ++x, ++n) {
            const double e = uint8_t(page[size_t(y) * 633 + size_t(x)]) - CardAsDelivered(card, 300, x, y);
            squared += e * e;
        }
    EXPECT_GE(10 * std::log10(255.0 * 255.0 * double(n) / squared), 35.0);
    EXPECT_EQ(uint8_t(page[1079 * 633 + 300]), 255);

    // And shows it: the card's black print is on screen, where the empty window had none.
    double after = 0;
    EXPECT_TRUE(WaitFor([&] { return (after = DarkShare(window, "")) > 0.005; })) << after;
    DarkShare(window, "simple-scan.png");

}

}  // namespace
}  // namespace lumo::test
