// ui-gallery DIR: puts up every window of the data source in each of its nine languages, as the
// GTK back end shows them, and writes one picture per window and language,
// DIR/<window>-<language>.png (languages en fr de it es sv zh-TW zh-CN ja), and one contact sheet
// of all of them with a caption under each, DIR/contact-sheet.png.
//
// It needs an X display; on a machine without one:
//     xvfb-run -a build/stage/bin/ui-gallery gallery/
//
// The windows are the real dialogs of the data source, driven as the data source drives them: the
// progress window is fed half a page of a drawn business card, the calibration prompt is answered
// with OK against a stand-in driver whose calibration succeeds or fails, the card prompt is shown
// under the product keys that pick its two texts, and the scan error is the data source's own
// message box. The language is the user's choice in the profile (section MAIN, key Language).
// Everything the data source writes goes to a private temporary folder that is removed at the
// end; the user's own profile and settings are never read or touched.
//
// A desktop's window manager would draw the windows' frames; under xvfb-run there is none, so the
// gallery draws a plain title bar with each window's own title around what GTK drew.
//
// On Windows the system shows the windows, frames included, and the gallery takes each from the
// screen, in front of the others, and writes DIR/<window>-<language>.bmp (a Windows build has no libpng); there is no
// contact sheet there. Run it under Wine on an X display with Wine's x11 graphics driver.
//
// More windows: add a line to kWindows with a function that puts the window up and hands it to
// Camera::Take while it is up.
#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <gtk/gtk.h>
#include <unistd.h>
#endif
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "datasource/engine/catalogue.h"
#include "datasource/engine/progress_dialog.h"
#include "datasource/engine/scan_errors.h"
#include "datasource/engine/scan_settings.h"
#include "datasource/twain/session.h"
#include "datasource/ui/custom_size_dialog.h"
#include "datasource/ui/language_dialog.h"
#include "datasource/ui/message_catalogue.h"
#include "datasource/ui/prompts.h"
#include "datasource/ui/settings_dialog.h"
#include "platform/application.h"
#include "platform/window.h"

namespace {

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;
// Names that windows.h makes macros of the same value (platform/window.h).
#ifndef _WIN32
using platform::IDOK;
using platform::PM_REMOVE;
using platform::SW_SHOW;
using platform::WM_COMMAND;
using platform::WM_QUIT;
using platform::WM_TIMER;
using platform::WS_POPUP;
#endif

// ---- The private folder ----

// The data source's session is built when the program loads, and it already reaches for the
// family profile in the temporary folder; so the private folder is made, and TMPDIR and
// XDG_CONFIG_HOME point into it, before any other initialisation of the program runs.
char gPrivateFolder[4096];

#ifdef _WIN32
__attribute__((constructor(101))) void MakePrivateFolder() {
    // The system's temporary folder, which the platform takes from TMP.
    char base[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof base, base);
    std::string folder;
    bool made = false;
    for (unsigned i = 0; !made && i < 100; ++i) {
        folder = std::string(n ? base : ".\\") + "ui-gallery." +
                 std::to_string(GetCurrentProcessId()) + "." + std::to_string(GetTickCount() + i);
        made = folder.size() < sizeof gPrivateFolder && CreateDirectoryA(folder.c_str(), nullptr);
    }
    if (!made) {
        fprintf(stderr, "ui-gallery: cannot make a private folder %s\n", folder.c_str());
        _exit(1);
    }
    strcpy(gPrivateFolder, folder.c_str());
    _putenv_s("TMP", gPrivateFolder);
    _putenv_s("TEMP", gPrivateFolder);
}
#else
__attribute__((constructor(101))) void MakePrivateFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ui-gallery.XXXXXX";
    if (pattern.size() >= sizeof gPrivateFolder || !mkdtemp(pattern.data())) {
        fprintf(stderr, "ui-gallery: cannot make a private folder %s: %s\n", pattern.c_str(),
                strerror(errno));
        _exit(1);
    }
    strcpy(gPrivateFolder, pattern.c_str());
    setenv("TMPDIR", gPrivateFolder, 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
}
#endif

void RemovePrivateFolder() {
    std::error_code ignored;
    if (*gPrivateFolder) std::filesystem::remove_all(gPrivateFolder, ignored);
}

// ---- Languages and products ----

struct Language {
    const char* tag;
    lumo::LanguageCode code;
};

constexpr Language kLanguages[] = {
    {"en", lumo::kLanguageEnglish},
    {"fr", lumo::kLanguageFrench},
    {"de", lumo::kLanguageGerman},
    {"it", lumo::kLanguageItalian},
    {"es", lumo::kLanguageSpanish},
    {"sv", lumo::kLanguageSwedish},
    {"zh-TW", lumo::kLanguageChineseTraditional},
    {"zh-CN", lumo::kLanguageChineseSimplified},
    {"ja", lumo::kLanguageJapanese},
};

// The data source as it runs when installed under productKey with the user's language chosen:
// the product key is the module's name, and while a source is open its profile is the family
// profile in the temporary folder, which is where the language is read from.
void BecomeProduct(const char* productKey, lumo::LanguageCode language) {
    static std::string profile;
    platform::InitApplication(std::string(gPrivateFolder) + "/" + productKey + ".ds");
    char path[lumo::kPathSize];
    lumo::BuildProfileFilePath(path, sizeof path);
    profile = path;
    platform::TheApp().profileName = profile.c_str();
    platform::WriteProfileIntU8("MAIN", "Language", language);
}

// ---- Taking pictures of windows ----

#ifdef _WIN32
// A window as the system draws it, frame included: 24-bit rows, top row first, padded to 4 bytes.
struct Shot {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    std::string title;
};

// Handles what is queued (timers, paint) as a modal loop would, without waiting.
void PumpOnce() {
    platform::MSG msg;
    while (platform::PeekMessageU8(&msg, nullptr, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;  // nobody here ends the program that way
        if (!platform::TranslateMessage(&msg)) platform::DispatchMessageU8(&msg);
    }
}

void Pause(int ms) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < DWORD(ms);) {
        PumpOnce();
        Sleep(10);
    }
}

