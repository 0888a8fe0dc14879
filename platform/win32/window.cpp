// platform/window.h on the system's own window system: windows, controls, the message queue,
// focus and message boxes are USER32's and the common controls'. What the interface has beyond
// them lives in a record on each window (window_record.h): the procedure that windows of our
// classes and our dialogs are served by, the canvas their painting goes to (shown in WM_PAINT),
// and timers on the platform clock, so that a test running the manual clock gets its WM_TIMERs
// when it advances the clock (the system's own timer of the same id is then only ignored).

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/resources.h"
#include "platform/win32/window_record.h"
#include <wincodec.h>  // after windows.h

// PeekMessageU8, TranslateMessage and DispatchMessageU8 cast pointers between the two MSG types
// instead of copying fields. The checks stop the build if a size or an offset ever differs, where
// the casts would otherwise mix up the fields.
static_assert(sizeof(platform::MSG) == sizeof(::MSG));
static_assert(offsetof(platform::MSG, hwnd) == offsetof(::MSG, hwnd));
static_assert(offsetof(platform::MSG, message) == offsetof(::MSG, message));
static_assert(offsetof(platform::MSG, wParam) == offsetof(::MSG, wParam));
static_assert(offsetof(platform::MSG, lParam) == offsetof(::MSG, lParam));
static_assert(offsetof(platform::MSG, time) == offsetof(::MSG, time));
static_assert(offsetof(platform::MSG, x) == offsetof(::MSG, pt.x));
static_assert(offsetof(platform::MSG, y) == offsetof(::MSG, pt.y));
static_assert(sizeof(platform::WPARAM) == sizeof(::WPARAM));
static_assert(sizeof(platform::LPARAM) == sizeof(::LPARAM));

