// The seam between the window system's model and what shows it, and the back end that shows
// nothing. The model (platform/window.h) keeps every window's state and runs the queues and
// loops; a back end is told what changed and supplies what only a display has: message boxes,
// waiting for input, the font's size, the face colour, and a host application's own loop to
// serve our windows from. The headless back end has no user: message boxes and idle modal
// dialogs are answered by policies that tests can replace, and waiting only runs the clock to
// the next timer. Which back end a process gets is decided once, at the first need
// (ChooseWindowBackend); the GTK back end is a module of its own (platform/gtk) loaded only when
// a display can be opened.
//
// On Windows the system shows the windows and tells nobody what changed: the notifications
// (WindowCreated ... CursorChanged, WindowPainted, Pump, Wake) are not made, and there is no host
// loop. The back end ChooseWindowBackend gives there answers for a user where there is none:
// with LUMO_DISPLAY=headless, or in a window station that is not interactive (a service), message
// boxes and idle modal dialogs are answered by the policies below and a wait with no timer ends at
// once; otherwise message boxes are MessageBoxW and waits last until input comes. A policy that a
// test has set answers in either case. DialogBaseUnits measures the system's fonts, FaceColour is
// the system's button face, and NativeHandle is the window's own HWND. SetWindowBackend still
// replaces it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/canvas.h"
#include "platform/handles.h"

namespace platform {

struct MessageBoxRequest;
using HCURSOR = intptr_t;
enum class HostLoop : uint8_t;

class WindowBackend {
  public:
    virtual ~WindowBackend() = default;
    virtual void WindowCreated(HWND) {}
    // DestroyWindow has begun on the window: its owned windows and controls go before it does.
    virtual void WindowDestroying(HWND) {}
    virtual void WindowDestroyed(HWND) {}
    virtual void WindowChanged(HWND) {}  // text, state, place, image or visibility
    virtual void FocusChanged(HWND) {}
    virtual void CursorChanged(HCURSOR) {}
    // The window has handled WM_PAINT; painted is the part of its top-level window's canvas that
    // was drawn on, in canvas coordinates (empty when nothing was).
    virtual void WindowPainted(HWND, const Rect& /*painted*/) {}
    // A message box, answered with the button chosen.
    virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;
    // A modal dialog has nothing to do; true when the back end acted for a user.
    virtual bool ModalIdle(HWND) { return false; }
    // Nothing is queued: wait until the platform clock reaches *dueTick (the next timer), or
    // without end when dueTick is null, unless something arrives first. False when nothing can
    // ever arrive.
    virtual bool Wait(const uint32_t* dueTick) = 0;
    // Hands the back end's own pending events to the model (called before the queue is read).
    virtual void Pump() {}
    // A message was posted, possibly from another thread: a waiting Wait should return.
    virtual void Wake() {}
    // The average character cell of the dialog font in pixels, from which dialog units are
    // converted (a horizontal unit is a quarter of the width, a vertical one an eighth of the
    // height).
    virtual void DialogBaseUnits(int32_t pointSize, int32_t* x, int32_t* y);
    // The colour a new window canvas starts with: the face of dialogs.
    virtual COLORREF FaceColour() { return RGB(192, 192, 192); }
    // What shows the window on the display (the GTK back end's widget; the GtkWindow of a
    // top-level window), for tests and the window gallery; null when nothing does.
    virtual void* NativeHandle(HWND) { return nullptr; }
    // A host application's own loop (platform/window.h, FindHostLoop and what follows it);
    // without a display there is none.
    virtual HostLoop FindHostLoop();
    virtual bool RunInHostLoop(void (*)(void*), void*) { return false; }
    virtual void ServeQueueFromHostLoop(bool) {}
    virtual void WaitUntilHostLoopIsBack() {}
};

class HeadlessBackend : public WindowBackend {
  public:
    void WindowDestroyed(HWND window) override;
    int ShowMessageBox(const MessageBoxRequest& request) override;
    bool ModalIdle(HWND dialog) override;
    bool Wait(const uint32_t* dueTick) override;
};

// The process's one headless back end; what a back end whose display went away hands over to.
HeadlessBackend& HeadlessWindowBackend();

// The back end windows of this process are shown by; null restores the choice below.
void SetWindowBackend(WindowBackend* backend);
WindowBackend& CurrentWindowBackend();

// LUMO_DISPLAY=headless or =gtk forces the choice; otherwise the GTK back end is tried when
// DISPLAY or WAYLAND_DISPLAY is set. When the GTK module cannot be loaded or the display cannot be
// opened, a note goes to stderr and the headless back end is used.
WindowBackend& ChooseWindowBackend();

// ---- The headless back end's policies ----

using MessageBoxPolicy = std::function<int(const MessageBoxRequest&)>;

// Asked whenever a modal dialog has nothing to do (empty queue, no timer due). Answers true when
// it acted (posted a command, changed state, advanced the clock); false leaves the dialog to its
// timers.
using ModalIdlePolicy = std::function<bool(HWND dialog)>;

// The defaults: a message box gets its default button and its caption and text are written to
// stderr; an idle modal dialog gets its default push button pressed, at most three times per
// dialog, then Cancel; a dialog without a default push button is left to its timers.
int DefaultMessageBoxPolicy(const MessageBoxRequest& request);
bool DefaultModalIdlePolicy(HWND dialog);

// Null restores the default.
void SetMessageBoxPolicy(MessageBoxPolicy policy);
void SetModalIdlePolicy(ModalIdlePolicy policy);
// Whether a policy other than the default was set (on Windows, a set policy answers in place of
// the user even on an interactive desktop).
bool HasMessageBoxPolicy();
bool HasModalIdlePolicy();

}  // namespace platform
