// The data source's windows as a person sees them: the GTK back end in a private X server (Xvfb),
// driven from another thread with xdotool and X client messages as a user would drive them, and
// checked by pictures taken from the X server.
//
// Screenshots are compared with the approved pictures in tests/gtk/approved; after a deliberate
// change of a window, scripts/approve-screenshots.sh writes them anew (look at them before
// committing). A failed comparison leaves the picture taken beside the test program.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "datasource/engine/driver.h"
#include "datasource/engine/progress_dialog.h"
#include "datasource/engine/scan_errors.h"
#include "datasource/engine/scan_settings.h"
#include "datasource/twain/session.h"
#include "datasource/ui/custom_size_dialog.h"
#include "datasource/ui/language_dialog.h"
#include "datasource/ui/message_catalogue.h"
#include "datasource/ui/prompts.h"
#include "datasource/ui/resources.h"
#include "datasource/ui/settings_dialog.h"
#include "gtk/x_server.h"
#include "platform/application.h"
#include "platform/profile.h"
#include "platform/window.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using namespace platform;
using ::testing::HasSubstr;

GtkWidget* Native(HWND w) {
    return static_cast<GtkWidget*>(CurrentWindowBackend().NativeHandle(w));
}

// Runs the display's events until the windows are drawn and nothing more is pending.
void Settle() {
    int quiet = 0;
    for (int i = 0; i < 200 && quiet < 5; ++i) {
        bool busy = false;
        while (g_main_context_pending(nullptr)) {
            g_main_context_iteration(nullptr, FALSE);
            busy = true;
        }
        gdk_display_sync(gdk_display_get_default());
        quiet = busy ? 0 : quiet + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The window's pixels as the X server has them.
GdkPixbuf* Screenshot(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return nullptr;
    return gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                      gdk_window_get_height(gdk));
}

// Compares a screenshot with its approved picture: the same size, and only anti-aliasing-sized
// differences (no pixel off by more than a third of the range, except along at most 0.2 % of
// them, and a mean difference below 1 level).
void ExpectLooksApproved(GdkPixbuf* shot, const std::string& name) {
    ASSERT_TRUE(shot);
    const std::string approved = std::string(LUMO_APPROVED_DIR) + "/" + name + ".png";
    if (getenv("LUMO_APPROVE_SCREENSHOTS")) {
        ASSERT_TRUE(gdk_pixbuf_save(shot, approved.c_str(), "png", nullptr, nullptr));
        return;
    }
    const std::string actual = name + ".actual.png";
    GdkPixbuf* expected = gdk_pixbuf_new_from_file(approved.c_str(), nullptr);
    ASSERT_TRUE(expected) << "no approved picture " << approved;
    int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
    bool sameSize = w == gdk_pixbuf_get_width(expected) && h == gdk_pixbuf_get_height(expected);
    double sum = 0;
    long far = 0;
    if (sameSize) {
        int cs = gdk_pixbuf_get_n_channels(shot), ce = gdk_pixbuf_get_n_channels(expected);
        for (int y = 0; y < h; ++y) {
            const guchar* a = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot);
            const guchar* b =
                gdk_pixbuf_get_pixels(expected) + y * gdk_pixbuf_get_rowstride(expected);
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    int d = std::abs(int(a[x * cs + c]) - int(b[x * ce + c]));
                    sum += d;
                    if (d > 85) ++far;
                }
        }
    }
    double mean = sameSize ? sum / (3.0 * w * h) : 255;
    bool ok = sameSize && mean < 1.0 && far <= long(0.002 * 3 * w * h);
    if (!ok) gdk_pixbuf_save(shot, actual.c_str(), "png", nullptr, nullptr);
    EXPECT_TRUE(ok) << name << ": " << w << "x" << h << " against "
                    << gdk_pixbuf_get_width(expected) << "x" << gdk_pixbuf_get_height(expected)
                    << ", mean difference " << mean << ", " << far
                    << " values far off; the picture taken is " << actual;
    g_object_unref(expected);
}