namespace platform {
namespace win32 {
namespace {

// FindRecord looks the record up under this property name; AttachRecord sets it and Forget removes
// it.
constexpr const wchar_t* kRecordProperty = L"Lumo.WindowRecord";
// Together with RecordProc this number identifies the subclass, so attaching and removing must use
// the same pair.
constexpr UINT_PTR kSubclassId = 0x4C554D4F;

// The mutex covers the two sets. It is held just for short set work and no window procedure is
// called under it, so a procedure is free to set or kill timers.
struct State {
    std::mutex mutex;
    std::set<HWND> timerWindows;       // windows with timers of the platform clock
    std::set<std::wstring> classes;    // window classes this module registered
    WindowBackend* backend = nullptr;  // chosen at the first need
};

State& Sys() {
    static State state;
    return state;
}

WindowBackend& Backend() {
    State& s = Sys();
    if (!s.backend) s.backend = &ChooseWindowBackend();
    return *s.backend;
}

// A WM_TIMER of the manual clock, which only our loop hands out, is being dispatched.
thread_local bool tManualTimer = false;

// A record is a pointer into this process's memory and a subclass works only inside the process,
// so EnsureRecord turns away windows of other processes with this test.
bool OfThisProcess(HWND w) {
    DWORD pid = 0;
    return ::IsWindow(w) && ::GetWindowThreadProcessId(w, &pid) && pid == ::GetCurrentProcessId();
}

bool OfThisThread(HWND w) {
    return ::GetWindowThreadProcessId(w, nullptr) == ::GetCurrentThreadId();
}

bool IsChild(HWND w) {
    return (::GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) != 0;
}

// Chooses the messages a WindowProc of the platform gets to see. WM_PAINT and WM_NCDESTROY are not
// in the list because Paint and RecordProc hand them over themselves at the right moment. The
// range from WM_USER up takes in private, WM_APP and registered messages.
bool IsModelMessage(UINT m) {
    switch (m) {
        case WM_CREATE:
        case WM_DESTROY:
        case WM_ENABLE:
        case WM_CLOSE:
        case WM_SHOWWINDOW:
        case WM_SETCURSOR:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
        case WM_COMMAND:
        case WM_TIMER:
        case WM_HSCROLL:
        case WM_VSCROLL:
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

bool IsInputMessage(UINT m) {
    return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST);
}

// True when input may reach w: it and every window it sits in are enabled.
bool AcceptsInput(HWND w) {
    // The climb goes from child to parent and ends at the first window without WS_CHILD, so a
    // disabled owner does not count. A null window passes as accepting.
    for (; w; w = IsChild(w) ? ::GetAncestor(w, GA_PARENT) : nullptr)
        if (!::IsWindowEnabled(w)) return false;
    return true;
}

// The pointer leads into the record's vector: it is good only until a timer is added to that
// window or removed from it.
TimerEntry* FindTimer(WindowRecord* r, uintptr_t id) {
    if (!r) return nullptr;
    for (TimerEntry& t : r->timers)
        if (t.id == id) return &t;
    return nullptr;
}

// The signed difference keeps the order right when the 32-bit tick count wraps. With due
// 0xFFFFFFF0 and now 0x10 the difference is 32, so the tick is reached; with now 0xFFFFFFE0 it is
// -16, so it is not. The two must lie less than 2^31 ms apart, about 24 days.
bool TickReached(uint32_t now, uint32_t due) {
    return int32_t(now - due) >= 0;
}

// The thread's windows with timers of the platform clock (a filter takes its own and its
// children's).
std::vector<HWND> TimerWindows(HWND filter) {
    // The answer is a copy, so callers walk it without the lock while handlers change the set. A
    // window in it may be gone by then, which is why callers ask FindRecord again.
    State& s = Sys();
    std::vector<HWND> out;
    std::lock_guard lock(s.mutex);
    for (HWND w : s.timerWindows)
        if (OfThisThread(w) && (!filter || w == filter || ::IsChild(filter, w))) out.push_back(w);
    return out;
}

// Finds the earliest due time among this thread's timers. Without any timer it returns false and
// leaves due as it was.
bool NextTimerDue(uint32_t* due) {
    bool found = false;
    uint32_t now = GetTickCount();
    for (HWND w : TimerWindows(nullptr))
        if (WindowRecord* r = FindRecord(w))
            for (const TimerEntry& t : r->timers) {
                // Both times are measured from now, so an overdue timer beats a coming one even
                // across a wrap. With now 1000, a best of 1050 and a candidate of 980, the
                // distances are 50 and -20, and 980 is taken.
                if (!found || int32_t((t.due - now) - (*due - now)) < 0) *due = t.due;
                found = true;
            }
    return found;
}

// Shows the canvas's pixels in the window's client area.
void Blit(HDC dc, const Canvas& canvas) {
    const int32_t width = canvas.width(), height = canvas.height();
    // Rows of a DIB start on 4-byte boundaries: a width of 5 needs 15 bytes and gets 16, a width
    // of 4 needs 12 and stays at 12.
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> rows(stride * size_t(height));
    canvas.GetRows24(0, height, rows.data(), rows.size());
    ::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    ::SetDIBitsToDevice(dc, 0, 0, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), rows.data(),
                        &info, DIB_RGB_COLORS);
}

// Marks what was drawn on the window's canvas outside WM_PAINT for the system to repaint; the
// controls over it are repainted after it, as the dialog has no WS_CLIPCHILDREN.
void FlushDamage(HWND top) {
    // Expects the top-level window, since GetDC puts the drawing of all its controls on that
    // window's canvas. It asks for no erasing, because the canvas covers the whole client area
    // anyway.
    WindowRecord* r = FindRecord(top);
    if (!r || !r->canvas) return;
    Rect d = r->canvas->TakeDrawn();
    if (d.Width() <= 0 || d.Height() <= 0) return;
    RECT rect{d.left, d.top, d.right, d.bottom};
    ::InvalidateRect(top, &rect, FALSE);
}

// WM_PAINT of a window with a canvas or a procedure of ours: the procedure paints when the
// window was marked (InvalidateRect, first show, a new size), then the canvas is shown.
LRESULT Paint(HWND w, WindowRecord* r) {
    // The invalid mark is ours and separate from the system's update region. When a window is
    // merely uncovered the mark is not set, so the canvas is shown again without calling the
    // procedure.
    if (r->invalid && r->proc) {
        r->invalid = false;  // before painting, so that the painter may mark it again
        r->proc(w, WM_PAINT, 0, 0);
        // The procedure may have destroyed the window, and WM_NCDESTROY has then deleted r.
        // Nothing may touch the record after that.
        if (!::IsWindow(w)) return 0;
    }
    // Painting begins after the procedure has run, so that areas it invalidated, for example by
    // getting a new canvas, belong to this pass. BeginPaint also empties the update region;
    // without it the system would keep sending WM_PAINT, even to a window that has no canvas.
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(w, &ps);
    if (r->canvas) {
        // The drawn area is taken and dropped because the whole canvas is shown next.
        r->canvas->TakeDrawn();
        Blit(dc, *r->canvas);
    }
    ::EndPaint(w, &ps);
    return 0;
}

::LRESULT CALLBACK RecordProc(HWND, UINT, ::WPARAM, ::LPARAM, UINT_PTR, DWORD_PTR);

// The record owns the picture handle, and icons and bitmaps each need their own call to be freed.
// The null at the end makes a second call harmless.
void FreePicture(WindowRecord* r) {
    if (!r->picture) return;
    if (r->pictureIsIcon)
        ::DestroyIcon(static_cast<HICON>(r->picture));
    else
        ::DeleteObject(r->picture);
    r->picture = nullptr;
}

// Undoes AttachRecord and frees the picture, but leaves deleting the record to the caller. A
// record without timers needs no visit to the set, as KillTimer takes the window out with its last
// timer.
void Forget(HWND w, WindowRecord* r) {
    if (!r->timers.empty()) {
        State& s = Sys();
        std::lock_guard lock(s.mutex);
        s.timerWindows.erase(w);
    }
    ::RemovePropW(w, kRecordProperty);
    ::RemoveWindowSubclass(w, RecordProc, kSubclassId);
    FreePicture(r);
}

// The subclass every window with a record gets: timers of the platform clock, painting from the
// canvas, the end of the record, and procedures watching a system control.
::LRESULT CALLBACK RecordProc(HWND w, UINT m, ::WPARAM wParam, ::LPARAM lParam, UINT_PTR,
                              DWORD_PTR data) {
    auto* r = reinterpret_cast<WindowRecord*>(data);
    switch (m) {
        case WM_TIMER:
            // A WM_TIMER with a callback in lParam is not one of ours, and neither is an id
            // missing from the record; both go on untouched.
            if (TimerEntry* t = lParam == 0 ? FindTimer(r, wParam) : nullptr) {
                if (IsManualClock()) {
                    // The system's timer runs on real time; only our loop's count then.
                    if (!tManualTimer) return 0;
                } else {
                    // The system's timer has just fired, so due moves on by one period to keep
                    // NextTimerDue right. Under the manual clock PeekMessageU8 has moved it
                    // already when it handed the message out.
                    t->due = GetTickCount() + t->period;
                }
            }
            break;
        case WM_ERASEBKGND:
            if (r->canvas) return 1;  // the canvas covers the whole client area
            break;
        case WM_PAINT:
            // A system control that merely has a record, for its picture or a watching procedure,
            // has no canvas and goes on painting itself.
            if (r->canvas || (r->proc && (r->ownClass || r->dialog))) return Paint(w, r);
            break;
        case WM_PRINTCLIENT:  // PrintWindow and the like: the canvas as WM_PAINT shows it
            if (r->canvas) {
                Blit(reinterpret_cast<HDC>(wParam), *r->canvas);
                return 0;
            }
            break;
        case WM_NCDESTROY: {
            // The order matters: the rest of the chain finishes while the record still exists,
            // then the back end hears of it, then the procedure gets its last message and may free
            // its user data, and only then are the links cut and the record deleted. The result is
            // kept in a local because r is gone at the return.
            LRESULT result = ::DefSubclassProc(w, m, wParam, lParam);
            Backend().WindowDestroyed(w);
            if (r->proc) r->proc(w, WM_NCDESTROY, 0, 0);  // finds its user data still
            Forget(w, r);
            delete r;
            return result;
        }
        default:
            break;
    }
    // Here a procedure only watches a system control: its result is dropped and the control still
    // gets the message. Windows of our own classes are left out because OwnClassProc calls their
    // procedure, which would otherwise see each message twice.
    if (r->proc && !r->ownClass && !r->dialog && IsModelMessage(m)) r->proc(w, m, wParam, lParam);
    return ::DefSubclassProc(w, m, wParam, lParam);
}

// The window procedure of the classes CreateWindowU8 registers: the model's messages go to the
// window's procedure, the rest to the system's default handling.
::LRESULT CALLBACK OwnClassProc(HWND w, UINT m, ::WPARAM wParam, ::LPARAM lParam) {
    // CreateWindowU8 sends the record along as the creation parameter. It is attached at
    // WM_NCCREATE so that WM_CREATE, which arrives before CreateWindowExW returns, already finds
    // it.
    if (m == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        AttachRecord(w, static_cast<WindowRecord*>(create->lpCreateParams));
        return ::DefWindowProcW(w, m, wParam, lParam);
    }
    WindowRecord* r = FindRecord(w);
    // Messages can come before the record does, such as WM_GETMINMAXINFO ahead of WM_NCCREATE;
    // they get the default handling.
    if (!r || !IsModelMessage(m)) return ::DefWindowProcW(w, m, wParam, lParam);
    // Default handling of WM_CLOSE destroys the window. Without a procedure to decide on that, the
    // message is swallowed and the window stays.
    if (!r->proc) return m == WM_CLOSE ? 0 : ::DefWindowProcW(w, m, wParam, lParam);
    // The procedure may destroy the window and with it the record, so r is not used below this
    // call.
    LRESULT result = CallProcedure(w, r, m, wParam, lParam);
    switch (m) {
        // For these three the system's own handling runs as well, but the procedure's result is
        // the one returned. Other messages end with the procedure, so a WM_CLOSE it ignores
        // destroys nothing.
        case WM_DESTROY:
        case WM_ENABLE:
        case WM_SHOWWINDOW:
            ::DefWindowProcW(w, m, wParam, lParam);
            break;
        case WM_SETCURSOR:
            // Zero means that the procedure chose no cursor, and the default then sets that of the
            // class. Any other value keeps the cursor the procedure has set.
            if (!result) return ::DefWindowProcW(w, m, wParam, lParam);
            break;
        default:
            break;
    }
    return result;
}

// Registers a class once and remembers its name. The lock is not held during the registration, so
// two threads may both try; the later one gets ERROR_CLASS_ALREADY_EXISTS, which counts as
// success.
bool RegisterOwnClass(const std::wstring& name) {
    State& s = Sys();
    {
        std::lock_guard lock(s.mutex);
        if (s.classes.count(name)) return true;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // Without this style the system sends a second WM_LBUTTONDOWN in place of WM_LBUTTONDBLCLK.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = OwnClassProc;
    wc.hInstance = ThisModule();
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    // A system colour given as a class brush is its index plus one, since index 0 is a valid
    // colour while a null brush means none.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name.c_str();
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    std::lock_guard lock(s.mutex);
    s.classes.insert(name);
    return true;
}

// With no module given, the lookup finds the classes the system itself provides; every other name
// is taken for one of our own classes.
bool IsSystemClass(const std::wstring& name) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    return ::GetClassInfoExW(nullptr, name.c_str(), &wc) != 0;
}

// Gives the top-level window's canvas in the size of its client area, making or replacing it when
// needed. The pointer is good until the size changes or the window goes. A minimised window has an
// empty client area, hence the least size of 1 by 1.
Canvas* CanvasOf(HWND top, WindowRecord* r) {
    RECT client{};
    ::GetClientRect(top, &client);
    int32_t width = std::max<int32_t>(client.right, 1), height = std::max<int32_t>(client.bottom, 1);
    if (!r->canvas || r->canvas->width() != width || r->canvas->height() != height) {
        if (r->canvas) r->invalid = true;  // what was painted for the old size is gone
        // A new canvas starts black; fill it with the face colour of dialogs.
        r->canvas = std::make_unique<Canvas>(width, height);
        DeviceContext(r->canvas.get())
            .FillSolidRect(Rect{0, 0, width, height}, Backend().FaceColour());
        ::InvalidateRect(top, nullptr, FALSE);
    }
    return r->canvas.get();
}

// The first three kinds keep range and position in the control and are asked by message. For Other
// they live in the window's record. Names are compared without case, as Windows compares class
// names.
enum class RangeKind { Progress, Trackbar, UpDown, Other };
RangeKind RangeKindOf(HWND c) {
    std::string name = platform::GetClassNameU8(c);
    if (!_stricmp(name.c_str(), kProgressClass)) return RangeKind::Progress;
    if (!_stricmp(name.c_str(), kTrackbarClass)) return RangeKind::Trackbar;
    if (!_stricmp(name.c_str(), kUpDownClass)) return RangeKind::UpDown;
    return RangeKind::Other;
}

// Releases a COM interface at the end of its scope, so DecodePng can stop at any step without
// leaking what the earlier steps made.
template <typename T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

// A PNG picture as 32-bit pixels, blue-green-red-alpha, top row first; empty when it cannot be
// read.
std::vector<uint8_t> DecodePng(const ImageResource& picture, UINT* width, UINT* height) {
    std::vector<uint8_t> pixels;
    // The call fails when the thread already uses COM in the other threading mode, and COM works
    // then too, so decoding goes on. Only a successful call is balanced by CoUninitialize below.
    // The inner block ends first, so that the interfaces are released while COM is still up.
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        Released<IWICImagingFactory> factory;
        Released<IWICStream> stream;
        Released<IWICBitmapDecoder> decoder;
        Released<IWICBitmapFrameDecode> frame;
        Released<IWICFormatConverter> converter;
        // Each step uses what the one before it made, and && stops at the first failure. The
        // stream reads the resource's bytes in place, without a copy, so they have to stay put
        // until it is released.
        if (SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IWICImagingFactory,
                                         reinterpret_cast<void**>(&factory.p))) &&
            SUCCEEDED(factory.p->CreateStream(&stream.p)) &&
            SUCCEEDED(stream.p->InitializeFromMemory(const_cast<BYTE*>(picture.png),
                                                     DWORD(picture.pngSize))) &&
            SUCCEEDED(factory.p->CreateDecoderFromStream(stream.p, nullptr,
                                                         WICDecodeMetadataCacheOnLoad,
                                                         &decoder.p)) &&
            SUCCEEDED(decoder.p->GetFrame(0, &frame.p)) &&
            SUCCEEDED(factory.p->CreateFormatConverter(&converter.p)) &&
            SUCCEEDED(converter.p->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA,
                                              WICBitmapDitherTypeNone, nullptr, 0,
                                              WICBitmapPaletteTypeCustom)) &&
            SUCCEEDED(converter.p->GetSize(width, height))) {
            // Four bytes a pixel leave no padding between rows: a 16 by 16 picture takes rows of
            // 64 bytes and 1024 bytes in all.
            pixels.resize(size_t(*width) * *height * 4);
            // A failed copy empties the result although width and height are set by then, so
            // callers have to test the pixels and not the size.
            if (FAILED(converter.p->CopyPixels(nullptr, *width * 4, UINT(pixels.size()),
                                               pixels.data())))
                pixels.clear();
        }
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    return pixels;
}

