/*
 * Keeps a model of windows, controls, timers and message queues in the process, and leaves
 * display, waiting and outside events to a WindowBackend. Posted messages wait in a queue per
 * thread, while paint and timer messages are made up on the spot from the windows' invalid flags
 * and the timer list. A loop peeks a message, offers it to TranslateMessage and then dispatches
 * it, which ends in a direct call of the window's procedure. State changes go to the back end as
 * notifications, and drawing goes to one canvas per top-level window whose damage is flushed
 * before the next peek. Handles are raw pointers checked against the set of live windows, so a
 * procedure may destroy windows as long as its callers check again.
 */
#include "platform/window.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace platform {

// A plain record owned by the window system: DestroyWindow deletes it, or the system's destructor
// for windows still left. HWND members are plain pointers and own nothing.
struct Window {
    std::string className;
    std::string text;
    // The WS_VISIBLE and WS_DISABLED bits repeat the visible and enabled flags below. EnableWindow
    // and ShowWindow change both together, and a new setter must do the same.
    uint32_t style = 0;
    Rect rect;              // screen coordinates, or the parent's client coordinates for a control
    HWND parent = nullptr;  // the parent of a control, the owner of a top-level window
    std::vector<HWND> children;
    int32_t id = 0;
    WindowProc proc = nullptr;
    void* userData = nullptr;
    // Posted messages go to this thread's queue, and paint and timer messages are found by this
    // thread alone.
    std::thread::id thread;
    bool enabled = true;
    bool visible = false;
    // Stands for a pending WM_PAINT. No paint message is stored in a queue, so marking a window
    // twice still gives one paint.
    bool invalid = false;
    // Set for the whole of DestroyWindow, while the handle still counts as live so that its last
    // messages get through.
    bool destroying = false;
    int32_t check = 0;
    int32_t rangeMin = 0;
    int32_t rangeMax = 100;
    int32_t pos = 0;
    intptr_t image = 0;
    // Made by CanvasOf at the first need and replaced when the window's size has changed.
    std::unique_ptr<Canvas> canvas;  // top-level windows: the client area's pixels
};

namespace {

struct Timer {
    HWND window;
    uintptr_t id;
    uint32_t period;
    // Tick count at which the timer fires next; it may be numerically smaller than the current
    // tick after a wrap.
    uint32_t due;
};

// Tells how parent is to be read. Walks up the tree stop at the first window without this style,
// because its parent is an owner and not a container.
bool IsChildStyle(uint32_t style) {
    return (style & WS_CHILD) != 0;
}

// Tick comparison that survives the 32-bit wrap.
bool TickReached(uint32_t now, uint32_t due) {
    // With due = 5 and now = 0xFFFFFFFB the difference is -10, so the timer waits; at now = 7 it
    // is 2 and the timer fires. This holds while the two ticks are less than 2^31 ms apart.
    return int32_t(now - due) >= 0;
}

bool IsInputMessage(uint32_t message) {
    return (message >= WM_KEYDOWN && message <= WM_CHAR) ||
           (message >= WM_MOUSEMOVE && message <= WM_RBUTTONUP);
}

// Windows are used from the thread that created them; only the queues and the set of live
// handles are shared with other threads (PostMessageU8 may come from anywhere).
struct WindowSystem {
    // Guards live, order and queues. It is not recursive, so no code may call Live, or a function
    // that uses it, while holding it; this is why several loops below work on copies.
    std::mutex mutex;
    std::unordered_set<HWND> live;
    std::vector<HWND> order;  // live windows in creation order
    std::map<std::thread::id, std::deque<MSG>> queues;
    std::vector<Timer> timers;
    HWND foreground = nullptr;
    HWND focus = nullptr;
    HCURSOR cursor = kSystemArrowCursor;
    WindowBackend* backend = nullptr;  // chosen at the first need