// A business card of a 300-dpi gray scan, 633 x 1044, drawn the way a card looks: paper, a logo,
// lines of text.
std::vector<uint8_t> CardPicture(int32_t width, int32_t height) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 232);
    auto fill = [&](int x0, int y0, int x1, int y1, uint8_t v) {
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
                pixels[size_t(y) * size_t(width) + size_t(x)] = v;
    };
    for (int y = 60; y < 220; ++y)  // a round logo
        for (int x = 60; x < 220; ++x)
            if (std::hypot(x - 140, y - 140) < 80) pixels[size_t(y) * width + x] = 60;
    fill(260, 90, 560, 130, 40);  // the name
    fill(260, 150, 480, 170, 110);
    for (int line = 0; line < 8; ++line)
        fill(60, 320 + line * 60, 60 + 300 + (line * 37) % 200, 340 + line * 60, 90);
    fill(40, 900, 600, 904, 140);
    fill(60, 940, 420, 960, 100);
    return pixels;
}

// Feeds the progress window the top part of the card, block by block as the driver delivers
// them (rows padded to 4 bytes, each block bottom line first).
void FeedCard(ScanProgressDialog* dialog, int32_t width, int32_t height, int32_t lines) {
    std::vector<uint8_t> card = CardPicture(width, height);
    const int32_t stride = BytesPerRow(8, width), block = 64;
    std::vector<uint8_t> rows(size_t(stride) * block);
    for (int32_t top = 0; top < lines; top += block) {
        int32_t n = std::min(block, lines - top);
        for (int32_t i = 0; i < n; ++i)
            memcpy(&rows[size_t(i) * stride], &card[size_t(top + n - 1 - i) * width],
                   size_t(width));
        dialog->UpdateProgress(int32_t(100 * (top + n) / height), n, rows.data());
    }
}

class GtkWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitApplication((scratch.path() / "LUMOA6.ds").string());
        profile_ = (scratch.path() / "LUMOA6.INI").string();
        TheApp().profileName = profile_.c_str();
        app =
            CreateWindowU8("AppClass", "Test application", WS_POPUP, Rect{0, 0, 640, 480}, nullptr);
        ASSERT_TRUE(Native(app)) << "the GTK back end is not in use";
    }
    void TearDown() override {
        if (driver) UnloadDriver();
        DestroyWindow(app);
        Settle();
    }
    void Language(LanguageCode language) {
        WriteProfileStringU8("MAIN", "Language", std::to_string(language).c_str());
    }
    void UseDriver(const std::string& script) {
        fs::path path = InstallTestDriver(scratch.path() / "drv", "d.dll", script, "testdrv");
        gSession.driverModule = LoadLibraryU8(path.c_str());
        ASSERT_TRUE(gSession.driverModule);
        ASSERT_TRUE(BindDriverFunctions());
        driver = true;
    }

    ScratchDir scratch;
    std::string profile_;
    HWND app = nullptr;
    bool driver = false;
};

// ---- Every text fits its place, in every language ----

// The controls of a window that do not fit the rectangle they were given: any widget larger than
// its place, a button's or a single line's natural width, or a wrapped text's height at the width
// it has.
std::vector<std::string> CutOffTexts(HWND dialog) {
    std::vector<std::string> cut;
    for (size_t i = 0, n = GetChildCount(dialog); i < n; ++i) {
        HWND c = GetChild(dialog, i);
        GtkWidget* widget = Native(c);
        if (!widget || !gtk_widget_get_visible(widget)) continue;
        std::string text = GetWindowTextU8(c);
        GtkAllocation place;
        gtk_widget_get_allocation(widget, &place);
        Rect r = GetClientRect(c);
        // A control of any kind must stay in its place (arrows, pictures, sliders too), and its
        // place must be inside the window.
        Rect inWindow = GetWindowRect(c), window = GetWindowRect(dialog);
        if (inWindow.left < window.left || inWindow.top < window.top ||
            inWindow.right > window.right || inWindow.bottom > window.bottom)
            cut.push_back("control " + std::to_string(GetDlgCtrlID(c)) + " \"" + text +
                          "\" lies outside the window");
        if (place.width > r.Width() || place.height > r.Height())
            cut.push_back("control " + std::to_string(GetDlgCtrlID(c)) + " \"" + text +
                          "\" spreads past its place (" + std::to_string(place.width) + "x" +
                          std::to_string(place.height) + " in " + std::to_string(r.Width()) + "x" +
                          std::to_string(r.Height()) + ")");
        if (text.empty()) continue;
        int natural = 0, height = 0;
        bool wraps = GTK_IS_LABEL(widget) || GTK_IS_TOGGLE_BUTTON(widget);
        if (wraps) {
            gtk_widget_get_preferred_height_for_width(widget, r.Width(), nullptr, &height);
            if (height > r.Height())
                cut.push_back(text + " (needs " + std::to_string(height) +
                              " pixels of height, has " + std::to_string(r.Height()) + ")");
        } else {
            gtk_widget_get_preferred_width(widget, nullptr, &natural);
            gtk_widget_get_preferred_height(widget, nullptr, &height);
            if (natural > r.Width() || height > r.Height())
                cut.push_back(text + " (needs " + std::to_string(natural) + "x" +
                              std::to_string(height) + ", has " + std::to_string(r.Width()) + "x" +
                              std::to_string(r.Height()) + ")");
        }
    }
    return cut;
}

