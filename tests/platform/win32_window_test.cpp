// The window system on Windows: our dialog templates as the system's dialog manager makes them,
// its keyboard, timers on the real clock, and an application that destroys its window while one
// of ours is up. Windows only; the tests read the system's own view of the windows back.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datasource/ui/resources.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/window.h"

namespace lumo::test {
namespace {

using platform::ControlTemplate;
using platform::Dialog;
using platform::DialogTemplate;

void Pump() {
    platform::MSG m;
    while (platform::PeekMessageU8(&m, nullptr, PM_REMOVE))
        if (!platform::TranslateMessage(&m)) platform::DispatchMessageU8(&m);
}

std::vector<const DialogTemplate*> DataSourceTemplates() {
    std::vector<const DialogTemplate*> all = {&kCustomSizeDialogResource, &kUiHostDialogResource,
                                              &kPaperWaitDialogResource, &kCalibrationDialogResource,
                                              &kLanguageDialogResource, &kProgressDialogResource};
    for (int32_t layout : {195, 198, 201, 602, 603, 604, 605, 606})
        all.push_back(&SettingsDialogResource(layout));
    return all;
}

TEST(Win32Dialogs, EveryTemplateOfTheDataSourceComesOutAsItSays) {
    for (const DialogTemplate* t : DataSourceTemplates()) {
        SCOPED_TRACE(t->id);
        Dialog dialog(*t, nullptr);
        ASSERT_TRUE(dialog.Create());
        HWND w = dialog.GetSafeHwnd();
        EXPECT_EQ(platform::GetClassNameU8(w), platform::kDialogClass);
        EXPECT_EQ(platform::GetWindowTextU8(w), t->caption);
        EXPECT_FALSE(platform::IsWindowVisible(w));

        // Our dialog units are the system's for the template's font.
        RECT units{0, 0, t->cx, t->cy};
        ::MapDialogRect(w, &units);
        EXPECT_EQ(platform::DialogUnitsToPixelsX(*t, t->cx), units.right);
        EXPECT_EQ(platform::DialogUnitsToPixelsY(*t, t->cy), units.bottom);
        RECT client{};
        ::GetClientRect(w, &client);
        EXPECT_EQ(client.right, units.right);
        EXPECT_EQ(client.bottom, units.bottom);

        POINT origin{0, 0};
        ::ClientToScreen(w, &origin);
        ASSERT_EQ(platform::GetChildCount(w), t->controlCount);
        for (size_t i = 0; i < t->controlCount; ++i) {
            const ControlTemplate& c = t->controls[i];
            SCOPED_TRACE(c.id);
            HWND control = platform::GetChild(w, i);
            EXPECT_EQ(platform::GetDlgCtrlID(control), c.id);
            if (c.id != -1) {
                EXPECT_EQ(platform::GetDlgItem(w, c.id), control);
            }
            EXPECT_STRCASEEQ(platform::GetClassNameU8(control).c_str(), c.className);
            uint32_t type = c.style & SS_TYPEMASK;
            bool picture = std::string(c.className) == platform::kStaticClass &&
                           (type == SS_ICON || type == SS_BITMAP);
            if (!picture) {
                EXPECT_EQ(platform::GetWindowTextU8(control), c.text ? c.text : "");
            }
            // Every style the template asks for, but the default push button, which the dialog
            // manager moves with the focus.
            uint32_t wanted = c.style | WS_CHILD | WS_VISIBLE;
            if (std::string(c.className) == platform::kButtonClass && (c.style & BS_TYPEMASK) <= 1)
                wanted &= ~uint32_t(BS_TYPEMASK);
            EXPECT_EQ(platform::GetWindowStyle(control) & wanted, wanted);
            platform::Rect place = platform::GetWindowRect(control);
            EXPECT_EQ(place.left - origin.x, platform::DialogUnitsToPixelsX(*t, c.x));
            EXPECT_EQ(place.top - origin.y, platform::DialogUnitsToPixelsY(*t, c.y));
            // The system sizes an up-down's width itself, and gives etched statics an edge of
            // up to two pixels around the template's size.
            int32_t width = platform::DialogUnitsToPixelsX(*t, c.cx);
            int32_t height = platform::DialogUnitsToPixelsY(*t, c.cy);
            bool etched = std::string(c.className) == platform::kStaticClass &&
                          type >= SS_ETCHEDHORZ && type <= SS_ETCHEDFRAME;
            int32_t edge = etched ? 2 : 0;
            if (std::string(c.className) != platform::kUpDownClass) {
                EXPECT_GE(place.Width(), width);
                EXPECT_LE(place.Width(), width + edge);
            }
            EXPECT_GE(place.Height(), height);
            EXPECT_LE(place.Height(), height + edge);
        }
        EXPECT_TRUE(dialog.DestroyWindow());
        EXPECT_FALSE(dialog.GetSafeHwnd());
    }
}

// OK (default), Cancel, Apply with a mnemonic, a check box.
const ControlTemplate kKeyControls[] = {
    {platform::kButtonClass, IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 10, 10, 40, 14},
    {platform::kButtonClass, IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 60, 10, 40, 14},
    {platform::kButtonClass, 105, "&Apply", BS_PUSHBUTTON | WS_TABSTOP, 110, 10, 40, 14},
    {platform::kButtonClass, 106, "&Keep", BS_AUTOCHECKBOX | WS_TABSTOP, 10, 30, 60, 10},
    {platform::kProgressClass, 107, "", 0, 10, 45, 100, 8},
    {platform::kTrackbarClass, 108, "", WS_TABSTOP, 10, 55, 100, 15},
    {platform::kUpDownClass, 109, "", 0, 120, 55, 10, 14},
};
const DialogTemplate kKeys = {700, "Keys", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                              0,   0,      200, 80, "MS Sans Serif", 8,
                              kKeyControls, std::size(kKeyControls)};

class KeyDialog : public Dialog {
  public:
    using Dialog::Dialog;
    int oks = 0, cancels = 0, applies = 0, timers = 0;

