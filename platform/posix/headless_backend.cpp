#include "platform/headless_backend.h"

#include <cstdio>
#include <map>
#include <utility>

#include "platform/clock.h"
#include "platform/process_wide.h"
#include "platform/window.h"

namespace platform {
namespace {

struct Policies {
    MessageBoxPolicy messageBox;
    ModalIdlePolicy modalIdle;
    // What the default idle policy has done to each dialog so far.
    struct Presses {
        int count = 0;
        bool cancelled = false;
    };
    std::map<HWND, Presses> presses;
};

// As long as this library, like the window system (window.cpp): built at load. The program
// sets them and the data source's dialogs ask them, so there is one for the process.
Policies& Get() {
    return ProcessWide<Policies>("Policies");
}
[[maybe_unused]] const Policies& kBuiltAtLoad = Get();

HWND DefaultPushButton(HWND dialog) {
    for (size_t i = 0, n = GetChildCount(dialog); i < n; ++i) {
        HWND c = GetChild(dialog, i);
        if (GetClassNameU8(c) == kButtonClass &&
            (GetWindowStyle(c) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return c;
    }
    return nullptr;
}

}  // namespace

void WindowBackend::DialogBaseUnits(int32_t pointSize, int32_t* x, int32_t* y) {
    // The 8-point dialog font's cell is 6 by 13 pixels; other sizes scale with it.
    *x = pointSize > 0 ? 6 * pointSize / 8 : 6;
    *y = pointSize > 0 ? 13 * pointSize / 8 : 13;
}

HostLoop WindowBackend::FindHostLoop() {
    return HostLoop::Nowhere;
}

int DefaultMessageBoxPolicy(const MessageBoxRequest& request) {
    fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return DefaultMessageBoxAnswer(request.type);
}

bool DefaultModalIdlePolicy(HWND dialog) {
    if (!IsWindow(dialog)) return false;
    HWND button = DefaultPushButton(dialog);
    if (!button) return false;  // left to its own timers
    Policies& p = Get();
    Policies::Presses& presses = p.presses[dialog];
    if (presses.count < 3 && IsWindowEnabled(dialog) && IsWindowEnabled(button)) {
        ++presses.count;
        fprintf(stderr, "%s: pressing \"%s\"\n", GetWindowTextU8(dialog).c_str(),
                GetWindowTextU8(button).c_str());
        ClickControl(button);
        return true;
    }
    if (presses.cancelled) return false;
    presses.cancelled = true;
    fprintf(stderr, "%s: cancelled\n", GetWindowTextU8(dialog).c_str());
    SendMessageU8(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
    return true;
}

void SetMessageBoxPolicy(MessageBoxPolicy policy) {
    Get().messageBox = std::move(policy);
}

void SetModalIdlePolicy(ModalIdlePolicy policy) {
    Get().modalIdle = std::move(policy);
}

bool HasMessageBoxPolicy() {
    return bool(Get().messageBox);
}

bool HasModalIdlePolicy() {
    return bool(Get().modalIdle);
}

void HeadlessBackend::WindowDestroyed(HWND window) {
    Get().presses.erase(window);
}

int HeadlessBackend::ShowMessageBox(const MessageBoxRequest& request) {
    const MessageBoxPolicy& policy = Get().messageBox;
    return policy ? policy(request) : DefaultMessageBoxPolicy(request);
}

bool HeadlessBackend::ModalIdle(HWND dialog) {
    const ModalIdlePolicy& policy = Get().modalIdle;
    return policy ? policy(dialog) : DefaultModalIdlePolicy(dialog);
}

bool HeadlessBackend::Wait(const uint32_t* dueTick) {
    // Nobody can act, so only a timer can bring anything.
    if (!dueTick) return false;
    uint32_t now = GetTickCount();
    if (int32_t(now - *dueTick) < 0) Sleep(*dueTick - now);
    return true;
}

}  // namespace platform