// A subclass that lets the check put the calibration prompt into each of its steps.
class CalibrationPrompt : public CalibrationDialog {
  public:
    using CalibrationDialog::CalibrationDialog;
    void PressOk() { OnOK(); }
};

TEST_F(GtkWindowsTest, EveryTextFitsItsPlaceInEveryLanguage) {
    UseDriver("Calibrate=1\n");
    struct Window {
        const char* name;
        std::function<Dialog*()> open;
        std::function<void(Dialog*)> close;
    };
    auto destroy = [](Dialog* d) {
        d->DestroyWindow();
        delete d;
    };
    // A dialog up modelessly, as each window is checked.
    auto created = [](Dialog* d) {
        d->Create();
        return d;
    };
    auto pressedOk = [&](const char* script) {
        std::ofstream(scratch.path() / "drv" / "d.dll.script") << "[Driver]\n" << script;
        auto* d = new CalibrationPrompt(app);
        d->Create();
        d->PressOk();
        return static_cast<Dialog*>(d);
    };
    CustomSize size;
    std::vector<Window> windows = {
        {"progress", [&] { return new ScanProgressDialog(app, Gray, 1, 633, 1044, 64); },
         [](Dialog* d) { static_cast<ScanProgressDialog*>(d)->Destroy(); }},
        {"calibration, asking", [&] { return created(new CalibrationPrompt(app)); }, destroy},
        {"calibration, done", [&] { return pressedOk("Calibrate=1\n"); }, destroy},
        {"calibration, failed", [&] { return pressedOk("Calibrate=0\n"); }, destroy},
        {"custom size",
         [&] {
             return created(new CustomSizeDialog(app, 195, size.unit, size.mmWidth, size.mmHeight,
                                                 size.inWidth, size.inHeight));
         },
         destroy},
        {"language picker", [&] { return created(new LanguageDialog(app)); }, destroy},
        {"card prompt", [&] { return created(new PaperWaitDialog(app, "Lumo A6 V1.1")); }, destroy},
    };
    for (int32_t layout : {195, 198, 201, 602, 603, 604, 605, 606})
        windows.push_back(
            Window{"settings",
                   [&, layout] { return created(new SettingsDialog(app, "Lumo A6 V1.1", layout)); },
                   destroy});
    for (LanguageCode language : kCatalogueLanguages) {
        Language(language);
        for (const Window& w : windows) {
            Dialog* dialog = w.open();
            ShowWindow(dialog->GetSafeHwnd(), SW_SHOW);
            Settle();
            for (const std::string& cut : CutOffTexts(dialog->GetSafeHwnd()))
                ADD_FAILURE() << w.name << ", language " << language << ": " << cut;
            w.close(dialog);
        }
    }
}

// ---- Pictures of the windows ----

TEST_F(GtkWindowsTest, TheProgressWindowMidScanLooksAsApproved) {
    Language(kLanguageEnglish);
    auto* dialog = new ScanProgressDialog(app, Gray, 1, 633, 1044, 64);
    FeedCard(dialog, 633, 1044, 540);
    Settle();
    GdkPixbuf* shot = Screenshot(Native(dialog->GetSafeHwnd()));
    ExpectLooksApproved(shot, "progress-mid-scan");
    g_object_unref(shot);
    dialog->Destroy();
}

// How often a window was drawn, and the right edge of the widest part drawn.
struct Drawn {
    int frames = 0;
    double right = 0;
};

gboolean CountDrawn(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* drawn = static_cast<Drawn*>(data);
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    ++drawn->frames;
    drawn->right = std::max(drawn->right, x2);
    return FALSE;
}