    // Windows that outlived the modules that made them: nothing may be sent to them any more.
    ~WindowSystem() {
        // No WM_DESTROY is sent here, and the procedures are not called.
        for (HWND w : order) delete w;
    }
};

// The window system lives as long as this library. It is built when the library is loaded
// (below), before any module that uses it, so that it is destroyed after them: at exit, and when
// the last module that uses the library unloads it (a TWAIN manager unloads the source after
// every close, and with it this library).
WindowSystem& Sys() {
    static WindowSystem system;
    return system;
}
[[maybe_unused]] const WindowSystem& kBuiltAtLoad = Sys();

WindowBackend& Backend() {
    WindowSystem& s = Sys();
    if (!s.backend) s.backend = &ChooseWindowBackend();
    return *s.backend;
}

// Compares the pointer without following it, so a handle of a deleted window may be passed. The
// answer holds until something runs that can destroy the window.
bool Live(HWND w) {
    WindowSystem& s = Sys();
    std::lock_guard lock(s.mutex);
    return w && s.live.count(w) != 0;
}

// A window counts as its own descendant. An owned top-level window is not a descendant of its
// owner. It takes no lock, so NextMessage can use it while holding the mutex.
bool IsDescendant(HWND ancestor, HWND w) {
    for (; w; w = IsChildStyle(w->style) ? w->parent : nullptr)
        if (w == ancestor) return true;
    return false;
}

bool MatchesFilter(HWND filter, HWND w) {
    return !filter || IsDescendant(filter, w);
}

// True when input may reach w: it and every window it sits in are enabled.
bool AcceptsInput(HWND w) {
    for (; w; w = IsChildStyle(w->style) ? w->parent : nullptr)
        if (!w->enabled) return false;
    return true;
}

void Changed(HWND w) {
    Backend().WindowChanged(w);
}

// Tells the back end which parts of its windows' canvases were drawn on, whether in WM_PAINT or
// through a device context taken at any other time.
void FlushDamage(HWND top) {
    // Without a canvas the damage is an empty rectangle and the back end hears nothing.
    Rect damage = top->canvas ? top->canvas->TakeDrawn() : Rect{};
    if (damage.Width() > 0 && damage.Height() > 0) Backend().WindowPainted(top, damage);
}

void FlushAllDamage() {
    WindowSystem& s = Sys();
    std::thread::id self = std::this_thread::get_id();
    std::vector<HWND> damaged;
    {
        // The windows are collected under the lock and flushed after it is released, so the back
        // end is never called with the mutex held.
        std::lock_guard lock(s.mutex);
        for (HWND w : s.order)
            if (w->thread == self && w->canvas) damaged.push_back(w);
    }
    for (HWND w : damaged) FlushDamage(w);
}

// The first match in creation order, even if it is disabled: TranslateMessage needs to tell a
// disabled default from a missing one.
HWND DefaultPushButton(HWND dialog) {
    for (HWND c : dialog->children)
        if (c->className == kButtonClass && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return c;
    return nullptr;
}

bool NextTimerDue(uint32_t* due) {
    WindowSystem& s = Sys();
    std::thread::id self = std::this_thread::get_id();
    bool found = false;
    uint32_t now = GetTickCount();
    for (const Timer& t : s.timers) {
        if (t.window->thread != self) continue;
        // Both times are taken relative to now, so the order survives the wrap: with now =
        // 0xFFFFFFF0, a due of 5 is 21 ms away and 0xFFFFFFFA is 10 ms away, and the latter wins.
        // The test of found comes first because *due is not set before the first hit.
        if (!found || int32_t((t.due - now) - (*due - now)) < 0) *due = t.due;
        found = true;
    }
    return found;
}

}  // namespace

// ---- Windows ----

HWND CreateWindowU8(const char* className, const char* text, uint32_t style, const Rect& rect,
                    HWND parent, int32_t id, WindowProc proc, void* userData) {
    if (parent && !Live(parent)) return nullptr;
    // Every control therefore has a parent, and the walks up the tree rely on that without a null
    // check.
    if (IsChildStyle(style) && !parent) return nullptr;
    HWND w = new Window;
    w->className = className ? className : "";
    w->text = text ? text : "";
    w->style = style;
    w->rect = rect;
    w->parent = parent;
    w->id = id;
    w->proc = proc;
    w->userData = userData;
    w->thread = std::this_thread::get_id();
    w->enabled = (style & WS_DISABLED) == 0;
    w->visible = (style & WS_VISIBLE) != 0;
    w->invalid = w->visible;  // a window is painted once it is first shown
    {
        // The handle must be registered before WM_CREATE is sent, since SendMessageU8 drops
        // messages to a window that is not live, and the procedure may already use the handle.
        WindowSystem& s = Sys();
        std::lock_guard lock(s.mutex);
        s.live.insert(w);
        s.order.push_back(w);
    }
    // Owned top-level windows are not listed here; DestroyWindow finds them by scanning the
    // creation order.
    if (parent && IsChildStyle(style)) parent->children.push_back(w);
    Backend().WindowCreated(w);
    SendMessageU8(w, WM_CREATE, 0, 0);
    return w;
}

// Tears down in a fixed order: owned windows, WM_DESTROY, children, WM_NCDESTROY, then every
// reference to the handle, and the memory last. A procedure that calls this again for the same
// window gets false.
bool DestroyWindow(HWND w) {
    if (!Live(w) || w->destroying) return false;
    w->destroying = true;
    Backend().WindowDestroying(w);
    WindowSystem& s = Sys();
    // Windows it owns go first, as they would with the system's own windows.
    std::vector<HWND> owned;
    {
        // Collected first and destroyed after the lock is released, because each nested call takes
        // the mutex and erases from the list being scanned.
        std::lock_guard lock(s.mutex);
        for (HWND o : s.order)
            if (o->parent == w && !IsChildStyle(o->style)) owned.push_back(o);
    }
    for (HWND o : owned) DestroyWindow(o);
    SendMessageU8(w, WM_DESTROY, 0, 0);
    // A copy, because each child removes itself from w->children while it is destroyed.
    std::vector<HWND> children = w->children;
    for (HWND c : children) DestroyWindow(c);
    // The last message the window gets: its children are gone, but the handle is still live, so
    // the send goes through.
    SendMessageU8(w, WM_NCDESTROY, 0, 0);

    Backend().WindowDestroyed(w);
    if (w->parent && IsChildStyle(w->style)) {
        auto& siblings = w->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
    }
    if (s.foreground == w) s.foreground = nullptr;
    if (s.focus == w) s.focus = nullptr;
    // Timer entries hold the bare handle and the timer scans read its thread, so an entry left
    // behind would be read after the delete.
    s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                  [w](const Timer& t) { return t.window == w; }),
                   s.timers.end());
    {
        // Messages are purged and the handle leaves the live set under one lock. Otherwise another
        // thread could post to the window between the two steps and leave a message with a dead
        // handle in a queue.
        std::lock_guard lock(s.mutex);
        for (auto q = s.queues.begin(); q != s.queues.end();) {
            auto& queue = q->second;
            queue.erase(std::remove_if(queue.begin(), queue.end(),
                                       [w](const MSG& m) { return m.hwnd == w; }),
                        queue.end());
            // Emptied queues are dropped as well, and the iterator returned by erase keeps the
            // walk valid.
            q = queue.empty() ? s.queues.erase(q) : std::next(q);
        }
        s.live.erase(w);
        s.order.erase(std::remove(s.order.begin(), s.order.end(), w), s.order.end());
    }
    delete w;
    return true;
}

