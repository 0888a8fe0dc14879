#include "datasource/twain/ui_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/window.h"

namespace lumo {
namespace {

constexpr char kCallWindowClass[] = "LumoSourceCalls";
constexpr uint32_t kRunCall = platform::WM_USER + 0x41;
// wParam: the function, lParam: its argument.
constexpr uint32_t kRunLater = platform::WM_USER + 0x42;
// How often the idle thread looks at its windows and queue: the headless back end cannot wake
// a waiting thread, and a display's events are fetched when the queue is read.
constexpr auto kIdleTurn = std::chrono::milliseconds(5);

struct WindowThread {
    std::thread thread;
    std::atomic<std::thread::id> id{};
    std::atomic<bool> running{false};
    std::atomic<bool> endAsked{false};
    std::atomic<bool> borrowed{false};  // the thread of a host's loop, not one of ours
    // A host's loop that served the source until it was disabled: its thread may still be on
    // its way out of the source's code, and the source must not be unloaded until it is.
    std::atomic<bool> returned{false};
    std::thread::id lender;               // that loop's thread
    platform::HWND callWindow = nullptr;  // receives kRunCall on the window thread

    std::mutex callerMutex;  // one host call at a time
    std::mutex mutex;        // guards the call below and wakes the idle loop
    std::condition_variable changed;
    TW_UINT16 (*call)(void*) = nullptr;
    void* context = nullptr;
    TW_UINT16 result = TWRC_FAILURE;
    bool callDone = false;

