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
    platform::HWND callWindow = nullptr;  // receives kRunCall on the window thread

    std::mutex callerMutex;  // one host call at a time
    std::mutex mutex;        // guards the call below and wakes the idle loop
    std::condition_variable changed;
    TW_UINT16 (*call)(void*) = nullptr;
    void* context = nullptr;
    TW_UINT16 result = TWRC_FAILURE;
    bool callDone = false;

    // A host that unloads the source while enabled: the thread must not outlive the library.
    ~WindowThread() {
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

void Loop(void (*setUp)(), std::mutex* startMutex, std::condition_variable* started, bool* ready) {
    WindowThread& w = windowThread;
    w.id = std::this_thread::get_id();  // before anything on this thread may ask
    w.callWindow = platform::CreateWindow(kCallWindowClass, "", platform::WS_POPUP, {0, 0, 0, 0},
                                          nullptr, 0, CallWindowProc);
    setUp();
    {
        std::lock_guard lock(*startMutex);
        *ready = true;
        started->notify_all();
    }
    while (!w.endAsked) {
        platform::MSG msg;
        if (platform::PeekMessage(&msg, nullptr, platform::PM_REMOVE)) {
            if (msg.message == platform::WM_QUIT) continue;  // not ours to end
            if (!platform::TranslateMessage(&msg)) platform::DispatchMessage(&msg);
            continue;
        }
        std::unique_lock lock(w.mutex);
        w.changed.wait_for(lock, kIdleTurn, [&] { return w.call != nullptr || w.endAsked; });
        lock.unlock();
        RunPendingCall();
    }
    platform::DestroyWindow(w.callWindow);
    w.callWindow = nullptr;
    // Whatever the thread still had queued belongs to windows that are gone.
    platform::MSG msg;
    while (platform::PeekMessage(&msg, nullptr, platform::PM_REMOVE)) {
    }
}

}  // namespace

bool HostNeedsWindowThread(TW_HANDLE parent) {
    auto window = static_cast<platform::HWND>(parent);
    // A window of ours is served by the loop of the thread that enables with it, as twain-scan's
    // is; anything else (no window, a toolkit's widget) by nobody.
    return !platform::IsWindow(window);
}

bool StartWindowThread(void (*setUp)()) {
    WindowThread& w = windowThread;
    if (OnWindowThread()) {
        // Disabled and enabled again from inside a notification: this thread stays.
        w.endAsked = false;
        setUp();
        return true;
    }
    JoinEndedWindowThread();
    std::mutex startMutex;
    std::condition_variable started;
    bool ready = false;
    w.endAsked = false;
    w.running = true;
    try {
        w.thread = std::thread(Loop, setUp, &startMutex, &started, &ready);
    } catch (const std::system_error&) {
        w.running = false;
        return false;
    }
    std::unique_lock lock(startMutex);
    started.wait(lock, [&] { return ready; });
    return true;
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
        // The thread is on its way out: nothing of ours is left on it to serialise with.
        lock.unlock();
        JoinEndedWindowThread();
        return call(context);
    }
    w.call = call;
    w.context = context;
    w.callDone = false;
    // Through the thread's queue, so that a modal loop on it (the settings window's) runs the
    // call too; the idle loop is woken directly.
    platform::PostMessage(w.callWindow, kRunCall, 0, 0);
    w.changed.notify_all();
    w.changed.wait(lock, [&] { return w.callDone; });
    return w.result;
}

void RunLaterOnWindowThread(void (*fn)(uintptr_t), uintptr_t argument) {
    platform::PostMessage(windowThread.callWindow, kRunLater,
                          reinterpret_cast<platform::WPARAM>(fn), platform::LPARAM(argument));
}

void EndWindowThread() {
    std::lock_guard lock(windowThread.mutex);
    windowThread.endAsked = true;
    windowThread.changed.notify_all();
}

void JoinEndedWindowThread() {
    WindowThread& w = windowThread;
    // Several host threads may come back from their calls at once.
    static std::mutex joining;
    std::lock_guard lock(joining);
    if (!w.running || !w.endAsked || std::this_thread::get_id() == w.id) return;
    if (w.thread.joinable()) w.thread.join();
    w.running = false;
    w.id = std::thread::id{};
}

}  // namespace lumo
