// platform/dialog.h on the system's dialog manager: a template becomes an in-memory DLGTEMPLATEEX
// that CreateDialogIndirectParamW makes the dialog and its common controls from, in the
// template's font, and the dialog procedure hands the messages to the Dialog's handlers. Modal
// dialogs run our own loop (RunModalLoop), which keeps the policies of the back end and the
// manual clock in reach; the keyboard is the dialog manager's (IsDialogMessageW).

#include <utility>
#include <vector>

#include "platform/dialog.h"
#include "platform/win32/window_record.h"

namespace platform {
namespace {

// An in-memory extended dialog template: WORDs, with items aligned to DWORDs.
class TemplateWriter {
  public:
    void Word(uint16_t w) { words_.push_back(w); }
    void Dword(uint32_t d) {
        Word(uint16_t(d & 0xFFFF));
        Word(uint16_t(d >> 16));
    }
    void Text(const char* utf8) {
        for (wchar_t c : win32::WideText(utf8)) Word(uint16_t(c));
        Word(0);
    }
    void Align() {
        if (words_.size() % 2) Word(0);
    }
    const DLGTEMPLATE* Data() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

  private:
    std::vector<uint16_t> words_;
};

// Created hidden; the template's visibility applies once the dialog is initialised.
void WriteTemplate(const DialogTemplate& d, TemplateWriter& t) {
    uint32_t style = (d.style & ~uint32_t(WS_CHILD | WS_VISIBLE)) | (d.fontName ? DS_SETFONT : 0);
    t.Word(1);       // version
    t.Word(0xFFFF);  // extended
    t.Dword(0);      // help id
    t.Dword(0);      // extended style
    t.Dword(style);
    t.Word(uint16_t(d.controlCount));
    t.Word(uint16_t(d.x));
    t.Word(uint16_t(d.y));
    t.Word(uint16_t(d.cx));
    t.Word(uint16_t(d.cy));
    t.Word(0);  // no menu
    t.Word(0);  // the dialog class
    t.Text(d.caption);
    if (d.fontName) {
        t.Word(uint16_t(d.fontPointSize));
        t.Word(FW_NORMAL);
        t.Word(uint16_t(DEFAULT_CHARSET << 8));  // not italic, the default character set
        t.Text(d.fontName);
    }
    for (size_t i = 0; i < d.controlCount; ++i) {
        const ControlTemplate& c = d.controls[i];
        t.Align();
        t.Dword(0);  // help id
        t.Dword(0);  // extended style
        t.Dword(c.style | WS_CHILD | WS_VISIBLE);
        t.Word(uint16_t(c.x));
        t.Word(uint16_t(c.y));
        t.Word(uint16_t(c.cx));
        t.Word(uint16_t(c.cy));
        t.Dword(uint32_t(c.id));
        t.Text(c.className);
        t.Text(c.text);
        t.Word(0);  // no creation data
    }
}

// The record of the dialog being created until WM_INITDIALOG hangs it on its window.
thread_local win32::WindowRecord* tPendingRecord = nullptr;

bool IsDialogMessageForProcedure(UINT m) {
    switch (m) {
        case WM_COMMAND:
        case WM_CLOSE:
        case WM_HSCROLL:
        case WM_VSCROLL:
        case WM_TIMER:
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            return true;
        default:
            return m >= WM_USER && m <= 0xFFFF;
    }
}

// The dialog procedure of every dialog of ours. The record it is handed at WM_INITDIALOG holds
// the Dialog's procedure (Dialog::Procedure); painting and timers are served by the record's
// subclass (window.cpp) before the dialog manager sees them.
INT_PTR CALLBACK DialogProc(HWND w, UINT m, ::WPARAM wParam, ::LPARAM lParam) {
    if (m == WM_INITDIALOG) {
        auto* r = reinterpret_cast<win32::WindowRecord*>(lParam);
        win32::AttachRecord(w, r);
        tPendingRecord = nullptr;
        win32::CallProcedure(w, r, WM_CREATE, 0, 0);
        if (!::IsWindow(w) || !win32::FindRecord(w)) return FALSE;
        return INT_PTR(win32::CallProcedure(w, r, WM_INITDIALOG, wParam, 0));
    }
    win32::WindowRecord* r = win32::FindRecord(w);
    if (!r || !r->dialog || !r->proc) return FALSE;
    if (IsDialogMessageForProcedure(m)) {
        LRESULT result = win32::CallProcedure(w, r, m, wParam, lParam);
        if (::IsWindow(w)) ::SetWindowLongPtrW(w, DWLP_MSGRESULT, result);
        return TRUE;
    }
    switch (m) {
        case WM_DESTROY:
        case WM_ENABLE:
        case WM_SHOWWINDOW:
        case WM_SETCURSOR:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
            // Seen by the dialog, then handled as the dialog manager handles them.
            win32::CallProcedure(w, r, m, wParam, lParam);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

int32_t DialogUnitsToPixelsX(const DialogTemplate& d, int32_t units) {
    int32_t x, y;
    win32::FontBaseUnits(d.fontName, d.fontPointSize, &x, &y);
    return ::MulDiv(units, x, 4);
}

int32_t DialogUnitsToPixelsY(const DialogTemplate& d, int32_t units) {
    int32_t x, y;
    win32::FontBaseUnits(d.fontName, d.fontPointSize, &x, &y);
    return ::MulDiv(units, y, 8);
}

Dialog::Dialog(const DialogTemplate& resource, HWND parent)
    : resource_(resource), parent_(parent) {}

Dialog::~Dialog() {
    if (hwnd_) {
        // Being deleted with the window still up: the window must not call back into us.
        HWND window = hwnd_;
        hwnd_ = nullptr;
        platform::SetWindowUserData(window, nullptr);
        platform::DestroyWindow(window);
    }
}

bool Dialog::CreateFromTemplate() {
    static bool commonControls = [] {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                 ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
        return ::InitCommonControlsEx(&icc) != 0;
    }();
    (void)commonControls;
    TemplateWriter writer;
    WriteTemplate(resource_, writer);
    auto* record = new win32::WindowRecord;
    record->proc = &Dialog::Procedure;
    record->userData = this;
    record->dialog = true;
    HWND owner = platform::IsWindow(parent_) ? parent_ : nullptr;
    tPendingRecord = record;
    HWND window = ::CreateDialogIndirectParamW(win32::ThisModule(), writer.Data(), owner,
                                               DialogProc, reinterpret_cast<LPARAM>(record));
    // The record is the window's once WM_INITDIALOG has hung it on it, and goes with it.
    delete std::exchange(tPendingRecord, nullptr);
    if (!window) return false;
    if (hwnd_ && (resource_.style & WS_VISIBLE)) platform::ShowWindow(hwnd_, SW_SHOW);
    return hwnd_ != nullptr;
}

intptr_t Dialog::DoModal() {
    HWND owner = platform::IsWindow(parent_) ? platform::GetTopLevel(parent_) : nullptr;
    bool disableOwner = owner && platform::IsWindowEnabled(owner);
    if (disableOwner) platform::EnableWindow(owner, false);
    modal_ = true;
    ended_ = false;
    result_ = -1;
    if (CreateFromTemplate()) {
        if (!ended_) {
            platform::ShowWindow(hwnd_, SW_SHOW);
            platform::SetForegroundWindow(hwnd_);
        }
        if (!platform::RunModalLoop(hwnd_, &ended_) && !ended_) result_ = IDCANCEL;
    }
    // The owner comes back before the dialog goes, so that it is the window that stays in front.
    if (disableOwner) platform::EnableWindow(owner, true);
    if (owner) platform::SetForegroundWindow(owner);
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
    if (!modal_ && hwnd_) platform::ShowWindow(hwnd_, SW_HIDE);
}

bool Dialog::DestroyWindow() {
    return hwnd_ && platform::DestroyWindow(hwnd_);
}

LRESULT Dialog::Procedure(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    auto* dialog = static_cast<Dialog*>(platform::GetWindowUserData(window));
    if (!dialog) return 0;
    if (message == WM_CREATE) dialog->hwnd_ = window;
    if (message == WM_NCDESTROY) {
        dialog->hwnd_ = nullptr;
        platform::SetWindowUserData(window, nullptr);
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