bool IsWindow(HWND w) {
    return Live(w);
}

// A null argument matches anything. The oldest matching top-level window wins, and one that is
// being destroyed is passed over.
HWND FindWindowU8(const char* className, const char* text) {
    WindowSystem& s = Sys();
    std::lock_guard lock(s.mutex);
    for (HWND w : s.order)
        if (!IsChildStyle(w->style) && !w->destroying &&
            (!className || w->className == className) && (!text || w->text == text))
            return w;
    return nullptr;
}

void* GetWindowUserData(HWND w) {
    return Live(w) ? w->userData : nullptr;
}

void SetWindowUserData(HWND w, void* data) {
    if (Live(w)) w->userData = data;
}

std::string GetClassNameU8(HWND w) {
    return Live(w) ? w->className : std::string();
}

uint32_t GetWindowStyle(HWND w) {
    return Live(w) ? w->style : 0;
}

HWND GetParent(HWND w) {
    return Live(w) ? w->parent : nullptr;
}

HWND GetTopLevel(HWND w) {
    if (!Live(w)) return nullptr;
    while (IsChildStyle(w->style)) w = w->parent;
    return w;
}

// Looks at direct children only; with duplicate ids the one created first is returned.
HWND GetDlgItem(HWND dialog, int32_t id) {
    if (!Live(dialog)) return nullptr;
    for (HWND c : dialog->children)
        if (c->id == id) return c;
    return nullptr;
}

int32_t GetDlgCtrlID(HWND control) {
    return Live(control) ? control->id : 0;
}

size_t GetChildCount(HWND w) {
    return Live(w) ? w->children.size() : 0;
}

HWND GetChild(HWND w, size_t index) {
    return Live(w) && index < w->children.size() ? w->children[index] : nullptr;
}