// The negative height puts the top row first, as DecodePng delivers it, and 32-bit rows need no
// padding, so a single copy fills the bitmap. The caller owns the handle, which is null on
// failure.
HBITMAP MakeDib(UINT width, UINT height, const uint8_t* pixels) {
    ::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = LONG(width);
    info.bmiHeader.biHeight = -LONG(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib) memcpy(bits, pixels, size_t(width) * height * 4);
    return dib;
}

// The picture a control shows for its image number: an icon (with its transparency) for icon
// statics and icon buttons, a bitmap laid on the face colour for bitmap statics.
void ShowPicture(HWND c, WindowRecord* r) {
    std::string name = platform::GetClassNameU8(c);
    uint32_t style = uint32_t(::GetWindowLongPtrW(c, GWL_STYLE));
    bool button = !_stricmp(name.c_str(), kButtonClass) && (style & BS_ICON);
    bool iconStatic = !_stricmp(name.c_str(), kStaticClass) && (style & SS_TYPEMASK) == SS_ICON;
    bool bitmapStatic = !_stricmp(name.c_str(), kStaticClass) && (style & SS_TYPEMASK) == SS_BITMAP;
    // Any other control just keeps the image number in its record and shows nothing for it.
    if (!button && !iconStatic && !bitmapStatic) return;
    // Number 0, an unknown number or an unreadable picture leaves made null, and the message below
    // then takes the old picture off the control.
    const ImageResource* picture = r->image ? FindResourceU8(bitmapStatic ? ResourceKind::Bitmap
                                                                          : ResourceKind::Icon,
                                                             int32_t(r->image))
                                            : nullptr;
    UINT width = 0, height = 0;
    std::vector<uint8_t> pixels;
    if (picture && picture->png) pixels = DecodePng(*picture, &width, &height);
    HGDIOBJ made = nullptr;
    if (!pixels.empty() && bitmapStatic) {
        COLORREF face = ::GetSysColor(COLOR_BTNFACE);
        // Blue, green, red: the order of the pixel bytes, so that index k means the same colour in
        // both.
        const uint8_t back[3] = {GetBValue(face), GetGValue(face), GetRValue(face)};
        for (size_t i = 0; i < pixels.size(); i += 4) {
            unsigned alpha = pixels[i + 3];
            // Mixes by alpha: 255 keeps the pixel, 0 gives the background. A value of 200 at alpha
            // 128 on a background of 240 becomes (200 * 128 + 240 * 127) / 255 = 219.
            for (int k = 0; k < 3; ++k)
                pixels[i + k] = uint8_t((pixels[i + k] * alpha + back[k] * (255 - alpha)) / 255);
            pixels[i + 3] = 0;
        }
        made = MakeDib(width, height, pixels.data());
    } else if (!pixels.empty()) {
        HBITMAP colour = MakeDib(width, height, pixels.data());
        HBITMAP mask = ::CreateBitmap(int(width), int(height), 1, 1, nullptr);
        // TRUE asks for an icon, which has no use for the hot spot in the next two fields.
        // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not it
        // succeeds.
        ICONINFO info{TRUE, 0, 0, mask, colour};
        if (colour && mask) made = ::CreateIconIndirect(&info);
        if (colour) ::DeleteObject(colour);
        if (mask) ::DeleteObject(mask);
    }
    UINT type = bitmapStatic ? IMAGE_BITMAP : IMAGE_ICON;
    ::SendMessageW(c, button ? BM_SETIMAGE : STM_SETIMAGE, type, reinterpret_cast<LPARAM>(made));
    // The old picture is freed only now that the control has the new one, so the control never
    // holds a deleted handle.
    FreePicture(r);
    r->picture = made;
    r->pictureIsIcon = !bitmapStatic;
}

}  // namespace

