// The window system the data source's dialogs live in, shaped after the Win32 services they were
// designed on: windows with class names, owners and enabled/visible state, controls that keep
// their state (text, check, range and position, image), one message queue per thread with post,
// send, peek/get, translate and dispatch, window timers, paint and mouse messages, message boxes
// and cursors. The model is always built; what the user sees is a back end's business
// (platform/headless_backend.h): the GTK 3 back end shows real windows, the headless one shows
// nothing and answers message boxes and idle modal dialogs by policies that tests can replace.
// Timers run on the platform clock (platform/clock.h), which tests can switch to a manual clock
// they advance.
//
// On Windows (platform/win32) there is no model: windows, controls (the common controls), the
// queue, focus and message boxes are the system's, a window handle is its HWND and MSG is its MSG,
// so that an application's windows and ours, its message loop and our dialogs work together as
// they do for any Windows program. What the interface has beyond the system is kept on each
// window: the procedure of windows of our classes, the canvas their painting goes to (shown in
// WM_PAINT), and timers on the platform clock (with the manual clock on, a timer comes from our
// PeekMessageU8 when the clock reaches it). A window of the system has a frame: its window
// rectangle is larger than its client area (ClientToScreen).
//
// Names shared with Win32. The platform headers never include windows.h, and they compile before
// and after it (a Windows build has code that includes both), so no name of theirs may be one of
// its macros:
//  - a constant (or colour helper) that Win32 names alike (WM_*, WS_*, BS_*, SS_*, MB_*, IDOK and
//    the other answers, RGB, GMEM_*, ...) is declared under #ifndef NAME: after windows.h its
//    macro, which has the same value, stands in for ours. Such names are written unqualified
//    (WM_COMMAND, not platform::WM_COMMAND) wherever windows.h may have been included;
//  - a function whose Win32 namesake comes in ANSI and wide forms (which windows.h maps by
//    macros, CreateWindow to CreateWindowA or CreateWindowW) carries the suffix U8 instead, for
//    the form of ours, which takes and gives UTF-8: CreateWindowU8, PostMessageU8, MessageBoxU8,
//    LoadLibraryU8, GetPrivateProfileStringU8 and so on;
//  - other names are our own (kSystemArrowCursor rather than IDC_ARROW, which Win32 makes a
//    resource name pointer).
// The Windows header check (tests/windows) compiles every header both ways and compares the
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/canvas.h"
#include "platform/handles.h"

