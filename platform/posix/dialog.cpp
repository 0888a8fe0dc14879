#include "platform/dialog.h"

namespace platform {

// The average character cell of the font that shows the dialog comes from the back end: the
// headless one has the 6 by 13 pixels of the 8-point dialog font, a real display its own font.
int32_t DialogUnitsToPixelsX(const DialogTemplate& d, int32_t units) {
    int32_t x, y;
    CurrentWindowBackend().DialogBaseUnits(d.fontPointSize, &x, &y);
    return (units * x + 2) / 4;
}

int32_t DialogUnitsToPixelsY(const DialogTemplate& d, int32_t units) {
    int32_t x, y;
    CurrentWindowBackend().DialogBaseUnits(d.fontPointSize, &x, &y);
    return (units * y + 4) / 8;
}

Dialog::Dialog(const DialogTemplate& resource, HWND parent)
    : resource_(resource), parent_(parent) {}

Dialog::~Dialog() {
    if (hwnd_) {
        // Being deleted with the window still up: the window must not call back into us.
        HWND window = hwnd_;
        hwnd_ = nullptr;
        SetWindowUserData(window, nullptr);
        platform::DestroyWindow(window);
    }
}

bool Dialog::CreateFromTemplate() {
    const DialogTemplate& d = resource_;
    int32_t left = DialogUnitsToPixelsX(d, d.x), top = DialogUnitsToPixelsY(d, d.y);
    if (IsWindow(parent_)) {
        Rect owner = GetWindowRect(parent_);
        left += owner.left;
        top += owner.top;
    }
    Rect rect{left, top, left + DialogUnitsToPixelsX(d, d.cx), top + DialogUnitsToPixelsY(d, d.cy)};
    // Created hidden; the template's visibility applies once the dialog is initialised.
    // The dialog window carries its resource number, by which a back end can tell dialogs of
    // the same size apart.
    HWND window =
        CreateWindowU8(kDialogClass, d.caption, (d.style & ~WS_CHILD) & ~WS_VISIBLE, rect,
                       IsWindow(parent_) ? parent_ : nullptr, d.id, &Dialog::Procedure, this);
    if (!window) return false;
    hwnd_ = window;
    for (size_t i = 0; i < d.controlCount; ++i) {
        const ControlTemplate& c = d.controls[i];
        int32_t x = DialogUnitsToPixelsX(d, c.x), y = DialogUnitsToPixelsY(d, c.y);
        Rect place{x, y, x + DialogUnitsToPixelsX(d, c.cx), y + DialogUnitsToPixelsY(d, c.cy)};
        CreateWindowU8(c.className, c.text, c.style | WS_CHILD | WS_VISIBLE, place, window, c.id);
    }
    // Initialisation that answers true leaves the keyboard with the first control that takes it.
    if (SendMessageU8(window, WM_INITDIALOG, 0, 0) && hwnd_) {
        for (size_t i = 0, n = GetChildCount(hwnd_); i < n; ++i) {
            HWND c = GetChild(hwnd_, i);
            uint32_t style = GetWindowStyle(c);
            if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) {
                SetFocus(c);
                break;
            }
        }
    }
    if (hwnd_ && (d.style & WS_VISIBLE)) ShowWindow(hwnd_, SW_SHOW);
    return hwnd_ != nullptr;
}

intptr_t Dialog::DoModal() {
    HWND owner = IsWindow(parent_) ? GetTopLevel(parent_) : nullptr;
    bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner) EnableWindow(owner, false);
    modal_ = true;
    ended_ = false;
    result_ = -1;
    if (CreateFromTemplate()) {
        if (!ended_) {
            ShowWindow(hwnd_, SW_SHOW);
            SetForegroundWindow(hwnd_);
        }
        if (!RunModalLoop(hwnd_, &ended_) && !ended_) result_ = IDCANCEL;
    }
    // The owner comes back before the dialog goes, so that it is the window that stays in front.
    if (disableOwner) EnableWindow(owner, true);
    if (owner) SetForegroundWindow(owner);
    if (hwnd_) platform::DestroyWindow(hwnd_);
    modal_ = false;
    return result_;
}

bool Dialog::Create() {
    modal_ = false;
    ended_ = false;
    return CreateFromTemplate();
}

void Dialog::EndDialog(intptr_t result) {
    result_ = result;
    ended_ = true;
    if (!modal_ && hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

bool Dialog::DestroyWindow() {
    return hwnd_ && platform::DestroyWindow(hwnd_);
}

LRESULT Dialog::Procedure(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    auto* dialog = static_cast<Dialog*>(GetWindowUserData(window));
    if (!dialog) return 0;
    if (message == WM_CREATE) dialog->hwnd_ = window;
    if (message == WM_NCDESTROY) {
        dialog->hwnd_ = nullptr;
        SetWindowUserData(window, nullptr);
        dialog->PostNcDestroy();  // may delete the dialog
        return 0;
    }
    return dialog->Handle(message, wParam, lParam);
}

LRESULT Dialog::Handle(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog() ? 1 : 0;
        case WM_COMMAND: {
            int32_t id = LowWord(wParam);
            HWND control = reinterpret_cast<HWND>(lParam);
            if (OnCommand(id, HighWord(wParam), control)) return 0;
            if (id == IDOK) OnOK();
            if (id == IDCANCEL) OnCancel();
            return 0;
        }
        case WM_CLOSE:
            OnCancel();
            return 0;
        case WM_HSCROLL:
            OnHScroll(LowWord(wParam), int16_t(HighWord(wParam)), reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_VSCROLL:
            OnVScroll(LowWord(wParam), int16_t(HighWord(wParam)), reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            OnMouse(message, PointX(lParam), PointY(lParam), wParam);
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        default:
            return OnMessage(message, wParam, lParam);
    }
}

}  // namespace platform
