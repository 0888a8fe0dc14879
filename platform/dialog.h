// Dialogs made from templates, and the dialog base class the data source's dialogs derive from.
// A template is a module's dialog resource: its number, size in dialog units, font, and its
// controls with class, id, text, style and place. The base class creates the window and its
// controls from a template, routes the window's messages to overridable handlers (initialise, OK,
// Cancel, commands, scrolling, timers, painting, the mouse), and runs a nested modal loop or lives
// modelessly, as a class library's dialogs do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window.h"

namespace platform {

struct ControlTemplate {
    const char* className;
    int32_t id;
    const char* text;
    uint32_t style;        // WS_CHILD and WS_VISIBLE are implied, as resource compilers do
    int16_t x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    int32_t id;  // the resource number
    const char* caption;
    uint32_t style;
    int16_t x, y, cx, cy;  // dialog units
    const char* fontName;
    int16_t fontPointSize;
    const ControlTemplate* controls;
    size_t controlCount;
};

// Pixels of a dialog unit, from the average character size of the font the back end shows
// dialogs in (6 by 13 pixels for the headless 8-point font): a horizontal unit is a quarter of
// the width, a vertical one an eighth of the height, rounded to the nearest pixel.
int32_t DialogUnitsToPixelsX(const DialogTemplate& dialog, int32_t units);
int32_t DialogUnitsToPixelsY(const DialogTemplate& dialog, int32_t units);

class Dialog {
  public:
    Dialog(const DialogTemplate& resource, HWND parent);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Shows the dialog with its owner disabled and returns the result given to EndDialog once the
    // modal loop ends; -1 when the window cannot be created.
    intptr_t DoModal();
    // Creates the dialog modelessly; it is shown only when its template or its initialisation
    // shows it.
    bool Create();
    // Ends the modal loop with result; a modeless dialog is hidden.
    void EndDialog(intptr_t result);
    bool DestroyWindow();

    HWND GetSafeHwnd() const { return hwnd_; }
    HWND GetDlgItem(int32_t id) const { return platform::GetDlgItem(hwnd_, id); }
    HWND GetParentWindow() const { return parent_; }
    const DialogTemplate& Resource() const { return resource_; }

  protected:
    // WM_INITDIALOG, after every control exists.
    virtual bool OnInitDialog() { return true; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // A command other than IDOK and IDCANCEL; also those two first, when it answers true they go
    // no further.
    virtual bool OnCommand(int32_t /*id*/, uint16_t /*code*/, HWND /*control*/) { return false; }
    virtual void OnHScroll(uint16_t /*code*/, int32_t /*position*/, HWND /*control*/) {}
    virtual void OnVScroll(uint16_t /*code*/, int32_t /*position*/, HWND /*control*/) {}
    virtual void OnTimer(uintptr_t /*id*/) {}
    virtual void OnPaint() {}
    // WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP and the like, at client position x, y.
    virtual void OnMouse(uint32_t /*message*/, int32_t /*x*/, int32_t /*y*/, WPARAM /*keys*/) {}
    virtual void OnDestroy() {}
    // The window is gone; a dialog that owns itself deletes itself here.
    virtual void PostNcDestroy() {}
    // Any other message.
    virtual LRESULT OnMessage(uint32_t /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {
        return 0;
    }

  private:
    static LRESULT Procedure(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(uint32_t message, WPARAM wParam, LPARAM lParam);
    bool CreateFromTemplate();

    const DialogTemplate& resource_;
    HWND parent_;
    HWND hwnd_ = nullptr;
    bool modal_ = false;
    bool ended_ = false;
    intptr_t result_ = 0;
};

}  // namespace platform