WindowRecord* FindRecord(HWND w) {
    return w ? static_cast<WindowRecord*>(::GetPropW(w, kRecordProperty)) : nullptr;
}

// The property serves lookups by window and the subclass serves its messages. From here on the
// record belongs to the window: it must come from new, as RecordProc deletes it at WM_NCDESTROY.
void AttachRecord(HWND w, WindowRecord* r) {
    ::SetPropW(w, kRecordProperty, r);
    ::SetWindowSubclass(w, RecordProc, kSubclassId, reinterpret_cast<DWORD_PTR>(r));
}

// Returns the window's record, making one for a window that was created without it. The result is
// null for a null or dead window and for one of another process.
WindowRecord* EnsureRecord(HWND w) {
    if (WindowRecord* r = FindRecord(w)) return r;
    if (!OfThisProcess(w)) return nullptr;
    auto* r = new WindowRecord;
    // The window exists already and the new record has no procedure yet, so there is no painting
    // to ask for.
    r->invalid = false;
    AttachRecord(w, r);
    return r;
}

// Calls the procedure, which must not be null, and then has the system repaint whatever it drew on
// the top-level canvas. The window may not survive the call, so it is tested again and r is left
// alone.
LRESULT CallProcedure(HWND w, WindowRecord* r, UINT m, WPARAM wParam, LPARAM lParam) {
    LRESULT result = r->proc(w, m, wParam, lParam);
    if (::IsWindow(w)) FlushDamage(::GetAncestor(w, GA_ROOT));
    return result;
}

// Finds the module by the address of this very function, so inside a DLL it is the DLL and not the
// program. The flags leave the reference count alone, so nothing has to be released.
HINSTANCE ThisModule() {
    static HMODULE module = [] {
        HMODULE m = nullptr;
        ::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&ThisModule), &m);
        return m;
    }();
    return module;
}

}  // namespace win32

using namespace win32;

// ---- Windows ----

HWND CreateWindowU8(const char* className, const char* text, uint32_t style, const Rect& rect,
                    HWND parent, int32_t id, WindowProc proc, void* userData) {
    if (parent && !::IsWindow(parent)) return nullptr;
    if ((style & WS_CHILD) && !parent) return nullptr;
    // This has to come before the class lookup: a common control class not registered yet would
    // look unknown, and RegisterOwnClass would take its name. The static makes it run once.
    static bool commonControls = [] {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                 ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
        return ::InitCommonControlsEx(&icc) != 0;
    }();
    (void)commonControls;
    std::wstring name = WideText(className);
    bool own = !IsSystemClass(name);
    if (own && !RegisterOwnClass(name)) return nullptr;
    // Who attaches the record depends on the class: OwnClassProc does it during creation for ours,
    // this function does it afterwards for system classes.
    auto* record = new WindowRecord;
    record->proc = proc;
    record->userData = userData;
    record->ownClass = own;
    std::wstring title = WideText(text);
    // For a child window the menu parameter carries the control's number; for other windows id is
    // not used.
    HMENU menu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(intptr_t(id)) : nullptr;
    HWND w = ::CreateWindowExW(0, name.c_str(), title.c_str(), style, rect.left, rect.top,
                               rect.Width(), rect.Height(), parent, menu, ThisModule(),
                               own ? record : nullptr);
    if (!w) {
        if (!own) delete record;  // one of ours was attached at WM_NCCREATE and went with it
        return nullptr;
    }
    // A system control gets its record only after its creation, so a procedure watching it does
    // not see WM_CREATE.
    if (!own) AttachRecord(w, record);
    return w;
}