namespace platform {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// The message record. TWAIN's DAT_EVENT hands the data source a pointer to one of these, so its
// layout is part of the binary interface: the message number right after the window handle.
struct MSG {
    HWND hwnd;
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
    uint32_t time;
    int32_t x, y;  // the pointer position when the message was posted
};
static_assert(sizeof(void*) != 8 || sizeof(MSG) == 48);
static_assert(offsetof(MSG, message) == sizeof(HWND));

#ifndef WM_NULL
constexpr uint32_t WM_NULL = 0x0000;
#endif
#ifndef WM_CREATE
constexpr uint32_t WM_CREATE = 0x0001;
#endif
#ifndef WM_DESTROY
constexpr uint32_t WM_DESTROY = 0x0002;
#endif
#ifndef WM_ENABLE
constexpr uint32_t WM_ENABLE = 0x000A;
#endif
#ifndef WM_SETTEXT
constexpr uint32_t WM_SETTEXT = 0x000C;
#endif
#ifndef WM_PAINT
constexpr uint32_t WM_PAINT = 0x000F;
#endif
#ifndef WM_CLOSE
constexpr uint32_t WM_CLOSE = 0x0010;
#endif
#ifndef WM_QUIT
constexpr uint32_t WM_QUIT = 0x0012;
#endif
#ifndef WM_SHOWWINDOW
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
#endif
#ifndef WM_SETCURSOR
constexpr uint32_t WM_SETCURSOR = 0x0020;
#endif
#ifndef WM_NCDESTROY
constexpr uint32_t WM_NCDESTROY = 0x0082;
#endif
#ifndef WM_KEYDOWN
constexpr uint32_t WM_KEYDOWN = 0x0100;
#endif
#ifndef WM_KEYUP
constexpr uint32_t WM_KEYUP = 0x0101;
#endif
#ifndef WM_CHAR
constexpr uint32_t WM_CHAR = 0x0102;
#endif
#ifndef WM_INITDIALOG
constexpr uint32_t WM_INITDIALOG = 0x0110;
#endif
#ifndef WM_COMMAND
constexpr uint32_t WM_COMMAND = 0x0111;
#endif
#ifndef WM_TIMER
constexpr uint32_t WM_TIMER = 0x0113;
#endif
#ifndef WM_HSCROLL
constexpr uint32_t WM_HSCROLL = 0x0114;
#endif
#ifndef WM_VSCROLL
constexpr uint32_t WM_VSCROLL = 0x0115;
#endif
#ifndef WM_MOUSEMOVE
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
#endif
#ifndef WM_LBUTTONDOWN
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
#endif
#ifndef WM_LBUTTONUP
constexpr uint32_t WM_LBUTTONUP = 0x0202;
#endif
#ifndef WM_LBUTTONDBLCLK
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
#endif
#ifndef WM_RBUTTONDOWN
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
#endif
#ifndef WM_RBUTTONUP
constexpr uint32_t WM_RBUTTONUP = 0x0205;
#endif
#ifndef BM_CLICK
constexpr uint32_t BM_CLICK = 0x00F5;  // a click on a button, as the user would make it
#endif
#ifndef WM_USER
constexpr uint32_t WM_USER = 0x0400;
#endif

#ifndef VK_RETURN
constexpr uint32_t VK_RETURN = 0x0D;
#endif
#ifndef VK_ESCAPE
constexpr uint32_t VK_ESCAPE = 0x1B;
#endif

// Notification codes of WM_COMMAND (high word of wParam) and scroll codes (low word).
#ifndef BN_CLICKED
constexpr uint16_t BN_CLICKED = 0;
#endif
#ifndef SB_THUMBPOSITION
constexpr uint16_t SB_THUMBPOSITION = 4;
#endif
#ifndef SB_ENDSCROLL
constexpr uint16_t SB_ENDSCROLL = 8;
#endif

// Command identifiers of the standard buttons and message box answers.
#ifndef IDOK
constexpr int32_t IDOK = 1;
#endif
#ifndef IDCANCEL
constexpr int32_t IDCANCEL = 2;
#endif
#ifndef IDABORT
constexpr int32_t IDABORT = 3;
#endif
#ifndef IDRETRY
constexpr int32_t IDRETRY = 4;
#endif
#ifndef IDIGNORE
constexpr int32_t IDIGNORE = 5;
#endif
#ifndef IDYES
constexpr int32_t IDYES = 6;
#endif
#ifndef IDNO
constexpr int32_t IDNO = 7;
#endif

// Window styles.
#ifndef WS_POPUP
constexpr uint32_t WS_POPUP = 0x80000000;
#endif
#ifndef WS_CHILD
constexpr uint32_t WS_CHILD = 0x40000000;
#endif
#ifndef WS_VISIBLE
constexpr uint32_t WS_VISIBLE = 0x10000000;
#endif
#ifndef WS_DISABLED
constexpr uint32_t WS_DISABLED = 0x08000000;
#endif
#ifndef WS_CAPTION
constexpr uint32_t WS_CAPTION = 0x00C00000;
#endif
#ifndef WS_SYSMENU
constexpr uint32_t WS_SYSMENU = 0x00080000;
#endif
#ifndef WS_GROUP
constexpr uint32_t WS_GROUP = 0x00020000;
#endif
#ifndef WS_TABSTOP
constexpr uint32_t WS_TABSTOP = 0x00010000;
#endif
#ifndef DS_MODALFRAME
constexpr uint32_t DS_MODALFRAME = 0x00000080;
#endif

// Button styles (low 4 bits).
#ifndef BS_PUSHBUTTON
constexpr uint32_t BS_PUSHBUTTON = 0x0;
#endif
#ifndef BS_DEFPUSHBUTTON
constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
#endif
#ifndef BS_CHECKBOX
constexpr uint32_t BS_CHECKBOX = 0x2;
#endif
#ifndef BS_AUTOCHECKBOX
constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
#endif
#ifndef BS_RADIOBUTTON
constexpr uint32_t BS_RADIOBUTTON = 0x4;
#endif
#ifndef BS_GROUPBOX
constexpr uint32_t BS_GROUPBOX = 0x7;
#endif
#ifndef BS_AUTORADIOBUTTON
constexpr uint32_t BS_AUTORADIOBUTTON = 0x9;
#endif
#ifndef BS_TYPEMASK
constexpr uint32_t BS_TYPEMASK = 0xF;
#endif
#ifndef BS_ICON
constexpr uint32_t BS_ICON = 0x40;  // the button shows its image (SetImage), not its text
#endif

// Static styles (low 5 bits).
#ifndef SS_LEFT
constexpr uint32_t SS_LEFT = 0x00;
#endif
#ifndef SS_CENTER
constexpr uint32_t SS_CENTER = 0x01;
#endif
#ifndef SS_RIGHT
constexpr uint32_t SS_RIGHT = 0x02;
#endif
#ifndef SS_ICON
constexpr uint32_t SS_ICON = 0x03;
#endif
#ifndef SS_BITMAP
constexpr uint32_t SS_BITMAP = 0x0E;
#endif
#ifndef SS_ETCHEDHORZ
constexpr uint32_t SS_ETCHEDHORZ = 0x10;
#endif
#ifndef SS_ETCHEDVERT
constexpr uint32_t SS_ETCHEDVERT = 0x11;
#endif
#ifndef SS_ETCHEDFRAME
constexpr uint32_t SS_ETCHEDFRAME = 0x12;
#endif
#ifndef SS_TYPEMASK
constexpr uint32_t SS_TYPEMASK = 0x1F;
#endif
#ifndef SS_SUNKEN
constexpr uint32_t SS_SUNKEN = 0x1000;  // a sunken edge around the text
#endif

// Window class names of the standard controls and of dialogs.
inline constexpr const char* kButtonClass = "Button";
inline constexpr const char* kStaticClass = "Static";
inline constexpr const char* kEditClass = "Edit";
inline constexpr const char* kProgressClass = "msctls_progress32";
inline constexpr const char* kTrackbarClass = "msctls_trackbar32";
inline constexpr const char* kUpDownClass = "msctls_updown32";
inline constexpr const char* kDialogClass = "#32770";

// Message box types: buttons in the low 4 bits, the icon, the default button.
#ifndef MB_OK
constexpr uint32_t MB_OK = 0x00;
#endif
#ifndef MB_OKCANCEL
constexpr uint32_t MB_OKCANCEL = 0x01;
#endif
#ifndef MB_ABORTRETRYIGNORE
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x02;
#endif
#ifndef MB_YESNOCANCEL
constexpr uint32_t MB_YESNOCANCEL = 0x03;
#endif
#ifndef MB_YESNO
constexpr uint32_t MB_YESNO = 0x04;
#endif
#ifndef MB_RETRYCANCEL
constexpr uint32_t MB_RETRYCANCEL = 0x05;
#endif
#ifndef MB_ICONHAND
constexpr uint32_t MB_ICONHAND = 0x10;
#endif
#ifndef MB_ICONQUESTION
constexpr uint32_t MB_ICONQUESTION = 0x20;
#endif
#ifndef MB_ICONEXCLAMATION
constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
#endif
#ifndef MB_ICONASTERISK
constexpr uint32_t MB_ICONASTERISK = 0x40;
#endif
#ifndef MB_DEFBUTTON2
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
#endif
#ifndef MB_DEFBUTTON3
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
#endif

// ShowWindow commands.
#ifndef SW_HIDE
constexpr int SW_HIDE = 0;
#endif
#ifndef SW_SHOW
constexpr int SW_SHOW = 5;
#endif

// PeekMessageU8 flags.
#ifndef PM_NOREMOVE
constexpr uint32_t PM_NOREMOVE = 0;
#endif
#ifndef PM_REMOVE
constexpr uint32_t PM_REMOVE = 1;
#endif

// The size of the (headless) screen that top-level windows are placed on.
constexpr int32_t kScreenWidth = 1024;
constexpr int32_t kScreenHeight = 768;

// A window procedure. Windows created without one keep their state and ignore messages.
using WindowProc = LRESULT (*)(HWND, uint32_t message, WPARAM, LPARAM);

inline constexpr WPARAM MakeWParam(uint16_t low, uint16_t high) {
    return WPARAM(low) | WPARAM(high) << 16;
}
inline constexpr uint16_t LowWord(uintptr_t v) {
    return uint16_t(v & 0xFFFF);
}
inline constexpr uint16_t HighWord(uintptr_t v) {
    return uint16_t((v >> 16) & 0xFFFF);
}
// Mouse messages carry the client position in lParam: x in the low word, y in the high word.
inline constexpr LPARAM MakePoint(int32_t x, int32_t y) {
    return LPARAM(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16);
}
inline constexpr int32_t PointX(LPARAM l) {
    return int16_t(l & 0xFFFF);
}
inline constexpr int32_t PointY(LPARAM l) {
    return int16_t((l >> 16) & 0xFFFF);
}

// ---- Windows ----

// Creates a window. A WS_CHILD window is a control of parent and moves with it (rect in the
// parent's client coordinates); any other window is top-level and parent becomes its owner (rect
// in screen coordinates). WM_CREATE is sent before the call returns. Null when parent is given
// but is not a live window.
HWND CreateWindowU8(const char* className, const char* text, uint32_t style, const Rect& rect,
                    HWND parent, int32_t id = 0, WindowProc proc = nullptr,
                    void* userData = nullptr);

// Destroys a window, its children and the windows it owns: WM_DESTROY, then WM_NCDESTROY, then
// its timers, queued messages and handle are gone.
bool DestroyWindow(HWND window);

// True when window is a live window of this window system.
bool IsWindow(HWND window);

// The first top-level window of this process with that class name and window text (either may be
// null for any).
HWND FindWindowU8(const char* className, const char* text);

void* GetWindowUserData(HWND window);
void SetWindowUserData(HWND window, void* data);
std::string GetClassNameU8(HWND window);
// The style, with WS_VISIBLE and WS_DISABLED as the window itself stands now.
uint32_t GetWindowStyle(HWND window);

// The parent of a control, the owner of a top-level window.
HWND GetParent(HWND window);
// The top-level window that contains window (window itself when it is top-level).
HWND GetTopLevel(HWND window);
HWND GetDlgItem(HWND dialog, int32_t id);
int32_t GetDlgCtrlID(HWND control);
// The controls of a window in creation order.
size_t GetChildCount(HWND window);
HWND GetChild(HWND window, size_t index);

// Enables or disables a window (WM_ENABLE is sent); answers whether it was disabled before.
// A disabled window, and every control inside it, receives no mouse or keyboard messages.
bool EnableWindow(HWND window, bool enable);
bool IsWindowEnabled(HWND window);

// SW_SHOW or SW_HIDE; answers whether the window was visible before.
bool ShowWindow(HWND window, int command);
// True when the window and all its parents are shown.
bool IsWindowVisible(HWND window);

bool SetForegroundWindow(HWND window);
HWND GetForegroundWindow();

// The control that keyboard input goes to; answers the one that had it.
HWND SetFocus(HWND control);
HWND GetFocus();

void SetWindowTextU8(HWND window, const char* text);
std::string GetWindowTextU8(HWND window);
void SetDlgItemTextU8(HWND dialog, int32_t id, const char* text);
std::string GetDlgItemTextU8(HWND dialog, int32_t id);

// Screen rectangle of the whole window, and the client rectangle (origin 0,0).
Rect GetWindowRect(HWND window);
Rect GetClientRect(HWND window);
// A point of the window's client area in screen coordinates. A window of the system has a frame
// and a title bar outside its client area; the model's windows have none.
Point ClientToScreen(HWND window, Point point);
// Places a window: screen coordinates for top-level windows, parent client coordinates for
// controls.
void MoveWindow(HWND window, const Rect& rect);
// Places a top-level window centred over its owner (over the screen without one).
void CenterWindow(HWND window);

// Marks the window for a WM_PAINT, which the queue delivers when nothing else is waiting.
void InvalidateRect(HWND window);
// Sends WM_PAINT at once when the window is marked and visible.
void UpdateWindow(HWND window);

// The device context a window paints through: the canvas of its top-level window (the size of
// that window's client area), with the origin at the window's client area and clipped to it.
// Painting a control paints into its dialog's canvas.
DeviceContext GetDC(HWND window);
// The pixels of a top-level window's client area, as the user would see them; null for a dead
// window.
const Canvas* GetWindowCanvas(HWND window);

// ---- Control state ----

// Check state of a button: 0 unchecked, 1 checked.
void SetCheck(HWND control, int32_t state);
int32_t GetCheck(HWND control);
// Range and position of a progress bar, trackbar or up-down control.
void SetRange(HWND control, int32_t minimum, int32_t maximum);
int32_t GetRangeMin(HWND control);
int32_t GetRangeMax(HWND control);
void SetPos(HWND control, int32_t position);
int32_t GetPos(HWND control);
// The icon or bitmap a static control shows (a resource number of the module).
void SetImage(HWND control, intptr_t image);
intptr_t GetImage(HWND control);

// A user's click on a control: check boxes and radio buttons with the automatic styles change
// their check (a radio button clears the others of its group), then the parent is sent
// WM_COMMAND with BN_CLICKED. Nothing happens when the control or its window is disabled.
bool ClickControl(HWND control);

// ---- Messages ----

// Queues a message for the thread that owns window; false for a handle that is not one of our
// live windows (the data source reaches such applications through their TWAIN manager). On
// Windows every window of the system is one: an application's own window takes the message.
bool PostMessageU8(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure at once and answers its result (0 for a dead window).
LRESULT SendMessageU8(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Takes the next message of the calling thread's queue for filter (or for any window when null):
// posted messages first, then paint for a marked window, then due timers. False when there is
// none.
bool PeekMessageU8(MSG* msg, HWND filter, uint32_t flags);
// Waits for the next message: answers 1 for a message, 0 for WM_QUIT and -1 when nothing can
// ever arrive (an empty queue, no marked window and no timer: the headless back end has no user
// who could act).
int GetMessageU8(MSG* msg, HWND filter);
// Keyboard translation of dialogs: Enter becomes the dialog's default command (IDOK when it has
// no default push button), Escape becomes IDCANCEL. Answers true when the message was used up.
bool TranslateMessage(const MSG* msg);
// Delivers a message to its window procedure; input for a disabled window is dropped. BM_CLICK
// to a button is the user's click (ClickControl).
LRESULT DispatchMessageU8(const MSG* msg);

// ---- Timers ----

// Sends WM_TIMER (wParam = id) every period milliseconds of the platform clock; setting an
// existing id restarts it.
bool SetTimer(HWND window, uintptr_t id, uint32_t periodMs);
bool KillTimer(HWND window, uintptr_t id);

// ---- Cursors ----

// A cursor is named by its resource number (the system's or one of the module's). The system's
// have the numbers Windows gives them (its kSystemArrowCursor, kSystemWaitCursor and
// kSystemHandCursor, which are resource name pointers rather than numbers there).
using HCURSOR = intptr_t;
constexpr HCURSOR kSystemArrowCursor = 32512;
constexpr HCURSOR kSystemWaitCursor = 32514;
constexpr HCURSOR kSystemHandCursor = 32649;
inline HCURSOR LoadCursorU8(intptr_t resource) {
    return resource;
}
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// ---- Message boxes ----

// Shows a message box owned by owner (disabled while it is up) and answers the button chosen.
int MessageBoxU8(HWND owner, const char* text, const char* caption, uint32_t type);

// The answer a message box of type gives when its default button is pressed.
int DefaultMessageBoxAnswer(uint32_t type);

struct MessageBoxRequest {
    HWND owner;
    std::string text;
    std::string caption;
    uint32_t type;
};

// ---- Modal loops ----

// Runs a modal loop for dialog until *done becomes true: dispatches messages, asks the back end
// what an idle dialog should do, waits for timers and input. When nothing can happen any more
// the dialog is sent IDCANCEL; if even that does not end it, the loop gives up. Answers false when
// the loop ended on WM_QUIT (which is posted again for the outer loop).
bool RunModalLoop(HWND dialog, const bool* done);

// Dispatches the thread's messages and waits for more until *done becomes true; what a back end
// runs while its own modal window (a message box) is up. False when WM_QUIT ended it (posted
// again) or when nothing can ever arrive.
bool PumpMessagesUntil(const bool* done);

// ---- Host loops ----

// A host application that runs the loop the back end waits in (a GTK application in its main
// loop, which owns the default GLib context) has no loop of ours: the source's windows are
// served from the host's loop, on its thread, and no other thread may wait in that loop.

// Where such a loop runs: on the calling thread (a host that set GTK up itself but has not
// entered its loop yet counts: it will, on this thread), on another thread, or nowhere (the
// headless back end, a process whose GTK is our own).
enum class HostLoop : uint8_t { Nowhere, Here, Elsewhere };
HostLoop FindHostLoop();

// Runs fn(argument) from inside the host's loop, on its thread, and returns once it has run.
// False when there is no such loop; fn has then not run.
bool RunInHostLoop(void (*fn)(void*), void* argument);

// From the thread of the host's loop: while serve is true, that loop dispatches this thread's
// messages, paints and timers, as a loop of ours would.
void ServeQueueFromHostLoop(bool serve);

// Returns once the thread of the host's loop runs nothing the loop handed to us (a message it
// dispatched, a function RunInHostLoop gave it): it is back in the host's own code, and a module
// whose windows it served may be unloaded. Never from that thread.
void WaitUntilHostLoopIsBack();

// Whether the calling thread has a message, a window to paint or a due timer, not counting the
// back end's own events; otherwise *waitMs is how long until its next timer (-1: none). What a
// host's loop serving this thread polls.
bool QueueReady(int32_t* waitMs);

}  // namespace platform

// The back end seam and the headless back end's policies belong to every user of the window
// system.
#include "platform/headless_backend.h"  // IWYU pragma: export