class Camera {
  public:
    // Brings the window in front and lets it paint, then keeps its pixels.
    bool Take(HWND window) {
        if (!IsWindow(window)) return false;
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        UpdateWindow(window);
        Pause(300);
        return TakeNow(window);
    }

    bool TakeNow(HWND window) {
        shot_ = Shot{};
        RECT r;
        if (!GetWindowRect(window, &r) || r.right - r.left <= 1 || r.bottom - r.top <= 1)
            return false;
        shot_.width = r.right - r.left;
        shot_.height = r.bottom - r.top;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = shot_.width;
        info.bmiHeader.biHeight = -shot_.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        void* bits = nullptr;
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        bool taken = false;
        if (dib) {
            HGDIOBJ old = SelectObject(memory, dib);
            // What the screen shows where the window is (PrintWindow leaves controls out under
            // Wine).
            taken = BitBlt(memory, 0, 0, shot_.width, shot_.height, screen, r.left, r.top,
                           SRCCOPY) != 0;
            GdiFlush();
            const size_t stride = (size_t(shot_.width) * 3 + 3) & ~size_t(3);
            const auto* data = static_cast<const uint8_t*>(bits);
            shot_.pixels.assign(data, data + stride * size_t(shot_.height));
            SelectObject(memory, old);
            DeleteObject(dib);
        }
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        shot_.title = platform::GetWindowTextU8(window);
        return taken;
    }

    const Shot& shot() const { return shot_; }

  private:
    Shot shot_;
};

// A bitmap file of the shot, 24-bit, bottom row first.
bool WriteBmp(const Shot& shot, const std::string& file) {
    FILE* f = fopen(file.c_str(), "wb");
    if (!f) return false;
    const uint32_t stride = (uint32_t(shot.width) * 3 + 3) & ~3u;
    const uint32_t size = stride * uint32_t(shot.height);
    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42;
    head.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    head.bfSize = head.bfOffBits + size;
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = shot.width;
    info.biHeight = shot.height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = size;
    bool ok = fwrite(&head, sizeof head, 1, f) == 1 && fwrite(&info, sizeof info, 1, f) == 1;
    for (int32_t y = shot.height - 1; ok && y >= 0; --y)
        ok = fwrite(shot.pixels.data() + size_t(y) * stride, stride, 1, f) == 1;
    return fclose(f) == 0 && ok;
}
#else
struct Shot {
    cairo_surface_t* pixels = nullptr;  // what GTK draws for the window, without a frame
    std::string title;
};

