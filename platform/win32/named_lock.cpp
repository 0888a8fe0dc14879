// Named locks on Windows are named events in the session's namespace, as the scanner lock has
// always been there: the system keeps an event while a handle to it is open, so it goes with
// its holder, a crashed one too.
#include "platform/named_lock.h"

#include "platform/win32/windows_api.h"

namespace platform {

struct NamedLock {
    HANDLE event = nullptr;  // null when the lock already existed and this handle holds nothing
};

namespace {

// The event is named by the lock's own name, as the scanner's lock has always been ("usbscan0"
// for \\.\usbscan0), in the session's namespace, where a bare name goes too. Object names take
// any character but '\'.
std::wstring EventName(const std::string& name) {
    std::wstring wide = L"Local\\" + win32::Wide(name);
    for (size_t i = 6; i < wide.size(); ++i)
        if (wide[i] == L'\\') wide[i] = L'/';
    return wide;
}

}  // namespace

NamedLockHandle CreateNamedLock(const std::string& name, bool* alreadyExisted) {
    *alreadyExisted = false;
    if (name.empty()) return nullptr;
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, EventName(name).c_str());
    if (!event) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        *alreadyExisted = true;
        return new NamedLock{};
    }
    return new NamedLock{event};
}

bool NamedLockExists(const std::string& name) {
    if (name.empty()) return false;
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, EventName(name).c_str());
    if (!event) return false;
    CloseHandle(event);
    return true;
}

void CloseNamedLock(NamedLockHandle lock) {
    if (!lock) return;
    if (lock->event) CloseHandle(lock->event);
    delete lock;
}

}  // namespace platform
