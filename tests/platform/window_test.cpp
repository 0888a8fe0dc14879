/*
 * Checks the platform's window system: the message queue, timers, message boxes, and modal and
 * modeless dialogs. Time comes from a manual clock that the fixture switches on, so waits of many
 * seconds pass at once and can be compared exactly. Plain windows record what reaches them in one
 * global list, while dialogs count the calls of their handlers. Modal dialogs are driven by an
 * idle policy, either the default one or one a test installs, and the fixture restores policies
 * and clock and empties the queue afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/window.h"

namespace lumo::test {
namespace {

using namespace platform;

// Records every message a plain window receives.
std::vector<MSG> gReceived;
// Serves as the window procedure of plain test windows. It handles nothing and passes nothing on,
// so a message has no effect beyond its entry in gReceived. The last three fields, time and
// position, are not handed to a window procedure and are set to 0.
LRESULT RecordingProc(HWND w, uint32_t message, WPARAM wParam, LPARAM lParam) {
    gReceived.push_back(MSG{w, message, wParam, lParam, 0, 0, 0});
    return 7;
}

// Reduces the record to the message numbers the tests care about: those from the given number up,
// and four system messages below WM_USER. Creation, size and similar messages are dropped, so a
// test can compare exact sequences.
std::vector<uint32_t> Messages(uint32_t from = WM_USER) {
    std::vector<uint32_t> out;
    for (const MSG& m : gReceived)
        if (m.message >= from || m.message == WM_TIMER || m.message == WM_PAINT ||
            m.message == WM_LBUTTONDOWN || m.message == WM_COMMAND)
            out.push_back(m.message);
    return out;
}

// Resets the policies and the clock whatever a test did.
class WindowTest : public ::testing::Test {
  protected:
    // The record is global and would otherwise still hold the messages of an earlier test.
    void SetUp() override {
        gReceived.clear();
        UseManualClock(true);
    }
    void TearDown() override {
        SetMessageBoxPolicy(nullptr);
        SetModalIdlePolicy(nullptr);
        UseManualClock(false);
        MSG m;
        // Removes what is left, a WM_QUIT included, without dispatching it, so that nothing
        // reaches the next test.
        while (PeekMessageU8(&m, nullptr, PM_REMOVE)) {
        }
    }
};

TEST_F(WindowTest, TheMessageRecordKeepsTheWin32Layout) {
    EXPECT_EQ(offsetof(MSG, hwnd), 0u);
    EXPECT_EQ(offsetof(MSG, message), 8u);
    // The offsets are those of 8-byte pointers: the message number takes bytes 8 to 11, and four
    // bytes of padding bring wParam to a multiple of 8.
    EXPECT_EQ(offsetof(MSG, wParam), 16u);
    EXPECT_EQ(offsetof(MSG, lParam), 24u);
    EXPECT_EQ(offsetof(MSG, time), 32u);
    EXPECT_EQ(offsetof(MSG, x), 36u);
    EXPECT_EQ(offsetof(MSG, y), 40u);
}

TEST_F(WindowTest, PostedMessagesArriveInOrderThenPaintThenTimers) {
    HWND app = CreateWindowU8("AppClass", "app", WS_POPUP | WS_VISIBLE, Rect{0, 0, 100, 100},
                              nullptr, 0, RecordingProc);
    ASSERT_TRUE(app);
    EXPECT_EQ(GetClassNameU8(app), "AppClass");
    // Set before the messages are posted and due once the clock has moved by 500, yet it must come
    // out last: the order goes by kind, not by the time of the request.
    SetTimer(app, 1, 500);
    PostMessageU8(app, WM_USER + 1, 10, 20);
    PostMessageU8(app, WM_USER + 2, 0, 0);
    AdvanceClock(500);
    MSG m;
    // PM_NOREMOVE leaves the message in the queue, so the loop below meets it again and it is
    // still recorded once.
    ASSERT_TRUE(PeekMessageU8(&m, nullptr, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    while (PeekMessageU8(&m, nullptr, PM_REMOVE)) DispatchMessageU8(&m);
    // WM_PAINT is expected once, although RecordingProc does nothing to mark the window as
    // painted.
    EXPECT_EQ(Messages(), (std::vector<uint32_t>{WM_USER + 1, WM_USER + 2, WM_PAINT, WM_TIMER}));
    auto first = std::find_if(gReceived.begin(), gReceived.end(),
                              [](const MSG& r) { return r.message == WM_USER + 1; });
    ASSERT_NE(first, gReceived.end());
    EXPECT_EQ(first->wParam, 10u);
    EXPECT_EQ(first->lParam, 20);

    // The timer comes back after its period, not before; GetMessageU8 waits for it on the clock.
    EXPECT_FALSE(PeekMessageU8(&m, nullptr, PM_REMOVE));
    uint32_t before = GetTickCount();
    EXPECT_EQ(GetMessageU8(&m, nullptr), 1);
    EXPECT_EQ(m.message, WM_TIMER);
    // Exactly one period: waiting moves the manual clock to the moment the timer is due instead of
    // sleeping.
    EXPECT_EQ(GetTickCount() - before, 500u);

    // With the timer gone nothing can arrive any more: no hang.
    KillTimer(app, 1);
    // The result tells three cases apart: 1 for a message, 0 for WM_QUIT and -1 when neither a
    // message nor a timer is left to wait for.
    EXPECT_EQ(GetMessageU8(&m, nullptr), -1);
    PostQuitMessage(3);
    EXPECT_EQ(GetMessageU8(&m, nullptr), 0);
    // The exit code given to PostQuitMessage travels in wParam.
    EXPECT_EQ(m.wParam, 3u);
    DestroyWindow(app);
}

TEST_F(WindowTest, DisabledWindowsGetNoInputAndDestroyTakesEverythingWithIt) {
    HWND app = CreateWindowU8("AppClass", "app", WS_POPUP | WS_VISIBLE, Rect{0, 0, 100, 100},
                              nullptr, 0, RecordingProc);
    HWND child = CreateWindowU8(kButtonClass, "b", WS_CHILD | WS_VISIBLE, Rect{1, 1, 5, 5}, app, 9,
                                RecordingProc);
    // A popup is no child of app but is owned by it; GetParent still answers with the owner.
    HWND owned = CreateWindowU8("Popup", "p", WS_POPUP, Rect{}, app, 0, RecordingProc);
    EXPECT_EQ(GetDlgItem(app, 9), child);
    EXPECT_EQ(GetParent(owned), app);
    // The result tells whether the window was disabled before, not whether the call worked: false
    // here, true for the call that enables it again.
    EXPECT_FALSE(EnableWindow(app, false));
    EXPECT_FALSE(IsWindowEnabled(app));
    gReceived.clear();
    // The child itself is enabled, but its disabled parent must keep the click from it too.
    PostMessageU8(child, WM_LBUTTONDOWN, 0, MakePoint(2, 3));
    PostMessageU8(app, WM_LBUTTONDOWN, 0, MakePoint(2, 3));
    // Disabling holds back input only; other posted messages still arrive, as the count of 1 below
    // shows.
    PostMessageU8(app, WM_USER, 0, 0);
    MSG m;
    while (PeekMessageU8(&m, nullptr, PM_REMOVE)) DispatchMessageU8(&m);
    std::vector<uint32_t> got = Messages();
    EXPECT_EQ(std::count(got.begin(), got.end(), WM_LBUTTONDOWN), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), WM_USER), 1);
    EXPECT_TRUE(EnableWindow(app, true));

    // Leaves a running timer on the child and a waiting message for the owned window, both of
    // which must vanish when app is destroyed.
    SetTimer(child, 4, 100);
    PostMessageU8(owned, WM_USER, 0, 0);
    EXPECT_TRUE(DestroyWindow(app));
    EXPECT_FALSE(IsWindow(app));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(IsWindow(owned));
    // Ten periods of the child's timer, so one that had survived would show up in the next peek.
    AdvanceClock(1000);
    EXPECT_FALSE(PeekMessageU8(&m, nullptr, PM_REMOVE));
    EXPECT_FALSE(DestroyWindow(app));
}

TEST_F(WindowTest, MessagesForForeignHandlesAreRefused) {
    // A value that no call here has returned as a window; it is only passed along as a handle.
    auto* foreign = reinterpret_cast<HWND>(uintptr_t(0x1234));
    EXPECT_FALSE(PostMessageU8(foreign, 0x0101, 0, 0));
}

TEST_F(WindowTest, MessageBoxesAnswerWithTheDefaultButtonAndReportTheText) {
    // Pairs a box's buttons and default flag with the button pressed when nobody answers. In the
    // last case the flag asks for a third button where only OK exists, and the answer falls back
    // to OK.
    struct Case {
        uint32_t type;
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONEXCLAMATION, IDOK}, {MB_OKCANCEL, IDOK},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},   {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_RETRYCANCEL, IDRETRY},          {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_OK | MB_DEFBUTTON3, IDOK},
    };
    for (const Case& c : cases) EXPECT_EQ(DefaultMessageBoxAnswer(c.type), c.answer) << c.type;

    HWND app = CreateWindowU8("AppClass", "app", WS_POPUP, Rect{}, nullptr);
    // Without a policy of the test's own, the box is written to standard error as "caption: text"
    // and the second button, Cancel, is the answer.
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxU8(app, "Disk full", "Lumo A8", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Lumo A8: Disk full\n");

    // A replaced policy sees the request while the owner is disabled.
    SetMessageBoxPolicy([&](const MessageBoxRequest& r) {
        // The policy runs inside MessageBoxU8 and its return value becomes the answer. It refers
        // to this test's local app, so it must not be used after the test; TearDown removes it.
        EXPECT_EQ(r.owner, app);
        EXPECT_FALSE(IsWindowEnabled(app));
        return r.text == "again?" ? IDRETRY : IDOK;
    });
    EXPECT_EQ(MessageBoxU8(app, "again?", "c", MB_RETRYCANCEL), IDRETRY);
    EXPECT_TRUE(IsWindowEnabled(app));
    DestroyWindow(app);
}

// A small dialog: OK (default), Cancel, a radio group and a check box.
const ControlTemplate kControls[] = {
    {kButtonClass, IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 10, 10, 40, 14},
    {kButtonClass, IDCANCEL, "Cancel", BS_PUSHBUTTON, 60, 10, 40, 14},
    {kButtonClass, 101, "One", BS_AUTORADIOBUTTON | WS_GROUP, 10, 30, 40, 10},
    {kButtonClass, 102, "Two", BS_AUTORADIOBUTTON, 10, 40, 40, 10},
    {kButtonClass, 103, "Check", BS_AUTOCHECKBOX | WS_GROUP, 10, 50, 40, 10},
    {kStaticClass, 104, "", SS_ETCHEDFRAME, 7, 8, 182, 147},
};
// The style lacks WS_VISIBLE, so a window made by Create alone stays hidden.
const DialogTemplate kTemplate = {
    500, "Test",    WS_POPUP | WS_CAPTION, 0, 0, 194, 186, "MS Sans Serif",
    8,   kControls, std::size(kControls)};
// Takes one control starting at the second entry, the Cancel button, and therefore has no default
// push button to press.
const DialogTemplate kNoDefault = {501, "Wait",        WS_POPUP, 0, 0, 100, 50, "MS Sans Serif",
                                   8,   kControls + 1, 1};

class CountingDialog : public Dialog {
  public:
    // okNeeded is the number of OnOK calls it takes to close the dialog; a large one makes a
    // dialog that refuses to close on OK.
    CountingDialog(const DialogTemplate& t, HWND parent, int okNeeded)
        : Dialog(t, parent), okNeeded_(okNeeded) {}
    int oks = 0, cancels = 0, timers = 0;
    bool ownerEnabledDuringRun = true;
    uint32_t startTick = 0, endTick = 0;

  protected:
    bool OnInitDialog() override {
        startTick = GetTickCount();
        // The template is recognised by its address, so only the dialog without a default button
        // gets a timer.
        if (&Resource() == &kNoDefault) SetTimer(GetSafeHwnd(), 1, 500);
        return true;
    }
    void OnOK() override {
        ++oks;
        // Read while the dialog runs, because the owner is enabled again by the time DoModal
        // returns. The flag starts as true, so an OnOK that never ran can't look like a disabled
        // owner.
        ownerEnabledDuringRun = IsWindowEnabled(GetParentWindow());
        if (oks >= okNeeded_) EndDialog(IDOK);
    }
    void OnCancel() override {
        ++cancels;
        EndDialog(IDCANCEL);
    }
    void OnTimer(uintptr_t) override {
        // Gives up after 30 seconds, as a prompt waiting for paper does.
        ++timers;
        // Ticks come every 500 ms, so the sixtieth is the first at which 30000 ms have passed.
        if (GetTickCount() - startTick >= 30000) {
            endTick = GetTickCount();
            EndDialog(IDABORT);
        }
    }

  private:
    int okNeeded_;
};

TEST_F(WindowTest, TheHeadlessPolicyPressesTheDefaultButtonAtMostThreeTimesThenCancels) {
    HWND app = CreateWindowU8("AppClass", "app", WS_POPUP | WS_VISIBLE, Rect{}, nullptr);
    testing::internal::CaptureStderr();
    CountingDialog once(kTemplate, app, 1);
    EXPECT_EQ(once.DoModal(), IDOK);
    EXPECT_EQ(once.oks, 1);
    EXPECT_FALSE(once.ownerEnabledDuringRun);
    EXPECT_TRUE(IsWindowEnabled(app));
    EXPECT_FALSE(once.GetSafeHwnd());

    // It wants 100 presses but gets three, after which the policy cancels it: hence three OKs and
    // one cancel.
    CountingDialog stubborn(kTemplate, app, 100);
    EXPECT_EQ(stubborn.DoModal(), IDCANCEL);
    EXPECT_EQ(stubborn.oks, 3);
    EXPECT_EQ(stubborn.cancels, 1);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("Test: pressing \"OK\""), std::string::npos) << report;

    // Without a default push button the dialog is left to its timers, on the clock.
    CountingDialog waiting(kNoDefault, app, 1);
    // IDABORT is passed to EndDialog only in OnTimer, so this result shows that the timer closed
    // the dialog.
    EXPECT_EQ(waiting.DoModal(), IDABORT);
    EXPECT_EQ(waiting.timers, 60);
    EXPECT_EQ(waiting.endTick - waiting.startTick, 30000u);
    DestroyWindow(app);
}

TEST_F(WindowTest, EnterEscapeAndClicksReachTheDialog) {
    HWND app = CreateWindowU8("AppClass", "app", WS_POPUP | WS_VISIBLE, Rect{}, nullptr);
    int round = 0;
    // Called when the modal loop has run out of messages. The round counter gives each call its
    // own step; true reports that something was done, false leaves the dialog to its timers.
    SetModalIdlePolicy([&](HWND dialog) {
        HWND one = GetDlgItem(dialog, 101), two = GetDlgItem(dialog, 102);
        switch (round++) {
            case 0:
                ClickControl(one);
                ClickControl(GetDlgItem(dialog, 103));
                EXPECT_EQ(GetCheck(one), 1);
                // Radio buttons One and Two form a group that ends where the check box starts its
                // own with WS_GROUP. Choosing Two therefore clears One but leaves the check box
                // checked.
                ClickControl(two);
                EXPECT_EQ(GetCheck(one), 0);
                EXPECT_EQ(GetCheck(two), 1);
                EXPECT_EQ(GetCheck(GetDlgItem(dialog, 103)), 1);
                // Sent to a radio button, not to OK. As it is only posted, it is handled after
                // this policy returns.
                PostMessageU8(two, WM_KEYDOWN, VK_RETURN, 0);  // the default button: OK
                return true;
            case 1:
                PostMessageU8(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
                return true;
            default:
                return false;
        }
    });
    // Needing 100 OKs keeps the dialog open after Enter, so that the second round can try Escape.
    CountingDialog dialog(kTemplate, app, 100);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.oks, 1);
    EXPECT_EQ(dialog.cancels, 1);
    DestroyWindow(app);
}

// A dialog whose OK runs a second modal dialog over it.
class OuterDialog : public Dialog {
  public:
    explicit OuterDialog(HWND parent) : Dialog(kTemplate, parent) {}
    intptr_t inner = 0;
    bool disabledDuringInner = false;
    bool quitInInner = false;

  protected:
    // The inner modal loop runs entirely within this handler, so the outer loop stands still until
    // the second dialog is closed.
    void OnOK() override {
        CountingDialog second(kTemplate, GetSafeHwnd(), 1);
        // Posted before the inner loop starts, so that this loop is the first to meet it.
        if (quitInInner) PostQuitMessage(9);
        inner = second.DoModal();
        // The inner dialog's owner is this dialog, so its flag tells whether this window was
        // disabled meanwhile.
        disabledDuringInner = !second.ownerEnabledDuringRun;
        EXPECT_TRUE(IsWindowEnabled(GetSafeHwnd()));
        EndDialog(IDOK);
    }
};

TEST_F(WindowTest, ModalLoopsNestAndHandWmQuitOutwards) {
    HWND app = CreateWindowU8("AppClass", "app", WS_POPUP | WS_VISIBLE, Rect{}, nullptr);
    testing::internal::CaptureStderr();
    OuterDialog outer(app);
    EXPECT_EQ(outer.DoModal(), IDOK);
    EXPECT_EQ(outer.inner, IDOK);
    EXPECT_TRUE(outer.disabledDuringInner);
    EXPECT_TRUE(IsWindowEnabled(app));

    // WM_QUIT ends the inner loop; the outer one sees it again and ends too, and so would the
    // application's own loop after it.
    OuterDialog quitting(app);
    quitting.quitInInner = true;
    EXPECT_EQ(quitting.DoModal(), IDOK);  // its OK handler still finished
    // A modal loop ended by WM_QUIT returns IDCANCEL, as no button had closed the dialog.
    EXPECT_EQ(quitting.inner, IDCANCEL);
    MSG m;
    // The quit message is still there for the caller's loop, with its code 9 unchanged, after both
    // modal loops have ended on it.
    EXPECT_EQ(GetMessageU8(&m, nullptr), 0);
    EXPECT_EQ(m.wParam, 9u);
    // Ends the capture and drops the text; a capture left open would get in the way of the next
    // one.
    testing::internal::GetCapturedStderr();
    DestroyWindow(app);
}

// A modeless dialog that deletes itself when its window goes.
class SelfOwned : public Dialog {
  public:
    // The flag belongs to the caller and must outlive the dialog, as the destructor writes to it.
    SelfOwned(HWND parent, bool* deleted) : Dialog(kTemplate, parent), deleted_(deleted) {}
    ~SelfOwned() override { *deleted_ = true; }

  protected:
    // Runs once the window is gone. The object must come from new, and nothing may touch it after
    // this call.
    void PostNcDestroy() override { delete this; }

  private:
    bool* deleted_;
};

TEST_F(WindowTest, ModelessDialogsAreMadeFromTheTemplateAndCanOwnThemselves) {
    bool deleted = false;
    auto* dialog = new SelfOwned(nullptr, &deleted);
    ASSERT_TRUE(dialog->Create());
    // Kept apart from the object, because the test destroys the window through it and the dialog
    // pointer is dangling from then on.
    HWND w = dialog->GetSafeHwnd();
    EXPECT_EQ(GetClassNameU8(w), kDialogClass);
    EXPECT_FALSE(IsWindowVisible(w));
    // Dialog units are the dialog font's: the 182 by 147 frame in the 194 units wide dialog.
    Rect frame = GetClientRect(GetDlgItem(w, 104));
    EXPECT_EQ(frame.Width(), DialogUnitsToPixelsX(kTemplate, 182));
    EXPECT_EQ(frame.Height(), DialogUnitsToPixelsY(kTemplate, 147));
    EXPECT_EQ(GetClientRect(w).Width(), DialogUnitsToPixelsX(kTemplate, 194));
#ifndef _WIN32
    // The headless 8-point font: 273 by 239 pixels.
    EXPECT_EQ(frame.Width(), 273);
    // The numbers fit a font of 6 by 13 pixels per 4 by 8 units: 182 * 6 / 4 is 273, and 147 * 13
    // / 8 is 238.875, rounded to 239.
    EXPECT_EQ(frame.Height(), 239);
#endif

    // A control paints into its dialog's pixels, in its own coordinates and clipped to itself.
    DeviceContext dc = GetDC(GetDlgItem(w, 104));
    // Starts five pixels outside the control on purpose. Of the seven by seven pixels only those
    // at 0 and 1 in both directions may be painted.
    dc.FillSolidRect(Rect{-5, -5, 2, 2}, RGB(255, 0, 0));
    // The canvas is asked of the dialog, not of the control, so the pixels below are in the
    // dialog's coordinates.
    const Canvas* canvas = GetWindowCanvas(w);
    ASSERT_TRUE(canvas);
    // The frame starts at 7,8 units.
    const int32_t x = DialogUnitsToPixelsX(kTemplate, 7), y = DialogUnitsToPixelsY(kTemplate, 8);
    const COLORREF face = CurrentWindowBackend().FaceColour();
    EXPECT_EQ(canvas->GetPixel(x, y), RGB(255, 0, 0));
    EXPECT_EQ(canvas->GetPixel(x + 1, y + 1), RGB(255, 0, 0));
    // The pixel left of the frame and the one just past the two painted ones keep the dialog's
    // face colour, which proves the clipping and the size.
    EXPECT_EQ(canvas->GetPixel(x - 1, y), face);
    EXPECT_EQ(canvas->GetPixel(x + 2, y + 2), face);
    DestroyWindow(w);
    EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace lumo::test