// Handles what is queued for the model (timers, paint) and what GTK has pending, as a modal loop
// would, without waiting.
void PumpOnce() {
    platform::MSG msg;
    while (platform::PeekMessageU8(&msg, nullptr, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;  // nobody here ends the program that way
        if (!platform::TranslateMessage(&msg)) platform::DispatchMessageU8(&msg);
    }
    for (int i = 0; i < 100 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

void Pause(int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        PumpOnce();
        g_usleep(10000);
    }
}

// Whether a GTK window is ready for its picture: mapped, the active window (GTK draws the others
// in their backdrop colours, with a grey default button, which is not how the user sees a dialog
// come up), and drawn since. Without a window manager the window is made active by asking for the
// input focus, which Xvfb grants at once; a window that does not become active within a second
// is taken as it is.
class Readiness {
  public:
    explicit Readiness(GtkWidget* window)
        : window_(window),
          handler_(g_signal_connect_after(window, "draw", G_CALLBACK(OnDraw), &drawn_)),
          start_(g_get_monotonic_time()) {}
    ~Readiness() { g_signal_handler_disconnect(window_, handler_); }
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;

    // Asked again and again while GTK runs; true once ready, or when waiting is no use (5 s).
    bool Poll() {
        gint64 elapsed = g_get_monotonic_time() - start_;
        if (elapsed > 5 * G_USEC_PER_SEC) return true;
        if (!gtk_widget_get_mapped(window_)) return false;
        if (stage_ == Mapped) {
            gtk_window_present(GTK_WINDOW(window_));
            stage_ = Activating;
        }
        if (stage_ == Activating) {
            bool active = gtk_window_is_active(GTK_WINDOW(window_));
            if (!active && elapsed < G_USEC_PER_SEC) return false;
            if (!active) fprintf(stderr, "ui-gallery: note: a window did not become active\n");
            // Drawn once more, as it stands now.
            drawn_ = false;
            gtk_widget_queue_draw(window_);
            stage_ = Drawing;
        }
        return drawn_;
    }

  private:
    static gboolean OnDraw(GtkWidget*, cairo_t*, gpointer drawn) {
        *static_cast<bool*>(drawn) = true;
        return FALSE;
    }

    GtkWidget* window_;
    bool drawn_ = false;
    gulong handler_;
    gint64 start_;
    enum { Mapped, Activating, Drawing } stage_ = Mapped;
};

class Camera {
  public:
    ~Camera() { Clear(); }

    // Waits until the model window is ready on the display, then keeps its pixels.
    bool Take(HWND window) {
        auto* widget =
            static_cast<GtkWidget*>(platform::CurrentWindowBackend().NativeHandle(window));
        if (!widget || !GTK_IS_WINDOW(widget)) return false;
        Readiness ready(widget);
        while (!ready.Poll()) {
            PumpOnce();
            g_usleep(10000);
        }
        // Late updates (a preview block, a label that wrapped) come in the next frames.
        Pause(150);
        return TakeNow(widget);
    }

    // Keeps the pixels of a GTK window that is up now.
    bool TakeNow(GtkWidget* window) {
        Clear();
        int width = gtk_widget_get_allocated_width(window);
        int height = gtk_widget_get_allocated_height(window);
        if (width <= 1 || height <= 1) return false;
        shot_.pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(shot_.pixels);
        gtk_widget_draw(window, cr);
        cairo_destroy(cr);
        const char* title = gtk_window_get_title(GTK_WINDOW(window));
        shot_.title = title ? title : "";
        return true;
    }

    const Shot& shot() const { return shot_; }

  private:
    void Clear() {
        if (shot_.pixels) cairo_surface_destroy(shot_.pixels);
        shot_ = Shot{};
    }

    Shot shot_;
};
#endif

// ---- The windows ----

// A page of a business card as the scanner delivers it: 3.5 x 2 inches at 300 dpi, 24-bit.
constexpr int32_t kCardWidth = 1050;
constexpr int32_t kCardHeight = 600;

#ifdef _WIN32
void Text(HDC dc, const wchar_t* face, int height, bool bold, const wchar_t* text, int x, int y) {
    HFONT font = CreateFontW(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             ANTIALIASED_QUALITY, DEFAULT_PITCH, face);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, x, y, text, int(wcslen(text)));
    SelectObject(dc, old);
    DeleteObject(font);
}

void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
    RECT r{left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// The card's pixels: blue-green-red, top row first, kCardWidth × 3 bytes a row.
std::vector<uint8_t> DrawCard() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kCardWidth;
    info.bmiHeader.biHeight = -kCardHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, dib);
    Fill(dc, 0, 0, kCardWidth, kCardHeight, RGB(250, 247, 240));
    // A band down the left edge with a mark of three rings.
    Fill(dc, 0, 0, 300, kCardHeight, RGB(23, 84, 115));
    const COLORREF rings[3] = {RGB(242, 158, 51), RGB(230, 77, 77), RGB(140, 204, 191)};
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    for (int i = 0; i < 3; ++i) {
        HPEN pen = CreatePen(PS_SOLID, 16, rings[i]);
        HGDIOBJ old = SelectObject(dc, pen);
        int cx = 110 + 40 * i, cy = 220 + (i == 1 ? 50 : 0);
        Ellipse(dc, cx - 55, cy - 55, cx + 55, cy + 55);
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    SetTextColor(dc, RGB(255, 255, 255));
    Text(dc, L"Arial", 40, true, L"EXAMPLE", 60, 380);
    Text(dc, L"Arial", 27, false, L"studio", 60, 430);
    SetTextColor(dc, RGB(31, 31, 36));
    Text(dc, L"Times New Roman", 59, true, L"Alex Sample", 350, 90);
    SetTextColor(dc, RGB(23, 84, 115));
    Text(dc, L"Arial", 35, false, L"Design Lead", 352, 165);
    Fill(dc, 352, 240, 952, 244, RGB(191, 184, 168));
    SetTextColor(dc, RGB(64, 64, 69));
    Text(dc, L"Arial", 29, false, L"+1 555 0100", 352, 290);
    Text(dc, L"Arial", 29, false, L"alex@example.com", 352, 345);
    Text(dc, L"Arial", 29, false, L"12 Sample Street", 352, 420);
    Text(dc, L"Arial", 29, false, L"Exampletown", 352, 460);
    GdiFlush();
    const size_t stride = (size_t(kCardWidth) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> card(size_t(kCardWidth) * 3 * kCardHeight);
    for (int32_t y = 0; y < kCardHeight; ++y)
        memcpy(card.data() + size_t(y) * kCardWidth * 3,
               static_cast<const uint8_t*>(bits) + size_t(y) * stride, size_t(kCardWidth) * 3);
    SelectObject(dc, oldBitmap);
    DeleteObject(dib);
    DeleteDC(dc);
    return card;
}
#else
void Text(cairo_t* cr, const char* font, const char* text, double x, double y) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text, -1);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(description);
    g_object_unref(layout);
}