  protected:
    void OnOK() override { ++oks; }
    void OnCancel() override { ++cancels; }
    bool OnCommand(int32_t id, uint16_t, HWND) override {
        if (id == 105) ++applies;
        return false;
    }
    void OnTimer(uintptr_t) override { ++timers; }
};

TEST(Win32Dialogs, TheKeyboardIsTheDialogManagers) {
    KeyDialog dialog(kKeys, nullptr);
    ASSERT_TRUE(dialog.Create());
    HWND w = dialog.GetSafeHwnd();
    EXPECT_TRUE(platform::IsWindowVisible(w));
    Pump();
    ASSERT_EQ(platform::GetFocus(), dialog.GetDlgItem(IDOK));

    struct Key {
        uint32_t message;
        WPARAM key;
        int oks, cancels, applies;
        int32_t focus;  // the control with the keyboard afterwards
    } keys[] = {
        {WM_KEYDOWN, VK_RETURN, 1, 0, 0, IDOK},
        {WM_KEYDOWN, VK_ESCAPE, 1, 1, 0, IDOK},
        {WM_KEYDOWN, VK_TAB, 1, 1, 0, IDCANCEL},
        {WM_KEYDOWN, VK_TAB, 1, 1, 0, 105},
        {WM_CHAR, 'k', 1, 1, 0, 106},     // a check box's mnemonic checks it
        {WM_SYSCHAR, 'a', 1, 1, 1, 105},  // Alt and a push button's mnemonic press it
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.key);
        platform::PostMessageU8(platform::GetFocus(), k.message, k.key, 0);
        Pump();
        EXPECT_EQ(dialog.oks, k.oks);
        EXPECT_EQ(dialog.cancels, k.cancels);
        EXPECT_EQ(dialog.applies, k.applies);
        EXPECT_EQ(platform::GetFocus(), dialog.GetDlgItem(k.focus));
    }
    EXPECT_EQ(platform::GetCheck(dialog.GetDlgItem(106)), 1);

