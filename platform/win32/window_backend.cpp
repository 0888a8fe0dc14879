// The back end seam on Windows. The system shows the windows, so what is left for a back end is
// what a user would otherwise do: answer message boxes, act in idle modal dialogs, and be waited
// for. Whether there is such a user is decided once, at the first need:
//  - LUMO_DISPLAY=headless, or a window station that is not interactive (a service): nobody.
//    Message boxes and idle modal dialogs are answered by the headless back end's policies
//    (platform/headless_backend.h), and a wait with no timer pending ends at once;
//  - otherwise the user: MessageBoxW, and waits for input without end.
// A message box or modal idle policy that a test has set answers in either case.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/win32/window_record.h"

namespace platform {
namespace win32 {

void FontBaseUnits(const char* fontName, int32_t pointSize, int32_t* x, int32_t* y) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, int32_t>, std::pair<int32_t, int32_t>> cache;
    std::string name = fontName ? fontName : "";
    std::lock_guard lock(mutex);
    auto key = std::make_pair(name, pointSize);
    auto it = cache.find(key);
    if (it == cache.end()) {
        int32_t cx = 0, cy = 0;
        if (name.empty() || pointSize <= 0) {
            LONG units = ::GetDialogBaseUnits();
            cx = LOWORD(units);
            cy = HIWORD(units);
        } else {
            // As the system measures a dialog's font: the average width of the 52 letters,
            // rounded, and the font's height.
            HDC dc = ::GetDC(nullptr);
            std::wstring face = WideText(fontName);
            HFONT font = ::CreateFontW(-::MulDiv(pointSize, ::GetDeviceCaps(dc, LOGPIXELSY), 72),
                                       0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                       DEFAULT_PITCH | FF_DONTCARE, face.c_str());
            HGDIOBJ old = ::SelectObject(dc, font);
            TEXTMETRICW metrics{};
            ::GetTextMetricsW(dc, &metrics);
            SIZE size{};
            static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
            ::GetTextExtentPoint32W(dc, kLetters, 52, &size);
            ::SelectObject(dc, old);
            ::DeleteObject(font);
            ::ReleaseDC(nullptr, dc);
            cx = (size.cx / 26 + 1) / 2;
            cy = metrics.tmHeight;
        }
        it = cache.emplace(key, std::make_pair(cx, cy)).first;
    }
    *x = it->second.first;
    *y = it->second.second;
}

namespace {

bool InteractiveStation() {
    USEROBJECTFLAGS flags{};
    HWINSTA station = ::GetProcessWindowStation();
    if (!station || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

class Win32Backend : public HeadlessBackend {
  public:
    explicit Win32Backend(bool user) : user_(user) {}

    int ShowMessageBox(const MessageBoxRequest& request) override {
        HWND top = platform::GetTopLevel(request.owner);
        if (!user_ || HasMessageBoxPolicy()) {
            // As the system's box would, the owner is disabled while the answer is made.
            bool disable = top && ::IsWindowEnabled(top);
            if (disable) ::EnableWindow(top, FALSE);
            int answer = HeadlessBackend::ShowMessageBox(request);
            if (disable) ::EnableWindow(top, TRUE);
            return answer;
        }
        return ::MessageBoxW(top, Wide(request.text.c_str()).c_str(),
                             Wide(request.caption.c_str()).c_str(), request.type);
    }

    bool ModalIdle(HWND dialog) override {
        return (!user_ || HasModalIdlePolicy()) && HeadlessBackend::ModalIdle(dialog);
    }

    bool Wait(const uint32_t* dueTick) override {
        if (!dueTick && !user_) return false;  // nobody can act, and no timer is coming
        uint32_t now = GetTickCount();
        int32_t ahead = dueTick ? int32_t(*dueTick - now) : 0;
        if (dueTick && IsManualClock()) {
            if (ahead > 0) platform::Sleep(uint32_t(ahead));  // moves the manual clock
            return true;
        }
        DWORD timeout = dueTick ? DWORD(ahead > 0 ? ahead : 0) : INFINITE;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        return true;
    }

    void DialogBaseUnits(int32_t pointSize, int32_t* x, int32_t* y) override {
        FontBaseUnits("MS Shell Dlg", pointSize, x, y);
    }

    COLORREF FaceColour() override { return COLORREF(::GetSysColor(COLOR_BTNFACE)); }

    void* NativeHandle(HWND window) override { return ::IsWindow(window) ? window : nullptr; }

  private:
    bool user_;
};

}  // namespace
}  // namespace win32

HeadlessBackend& HeadlessWindowBackend() {
    static HeadlessBackend headless;
    return headless;
}

WindowBackend& ChooseWindowBackend() {
    static win32::Win32Backend chosen([] {
        const char* forced = getenv("LUMO_DISPLAY");
        return !(forced && strcmp(forced, "headless") == 0) && win32::InteractiveStation();
    }());
    return chosen;
}

}  // namespace platform