// The card's pixels: blue-green-red, top row first, kCardWidth × 3 bytes a row.
std::vector<uint8_t> DrawCard() {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kCardWidth, kCardHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.98, 0.97, 0.94);
    cairo_paint(cr);
    // A band down the left edge with a mark of three rings.
    cairo_set_source_rgb(cr, 0.09, 0.33, 0.45);
    cairo_rectangle(cr, 0, 0, 300, kCardHeight);
    cairo_fill(cr);
    const double rings[3][3] = {{0.95, 0.62, 0.20}, {0.90, 0.30, 0.30}, {0.55, 0.80, 0.75}};
    for (int i = 0; i < 3; ++i) {
        cairo_set_source_rgb(cr, rings[i][0], rings[i][1], rings[i][2]);
        cairo_set_line_width(cr, 16);
        cairo_arc(cr, 110 + 40 * i, 220 + (i == 1 ? 50 : 0), 55, 0, 2 * M_PI);
        cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    Text(cr, "Sans Bold 30", "EXAMPLE", 60, 380);
    Text(cr, "Sans 20", "studio", 60, 430);
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
    Text(cr, "Serif Bold 44", "Alex Sample", 350, 90);
    cairo_set_source_rgb(cr, 0.09, 0.33, 0.45);
    Text(cr, "Sans 26", "Design Lead", 352, 165);
    cairo_set_source_rgb(cr, 0.75, 0.72, 0.66);
    cairo_rectangle(cr, 352, 240, 600, 4);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.27);
    Text(cr, "Sans 22", "+1 555 0100", 352, 290);
    Text(cr, "Sans 22", "alex@example.com", 352, 345);
    Text(cr, "Sans 22", "12 Sample Street", 352, 420);
    Text(cr, "Sans 22", "Exampletown", 352, 460);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const uint8_t* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<uint8_t> card(size_t(kCardWidth) * 3 * kCardHeight);
    for (int32_t y = 0; y < kCardHeight; ++y)
        for (int32_t x = 0; x < kCardWidth; ++x)
            memcpy(card.data() + (size_t(y) * kCardWidth + x) * 3,
                   pixels + size_t(y) * size_t(stride) + 4 * size_t(x), 3);
    cairo_surface_destroy(surface);
    return card;
}
#endif

// The progress window half way through a colour page of the card, fed in the driver's blocks:
// 50 lines each, bottom line first, rows of BGR pixels padded to 4 bytes.
bool ShowProgress(Camera& camera) {
    constexpr int32_t kBlockLines = 50;
    auto* dialog =
        new lumo::ScanProgressDialog(nullptr, lumo::Color, 1, kCardWidth, kCardHeight, kBlockLines);
    const std::vector<uint8_t> card = DrawCard();
    const int32_t rowBytes = lumo::BytesPerRow(24, kCardWidth);
    std::vector<uint8_t> block(size_t(rowBytes) * kBlockLines);
    for (int32_t first = 0; first < kCardHeight / 2; first += kBlockLines) {
        int32_t lines = std::min(kBlockLines, kCardHeight - first);
        for (int32_t i = 0; i < lines; ++i) {
            const uint8_t* src = card.data() + size_t(first + lines - 1 - i) * kCardWidth * 3;
            memcpy(block.data() + size_t(i) * size_t(rowBytes), src, size_t(kCardWidth) * 3);
        }
        dialog->UpdateProgress((first + lines) * 100 / kCardHeight, lines, block.data());
    }
    bool taken = camera.Take(dialog->GetSafeHwnd());
    dialog->Destroy();
    return taken;
}

// A driver that is loaded and whose calibration ends as the gallery wants.
int32_t gCalibrationResult = 0;
int32_t LUMO_CALL StandInCalibration() {
    return gCalibrationResult;
}