// The progress window paints its whole preview at every block: what it paints again as it was
// is not drawn again on the screen, and the part a block changes is drawn without the controls
// beside it.
TEST_F(GtkWindowsTest, OnlyWhatAPaintChangesIsDrawnAgain) {
    Language(kLanguageEnglish);
    auto* dialog = new ScanProgressDialog(app, Gray, 1, 633, 1044, 64);
    const HWND hwnd = dialog->GetSafeHwnd();
    FeedCard(dialog, 633, 1044, 300);
    Settle();
    Drawn drawn;
    const gulong handler = g_signal_connect(Native(hwnd), "draw", G_CALLBACK(CountDrawn), &drawn);
    InvalidateRect(hwnd);
    UpdateWindow(hwnd);
    Settle();
    EXPECT_EQ(drawn.frames, 0);

    FeedCard(dialog, 633, 1044, 64);  // one more block: the preview, the bar and the percentage
    Settle();
    EXPECT_GT(drawn.frames, 0);
    const Rect cancel = GetWindowRect(GetDlgItem(hwnd, IDCANCEL));
    EXPECT_LE(drawn.right, cancel.left - GetWindowRect(hwnd).left);
    g_signal_handler_disconnect(Native(hwnd), handler);
    dialog->Destroy();
}

TEST_F(GtkWindowsTest, ThePromptsLookAsApproved) {
    Language(kLanguageEnglish);
    {
        CalibrationPrompt prompt(app);
        prompt.Create();
        ShowWindow(prompt.GetSafeHwnd(), SW_SHOW);
        Settle();
        GdkPixbuf* shot = Screenshot(Native(prompt.GetSafeHwnd()));
        ExpectLooksApproved(shot, "calibration-prompt");
        g_object_unref(shot);
    }
    {
        PaperWaitDialog prompt(app, "Lumo A6 V1.1");
        prompt.Create();
        ShowWindow(prompt.GetSafeHwnd(), SW_SHOW);
        Settle();
        GdkPixbuf* shot = Screenshot(Native(prompt.GetSafeHwnd()));
        ExpectLooksApproved(shot, "card-prompt");
        g_object_unref(shot);
    }
}

TEST_F(GtkWindowsTest, TheSettingsLayoutsLookAsApproved) {
    Language(kLanguageEnglish);
    for (int32_t layout : {195, 198, 201, 602, 603, 604, 605, 606}) {
        SettingsDialog dialog(app, "Lumo A6 V1.1", layout);
        dialog.Create();
        ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
        Settle();
        GdkPixbuf* shot = Screenshot(Native(dialog.GetSafeHwnd()));
        ExpectLooksApproved(shot, "settings-" + std::to_string(layout));
        g_object_unref(shot);
        dialog.DestroyWindow();
    }
}

// The message box is up inside MessageBoxU8; a timer of the model's, which keeps running in the
// box's loop, takes its picture and answers it.
GdkPixbuf* gBoxShot = nullptr;
bool gBoxHasOkOnly = false;

LRESULT TakeBoxPicture(HWND window, uint32_t message, WPARAM, LPARAM) {
    if (message != WM_TIMER) return 0;
    KillTimer(window, 1);
    Settle();
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data)))
            continue;
        gBoxShot = Screenshot(GTK_WIDGET(w->data));
        auto* box = GTK_DIALOG(w->data);
        gBoxHasOkOnly = gtk_dialog_get_widget_for_response(box, IDOK) &&
                        !gtk_dialog_get_widget_for_response(box, IDCANCEL);
        gtk_dialog_response(GTK_DIALOG(w->data), IDOK);
    }
    g_list_free(windows);
    return 0;
}

TEST_F(GtkWindowsTest, AScanErrorIsAMessageBoxOwnedByTheApplicationWindow) {
    Language(kLanguageEnglish);
    char text[260] = {};
    ASSERT_TRUE(GetScanErrorCode(ScanNoScanner, text));
    ShowWindow(app, SW_SHOW);
    HWND timer = CreateWindowU8("Timer", "", WS_POPUP, Rect{}, nullptr, 0, TakeBoxPicture);
    SetTimer(timer, 1, 200);
    EXPECT_EQ(MessageBoxU8(app, text, "Lumo A6 V1.1", MB_OK | MB_ICONEXCLAMATION), IDOK);
    DestroyWindow(timer);
    ASSERT_TRUE(gBoxShot) << "no message box was shown";
    EXPECT_TRUE(gBoxHasOkOnly);
    ExpectLooksApproved(gBoxShot, "message-box");
    g_object_unref(gBoxShot);
    gBoxShot = nullptr;
}