// Returns whether the window was disabled before the call, not whether the call succeeded. The
// back end and the procedure hear of it only when the state really changes.
bool EnableWindow(HWND w, bool enable) {
    if (!Live(w)) return false;
    bool wasDisabled = !w->enabled;
    if (w->enabled != enable) {
        w->enabled = enable;
        w->style = enable ? w->style & ~WS_DISABLED : w->style | WS_DISABLED;
        Changed(w);
        SendMessageU8(w, WM_ENABLE, enable ? 1 : 0, 0);
    }
    return wasDisabled;
}

bool IsWindowEnabled(HWND w) {
    return Live(w) && w->enabled;
}

// Returns the window's own previous flag, regardless of hidden parents. Every command except
// SW_HIDE shows the window.
bool ShowWindow(HWND w, int command) {
    if (!Live(w)) return false;
    bool was = w->visible;
    bool show = command != SW_HIDE;
    if (was != show) {
        w->visible = show;
        w->style = show ? w->style | WS_VISIBLE : w->style & ~WS_VISIBLE;
        if (show) w->invalid = true;
        Changed(w);
        SendMessageU8(w, WM_SHOWWINDOW, show ? 1 : 0, 0);
    }
    return was;
}

// A control whose own flag is set still counts as hidden when a window around it is hidden.
bool IsWindowVisible(HWND w) {
    if (!Live(w)) return false;
    for (; w; w = IsChildStyle(w->style) ? w->parent : nullptr)
        if (!w->visible) return false;
    return true;
}

bool SetForegroundWindow(HWND w) {
    if (!Live(w)) return false;
    Sys().foreground = GetTopLevel(w);
    return true;
}

HWND GetForegroundWindow() {
    return Sys().foreground;
}

// A dead or null handle leaves the focus where it is and returns the current holder.
HWND SetFocus(HWND w) {
    WindowSystem& s = Sys();
    HWND previous = s.focus;
    if (!Live(w) || w == previous) return previous;
    s.focus = w;
    Backend().FocusChanged(w);
    return previous;
}

HWND GetFocus() {
    return Sys().focus;
}

void SetWindowTextU8(HWND w, const char* text) {
    if (!Live(w)) return;
    w->text = text ? text : "";
    Changed(w);
}

std::string GetWindowTextU8(HWND w) {
    return Live(w) ? w->text : std::string();
}

void SetDlgItemTextU8(HWND dialog, int32_t id, const char* text) {
    SetWindowTextU8(GetDlgItem(dialog, id), text);
}

std::string GetDlgItemTextU8(HWND dialog, int32_t id) {
    return GetWindowTextU8(GetDlgItem(dialog, id));
}

// Adds the position of each enclosing window: a control at (10, 20) in a window at (100, 50) gives
// (110, 70). The owner of a top-level window adds nothing.
Rect GetWindowRect(HWND w) {
    if (!Live(w)) return Rect{};
    Rect r = w->rect;
    for (HWND p = IsChildStyle(w->style) ? w->parent : nullptr; p;
         p = IsChildStyle(p->style) ? p->parent : nullptr) {
        r.left += p->rect.left;
        r.right += p->rect.left;
        r.top += p->rect.top;
        r.bottom += p->rect.top;
    }
    return r;
}

// The model has no frame or title bar, so the client area is as large as the window.
Rect GetClientRect(HWND w) {
    if (!Live(w)) return Rect{};
    return Rect{0, 0, w->rect.Width(), w->rect.Height()};
}

Point ClientToScreen(HWND w, Point point) {
    Rect place = GetWindowRect(w);
    return Point{place.left + point.x, place.top + point.y};
}

void MoveWindow(HWND w, const Rect& rect) {
    if (!Live(w)) return;
    w->rect = rect;
    w->invalid = true;
    Changed(w);
}

// Centres on the owner, or on the screen when there is no live owner. An owner from 200 to 600 and
// a width of 300 give left = 200 + (400 - 300) / 2 = 250.
void CenterWindow(HWND w) {
    if (!Live(w) || IsChildStyle(w->style)) return;
    Rect area{0, 0, kScreenWidth, kScreenHeight};
    if (Live(w->parent)) area = GetWindowRect(w->parent);
    int32_t width = w->rect.Width(), height = w->rect.Height();
    int32_t left = area.left + (area.Width() - width) / 2;
    int32_t top = area.top + (area.Height() - height) / 2;
    // Keep the window on the screen.
    left = std::max(0, std::min(left, kScreenWidth - width));
    // The outer max wins for a window larger than the screen, so its top left corner stays
    // visible.
    top = std::max(0, std::min(top, kScreenHeight - height));
    MoveWindow(w, Rect{left, top, left + width, top + height});
}