bool ShowCalibration(Camera& camera, lumo::CalibrationDialog::Step step) {
    static int standInDriver;
    const platform::ModuleHandle savedModule = lumo::gSession.driverModule;
    const lumo::DriverCallTable savedCalls = lumo::gSession.driverCalls;
    lumo::gSession.driverModule = &standInDriver;
    lumo::gSession.driverCalls = lumo::DriverCallTable{};
    lumo::gSession.driverCalls.DoCalibration = StandInCalibration;
    gCalibrationResult = step == lumo::CalibrationDialog::Succeeded ? 1 : 0;

    bool taken = false;
    {
        lumo::CalibrationDialog dialog(nullptr);
        if (dialog.Create()) {
            HWND window = dialog.GetSafeHwnd();
            platform::ShowWindow(window, SW_SHOW);
            // The user's OK, which calibrates.
            if (step != lumo::CalibrationDialog::Asking)
                platform::SendMessageU8(window, WM_COMMAND, IDOK, 0);
            taken = dialog.step() == step && camera.Take(window);
        }
    }
    lumo::gSession.driverModule = savedModule;
    lumo::gSession.driverCalls = savedCalls;
    return taken;
}

bool ShowCardPrompt(Camera& camera) {
    char product[64];
    lumo::GetProductName(product, sizeof product);
    lumo::PaperWaitDialog dialog(nullptr, product);
    if (!dialog.Create()) return false;
    platform::ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
    return camera.Take(dialog.GetSafeHwnd());
}

// The custom paper size of the card models' layout, with the profile's numbers.
bool ShowCustomSize(Camera& camera) {
    lumo::CustomSize size = lumo::LoadCustomSize();
    lumo::CustomSizeDialog dialog(nullptr, 195, size.unit, size.mmWidth, size.mmHeight,
                                  size.inWidth, size.inHeight);
    if (!dialog.Create()) return false;
    platform::ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
    return camera.Take(dialog.GetSafeHwnd());
}

bool ShowLanguagePicker(Camera& camera) {
    lumo::LanguageDialog dialog(nullptr);
    if (!dialog.Create()) return false;
    platform::ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
    return camera.Take(dialog.GetSafeHwnd());
}

// The settings window in one of its layouts, without a driver (so no calibration reminder).
template <int32_t kLayout>
bool ShowSettings(Camera& camera) {
    char product[64];
    lumo::GetProductName(product, sizeof product);
    lumo::SettingsDialog dialog(nullptr, product, kLayout);
    if (!dialog.Create()) return false;
    platform::ShowWindow(dialog.GetSafeHwnd(), SW_SHOW);
    return camera.Take(dialog.GetSafeHwnd());
}

// The message box runs its own loop until it is answered. A timer of the gallery's window fires
// inside that loop, waits until the box is drawn, takes it and answers OK.
constexpr uintptr_t kMessageBoxTimer = 1;

#ifdef _WIN32
struct MessageBoxWatch {
    Camera* camera = nullptr;
    HWND timerWindow = nullptr;
    HWND box = nullptr;
    int ticks = 0;
    int settled = 0;
    bool taken = false;
} gWatch;

BOOL CALLBACK FindDialogOfThread(HWND w, ::LPARAM found) {
    if (!IsWindowVisible(w) || platform::GetClassNameU8(w) != platform::kDialogClass) return TRUE;
    *reinterpret_cast<HWND*>(found) = w;
    return FALSE;
}

void WatchTick() {
    MessageBoxWatch& w = gWatch;
    ++w.ticks;
    if (!w.box) EnumThreadWindows(GetCurrentThreadId(), FindDialogOfThread, ::LPARAM(&w.box));
    // A few ticks for the box to be drawn.
    if (w.box && ++w.settled > 4) {
        platform::KillTimer(w.timerWindow, kMessageBoxTimer);
        w.taken = w.camera->TakeNow(w.box);
        PostMessageW(w.box, WM_COMMAND, IDOK, 0);
    } else if (!w.box && w.ticks > 100) {
        // No box came up: end its loop, which then answers as if it was closed.
        platform::KillTimer(w.timerWindow, kMessageBoxTimer);
        platform::PostQuitMessage(1);
    }
}
#else
struct MessageBoxWatch {
    Camera* camera = nullptr;
    HWND timerWindow = nullptr;
    GtkWidget* box = nullptr;
    Readiness* ready = nullptr;
    int ticks = 0;
    int settled = 0;
    bool taken = false;
} gWatch;

GtkWidget* FindMessageBox() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

void WatchTick() {
    MessageBoxWatch& w = gWatch;
    ++w.ticks;
    if (!w.box && (w.box = FindMessageBox())) w.ready = new Readiness(w.box);
    // Two ticks more for what comes in the frames after the first.
    if (w.ready && w.ready->Poll() && ++w.settled > 2) {
        platform::KillTimer(w.timerWindow, kMessageBoxTimer);
        delete w.ready;
        w.ready = nullptr;
        w.taken = w.camera->TakeNow(w.box);
        gtk_dialog_response(GTK_DIALOG(w.box), IDOK);
    } else if (!w.box && w.ticks > 100) {
        // No box came up: end its loop, which then answers as if it was closed.
        platform::KillTimer(w.timerWindow, kMessageBoxTimer);
        platform::PostQuitMessage(1);
    }
}
#endif

LRESULT GalleryWindowProc(HWND, uint32_t message, WPARAM wParam, LPARAM) {
    if (message == WM_TIMER && wParam == kMessageBoxTimer) WatchTick();
    return 0;
}

