// What the Win32 side of the window system keeps about a window beyond what the system keeps:
// the procedure and user data of platform/window.h, the canvas its painting goes to (top-level
// windows), the timers of the platform clock, and the image a control shows. The record hangs
// on the window itself (a window property), so that every module of the process that links the
// platform finds it; a subclass installed with it frees it when the window goes.
// Private to platform/win32.
#pragma once

#include "platform/win32/windows_api.h"  // windows.h, which commctrl.h needs first
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"

namespace platform::win32 {

struct TimerEntry {
    uintptr_t id;
    uint32_t period;
    uint32_t due;  // platform clock tick
};

struct WindowRecord {
    WindowProc proc = nullptr;
    void* userData = nullptr;
    bool ownClass = false;     // a window of a class CreateWindowU8 registered
    bool dialog = false;       // a dialog of ours: its procedure is reached through its DLGPROC
    bool invalid = true;       // the procedure paints at the next WM_PAINT (once when first shown)
    intptr_t image = 0;        // SetImage's resource number
    HGDIOBJ picture = nullptr;  // the icon or bitmap made from it, which the control shows
    bool pictureIsIcon = false;
    int32_t rangeMin = 0, rangeMax = 100, pos = 0;  // windows that are not range controls
    std::unique_ptr<Canvas> canvas;  // top-level windows: the client area's pixels
    std::vector<TimerEntry> timers;
};

// The record of a window of this process, or null.
WindowRecord* FindRecord(HWND window);
// Hangs record on window (which then owns it) and installs the subclass that serves it.
void AttachRecord(HWND window, WindowRecord* record);
// The window's record, made when it has none; null for a window that is not ours to keep.
WindowRecord* EnsureRecord(HWND window);

// Calls the record's procedure for the window, then shows what it drew outside WM_PAINT.
LRESULT CallProcedure(HWND window, WindowRecord* record, UINT message, WPARAM wParam,
                      LPARAM lParam);

// The module that contains this code, which owns our window classes and dialogs.
HINSTANCE ThisModule();

// UTF-16 of a text of ours that may be null (the empty text).
inline std::wstring WideText(const char* utf8) {
    return utf8 ? Wide(utf8) : std::wstring();
}

// The average character cell, in pixels, of the dialog font fontName at pointSize (null or 0:
// the system's dialog font), as the system measures it for dialog units.
void FontBaseUnits(const char* fontName, int32_t pointSize, int32_t* x, int32_t* y);

}  // namespace platform::win32