void InvalidateRect(HWND w) {
    if (Live(w)) w->invalid = true;
}

// Paints a marked window through its procedure and tells the back end.
static LRESULT Paint(HWND w) {
    w->invalid = false;  // before painting, so that the painter may mark it again
    LRESULT result = SendMessageU8(w, WM_PAINT, 0, 0);
    // The procedure may have destroyed the window; GetTopLevel would then return null, which
    // FlushDamage cannot take.
    if (Live(w)) FlushDamage(GetTopLevel(w));
    return result;
}

// Paints at once instead of waiting for the message loop. A WM_PAINT already peeked for the window
// then does nothing, as DispatchMessageU8 checks the mark again.
void UpdateWindow(HWND w) {
    if (Live(w) && w->invalid && IsWindowVisible(w)) Paint(w);
}

static Canvas* CanvasOf(HWND top) {
    // An empty window still gets a canvas of one pixel in each direction.
    int32_t width = std::max(top->rect.Width(), 1), height = std::max(top->rect.Height(), 1);
    if (!top->canvas || top->canvas->width() != width || top->canvas->height() != height) {
        // A new canvas starts black; fill it with the face colour of dialogs.
        top->canvas = std::make_unique<Canvas>(width, height);
        DeviceContext(top->canvas.get())
            .FillSolidRect(Rect{0, 0, width, height}, Backend().FaceColour());
    }
    return top->canvas.get();
}

DeviceContext GetDC(HWND w) {
    if (!Live(w)) return DeviceContext();
    HWND top = GetTopLevel(w);
    Rect place = GetWindowRect(w), topPlace = GetWindowRect(top);
    // The offset of the window inside the shared canvas: a control at (110, 70) on a top-level
    // window at (100, 50) draws from (10, 20). The clip below keeps it off its neighbours.
    Point origin{place.left - topPlace.left, place.top - topPlace.top};
    DeviceContext dc(CanvasOf(top), origin);
    dc.SetClip(Rect{origin.x, origin.y, origin.x + place.Width(), origin.y + place.Height()});
    return dc;
}

// The canvas stays owned by the window. The pointer ends with the window, or when a later call
// finds a changed size and makes a new canvas.
const Canvas* GetWindowCanvas(HWND w) {
    return Live(w) ? CanvasOf(GetTopLevel(w)) : nullptr;
}

// ---- Control state ----

void SetCheck(HWND c, int32_t state) {
    if (!Live(c)) return;
    c->check = state;
    Changed(c);
}

int32_t GetCheck(HWND c) {
    return Live(c) ? c->check : 0;
}

void SetRange(HWND c, int32_t minimum, int32_t maximum) {
    if (!Live(c)) return;
    c->rangeMin = minimum;
    c->rangeMax = maximum;
    // The bounds may come in reverse order, but std::clamp needs the lower one first. For a range
    // of 100 to 0, a position of 150 becomes 100.
    c->pos = std::clamp(c->pos, std::min(minimum, maximum), std::max(minimum, maximum));
    Changed(c);
}

int32_t GetRangeMin(HWND c) {
    return Live(c) ? c->rangeMin : 0;
}
int32_t GetRangeMax(HWND c) {
    return Live(c) ? c->rangeMax : 0;
}

void SetPos(HWND c, int32_t position) {
    if (!Live(c)) return;
    c->pos = std::clamp(position, std::min(c->rangeMin, c->rangeMax),
                        std::max(c->rangeMin, c->rangeMax));
    Changed(c);
}

int32_t GetPos(HWND c) {
    return Live(c) ? c->pos : 0;
}

void SetImage(HWND c, intptr_t image) {
    if (!Live(c)) return;
    c->image = image;
    Changed(c);
}

intptr_t GetImage(HWND c) {
    return Live(c) ? c->image : 0;
}