// The progress window of the next page takes over the one of the page before while it is still on
// the screen, showing its own state; a window that nobody takes over leaves the screen.
TEST_F(GtkWindowsTest, TheNextPagesProgressWindowTakesOverTheScreenWindow) {
    Language(kLanguageEnglish);
    auto* first = new ScanProgressDialog(app, Gray, 1, 633, 1044, 64);
    FeedCard(first, 633, 1044, 700);
    Settle();
    GtkWidget* screen = Native(first->GetSafeHwnd());
    first->Destroy();
    auto* next = new ScanProgressDialog(app, Gray, 1, 633, 1044, 64);
    HWND window = next->GetSafeHwnd();
    EXPECT_EQ(Native(window), screen);
    EXPECT_TRUE(gtk_widget_get_visible(screen));
    HWND percent = GetDlgItem(window, kIdPercentText), bar = GetDlgItem(window, kIdProgressBar);
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(Native(percent))), GetWindowTextU8(percent));
    EXPECT_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(Native(bar))), 0.0);
    next->Destroy();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Settle();
    std::string shown;
    RunCommand("xdotool search --onlyvisible --name '^Lumo A6 V1.1$'", &shown);
    EXPECT_EQ(shown, "");
}

// The desktop's wait cursor, the data source's own pointing hand and back to the arrow, as the
// window on the screen shows them.
TEST_F(GtkWindowsTest, CursorsAreTheDesktopsAndTheDataSourcesOwn) {
    Language(kLanguageEnglish);
    CalibrationPrompt prompt(app);
    prompt.Create();
    ShowWindow(prompt.GetSafeHwnd(), SW_SHOW);
    Settle();
    GdkWindow* window = gtk_widget_get_window(Native(prompt.GetSafeHwnd()));
    ASSERT_TRUE(window);
    SetCursor(LoadCursorU8(kSystemWaitCursor));
    GdkCursor* desktopWait = gdk_cursor_new_from_name(gdk_window_get_display(window), "wait");
    EXPECT_EQ(gdk_window_get_cursor(window), desktopWait);  // the display keeps one of each
    g_object_unref(desktopWait);
    SetCursor(LoadCursorU8(184));
    GdkCursor* hand = gdk_window_get_cursor(window);
    EXPECT_TRUE(hand);
    EXPECT_NE(hand, desktopWait);
    SetCursor(LoadCursorU8(kSystemArrowCursor));
    EXPECT_FALSE(gdk_window_get_cursor(window));
}

double ProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A modal dialog that waits for its timer waits in the display's main loop: its ticks come on
// time, and the processor is not kept busy meanwhile (measured from the first tick on, once the
// window is up).
class TickingDialog : public Dialog {
  public:
    explicit TickingDialog(HWND owner) : Dialog(kPaperWaitDialogResource, owner) {}
    int ticks = 0;
    std::chrono::steady_clock::time_point firstTick, lastTick;
    double firstProcessor = 0, lastProcessor = 0;

  protected:
    bool OnInitDialog() override {
        SetTimer(GetSafeHwnd(), 1, 100);
        return true;
    }
    void OnTimer(uintptr_t) override {
        auto now = std::chrono::steady_clock::now();
        if (++ticks == 1) {
            firstTick = now;
            firstProcessor = ProcessorSeconds();
        } else if (ticks == 11) {
            lastTick = now;
            lastProcessor = ProcessorSeconds();
            EndDialog(IDOK);
        }
    }
};

TEST_F(GtkWindowsTest, AModalLoopWaitsForItsTimersWithoutSpinning) {
    TickingDialog dialog(app);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const double seconds =
        std::chrono::duration<double>(dialog.lastTick - dialog.firstTick).count();
    EXPECT_GE(seconds, 0.99);  // ten periods of 100 ms
    EXPECT_LT(seconds, 1.5);
    EXPECT_LT(dialog.lastProcessor - dialog.firstProcessor, 0.25 * seconds);
}

// ---- Input as a user gives it ----