bool DestroyWindow(HWND w) {
    return ::DestroyWindow(w) != 0;
}

bool IsWindow(HWND w) {
    return ::IsWindow(w) != 0;
}

// Windows' own search spans every process of the desktop; this process's windows only, as on
// the other back ends, so that programs running side by side never find each other's windows.
HWND FindWindowU8(const char* className, const char* text) {
    std::wstring name = WideText(className), title = WideText(text);
    HWND w = nullptr;
    // Each search goes on behind the window found last, until one belongs to this process or none
    // is left. A null class or text matches anything.
    while ((w = ::FindWindowExW(nullptr, w, className ? name.c_str() : nullptr,
                                text ? title.c_str() : nullptr))) {
        DWORD process = 0;
        ::GetWindowThreadProcessId(w, &process);
        if (process == ::GetCurrentProcessId()) return w;
    }
    return nullptr;
}

void* GetWindowUserData(HWND w) {
    WindowRecord* r = FindRecord(w);
    return r ? r->userData : nullptr;
}

void SetWindowUserData(HWND w, void* data) {
    // Clearing the data of a window without a record needs no record, so one is made only for a
    // value that is not null.
    if (WindowRecord* r = data ? EnsureRecord(w) : FindRecord(w)) r->userData = data;
}

std::string GetClassNameU8(HWND w) {
    wchar_t name[256];
    int n = ::GetClassNameW(w, name, int(std::size(name)));
    return n > 0 ? Narrow(std::wstring_view(name, size_t(n))) : std::string();
}

uint32_t GetWindowStyle(HWND w) {
    return ::IsWindow(w) ? uint32_t(::GetWindowLongPtrW(w, GWL_STYLE)) : 0;
}

HWND GetParent(HWND w) {
    if (!::IsWindow(w)) return nullptr;
    // A child answers with its parent, any other window with its owner, which is null if it has
    // none.
    return IsChild(w) ? ::GetAncestor(w, GA_PARENT) : ::GetWindow(w, GW_OWNER);
}

HWND GetTopLevel(HWND w) {
    return ::IsWindow(w) ? ::GetAncestor(w, GA_ROOT) : nullptr;
}

HWND GetDlgItem(HWND dialog, int32_t id) {
    return ::IsWindow(dialog) ? ::GetDlgItem(dialog, id) : nullptr;
}

int32_t GetDlgCtrlID(HWND control) {
    return ::IsWindow(control) ? ::GetDlgCtrlID(control) : 0;
}