HWND gGalleryWindow = nullptr;

// The message box the data source shows when the scanner cannot be started.
bool ShowScanErrorBox(Camera& camera) {
    gWatch = MessageBoxWatch{};
    gWatch.camera = &camera;
    gWatch.timerWindow = gGalleryWindow;
    platform::SetTimer(gGalleryWindow, kMessageBoxTimer, 50);
    lumo::ShowScanError(lumo::ScanNotResponding, nullptr);
    platform::KillTimer(gGalleryWindow, kMessageBoxTimer);
    return gWatch.taken;
}

// Where a window goes on the contact sheet: a column of its own, or under the window before it
// (small windows share a column, so that the sheet has no half-empty cells).
enum Place { NewColumn, Under };

struct Window {
    const char* file;     // the picture's name before the language
    const char* caption;  // on the contact sheet
    const char* productKey;
    Place place;
    bool (*show)(Camera&);
};

const Window kWindows[] = {
    {"progress", "Scanning progress", "LUMOA6", NewColumn, ShowProgress},
    {"calibration-asking", "Calibration", "LUMOA6", NewColumn,
     [](Camera& c) { return ShowCalibration(c, lumo::CalibrationDialog::Asking); }},
    {"calibration-succeeded", "Calibration succeeded", "LUMOA6", NewColumn,
     [](Camera& c) { return ShowCalibration(c, lumo::CalibrationDialog::Succeeded); }},
    {"calibration-failed", "Calibration failed", "LUMOA6", NewColumn,
     [](Camera& c) { return ShowCalibration(c, lumo::CalibrationDialog::Failed); }},
    {"card-insert", "Card prompt", "LUMOA6", NewColumn, ShowCardPrompt},
    {"card-second-side", "Card prompt, second side", "OEMK04", Under, ShowCardPrompt},
    {"scan-error", "Scan error", "LUMOA6", NewColumn, ShowScanErrorBox},
    {"settings-195", "Settings, layout 195", "LUMOA6", NewColumn, ShowSettings<195>},
    {"settings-198", "Settings, layout 198", "LUMOA6", NewColumn, ShowSettings<198>},
    {"settings-201", "Settings, layout 201", "LUMOA6", NewColumn, ShowSettings<201>},
    {"settings-602", "Settings, layout 602", "LUMOA6", NewColumn, ShowSettings<602>},
    {"settings-603", "Settings, layout 603", "LUMOA6", NewColumn, ShowSettings<603>},
    {"settings-604", "Settings, layout 604", "LUMOA6", NewColumn, ShowSettings<604>},
    {"settings-605", "Settings, layout 605", "LUMOA6", NewColumn, ShowSettings<605>},
    {"settings-606", "Settings, layout 606", "LUMOA6", NewColumn, ShowSettings<606>},
    {"custom-size", "Custom paper size", "LUMOA6", NewColumn, ShowCustomSize},
    {"language-picker", "Language picker", "LUMOA6", NewColumn, ShowLanguagePicker},
};

#ifdef _WIN32
int Run(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) {
        fprintf(stderr, "ui-gallery: cannot make the folder %s\n", folder.string().c_str());
        return 1;
    }
    gGalleryWindow = platform::CreateWindowU8("UiGallery", "ui-gallery", WS_POPUP,
                                              platform::Rect{0, 0, 1, 1}, nullptr, 0,
                                              GalleryWindowProc);
    int failures = 0;
    for (const Language& language : kLanguages)
        for (const Window& window : kWindows) {
            BecomeProduct(window.productKey, language.code);
            Camera camera;
            std::string name = std::string(window.file) + "-" + language.tag + ".bmp";
            if (!window.show(camera) || camera.shot().pixels.empty()) {
                fprintf(stderr, "ui-gallery: %s: the window could not be taken\n", name.c_str());
                ++failures;
                continue;
            }
            std::string file = (folder / name).string();
            if (!WriteBmp(camera.shot(), file)) {
                fprintf(stderr, "ui-gallery: cannot write %s\n", file.c_str());
                ++failures;
            }
        }
    platform::DestroyWindow(gGalleryWindow);
    if (!failures)
        printf("ui-gallery: %zu windows in %zu languages in %s\n", std::size(kWindows),
               std::size(kLanguages), folder.string().c_str());
    return failures ? 1 : 0;
}
#else
// ---- Frames, pictures and the contact sheet ----

std::string DesktopFont() {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
    std::string font = name ? name : "Sans 10";
    g_free(name);
    return font;
}

// Lays out text in font; the caller frees the layout.
PangoLayout* Layout(cairo_t* cr, const std::string& font, const std::string& text,
                    PangoWeight weight) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string(font.c_str());
    pango_font_description_set_weight(description, weight);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.c_str(), -1);
    return layout;
}

constexpr int kTitleBar = 30;