// What a user does, from another thread while the window runs on this one.
class User {
  public:
    explicit User(std::function<void()> actions) : thread_(std::move(actions)) {}
    ~User() { thread_.join(); }

  private:
    std::thread thread_;
};

void PressKey(const std::string& window, const std::string& key) {
    RunCommand("xdotool windowfocus --sync " + window + " key --clearmodifiers " + key);
}

// Every kind of control a template has, as the settings dialogs use them: two radio groups, a
// check box, a slider, arrows, a button and a picture showing icons.
const ControlTemplate kControls[] = {
    {kButtonClass, 101, "Card", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 10, 10, 60, 12},
    {kButtonClass, 102, "Photo", BS_AUTORADIOBUTTON, 10, 24, 60, 12},
    {kButtonClass, 201, "Gray", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 80, 10, 60, 12},
    {kButtonClass, 202, "Colour", BS_AUTORADIOBUTTON, 80, 24, 60, 12},
    {kButtonClass, 301, "Two sides", BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 10, 40, 80, 12},
    {kTrackbarClass, 401, "", WS_TABSTOP, 10, 56, 120, 14},
    {kUpDownClass, 501, "", 0, 150, 10, 12, 24},
    {kButtonClass, 4, "", BS_PUSHBUTTON | BS_ICON, 150, 40, 22, 22},
    {kStaticClass, 1143, "", SS_ICON, 150, 66, 21, 20},
};
const DialogTemplate kControlsDialog = {900,
                                        "Controls",
                                        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                        0,
                                        0,
                                        190,
                                        96,
                                        "MS Sans Serif",
                                        8,
                                        kControls,
                                        std::size(kControls)};

class ControlsDialog : public Dialog {
  public:
    explicit ControlsDialog(HWND owner) : Dialog(kControlsDialog, owner) {}
    std::vector<int32_t> commands;
    int32_t sliderPosition = -1, arrowPosition = -1;

  protected:
    bool OnInitDialog() override {
        SetRange(GetDlgItem(401), 0, 10);
        SetRange(GetDlgItem(501), 1, 5);
        SetPos(GetDlgItem(501), 1);
        SetCheck(GetDlgItem(101), 1);
        SetImage(GetDlgItem(4), 226);
        SetImage(GetDlgItem(1143), 220);
        return true;
    }
    bool OnCommand(int32_t id, uint16_t, HWND) override {
        commands.push_back(id);
        return true;
    }
    void OnHScroll(uint16_t code, int32_t position, HWND) override {
        if (code == SB_THUMBPOSITION) sliderPosition = position;
    }
    void OnVScroll(uint16_t code, int32_t position, HWND) override {
        if (code == SB_THUMBPOSITION) arrowPosition = position;
    }
};

// Clicks the middle of a control (at fraction x across it) as the user would, and lets the
// model handle what the click brought.
void Click(const std::string& window, HWND control, double x = 0.5, double y = 0.5) {
    GtkAllocation place;
    gtk_widget_get_allocation(Native(control), &place);
    RunCommand("xdotool mousemove --window " + window + " " +
               std::to_string(place.x + int(place.width * x)) + " " +
               std::to_string(place.y + int(place.height * y)) + " click 1");
    Settle();
    MSG msg;
    while (PeekMessageU8(&msg, nullptr, PM_REMOVE))
        if (!TranslateMessage(&msg)) DispatchMessageU8(&msg);
}

