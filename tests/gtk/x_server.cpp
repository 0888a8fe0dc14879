/*
 * Starts an Xvfb process for the GTK tests and offers helpers that run commands and find or close
 * windows. An environment object registered with GoogleTest creates the shared server: scratch
 * folder, cookie and process come first, then the display number the server reports, and last the
 * variables set by Use(). Commands started afterwards inherit those variables, which is how
 * xdotool reaches the right display. Deleting the server after the tests ends the process and
 * removes the folder.
 */
#include "gtk/x_server.h"

// Before Xlib, whose macros (None, Bool, Status) would clash with GoogleTest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace lumo::test {
namespace fs = std::filesystem;

namespace {

std::string RandomCookie() {
    unsigned char bytes[16] = {};
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), 16);
    std::string hex;
    char digits[3];
    for (unsigned char b : bytes) {
        snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    return hex;
}

// Only the fonts the set-up script installs, so that text measures the same everywhere.
void WriteFontConfig(const fs::path& file) {
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
        << "  <dir>/usr/share/fonts/opentype/noto</dir>\n"
        << "  <cachedir>" << LUMO_FONT_CACHE_DIR << "</cachedir>\n"
        << "  <alias><family>Sans</family><prefer><family>DejaVu Sans</family>"
        << "<family>Noto Sans CJK SC</family></prefer></alias>\n"
        << "  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family>"
        << "<family>Noto Sans CJK SC</family></prefer></alias>\n"
        << "  <match target=\"font\"><edit name=\"hinting\"><bool>true</bool></edit>"
        << "<edit name=\"hintstyle\"><const>hintslight</const></edit>"
        << "<edit name=\"antialias\"><bool>true</bool></edit>"
        << "<edit name=\"rgba\"><const>none</const></edit></match>\n"
        << "</fontconfig>\n";
}

}  // namespace

void CloseWithWindowManager(const std::string& window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display || window.empty()) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window.
    // XCloseDisplay flushes the request, so no XFlush is needed before it.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);
}

// xdotool reads the title as a regular expression, and the anchors keep "Scan" from matching "Scan
// 2". The pipeline's status is that of head, so an empty id is the only sign of a timeout.
std::string WaitForWindow(const std::string& title) {
    std::string id;
    RunCommand("timeout 30 xdotool search --sync --onlyvisible --name '^" + title + "$' | head -1",
               &id);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

int RunCommand(const std::string& commandLine, std::string* output) {
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    // Reads to the end even when no output is wanted, so that the command can't block on a full
    // pipe. Text is appended to whatever the string already holds.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (output) output->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool XServer::Start() {
    char pattern[] = "/tmp/lumo-x-XXXXXX";
    if (!mkdtemp(pattern)) {
        error_ = "no scratch folder";
        return false;
    }
    folder_ = pattern;
    // The server learns the cookie from its own file; clients from theirs, once the number of
    // the display is known.
    const std::string cookie = RandomCookie();
    const fs::path serverAuth = folder_ / "server.auth", clientAuth = folder_ / "client.auth";
    // The server accepts the cookies in its file whatever display they are listed under, so :0
    // will do before the number is known.
    if (RunCommand("xauth -q -f " + serverAuth.string() + " add :0 . " + cookie + " 2>/dev/null") !=
        0) {
        error_ = "xauth is missing";
        return false;
    }
    int ready[2];
    if (pipe(ready) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::string fd = std::to_string(ready[1]);
        // The pipe's write end stays open across exec, and Xvfb writes its display number there.
        // With -noreset the server keeps its state when the last client disconnects, as can happen
        // between short xdotool calls.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", serverAuth.c_str(), "-screen",
               "0", "1280x1024x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // If the parent kept this end open, a child that died would be noticed only when poll times
    // out, not at once as end of file.
    close(ready[1]);
    std::string number;
    // Each byte may take up to 20 seconds. Reading "99\n" gives the number "99" and so the display
    // ":99".
    pollfd wait{ready[0], POLLIN, 0};
    char c;
    while (poll(&wait, 1, 20000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (pid_ < 0 || number.empty()) {
        error_ = "Xvfb did not start (is it installed?)";
        Stop();
        return false;
    }
    display_ = ":" + number;
    RunCommand("xauth -q -f " + clientAuth.string() + " add " + display_ + " . " + cookie +
               " 2>/dev/null");

    WriteFontConfig(folder_ / "fonts.conf");
    fs::create_directories(folder_ / "config" / "gtk-3.0");
    std::ofstream(folder_ / "config" / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-theme-name=Adwaita\ngtk-icon-theme-name=Adwaita\n"
        << "gtk-font-name=Sans 10\ngtk-enable-animations=false\ngtk-xft-dpi=98304\n";
    Use();
    return true;
}

void XServer::Use() {
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("XAUTHORITY", (folder_ / "client.auth").c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GDK_SCALE", "1", 1);
    setenv("GDK_DPI_SCALE", "1", 1);
    setenv("GTK_THEME", "Adwaita", 1);
    setenv("FONTCONFIG_FILE", (folder_ / "fonts.conf").c_str(), 1);
    // A system-wide folder for GTK's settings: tests point XDG_CONFIG_HOME at folders of their own.
    setenv("XDG_CONFIG_DIRS", (folder_ / "config").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
}

// Can run twice, as after a failed Start() and again from the destructor, because pid_ and folder_
// are reset. The pid_ > 0 test matters: kill(-1) would signal every process this user may signal.
void XServer::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
    folder_.clear();
}

namespace {

XServer* gShared = nullptr;

class DisplayEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        gShared = new XServer;
        ASSERT_TRUE(gShared->Start()) << gShared->error();
        setenv("LUMO_DISPLAY", "gtk", 1);
    }
    void TearDown() override {
        delete gShared;
        gShared = nullptr;
    }
};
// Registered during static initialisation, so that it is in place before RUN_ALL_TESTS. GoogleTest
// owns the object and deletes it.
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace

// Valid only between SetUp and TearDown, since gShared is null outside them.
XServer& SharedDisplay() {
    return *gShared;
}

}  // namespace lumo::test