// Controls are created at the bottom of their siblings' order, which is creation order.
size_t GetChildCount(HWND w) {
    size_t n = 0;
    if (::IsWindow(w))
        for (HWND c = ::GetWindow(w, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) ++n;
    return n;
}

// Counts down along the siblings; an index past the last child gives null.
HWND GetChild(HWND w, size_t index) {
    if (!::IsWindow(w)) return nullptr;
    for (HWND c = ::GetWindow(w, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
        if (index-- == 0) return c;
    return nullptr;
}

bool EnableWindow(HWND w, bool enable) {
    return ::EnableWindow(w, enable) != 0;
}

bool IsWindowEnabled(HWND w) {
    return ::IsWindowEnabled(w) != 0;
}

bool ShowWindow(HWND w, int command) {
    return ::ShowWindow(w, command) != 0;
}

bool IsWindowVisible(HWND w) {
    return ::IsWindowVisible(w) != 0;
}

bool SetForegroundWindow(HWND w) {
    return ::SetForegroundWindow(w) != 0;
}

HWND GetForegroundWindow() {
    return ::GetForegroundWindow();
}

HWND SetFocus(HWND w) {
    // Read before the change, so that the caller can put the focus back later; for a dead window
    // the focus stays where it is.
    HWND previous = ::GetFocus();
    if (!::IsWindow(w)) return previous;
    ::SetFocus(w);
    return previous;
}

HWND GetFocus() {
    return ::GetFocus();
}

void SetWindowTextU8(HWND w, const char* text) {
    ::SetWindowTextW(w, WideText(text).c_str());
}

std::string GetWindowTextU8(HWND w) {
    int n = ::GetWindowTextLengthW(w);
    if (n <= 0) return {};
    // The announced length may be more than the text really has, so the count is taken again from
    // the call that reads it. The extra place is for the closing null.
    std::wstring text(size_t(n) + 1, L'\0');
    n = ::GetWindowTextW(w, text.data(), n + 1);
    return Narrow(std::wstring_view(text.c_str(), size_t(std::max(n, 0))));
}

void SetDlgItemTextU8(HWND dialog, int32_t id, const char* text) {
    SetWindowTextU8(platform::GetDlgItem(dialog, id), text);
}

std::string GetDlgItemTextU8(HWND dialog, int32_t id) {
    return GetWindowTextU8(platform::GetDlgItem(dialog, id));
}

Rect GetWindowRect(HWND w) {
    RECT r{};
    if (!::GetWindowRect(w, &r)) return Rect{};
    return Rect{r.left, r.top, r.right, r.bottom};
}

Rect GetClientRect(HWND w) {
    RECT r{};
    if (!::GetClientRect(w, &r)) return Rect{};
    return Rect{0, 0, r.right, r.bottom};
}

Point ClientToScreen(HWND w, Point point) {
    POINT p{point.x, point.y};
    ::ClientToScreen(w, &p);
    return Point{p.x, p.y};
}

void MoveWindow(HWND w, const Rect& rect) {
    // Marked before the move, because the repaint it causes must already call the procedure and
    // not just show the old canvas.
    if (WindowRecord* r = FindRecord(w)) r->invalid = true;
    ::MoveWindow(w, rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
}

void CenterWindow(HWND w) {
    // Centres a top-level window over its visible owner, or in the work area, the screen without
    // the taskbar, when there is none. Child windows stay where they are.
    if (!::IsWindow(w) || IsChild(w)) return;
    RECT screen{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0);
    RECT area = screen;
    HWND owner = ::GetWindow(w, GW_OWNER);
    if (owner && ::IsWindowVisible(owner)) ::GetWindowRect(owner, &area);
    RECT self{};
    ::GetWindowRect(w, &self);
    int32_t width = self.right - self.left, height = self.bottom - self.top;
    // Half of the spare room goes to the left: an area from 100 to 900 and a width of 300 give 100
    // + (800 - 300) / 2 = 350.
    int32_t left = area.left + (area.right - area.left - width) / 2;
    int32_t top = area.top + (area.bottom - area.top - height) / 2;
    // Keep the window on the screen.
    left = std::max<int32_t>(screen.left, std::min<int32_t>(left, screen.right - width));
    // The upper bound comes first and the lower one last, so a window too big for the screen keeps
    // its top edge in view: with a work area from 0 to 1040 and a height of 1200, top is cut to
    // -160 and then raised to 0.
    top = std::max<int32_t>(screen.top, std::min<int32_t>(top, screen.bottom - height));
    ::SetWindowPos(w, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void InvalidateRect(HWND w) {
    // Our mark makes Paint call the procedure; the system's call makes the WM_PAINT come. Either
    // alone would not redraw the window.
    if (WindowRecord* r = FindRecord(w)) r->invalid = true;
    ::InvalidateRect(w, nullptr, TRUE);
}

void UpdateWindow(HWND w) {
    ::UpdateWindow(w);
}

DeviceContext GetDC(HWND w) {
    // Controls have no canvas of their own here: drawing for one goes to its top-level window's
    // canvas, shifted to the control's place. It reaches the screen at the next WM_PAINT, which
    // CallProcedure asks for when the drawing is done inside a procedure.
    HWND top = GetTopLevel(w);
    WindowRecord* r = EnsureRecord(top);
    if (!r) return DeviceContext();
    POINT origin{0, 0};
    ::MapWindowPoints(w, top, &origin, 1);
    RECT client{};
    ::GetClientRect(w, &client);
    DeviceContext dc(CanvasOf(top, r), Point{origin.x, origin.y});
    // The clip is in canvas coordinates and keeps the drawing inside the control: one of 50 by 15
    // at (10, 20) may touch 10 to 60 across and 20 to 35 down.
    dc.SetClip(Rect{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom});
    return dc;
}

// Asking makes the canvas if there is none yet, and from then on RecordProc paints the window from
// it.
const Canvas* GetWindowCanvas(HWND w) {
    HWND top = GetTopLevel(w);
    WindowRecord* r = EnsureRecord(top);
    return r ? CanvasOf(top, r) : nullptr;
}

// ---- Control state ----

void SetCheck(HWND c, int32_t state) {
    ::SendMessageW(c, BM_SETCHECK, WPARAM(state), 0);
}

int32_t GetCheck(HWND c) {
    return ::IsWindow(c) ? int32_t(::SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

void SetRange(HWND c, int32_t minimum, int32_t maximum) {
    switch (RangeKindOf(c)) {
        case RangeKind::Progress:
            ::SendMessageW(c, PBM_SETRANGE32, WPARAM(minimum), LPARAM(maximum));
            break;
        // The first message asks for no redraw, so the trackbar is drawn once, with both limits in
        // place.
        case RangeKind::Trackbar:
            ::SendMessageW(c, TBM_SETRANGEMIN, FALSE, minimum);
            ::SendMessageW(c, TBM_SETRANGEMAX, TRUE, maximum);
            break;
        case RangeKind::UpDown:
            ::SendMessageW(c, UDM_SETRANGE32, WPARAM(minimum), LPARAM(maximum));
            break;
        case RangeKind::Other:
            if (WindowRecord* r = EnsureRecord(c)) {
                r->rangeMin = minimum;
                r->rangeMax = maximum;
                // std::clamp needs its bounds in order, and a range may run backwards: with 100 to
                // 0, a position of 120 becomes 100.
                r->pos = std::clamp(r->pos, std::min(minimum, maximum), std::max(minimum, maximum));
            }
            break;
    }
}

int32_t GetRangeMin(HWND c) {
    switch (RangeKindOf(c)) {
        case RangeKind::Progress:
            // TRUE asks a progress bar for the lower limit, FALSE in GetRangeMax for the upper
            // one.
            return int32_t(::SendMessageW(c, PBM_GETRANGE, TRUE, 0));
        case RangeKind::Trackbar:
            return int32_t(::SendMessageW(c, TBM_GETRANGEMIN, 0, 0));
        case RangeKind::UpDown: {
            INT low = 0, high = 0;
            ::SendMessageW(c, UDM_GETRANGE32, WPARAM(&low), LPARAM(&high));
            return low;
        }
        case RangeKind::Other:
            break;
    }
    WindowRecord* r = FindRecord(c);
    return r ? r->rangeMin : 0;
}

int32_t GetRangeMax(HWND c) {
    switch (RangeKindOf(c)) {
        case RangeKind::Progress:
            return int32_t(::SendMessageW(c, PBM_GETRANGE, FALSE, 0));
        case RangeKind::Trackbar:
            return int32_t(::SendMessageW(c, TBM_GETRANGEMAX, 0, 0));
        case RangeKind::UpDown: {
            INT low = 0, high = 0;
            ::SendMessageW(c, UDM_GETRANGE32, WPARAM(&low), LPARAM(&high));
            return high;
        }
        case RangeKind::Other:
            break;
    }
    WindowRecord* r = FindRecord(c);
    return r ? r->rangeMax : 0;
}

void SetPos(HWND c, int32_t position) {
    switch (RangeKindOf(c)) {
        case RangeKind::Progress:
            ::SendMessageW(c, PBM_SETPOS, WPARAM(position), 0);
            break;
        case RangeKind::Trackbar:
            ::SendMessageW(c, TBM_SETPOS, TRUE, position);
            break;
        case RangeKind::UpDown:
            ::SendMessageW(c, UDM_SETPOS32, 0, position);
            break;
        case RangeKind::Other:
            if (WindowRecord* r = EnsureRecord(c))
                r->pos = std::clamp(position, std::min(r->rangeMin, r->rangeMax),
                                    std::max(r->rangeMin, r->rangeMax));
            break;
    }
}

int32_t GetPos(HWND c) {
    switch (RangeKindOf(c)) {
        case RangeKind::Progress:
            return int32_t(::SendMessageW(c, PBM_GETPOS, 0, 0));
        case RangeKind::Trackbar:
            return int32_t(::SendMessageW(c, TBM_GETPOS, 0, 0));
        case RangeKind::UpDown:
            return int32_t(::SendMessageW(c, UDM_GETPOS32, 0, 0));
        case RangeKind::Other:
            break;
    }
    WindowRecord* r = FindRecord(c);
    return r ? r->pos : 0;
}

void SetImage(HWND c, intptr_t image) {
    WindowRecord* r = EnsureRecord(c);
    // The same number again changes nothing, which saves decoding the picture anew.
    if (!r || r->image == image) return;
    r->image = image;
    ShowPicture(c, r);
}

intptr_t GetImage(HWND c) {
    WindowRecord* r = FindRecord(c);
    return r ? r->image : 0;
}

// The click is made as the model makes it rather than with BM_CLICK, which the system ignores
// for a dialog that is not the active window.
bool ClickControl(HWND c) {
    // Only a child that is enabled, along with every window around it, can be clicked. The
    // button's state changes before the parent is told, so its WM_COMMAND handler reads the new
    // state. That handler runs before this function returns and may destroy the control.
    if (!::IsWindow(c) || !IsChild(c) || !AcceptsInput(c)) return false;
    HWND parent = ::GetAncestor(c, GA_PARENT);
    if (GetClassNameU8(c) == kButtonClass) {
        // Only the automatic types change their own state on a click; a push button or another
        // control just notifies its parent.
        uint32_t type = GetWindowStyle(c) & BS_TYPEMASK;
        if (type == BS_AUTOCHECKBOX) {
            // Any checked state, the third one too, goes to unchecked.
            SetCheck(c, GetCheck(c) ? 0 : 1);
        } else if (type == BS_AUTORADIOBUTTON) {
            // The group runs from the last sibling marked WS_GROUP up to the next one.
            std::vector<HWND> siblings;
            for (HWND s = ::GetWindow(parent, GW_CHILD); s; s = ::GetWindow(s, GW_HWNDNEXT))
                siblings.push_back(s);
            auto self = std::find(siblings.begin(), siblings.end(), c);
            // With siblings A, B, C, D, of which A and D carry WS_GROUP, a click on C walks back
            // to A and forward up to D, so A and B are cleared and D is left alone. Without any
            // mark the group is all the siblings.
            auto first = self;
            while (first != siblings.begin() && !(GetWindowStyle(*first) & WS_GROUP)) --first;
            auto last = self + 1;
            while (last != siblings.end() && !(GetWindowStyle(*last) & WS_GROUP)) ++last;
            for (auto it = first; it != last; ++it)
                if (*it != c && (GetWindowStyle(*it) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                    SetCheck(*it, 0);
            SetCheck(c, 1);
        }
    }
    ::SendMessageW(parent, WM_COMMAND, MakeWParam(uint16_t(::GetDlgCtrlID(c)), BN_CLICKED),
                   LPARAM(c));
    return true;
}

// ---- Messages ----

bool PostMessageU8(HWND w, uint32_t message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(w, message, wParam, lParam) != 0;
}

LRESULT SendMessageU8(HWND w, uint32_t message, WPARAM wParam, LPARAM lParam) {
    return ::IsWindow(w) ? ::SendMessageW(w, message, wParam, lParam) : 0;
}

void PostQuitMessage(int exitCode) {
    ::PostQuitMessage(exitCode);
}

// The system's queue first (posted messages, input, paint, its own timers); then, while the
// manual clock runs, the timers of the platform clock that are due.
bool PeekMessageU8(MSG* msg, HWND filter, uint32_t flags) {
    auto* m = reinterpret_cast<::MSG*>(msg);
    while (::PeekMessageW(m, filter, 0, 0, flags)) {
        // Such a message comes from the system's timer on real time, while the timer it belongs to
        // follows the manual clock.
        bool stale = IsManualClock() && m->message == WM_TIMER && m->lParam == 0 &&
                     FindTimer(FindRecord(m->hwnd), m->wParam);
        if (!stale) return true;
        // A peek that removes nothing leaves the stale message in the queue, where the loop would
        // find it for ever. It is taken out here.
        if (!(flags & PM_REMOVE)) ::PeekMessageW(m, m->hwnd, WM_TIMER, WM_TIMER, PM_REMOVE);
    }
    if (!IsManualClock()) return false;
    uint32_t now = GetTickCount();
    for (HWND w : TimerWindows(filter)) {
        WindowRecord* r = FindRecord(w);
        if (!r) continue;
        // These messages never were in the system's queue: they are made here, one a call, and
        // only once that queue has nothing left for the filter.
        for (TimerEntry& t : r->timers) {
            if (!TickReached(now, t.due)) continue;
            *msg = MSG{w, WM_TIMER, t.id, 0, now, 0, 0};
            // The next time counts from now, so missed periods are not made up: with period 100,
            // due 1000 and the clock advanced to 1350, one message comes and the next is due at
            // 1450. A peek without removal leaves the timer due.
            if (flags & PM_REMOVE) t.due = now + t.period;
            return true;
        }
    }
    return false;
}

// Tells whether a message is waiting, without taking it. Only when there is none does waitMs get a
// value: the time to the next timer, 0 if it is overdue, or -1 without any timer.
bool QueueReady(int32_t* waitMs) {
    MSG msg;
    if (PeekMessageU8(&msg, nullptr, PM_NOREMOVE)) return true;
    uint32_t due;
    *waitMs = NextTimerDue(&due) ? std::max(int32_t(due - GetTickCount()), 0) : -1;
    return false;
}

// Returns 1 for a message, 0 for WM_QUIT and -1 when the back end has nothing left to wait for. A
// wait may end without a message for this filter, so the queue is looked at again after each one.
int GetMessageU8(MSG* msg, HWND filter) {
    for (;;) {
        if (PeekMessageU8(msg, filter, PM_REMOVE)) return msg->message == WM_QUIT ? 0 : 1;
        uint32_t due;
        bool timer = NextTimerDue(&due);
        if (!Backend().Wait(timer ? &due : nullptr)) return -1;
    }
}

// A dialog's keyboard (Enter, Escape, Tab, mnemonics) is the system's dialog manager; other
// windows get their characters made.
bool TranslateMessage(const MSG* msg) {
    auto* m = reinterpret_cast<const ::MSG*>(msg);
    HWND top = ::IsWindow(m->hwnd) ? ::GetAncestor(m->hwnd, GA_ROOT) : nullptr;
    if (top && GetClassNameU8(top) == kDialogClass && IsInputMessage(m->message)) {
        // True tells the caller that the message is finished and must not be dispatched. Input for
        // a disabled control ends here, before the dialog manager can act on it.
        if (!AcceptsInput(m->hwnd)) return true;
        // IsDialogMessageW translates and dispatches the message itself; sending it on would
        // deliver it twice.
        if (::IsDialogMessageW(top, const_cast<::MSG*>(m))) return true;
    }
    ::TranslateMessage(m);
    return false;
}

LRESULT DispatchMessageU8(const MSG* msg) {
    auto* m = reinterpret_cast<const ::MSG*>(msg);
    if (!::IsWindow(m->hwnd)) {
        // The window was destroyed while its message waited in the queue.
        if (m->hwnd) return 0;
        return ::DispatchMessageW(m);  // a thread message
    }
    // The system keeps real input from disabled windows but not posted messages, so the test is
    // made here for both.
    if (IsInputMessage(m->message) && !AcceptsInput(m->hwnd)) return 0;
    bool manual = m->message == WM_TIMER && IsManualClock();
    // RecordProc drops a manual clock's WM_TIMER unless this flag is up, so it is raised just
    // around the dispatch.
    if (manual) tManualTimer = true;
    LRESULT result = ::DispatchMessageW(m);
    if (manual) tManualTimer = false;
    return result;
}

// ---- Timers ----

bool SetTimer(HWND w, uintptr_t id, uint32_t periodMs) {
    WindowRecord* r = EnsureRecord(w);
    // Timers are set only by the window's own thread, the one whose loop hands them out through
    // TimerWindows.
    if (!r || !OfThisThread(w)) return false;
    // The system applies the same least period to its timers, so both clocks agree: a period of 0
    // becomes 10 ms.
    periodMs = std::max<uint32_t>(periodMs, USER_TIMER_MINIMUM);
    uint32_t due = GetTickCount() + periodMs;
    // A known id starts its timer over with the new period instead of adding a second one.
    if (TimerEntry* t = FindTimer(r, id)) {
        t->period = periodMs;
        t->due = due;
    } else {
        r->timers.push_back(TimerEntry{id, periodMs, due});
    }
    {
        State& s = Sys();
        std::lock_guard lock(s.mutex);
        s.timerWindows.insert(w);
    }
    return ::SetTimer(w, id, periodMs, nullptr) != 0;
}

bool KillTimer(HWND w, uintptr_t id) {
    WindowRecord* r = FindRecord(w);
    auto it = r ? std::find_if(r->timers.begin(), r->timers.end(),
                               [id](const TimerEntry& t) { return t.id == id; })
                : std::vector<TimerEntry>::iterator();
    // The id may still belong to a timer set past this layer, so the system is asked. For a null r
    // the test ends before the empty iterator is compared.
    if (!r || it == r->timers.end()) return ::KillTimer(w, id) != 0;
    r->timers.erase(it);
    // The window stays in the set exactly as long as it has timers, which Forget relies on.
    if (r->timers.empty()) {
        State& s = Sys();
        std::lock_guard lock(s.mutex);
        s.timerWindows.erase(w);
    }
    ::KillTimer(w, id);
    return true;
}

// ---- Cursors ----

namespace {
// The number last asked for. GetCursor reports it even where the arrow is shown in its place.
HCURSOR gCursor = kSystemArrowCursor;
}

// The system's cursors by their numbers; a module's own cursors have no system picture here
// and show as the arrow.
HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = std::exchange(gCursor, cursor);
    HINSTANCE system = nullptr;
    ::HCURSOR shown = ::LoadCursorW(system, MAKEINTRESOURCEW(cursor));
    ::SetCursor(shown ? shown : ::LoadCursorW(nullptr, MAKEINTRESOURCEW(kSystemArrowCursor)));
    return previous;
}

HCURSOR GetCursor() {
    return gCursor;
}

// ---- Message boxes ----

int DefaultMessageBoxAnswer(uint32_t type) {
    static const std::vector<int> kButtons[] = {
        {IDOK},        {IDOK, IDCANCEL},    {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO}, {IDRETRY, IDCANCEL},
    };
    uint32_t set = type & 0xF;
    if (set >= std::size(kButtons)) set = 0;
    const std::vector<int>& buttons = kButtons[set];
    // Bits 8 to 11 of type choose the default button. Yes, No and Cancel (3) with the second as
    // default (0x100) give index 1, so IDNO. A number beyond the last button gives the last: a
    // lone OK is always the answer.
    size_t index = std::min<size_t>((type >> 8) & 0xF, buttons.size() - 1);
    return buttons[index];
}

int MessageBoxU8(HWND owner, const char* text, const char* caption, uint32_t type) {
    return Backend().ShowMessageBox(
        MessageBoxRequest{owner, text ? text : "", caption ? caption : "", type});
}

// One turn of a nested loop: the next message of the thread is dispatched, or WM_QUIT is posted
// again for the outer loop.
enum class Turn { Dispatched, Quit, Empty };
static Turn DispatchNext() {
    MSG msg;
    if (!PeekMessageU8(&msg, nullptr, PM_REMOVE)) return Turn::Empty;
    if (msg.message == WM_QUIT) {
        PostQuitMessage(int(msg.wParam));
        return Turn::Quit;
    }
    // A message that the dialog manager has already handled is not dispatched again, but it still
    // counts as a turn.
    if (!TranslateMessage(&msg)) DispatchMessageU8(&msg);
    return Turn::Dispatched;
}

bool RunModalLoop(HWND dialog, const bool* done) {
    bool cancelSent = false;
    // Tested again after each message, since any handler may set done or destroy the dialog. The
    // result is false only for WM_QUIT; a dialog that is gone ends the loop with true.
    while (!*done && ::IsWindow(dialog)) {
        Turn turn = DispatchNext();
        if (turn == Turn::Quit) return false;
        if (turn == Turn::Dispatched) continue;
        // When the back end did something for the dialog, the queue is tried again before waiting.
        if (Backend().ModalIdle(dialog)) continue;
        uint32_t due;
        bool timer = NextTimerDue(&due);
        if (Backend().Wait(timer ? &due : nullptr)) continue;
        // Nothing can happen any more: nobody is there to answer.
        if (cancelSent) break;
        // The loop goes round once more after IDCANCEL, as its handler may have set done or posted
        // messages. If the wait fails a second time the loop ends with true, even with done still
        // false.
        cancelSent = true;
        ::SendMessageW(dialog, WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
    }
    return true;
}

// Serves the thread's messages until done is set. It has no dialog to cancel, so when the wait
// fails it gives up with false, as it does for WM_QUIT.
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

// A Windows application's own loop serves our windows through DispatchMessage, as it serves
// every window of its thread: there is no host loop to find or to run in.
HostLoop FindHostLoop() {
    return HostLoop::Nowhere;
}

bool RunInHostLoop(void (*)(void*), void*) {
    // The function passed in is not called; false leaves the work to the caller.
    return false;
}

void ServeQueueFromHostLoop(bool) {}

void WaitUntilHostLoopIsBack() {}

void SetWindowBackend(WindowBackend* backend) {
    // Null goes back to the default choice. Only the pointer is kept, so the back end stays its
    // owner's and must live as long as it is in use.
    Sys().backend = backend ? backend : &ChooseWindowBackend();
}

WindowBackend& CurrentWindowBackend() {
    return Backend();
}

}  // namespace platform