// Acts like a user's click: updates automatic buttons first, then tells the parent, which can read
// the new state in its WM_COMMAND handler. Controls of other classes are reported in the same way.
bool ClickControl(HWND c) {
    if (!Live(c) || !AcceptsInput(c) || !IsChildStyle(c->style)) return false;
    if (c->className == kButtonClass) {
        uint32_t type = c->style & BS_TYPEMASK;
        if (type == BS_AUTOCHECKBOX) {
            SetCheck(c, c->check ? 0 : 1);
        } else if (type == BS_AUTORADIOBUTTON) {
            // The group runs from the last sibling marked WS_GROUP up to the next one.
            const auto& siblings = c->parent->children;
            auto self = std::find(siblings.begin(), siblings.end(), c);
            // With siblings A (WS_GROUP), B, C and D (WS_GROUP), a click on C moves first back to
            // A and last forward to D, so A to C form the group. A clicked button that has
            // WS_GROUP itself starts its own group.
            auto first = self;
            while (first != siblings.begin() && !((*first)->style & WS_GROUP)) --first;
            auto last = self + 1;
            while (last != siblings.end() && !((*last)->style & WS_GROUP)) ++last;
            for (auto it = first; it != last; ++it)
                if (*it != c && ((*it)->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                    SetCheck(*it, 0);
            SetCheck(c, 1);
        }
    }
    // Must stay the last use of the control, because the parent's handler may destroy it.
    SendMessageU8(c->parent, WM_COMMAND, MakeWParam(uint16_t(c->id), BN_CLICKED), LPARAM(c));
    return true;
}

// ---- Messages ----

bool PostMessageU8(HWND w, uint32_t message, WPARAM wParam, LPARAM lParam) {
    WindowSystem& s = Sys();
    {
        // The check for a live window and the push share one lock, so DestroyWindow cannot come
        // between them. Without a window, the message goes to the calling thread's own queue.
        std::lock_guard lock(s.mutex);
        if (w && s.live.count(w))
            s.queues[w->thread].push_back(MSG{w, message, wParam, lParam, GetTickCount(), 0, 0});
        else if (!w)
            s.queues[std::this_thread::get_id()].push_back(
                MSG{nullptr, message, wParam, lParam, GetTickCount(), 0, 0});
        else
            return false;
    }
    // Called after the lock is released, so that a thread blocked in the back end's wait looks at
    // its queue again.
    Backend().Wake();
    return true;
}

// Runs the procedure directly on the calling thread, with no lock held, so it may send, post or
// destroy in turn. A dead window or one without a procedure answers 0.
LRESULT SendMessageU8(HWND w, uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (!Live(w) || !w->proc) return 0;
    return w->proc(w, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    PostMessageU8(nullptr, WM_QUIT, WPARAM(exitCode), 0);
}

// The next message of the calling thread as PeekMessageU8 finds it, without the back end's events.
static bool NextMessage(MSG* msg, HWND filter, uint32_t flags) {
    // Serves posted messages first, then paints, then timers, so a timer fires only when nothing
    // else is waiting for the thread.
    WindowSystem& s = Sys();
    std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard lock(s.mutex);
        // A thread has a queue only while something waits in it: a source's window thread,
        // which comes and goes with each enabling, leaves none behind.
        auto q = s.queues.find(self);
        if (q != s.queues.end()) {
            auto& queue = q->second;
            for (auto it = queue.begin(); it != queue.end(); ++it) {
                // A quit message passes every filter, so a loop that watches one window still
                // ends. Other messages without a window are found only when there is no filter.
                bool quit = it->message == WM_QUIT && !it->hwnd;
                if (!quit && it->hwnd && !MatchesFilter(filter, it->hwnd)) continue;
                if (!quit && !it->hwnd && filter) continue;
                *msg = *it;
                // Erasing invalidates the iterator, and dropping the queue invalidates the
                // reference to it, so the function must return right after.
                if (flags & PM_REMOVE) queue.erase(it);
                if (queue.empty()) s.queues.erase(q);
                return true;
            }
        }
    }
    std::vector<HWND> order;
    {
        // IsWindowVisible takes the mutex through Live, so the scan for paints has to run on a
        // copy with the lock released.
        std::lock_guard lock(s.mutex);
        order = s.order;
    }
    for (HWND w : order) {
        // Peeking does not clear the mark, even with PM_REMOVE; the same paint is found again
        // until Paint runs.
        if (w->thread != self || !w->invalid || !w->proc || !MatchesFilter(filter, w)) continue;
        if (!IsWindowVisible(w)) continue;
        *msg = MSG{w, WM_PAINT, 0, 0, GetTickCount(), 0, 0};
        return true;
    }
    uint32_t now = GetTickCount();
    for (Timer& t : s.timers) {
        if (t.window->thread != self || !MatchesFilter(filter, t.window)) continue;
        if (!TickReached(now, t.due)) continue;
        *msg = MSG{t.window, WM_TIMER, t.id, 0, now, 0, 0};
        // Counted from now and not from the old due time, so missed periods are not made up: with
        // a period of 100 and a due time of 1000 seen at 1350, one message comes and the next is
        // due at 1450.
        if (flags & PM_REMOVE) t.due = now + t.period;
        return true;
    }
    return false;
}

// Drawing done since the last call goes out first, then the back end may bring in its events, so
// that NextMessage can already find them.
bool PeekMessageU8(MSG* msg, HWND filter, uint32_t flags) {
    FlushAllDamage();
    Backend().Pump();
    return NextMessage(msg, filter, flags);
}

// Takes nothing and does not pump the back end. When nothing is ready, *waitMs is the time to the
// next timer, 0 if it has just come due, or -1 without timers; when true is returned it is left
// alone.
bool QueueReady(int32_t* waitMs) {
    MSG msg;
    if (NextMessage(&msg, nullptr, PM_NOREMOVE)) return true;
    uint32_t due;
    *waitMs = NextTimerDue(&due) ? std::max(int32_t(due - GetTickCount()), 0) : -1;
    return false;
}

// Returns 1 for a message, 0 for WM_QUIT and -1 when the back end can wait no longer. A wake
// without a message just leads to another peek.
int GetMessageU8(MSG* msg, HWND filter) {
    for (;;) {
        if (PeekMessageU8(msg, filter, PM_REMOVE)) return msg->message == WM_QUIT ? 0 : 1;
        uint32_t due;
        bool timer = NextTimerDue(&due);
        if (!Backend().Wait(timer ? &due : nullptr)) return -1;
    }
}

// Turns Return and Escape inside a dialog into the command of the default or cancel button. True
// means the key is used up and must not be dispatched.
bool TranslateMessage(const MSG* msg) {
    if (msg->message != WM_KEYDOWN || !Live(msg->hwnd)) return false;
    if (msg->wParam != VK_RETURN && msg->wParam != VK_ESCAPE) return false;
    HWND dialog = GetTopLevel(msg->hwnd);
    if (dialog->className != kDialogClass || !AcceptsInput(msg->hwnd)) return false;
    if (msg->wParam == VK_ESCAPE) {
        SendMessageU8(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
        return true;
    }
    HWND button = DefaultPushButton(dialog);
    if (button && !button->enabled) return true;  // a disabled default does nothing
    // A dialog without a default button gets IDOK, with a null handle in lParam.
    int32_t id = button ? button->id : IDOK;
    SendMessageU8(dialog, WM_COMMAND, MakeWParam(uint16_t(id), BN_CLICKED), LPARAM(button));
    return true;
}

LRESULT DispatchMessageU8(const MSG* msg) {
    HWND w = msg->hwnd;
    // The window may have been destroyed after the message was taken from the queue.
    if (!Live(w)) return 0;
    if (IsInputMessage(msg->message) && !AcceptsInput(w)) return 0;
    if (msg->message == WM_PAINT) return w->invalid ? Paint(w) : 0;
    if (msg->message == BM_CLICK && w->className == kButtonClass) return ClickControl(w) ? 1 : 0;
    return SendMessageU8(w, msg->message, msg->wParam, msg->lParam);
}

// ---- Timers ----

bool SetTimer(HWND w, uintptr_t id, uint32_t periodMs) {
    if (!Live(w)) return false;
    periodMs = std::max<uint32_t>(periodMs, 10);  // the system's shortest timer
    WindowSystem& s = Sys();
    uint32_t due = GetTickCount() + periodMs;
    // Setting an existing id again restarts that timer with the new period instead of adding a
    // second one.
    for (Timer& t : s.timers)
        if (t.window == w && t.id == id) {
            t.period = periodMs;
            t.due = due;
            return true;
        }
    s.timers.push_back(Timer{w, id, periodMs, due});
    return true;
}

// Timer messages are never stored in a queue, so none is left over to be peeked once the entry is
// gone.
bool KillTimer(HWND w, uintptr_t id) {
    WindowSystem& s = Sys();
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.window == w && t.id == id; });
    if (it == s.timers.end()) return false;
    s.timers.erase(it);
    return true;
}

// ---- Cursors ----

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = std::exchange(Sys().cursor, cursor);
    if (previous != cursor) Backend().CursorChanged(cursor);
    return previous;
}