    // A host that unloads the source while enabled: the thread must not outlive the library.
    ~WindowThread();
};

WindowThread windowThread;

// Runs the pending host call, if any, and hands its result back.
void RunPendingCall() {
    WindowThread& w = windowThread;
    TW_UINT16 (*call)(void*);
    void* context;
    {
        std::lock_guard lock(w.mutex);
        call = std::exchange(w.call, nullptr);
        context = w.context;
    }
    if (!call) return;
    const TW_UINT16 rc = call(context);
    std::lock_guard lock(w.mutex);
    w.result = rc;
    w.callDone = true;
    w.changed.notify_all();
}

platform::LRESULT CallWindowProc(platform::HWND, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) {
    if (message == kRunCall) RunPendingCall();
    if (message == kRunLater) reinterpret_cast<void (*)(uintptr_t)>(wParam)(uintptr_t(lParam));
    return 0;
}

// Makes the calling thread the window thread, with the window the host's calls are posted to.
void BecomeWindowThread(bool borrowed) {
    WindowThread& w = windowThread;
    w.id = std::this_thread::get_id();  // before anything on this thread may ask
    w.borrowed = borrowed;
    w.callWindow = platform::CreateWindowU8(kCallWindowClass, "", platform::WS_POPUP, {0, 0, 0, 0},
                                            nullptr, 0, CallWindowProc);
}

// Ends the window thread's part on the calling (window) thread. Host calls from now on run where
// they are made, and so does one handed over that the thread has not taken (its message goes
// with the window).
void LeaveWindowThread() {
    WindowThread& w = windowThread;
    {
        std::lock_guard lock(w.mutex);
        w.endAsked = true;
        w.changed.notify_all();
    }
    platform::DestroyWindow(w.callWindow);
    w.callWindow = nullptr;
}

void Loop(void (*enable)(), std::mutex* startMutex, std::condition_variable* started, bool* ready) {
    WindowThread& w = windowThread;
    BecomeWindowThread(false);
    enable();
    {
        std::lock_guard lock(*startMutex);
        *ready = true;
        started->notify_all();
    }
    while (!w.endAsked) {
        platform::MSG msg;
        if (platform::PeekMessageU8(&msg, nullptr, platform::PM_REMOVE)) {
            if (msg.message == platform::WM_QUIT) continue;  // not ours to end
            if (!platform::TranslateMessage(&msg)) platform::DispatchMessageU8(&msg);
            continue;
        }
        std::unique_lock lock(w.mutex);
        w.changed.wait_for(lock, kIdleTurn, [&] { return w.call != nullptr || w.endAsked; });
        lock.unlock();
        RunPendingCall();
    }
    LeaveWindowThread();
    platform::MSG msg;
    while (platform::PeekMessageU8(&msg, nullptr, platform::PM_REMOVE)) {
    }
}

// The host's loop serves the source from now on, on the calling thread.
void BorrowHostLoop(void (*enable)()) {
    WindowThread& w = windowThread;
    BecomeWindowThread(true);
    w.lender = w.id;
    w.returned = false;
    platform::ServeQueueFromHostLoop(true);
    w.endAsked = false;
    w.running = true;
    enable();
}

void ReturnHostLoop() {
    WindowThread& w = windowThread;
    platform::ServeQueueFromHostLoop(false);
    w.returned = true;  // before a host thread may go on (LeaveWindowThread)
    LeaveWindowThread();
    w.borrowed = false;
    w.running = false;
    w.id = std::thread::id{};
}

bool StartOwnThread(void (*enable)()) {
    WindowThread& w = windowThread;
    std::mutex startMutex;
    std::condition_variable started;
    bool ready = false;
    w.endAsked = false;
    w.running = true;
    try {
        w.thread = std::thread(Loop, enable, &startMutex, &started, &ready);
    } catch (const std::system_error&) {
        w.running = false;
        return false;
    }
    std::unique_lock lock(startMutex);
    started.wait(lock, [&] { return ready; });
    return true;
}

WindowThread::~WindowThread() {
    if (borrowed) {
        if (OnWindowThread()) ReturnHostLoop();
        return;
    }
    if (!thread.joinable()) return;
    {
        std::lock_guard lock(mutex);
        endAsked = true;
        changed.notify_all();
    }
    if (std::this_thread::get_id() != thread.get_id())
        thread.join();
    else
        thread.detach();
}

}  // namespace

void EnableOnWindowThread(TW_HANDLE parent, bool settingsWindow, void (*enable)()) {
    // A window of ours is served by the loop of the thread that enables with it, as twain-scan's
    // is; anything else (no window, a toolkit's widget) by nobody.
    if (platform::IsWindow(static_cast<platform::HWND>(parent))) {
        enable();
        return;
    }
    WindowThread& w = windowThread;
    if (OnWindowThread()) {
        // Disabled and enabled again from inside a notification: this thread stays.
        w.endAsked = false;
        enable();
        return;
    }
    JoinEndedWindowThread();
    switch (platform::FindHostLoop()) {
        case platform::HostLoop::Here:
            // Calls on this thread need nothing of ours; only windows that stay up after
            // enabling returns need the host's loop to serve them.
            if (settingsWindow)
                BorrowHostLoop(enable);
            else
                enable();
            return;
        case platform::HostLoop::Elsewhere:
            if (platform::RunInHostLoop(
                    [](void* e) { BorrowHostLoop(reinterpret_cast<void (*)()>(e)); },
                    reinterpret_cast<void*>(enable)))
                return;
            break;  // the loop has just ended
        case platform::HostLoop::Nowhere:
            break;
    }
    if (!settingsWindow || !StartOwnThread(enable)) enable();
}

bool WindowThreadRunning() {
    return windowThread.running;
}

bool OnWindowThread() {
    return windowThread.running && std::this_thread::get_id() == windowThread.id;
}

TW_UINT16 RunOnWindowThread(TW_UINT16 (*call)(void*), void* context) {
    WindowThread& w = windowThread;
    std::lock_guard caller(w.callerMutex);
    std::unique_lock lock(w.mutex);
    if (w.endAsked) {
        // The window thread is on its way out: nothing of ours is left on it to serialise with.
        lock.unlock();
        JoinEndedWindowThread();
        return call(context);
    }
    w.call = call;
    w.context = context;
    w.callDone = false;
    // Through the thread's queue, so that a modal loop on it (the settings window's) or the
    // host's loop runs the call too; the idle loop of our own thread is woken directly.
    platform::PostMessageU8(w.callWindow, kRunCall, 0, 0);
    w.changed.notify_all();
    w.changed.wait(lock, [&] { return w.callDone || (w.endAsked && w.call); });
    if (w.callDone) return w.result;
    w.call = nullptr;  // never taken: the window thread has gone
    lock.unlock();
    JoinEndedWindowThread();
    return call(context);
}

void RunLaterOnWindowThread(void (*fn)(uintptr_t), uintptr_t argument) {
    platform::PostMessageU8(windowThread.callWindow, kRunLater,
                            reinterpret_cast<platform::WPARAM>(fn), platform::LPARAM(argument));
}

void EndWindowThread() {
    WindowThread& w = windowThread;
    if (w.borrowed) {
        if (OnWindowThread()) ReturnHostLoop();
        return;
    }
    std::lock_guard lock(w.mutex);
    w.endAsked = true;
    w.changed.notify_all();
}

void JoinEndedWindowThread() {
    WindowThread& w = windowThread;
    // Several host threads may come back from their calls at once.
    static std::mutex joining;
    std::lock_guard lock(joining);
    if (w.returned && std::this_thread::get_id() != w.lender) {
        platform::WaitUntilHostLoopIsBack();
        w.returned = false;
    }
    if (!w.running || w.borrowed || !w.endAsked || std::this_thread::get_id() == w.id) return;
    if (w.thread.joinable()) w.thread.join();
    w.running = false;
    w.id = std::thread::id{};
}

}  // namespace lumo