TEST_F(GtkWindowsTest, EveryKindOfControlIsAWidgetThatAnswersTheUser) {
    ControlsDialog dialog(app);
    dialog.Create();
    HWND d = dialog.GetSafeHwnd();
    ShowWindow(d, SW_SHOW);
    Settle();
    auto item = [&](int32_t id) { return GetDlgItem(d, id); };
    auto active = [&](int32_t id) {
        return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Native(item(id)))) != 0;
    };
    EXPECT_TRUE(GTK_IS_RADIO_BUTTON(Native(item(101))));
    EXPECT_TRUE(GTK_IS_CHECK_BUTTON(Native(item(301))));
    EXPECT_TRUE(GTK_IS_SCALE(Native(item(401))));
    EXPECT_TRUE(GTK_IS_IMAGE(Native(item(1143))));
    EXPECT_NE(gtk_image_get_storage_type(GTK_IMAGE(Native(item(1143)))), GTK_IMAGE_EMPTY);
    EXPECT_TRUE(active(101));
    EXPECT_FALSE(active(201));  // a group the model has no check in shows none
    const std::string window = WaitForWindow("Controls");
    ASSERT_FALSE(window.empty());

    // Radio buttons: a click checks one of its own group only.
    Click(window, item(102), 0.2);
    Click(window, item(201), 0.2);
    EXPECT_EQ(GetCheck(item(101)), 0);
    EXPECT_EQ(GetCheck(item(102)), 1);
    EXPECT_EQ(GetCheck(item(201)), 1);
    EXPECT_TRUE(active(102) && !active(101) && active(201));
    Click(window, item(301), 0.2);
    EXPECT_EQ(GetCheck(item(301)), 1);
    Click(window, item(4));
    EXPECT_EQ(dialog.commands, (std::vector<int32_t>{102, 201, 301, 4}));

    // The slider and the arrows report where they went.
    Click(window, item(401), 0.9);
    EXPECT_GT(GetPos(item(401)), 5);
    EXPECT_EQ(dialog.sliderPosition, GetPos(item(401)));
    Click(window, item(501), 0.5, 0.25);  // the upper arrow
    EXPECT_EQ(GetPos(item(501)), 2);
    EXPECT_EQ(dialog.arrowPosition, 2);

    // The model unchecks: the widgets follow.
    SetCheck(item(102), 0);
    EXPECT_FALSE(active(101) || active(102));
    EnableWindow(item(301), false);
    EXPECT_FALSE(gtk_widget_get_sensitive(Native(item(301))));
    dialog.DestroyWindow();
}

TEST_F(GtkWindowsTest, EnterAndEscapeInTheCalibrationPromptAreOkAndCancel) {
    Language(kLanguageEnglish);
    UseDriver("Calibrate=0\n");
    intptr_t result;
    CalibrationDialog::Step step;
    {
        // Enter calibrates (and fails: the Retry step), Escape then cancels.
        User user([] {
            std::string prompt = WaitForWindow("Scanner Calibration");
            PressKey(prompt, "Return");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            PressKey(prompt, "Escape");
        });
        CalibrationDialog dialog(app);
        result = dialog.DoModal();
        step = dialog.step();
    }
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(step, CalibrationDialog::Failed);
    EXPECT_EQ(DriverCalls(scratch.path() / "drv" / "d.dll"), "IO_CalibrateScanner(0)\n");
}

TEST_F(GtkWindowsTest, TheCloseButtonIsCancel) {
    Language(kLanguageEnglish);
    UseDriver("Calibrate=1\n");
    intptr_t result;
    {
        User user([] { CloseWithWindowManager(WaitForWindow("Scanner Calibration")); });
        CalibrationDialog dialog(app);
        result = dialog.DoModal();
    }
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(DriverCalls(scratch.path() / "drv" / "d.dll"), "");
}

TEST_F(GtkWindowsTest, EscapeEnterAndTheCloseButtonAbortAScanInProgress) {
    Language(kLanguageEnglish);
    ShowWindow(app, SW_SHOW);
    struct Case {
        const char* how;
        std::function<void(const std::string&)> act;
    } cases[] = {
        {"Escape", [](const std::string& w) { PressKey(w, "Escape"); }},
        {"Enter", [](const std::string& w) { PressKey(w, "Return"); }},
        {"close button", [](const std::string& w) { CloseWithWindowManager(w); }},
    };
    for (const Case& c : cases) {
        auto* dialog = new ScanProgressDialog(app, Gray, 1, 633, 1044, 64);
        std::atomic<bool> acted{false};
        bool aborted = false;
        {
            User user([&] {
                c.act(WaitForWindow("Lumo A6 V1.1"));
                acted = true;
            });
            std::vector<uint8_t> block(size_t(BytesPerRow(8, 633)) * 8, 200);
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < until && !aborted) {
                aborted = !dialog->UpdateProgress(10, 8, block.data());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        EXPECT_TRUE(acted) << c.how;
        EXPECT_TRUE(aborted) << c.how;
        // The window stays until its owner ends it.
        EXPECT_TRUE(IsWindowVisible(dialog->GetSafeHwnd())) << c.how;
        dialog->Destroy();
        Settle();
    }
}

}  // namespace
}  // namespace lumo::test