HCURSOR GetCursor() {
    return Sys().cursor;
}

// ---- Message boxes ----

int DefaultMessageBoxAnswer(uint32_t type) {
    static const std::vector<int> kButtons[] = {
        {IDOK},        {IDOK, IDCANCEL},    {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO}, {IDRETRY, IDCANCEL},
    };
    // The low four bits choose the set of buttons and bits 8 to 11 the default one. Type 0x104
    // takes set 4, {IDYES, IDNO}, and index 1, so the answer is IDNO. An unknown set counts as a
    // lone OK, and an index too large takes the last button.
    uint32_t set = type & 0xF;
    if (set >= std::size(kButtons)) set = 0;
    const std::vector<int>& buttons = kButtons[set];
    size_t index = std::min<size_t>((type >> 8) & 0xF, buttons.size() - 1);
    return buttons[index];
}

int MessageBoxU8(HWND owner, const char* text, const char* caption, uint32_t type) {
    HWND top = Live(owner) ? GetTopLevel(owner) : nullptr;
    // The owner is enabled again only if this call disabled it, so a box opened over an already
    // disabled window leaves it disabled.
    bool disabled = top && top->enabled;
    if (disabled) EnableWindow(top, false);
    FlushAllDamage();
    int answer = Backend().ShowMessageBox(
        MessageBoxRequest{owner, text ? text : "", caption ? caption : "", type});
    if (disabled) EnableWindow(top, true);
    return answer;
}