    // The range controls keep their state in the common controls.
    for (int32_t id : {107, 108, 109}) {
        HWND c = dialog.GetDlgItem(id);
        platform::SetRange(c, 10, 40);
        platform::SetPos(c, 55);
        EXPECT_EQ(platform::GetRangeMin(c), 10) << id;
        EXPECT_EQ(platform::GetRangeMax(c), 40) << id;
        EXPECT_EQ(platform::GetPos(c), 40) << id;
    }
    dialog.DestroyWindow();
}

TEST(Win32Dialogs, TimersRunOnTheSystemClockWhenTheManualOneIsOff) {
    KeyDialog dialog(kKeys, nullptr);
    ASSERT_TRUE(dialog.Create());
    HWND w = dialog.GetSafeHwnd();
    ASSERT_TRUE(platform::SetTimer(w, 3, 20));
    uint32_t start = platform::GetTickCount();
    platform::MSG m;
    while (dialog.timers < 3 && platform::GetMessageU8(&m, nullptr) == 1)
        if (!platform::TranslateMessage(&m)) platform::DispatchMessageU8(&m);
    EXPECT_EQ(dialog.timers, 3);
    EXPECT_GE(platform::GetTickCount() - start, 50u);  // 60 ms, in the system's 15 ms steps
    EXPECT_TRUE(platform::KillTimer(w, 3));
    EXPECT_FALSE(platform::KillTimer(w, 3));
    dialog.DestroyWindow();
}

// The top-level windows of this thread and their children.
BOOL CALLBACK CountWindow(HWND, LPARAM count) {
    ++*reinterpret_cast<size_t*>(count);
    return TRUE;
}

BOOL CALLBACK CountWindowAndChildren(HWND w, LPARAM count) {
    CountWindow(w, count);
    ::EnumChildWindows(w, CountWindow, count);
    return TRUE;
}

size_t ThreadWindows() {
    size_t count = 0;
    ::EnumThreadWindows(::GetCurrentThreadId(), CountWindowAndChildren, LPARAM(&count));
    return count;
}

// A modal dialog whose owner the application destroys while the dialog waits.
class Orphaned : public Dialog {
  public:
    Orphaned(HWND app) : Dialog(kKeys, app), app_(app) {}
    bool destroyed = false;

  protected:
    bool OnInitDialog() override {
        platform::SetTimer(GetSafeHwnd(), 1, 100);
        return true;
    }
    void OnTimer(uintptr_t) override { ::DestroyWindow(app_); }
    void OnDestroy() override { destroyed = true; }

  private:
    HWND app_;
};

TEST(Win32Dialogs, AnApplicationThatDestroysItsWindowTakesOursWithItAndNothingLeaks) {
    platform::UseManualClock(true);
    platform::SetModalIdlePolicy([](HWND) { return false; });  // left to the timer
    auto round = [] {
        HWND app = platform::CreateWindowU8("Win32TestApp", "app", WS_POPUP | WS_VISIBLE,
                                            platform::Rect{0, 0, 300, 200}, nullptr);
        ASSERT_TRUE(app);
        Orphaned dialog(app);
        dialog.DoModal();
        EXPECT_TRUE(dialog.destroyed);
        EXPECT_FALSE(dialog.GetSafeHwnd());
        EXPECT_FALSE(platform::IsWindow(app));
        Pump();
    };
    round();  // the first round loads what stays loaded (classes, fonts)
    // Wine answers 0 to GetGuiResources; the thread's windows are counted as well.
    HANDLE self = ::GetCurrentProcess();
    DWORD gdi = ::GetGuiResources(self, GR_GDIOBJECTS), user = ::GetGuiResources(self, GR_USEROBJECTS);
    size_t windows = ThreadWindows();
    for (int i = 0; i < 20; ++i) round();
    EXPECT_LE(::GetGuiResources(self, GR_GDIOBJECTS), gdi);
    EXPECT_LE(::GetGuiResources(self, GR_USEROBJECTS), user);
    EXPECT_EQ(ThreadWindows(), windows);
    platform::SetModalIdlePolicy(nullptr);
    platform::UseManualClock(false);
}

}  // namespace
}  // namespace lumo::test