// The window as a desktop shows it: a one-pixel border and a title bar with its title and a
// close mark over what GTK drew.
cairo_surface_t* Framed(const Shot& shot) {
    int width = cairo_image_surface_get_width(shot.pixels);
    int height = cairo_image_surface_get_height(shot.pixels);
    cairo_surface_t* framed =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width + 2, height + kTitleBar + 2);
    cairo_t* cr = cairo_create(framed);
    cairo_set_source_rgb(cr, 0.62, 0.62, 0.62);
    cairo_paint(cr);
    cairo_pattern_t* bar = cairo_pattern_create_linear(0, 1, 0, 1 + kTitleBar);
    cairo_pattern_add_color_stop_rgb(bar, 0, 0.93, 0.93, 0.92);
    cairo_pattern_add_color_stop_rgb(bar, 1, 0.86, 0.86, 0.85);
    cairo_set_source(cr, bar);
    cairo_rectangle(cr, 1, 1, width, kTitleBar - 1);
    cairo_fill(cr);
    cairo_pattern_destroy(bar);

    // The title, centred in the room the close mark leaves.
    const int closeRoom = 30;
    PangoLayout* title = Layout(cr, DesktopFont(), shot.title, PANGO_WEIGHT_BOLD);
    pango_layout_set_width(title, std::max(width - 2 * closeRoom, 10) * PANGO_SCALE);
    pango_layout_set_ellipsize(title, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(title, PANGO_ALIGN_CENTER);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(title, &tw, &th);
    cairo_set_source_rgb(cr, 0.18, 0.20, 0.21);
    cairo_move_to(cr, 1 + closeRoom, 1 + (kTitleBar - 1 - th) / 2.0);
    pango_cairo_show_layout(cr, title);
    g_object_unref(title);
    double cx = width + 1 - closeRoom / 2.0, cy = 1 + (kTitleBar - 1) / 2.0;
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, cx - 4, cy - 4);
    cairo_line_to(cr, cx + 4, cy + 4);
    cairo_move_to(cr, cx + 4, cy - 4);
    cairo_line_to(cr, cx - 4, cy + 4);
    cairo_stroke(cr);

    cairo_set_source_surface(cr, shot.pixels, 1, 1 + kTitleBar);
    cairo_paint(cr);
    cairo_destroy(cr);
    return framed;
}

struct Picture {
    cairo_surface_t* framed;  // null when the window could not be taken
    std::string caption;
};

// One row per language and the windows across: each picture at kSheetScale of its size (the
// picture files are at full size), centred in its column with its caption under it, and the
// windows placed Under another stacked below it.
constexpr double kSheetScale = 0.5;
constexpr int kMargin = 24;
constexpr int kGap = 24;        // between columns and rows
constexpr int kStackGap = 16;   // between a caption and the window stacked under it
constexpr int kCaptionGap = 6;  // between a window and its caption
constexpr const char* kCaptionFont = "Sans 10";

int Scaled(int pixels) {
    return int(std::lround(pixels * kSheetScale));
}

bool WriteContactSheet(const std::vector<std::vector<Picture>>& rows, const std::string& file) {
    std::vector<size_t> columnOf;
    size_t columns = 0;
    for (const Window& window : kWindows) {
        if (window.place == NewColumn || columns == 0) ++columns;
        columnOf.push_back(columns - 1);
    }

    // Sizes: a column is as wide as its widest picture or caption; a row as high as its highest
    // stack.
    cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* measure = cairo_create(probe);
    int captionHeight = 0;
    std::vector<int> columnWidth(columns, 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            if (!row[i].framed) continue;
            PangoLayout* layout =
                Layout(measure, kCaptionFont, row[i].caption, PANGO_WEIGHT_NORMAL);
            int tw = 0, th = 0;
            pango_layout_get_pixel_size(layout, &tw, &th);
            g_object_unref(layout);
            captionHeight = std::max(captionHeight, th);
            int w = Scaled(cairo_image_surface_get_width(row[i].framed));
            columnWidth[columnOf[i]] = std::max({columnWidth[columnOf[i]], w, tw});
        }
    cairo_destroy(measure);
    cairo_surface_destroy(probe);
    auto height = [&](const Picture& p) {
        return p.framed ? Scaled(cairo_image_surface_get_height(p.framed)) : 0;
    };
    std::vector<int> rowHeight(rows.size(), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<int> stack(columns, -kStackGap);
        for (size_t i = 0; i < rows[r].size(); ++i)
            stack[columnOf[i]] += kStackGap + height(rows[r][i]) + kCaptionGap + captionHeight;
        rowHeight[r] = *std::max_element(stack.begin(), stack.end());
    }
    int width = 2 * kMargin - kGap, sheetHeight = 2 * kMargin - kGap;
    for (int w : columnWidth) width += w + kGap;
    for (int h : rowHeight) sheetHeight += h + kGap;

    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, sheetHeight);
    cairo_t* cr = cairo_create(sheet);
    cairo_set_source_rgb(cr, 0.88, 0.89, 0.91);
    cairo_paint(cr);
    std::vector<int> columnLeft(columns, kMargin);
    for (size_t c = 1; c < columns; ++c)
        columnLeft[c] = columnLeft[c - 1] + columnWidth[c - 1] + kGap;
    int top = kMargin;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<int> y(columns, top);
        for (size_t i = 0; i < rows[r].size(); ++i) {
            const Picture& p = rows[r][i];
            const size_t c = columnOf[i];
            if (!p.framed) continue;
            int w = Scaled(cairo_image_surface_get_width(p.framed)), h = height(p);
            int left = columnLeft[c] + (columnWidth[c] - w) / 2;
            // A soft shadow under the window.
            cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
            cairo_rectangle(cr, left + 2, y[c] + 3, w, h);
            cairo_fill(cr);
            cairo_save(cr);
            cairo_translate(cr, left, y[c]);
            cairo_scale(cr, double(w) / cairo_image_surface_get_width(p.framed),
                        double(h) / cairo_image_surface_get_height(p.framed));
            cairo_set_source_surface(cr, p.framed, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
            cairo_restore(cr);

            PangoLayout* caption = Layout(cr, kCaptionFont, p.caption, PANGO_WEIGHT_NORMAL);
            int tw = 0, th = 0;
            pango_layout_get_pixel_size(caption, &tw, &th);
            cairo_set_source_rgb(cr, 0.15, 0.16, 0.18);
            cairo_move_to(cr, columnLeft[c] + (columnWidth[c] - tw) / 2, y[c] + h + kCaptionGap);
            pango_cairo_show_layout(cr, caption);
            g_object_unref(caption);
            y[c] += h + kCaptionGap + captionHeight + kStackGap;
        }
        top += rowHeight[r] + kGap;
    }
    cairo_destroy(cr);
    bool ok = cairo_surface_write_to_png(sheet, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(sheet);
    return ok;
}