// One turn of a nested loop: the next message of the thread is dispatched, or WM_QUIT is posted
// again for the outer loop.
enum class Turn { Dispatched, Quit, Empty };
static Turn DispatchNext() {
    MSG msg;
    if (!PeekMessageU8(&msg, nullptr, PM_REMOVE)) return Turn::Empty;
    if (msg.message == WM_QUIT) {
        // The quit message was taken from the queue, so it is posted again; otherwise the outer
        // loop would never see it.
        PostQuitMessage(int(msg.wParam));
        return Turn::Quit;
    }
    if (!TranslateMessage(&msg)) DispatchMessageU8(&msg);
    return Turn::Dispatched;
}

// Returns false only for a quit. True also covers a dialog that was destroyed or that nobody can
// answer, so the caller has to look at its own result. The flag is read before the check for a
// live dialog and must outlive it.
bool RunModalLoop(HWND dialog, const bool* done) {
    bool cancelSent = false;
    while (!*done && Live(dialog)) {
        Turn turn = DispatchNext();
        if (turn == Turn::Quit) return false;
        if (turn == Turn::Dispatched) continue;
        if (Backend().ModalIdle(dialog)) continue;
        uint32_t due;
        bool timer = NextTimerDue(&due);
        if (Backend().Wait(timer ? &due : nullptr)) continue;
        // Nothing can happen any more: nobody is there to answer.
        if (cancelSent) break;
        // The first failed wait cancels the dialog on the user's behalf. If its handler does not
        // end the loop and a later wait fails too, the loop gives up.
        cancelSent = true;
        SendMessageU8(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
    }
    return true;
}

// Has no dialog to cancel, so a failed wait ends it with false, just as a quit does.
bool PumpMessagesUntil(const bool* done) {
    while (!*done) {
        Turn turn = DispatchNext();
        if (turn == Turn::Quit) return false;
        if (turn == Turn::Dispatched) continue;
        uint32_t due;
        bool timer = NextTimerDue(&due);
        if (!Backend().Wait(timer ? &due : nullptr)) return false;
    }
    return true;
}

// ---- Host loops ----

HostLoop FindHostLoop() {
    return Backend().FindHostLoop();
}

bool RunInHostLoop(void (*fn)(void*), void* argument) {
    return Backend().RunInHostLoop(fn, argument);
}

void ServeQueueFromHostLoop(bool serve) {
    Backend().ServeQueueFromHostLoop(serve);
}

void WaitUntilHostLoopIsBack() {
    Backend().WaitUntilHostLoopIsBack();
}

// Null goes back to the automatically chosen back end. The pointer is kept but not owned, and
// windows that already exist are not announced to the new back end.
void SetWindowBackend(WindowBackend* backend) {
    Sys().backend = backend ? backend : &ChooseWindowBackend();
}

WindowBackend& CurrentWindowBackend() {
    return Backend();
}

}  // namespace platform