int Run(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) {
        fprintf(stderr, "ui-gallery: cannot make the folder %s\n", folder.c_str());
        return 1;
    }

    // The first window decides the back end: GTK, or nothing to take pictures of.
    setenv("LUMO_DISPLAY", "gtk", 1);
    gGalleryWindow =
        platform::CreateWindowU8("UiGallery", "ui-gallery", WS_POPUP,
                                 platform::Rect{0, 0, 1, 1}, nullptr, 0, GalleryWindowProc);
    if (!platform::CurrentWindowBackend().NativeHandle(gGalleryWindow)) {
        fprintf(stderr,
                "ui-gallery: the windows cannot be shown with GTK here; run it under an X "
                "display, for example:\n    xvfb-run -a build/stage/bin/ui-gallery gallery/\n");
        return 1;
    }
    // A control that has just changed state (the Cancel that calibration disables) is taken in
    // its final look, not half way through its fade.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);

    std::vector<std::vector<Picture>> sheet(std::size(kLanguages));
    int failures = 0;
    for (size_t l = 0; l < std::size(kLanguages); ++l) {
        const Language& language = kLanguages[l];
        for (const Window& window : kWindows) {
            BecomeProduct(window.productKey, language.code);
            Camera camera;
            std::string name = std::string(window.file) + "-" + language.tag + ".png";
            if (!window.show(camera) || !camera.shot().pixels) {
                fprintf(stderr, "ui-gallery: %s: the window could not be taken\n", name.c_str());
                ++failures;
                sheet[l].push_back(Picture{nullptr, {}});  // its cell stays empty
                continue;
            }
            cairo_surface_t* framed = Framed(camera.shot());
            std::string file = (folder / name).string();
            if (cairo_surface_write_to_png(framed, file.c_str()) != CAIRO_STATUS_SUCCESS) {
                fprintf(stderr, "ui-gallery: cannot write %s\n", file.c_str());
                ++failures;
            }
            sheet[l].push_back(
                Picture{framed, std::string(window.caption) + " \u2014 " + language.tag});
        }
    }

    std::string sheetFile = (folder / "contact-sheet.png").string();
    if (!WriteContactSheet(sheet, sheetFile)) {
        fprintf(stderr, "ui-gallery: cannot write %s\n", sheetFile.c_str());
        ++failures;
    }
    for (auto& row : sheet)
        for (Picture& p : row)
            if (p.framed) cairo_surface_destroy(p.framed);
    platform::DestroyWindow(gGalleryWindow);
    if (!failures)
        printf("ui-gallery: %zu windows in %zu languages, and %s\n", std::size(kWindows),
               std::size(kLanguages), sheetFile.c_str());
    return failures ? 1 : 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr,
                "usage: ui-gallery DIR\n"
                "Writes every window of the data source in each language to DIR/<window>-"
                "<language>.png,\nand all of them to DIR/contact-sheet.png. Needs an X display: "
                "xvfb-run -a ui-gallery DIR\n");
        RemovePrivateFolder();
        return 2;
    }
    int status = Run(argv[1]);
    RemovePrivateFolder();
    return status;
}
