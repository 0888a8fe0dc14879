// The GTK 3 back end: the window system's model shown as real windows. Every top-level window
// becomes a GtkWindow whose client area is a fixed container: a drawing area at the bottom shows
// the window's canvas (what dialogs paint themselves, such as the scan preview), and every
// control becomes the matching widget placed at its pixel rectangle. What the model changes is
// mirrored at once; what the user does is posted to the model as the messages a user's input
// would bring (BM_CLICK, WM_HSCROLL, WM_VSCROLL, mouse messages, WM_KEYDOWN, WM_CLOSE), so that
// dialogs run exactly as they do headless. Waiting for input is waiting in the GLib main context;
// a host application that runs its own loop in that context (a GTK application in gtk_main())
// serves our windows from it, through a source of ours attached to it, and no other thread ever
// waits in it.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/resources.h"
#include "platform/window.h"

namespace platform {
namespace {

// Compact widgets, closer to the dialog sizes the templates were laid out for.
constexpr const char* kCss = R"css(
.lumo-dialog button { padding: 2px 6px; min-height: 20px; min-width: 16px; }
.lumo-dialog button.lumo-icon-button { padding: 2px; }
.lumo-dialog .lumo-updown button { padding: 0; min-height: 0; min-width: 0; }
.lumo-dialog checkbutton, .lumo-dialog radiobutton { padding: 0; min-height: 16px; }
.lumo-dialog progressbar trough, .lumo-dialog progressbar progress { min-height: 8px; }
.lumo-dialog frame.lumo-sunken > border { border-style: inset; }
)css";

// The client area of a window: a fixed container that gives every control exactly the rectangle
// the model places it in (a plain GtkFixed would give each its natural size, so that a long label
// would spread past its place). Only a control whose minimum is larger than its rectangle gets
// more: that is a text that does not fit, and the tests look for it.
struct Place {
    GtkFixed parent;
};
struct PlaceClass {
    GtkFixedClass parent;
};
G_DEFINE_TYPE(Place, lumo_place, GTK_TYPE_FIXED)

void PlaceWidth(GtkWidget*, gint* minimum, gint* natural) {
    *minimum = *natural = 0;  // the size request, which is the client area
}

void PlaceAllocate(GtkWidget* widget, GtkAllocation* allocation) {
    gtk_widget_set_allocation(widget, allocation);
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) {
        auto* child = GTK_WIDGET(c->data);
        if (!gtk_widget_get_visible(child)) continue;
        int x = 0, y = 0, width = 0, height = 0;
        gtk_container_child_get(GTK_CONTAINER(widget), child, "x", &x, "y", &y, nullptr);
        gtk_widget_get_size_request(child, &width, &height);
        int minWidth = 0, minHeight = 0;
        gtk_widget_get_preferred_width(child, &minWidth, nullptr);
        width = std::max(width, minWidth);
        gtk_widget_get_preferred_height_for_width(child, width, &minHeight, nullptr);
        GtkAllocation place{allocation->x + x, allocation->y + y, width,
                            std::max(height, minHeight)};
        gtk_widget_size_allocate(child, &place);
    }
    g_list_free(children);
}

void lumo_place_class_init(PlaceClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = PlaceWidth;
    widget->get_preferred_height = PlaceWidth;
    widget->size_allocate = PlaceAllocate;
}

void lumo_place_init(Place*) {}

struct Native {
    GtkWidget* widget = nullptr;  // the control's widget, or the top-level GtkWindow
    // Top-level windows.
    GtkWidget* fixed = nullptr;  // the client area the controls are placed in
    GtkWidget* area = nullptr;   // shows the window's canvas, under every control
    cairo_surface_t* surface = nullptr;
    std::vector<uint8_t> shown24;  // the canvas as the surface shows it, in the canvas's bytes
    HWND model = nullptr;          // top-level windows: the model window whose canvas is shown
    Rect stale;             // drawn on in the canvas since the surface was last brought up to date
    guint refreshTick = 0;  // brings the surface up to date before the next frame is drawn
    // Top-level windows: the widgets of its controls once they are destroyed, in creation order,
    // and, for a window that took over a lingering one, those its controls may take over.
    std::vector<std::pair<std::string, Native>> retired, adoptable;
    bool lingering = false;  // still on the screen for a window that has gone
    guint lingerTimer = 0;   // ends the lingering
    bool closing = false;    // being destroyed with its controls
    // Controls.
    GtkWidget* label = nullptr;      // the text part (labels, sunken value texts)
    GtkWidget* image = nullptr;      // pictures and icon buttons
    GtkWidget* noneRadio = nullptr;  // a radio group's hidden member: checked when none is
    intptr_t shownImage = 0;
    // What the widget shows of the model, so that a change touches only what changed: moving or
    // re-texting a widget makes GTK lay the window out again, and the progress window changes
    // its bar and percentage with every block.
    struct {
        bool valid = false;
        std::string text;
        Rect place;
        uint32_t style = 0;
        int32_t lo = 0, hi = 0, pos = 0;
    } shown;
};

// "&Abort" is "_Abort" for GTK; a literal underscore is doubled, "&&" is a literal ampersand.
std::string Mnemonic(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&' && i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (c == '&') {
            out += '_';
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

// A text without a mnemonic is set as it stands: GTK looks up the desktop's mnemonic settings
// whenever a mnemonic text is set, and the percentage of a transfer changes at every block.
void SetLabelText(GtkWidget* label, const std::string& text) {
    if (text.find('&') == std::string::npos)
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
    else
        gtk_label_set_text_with_mnemonic(GTK_LABEL(label), Mnemonic(text).c_str());
}

bool IsTopLevel(HWND w) {
    return (GetWindowStyle(w) & WS_CHILD) == 0;
}

class GtkBackend : public WindowBackend {
  public:
    bool Init();

    void WindowCreated(HWND w) override;
    void WindowDestroying(HWND w) override {
        auto it = natives_.find(w);
        if (it != natives_.end()) it->second.closing = true;
    }
    void WindowDestroyed(HWND w) override;
    void WindowChanged(HWND w) override;
    void FocusChanged(HWND w) override;
    void CursorChanged(HCURSOR cursor) override;
    void WindowPainted(HWND w, const Rect& painted) override;
    int ShowMessageBox(const MessageBoxRequest& request) override;
    bool Wait(const uint32_t* dueTick) override;
    void Pump() override;
    static constexpr gint64 kPumpIntervalUs = 4000;
    gint64 lastPump_ = 0;
    void Wake() override { g_main_context_wakeup(nullptr); }
    void DialogBaseUnits(int32_t pointSize, int32_t* x, int32_t* y) override;
    COLORREF FaceColour() override { return face_; }

    void* NativeHandle(HWND w) override {
        auto it = natives_.find(w);
        return it == natives_.end() ? nullptr : it->second.widget;
    }

    HostLoop FindHostLoop() override;
    bool RunInHostLoop(void (*fn)(void*), void* argument) override;
    void ServeQueueFromHostLoop(bool serve) override;
    void WaitUntilHostLoopIsBack() override;

  private:
    void CreateTopLevel(HWND w, Native& n);
    void CreateControl(HWND w, Native& n);
    GtkWidget* RadioGroupMember(HWND w);
    void Sync(HWND w, Native& n);
    void SyncTopLevel(HWND w, Native& n);
    void SyncControls(HWND parent);
    bool Deferred(HWND control);
    void SyncImage(HWND w, Native& n, ResourceKind kind);
    void ApplyCursor(GtkWidget* window);
    Rect Refresh(Native& n);
    GdkPixbuf* Pixbuf(const ImageResource& r, bool twice);
    HWND FromWidget(GtkWidget* widget);

    static void OnClicked(GtkButton* button, gpointer self);
    static void OnScaleChanged(GtkRange* range, gpointer self);
    static void OnUpDown(GtkButton* button, gpointer self);
    static gboolean OnDelete(GtkWidget* window, GdkEvent*, gpointer self);
    static void OnRealize(GtkWidget* window, gpointer);
    static gboolean OnKey(GtkWidget* window, GdkEventKey* event, gpointer self);
    static gboolean OnMouse(GtkWidget* area, GdkEvent* event, gpointer self);
    static gboolean OnDraw(GtkWidget* area, cairo_t* cr, gpointer self);
    static gboolean OnRefreshTick(GtkWidget* area, GdkFrameClock*, gpointer self);

    // A window that goes stays on the screen for a moment: when a window of the same class, size
    // and controls comes in that time (the progress window of the next page of a batch), it takes
    // the window over as it is, without the cost and the flicker of a new window on the screen
    // (more than a fast scanner's whole page).
    struct Lingering {
        std::string signature;  // the window's class, style and size
        Native window;
        std::vector<std::pair<std::string, Native>> controls;
    };
    static constexpr guint kLingerMs = 100;
    std::vector<Lingering> lingering_;
    bool Adopt(HWND w, Native& n);
    void Discard(Native& n);
    static gboolean OnLingerEnd(gpointer self);
    void EndLinger(GtkWidget* window);

    bool ours_ = false;           // GTK was set up by us, not by the host
    GSource* serving_ = nullptr;  // dispatches our queue from the host's loop
    std::unordered_map<HWND, Native> natives_;
    std::map<std::pair<int, int32_t>, GdkPixbuf*> pixbufs_[2];  // 1x and 2x, by kind and id
    bool syncing_ = false;  // the model is being mirrored: the widgets' signals are not the user's
    HCURSOR cursor_ = kSystemArrowCursor;
    int32_t baseX_ = 0, baseY_ = 0;
    COLORREF face_ = RGB(192, 192, 192);
};

GtkBackend* gBackend = nullptr;

// The X server went away (it was stopped, or the session ended). GDK's own handler ends the
// process; ours notes it and lets the call that found it return, and the back end then hands
// the windows to the headless one, so that a scan under way still finishes.
std::atomic<bool> gDisplayLost{false};

int OnDisplayLost(Display*) {
    if (!gDisplayLost.exchange(true))
        fprintf(stderr, "lumo: the display has gone away; windows are no longer shown\n");
    return 0;
}

void OnDisplayLostExit(Display*, void*) {}  // no exit: Xlib refuses every later call instead

// The server's end of the connection closed: noticed before GDK's own event source reads from
// it (this watch has the higher priority, and a main loop iteration dispatches only the highest
// that is ready), so that GDK does not carry on with the failed replies of a dead connection.
gboolean OnConnectionClosed(gint, GIOCondition, gpointer) {
    OnDisplayLost(nullptr);
    return G_SOURCE_REMOVE;
}

// True once the display is gone: the headless back end has taken over.
bool HandOverIfLost() {
    if (!gDisplayLost) return false;
    if (&CurrentWindowBackend() == gBackend) SetWindowBackend(&HeadlessWindowBackend());
    return true;
}

bool GtkBackend::Init() {
    // A host that already uses GTK keeps its own set-up, main context and way of ending when
    // its display goes; a process of ours carries on without one.
    ours_ = !gdk_display_get_default();
    if (ours_ && !gtk_init_check(nullptr, nullptr)) return false;
    GdkDisplay* display = gdk_display_get_default();
    if (ours_ && GDK_IS_X11_DISPLAY(display)) {
        XSetIOErrorHandler(OnDisplayLost);
        Display* x = gdk_x11_display_get_xdisplay(display);
        XSetIOErrorExitHandler(x, OnDisplayLostExit, nullptr);
        g_unix_fd_add_full(G_PRIORITY_HIGH, ConnectionNumber(x), GIOCondition(G_IO_HUP | G_IO_ERR),
                           OnConnectionClosed, nullptr, nullptr);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    // The dialog font's average character cell, measured as dialog units are defined: the
    // width of the 52 letters, and the height of a line.
    GtkWidget* probe = gtk_label_new(nullptr);
    g_object_ref_sink(probe);
    PangoLayout* layout = gtk_widget_create_pango_layout(
        probe, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    baseX_ = std::max((width / 26 + 1) / 2, 1);
    baseY_ = std::max(height, 1);
    g_object_unref(layout);

    // The face colour of the theme's windows, so that what dialogs paint sits on the same ground.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    cairo_surface_t* pixel = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(pixel);
    gtk_render_background(gtk_widget_get_style_context(window), cr, 0, 0, 1, 1);
    cairo_destroy(cr);
    cairo_surface_flush(pixel);
    uint32_t xrgb = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(pixel));
    face_ = RGB(uint8_t(xrgb >> 16), uint8_t(xrgb >> 8), uint8_t(xrgb));
    cairo_surface_destroy(pixel);
    gtk_widget_destroy(window);
    g_object_unref(probe);
    return true;
}

void GtkBackend::DialogBaseUnits(int32_t pointSize, int32_t* x, int32_t* y) {
    // The templates' 8-point font is the desktop's dialog font; other sizes scale with it.
    int32_t size = pointSize > 0 ? pointSize : 8;
    *x = std::max(baseX_ * size / 8, 1);
    *y = std::max(baseY_ * size / 8, 1);
}

HWND GtkBackend::FromWidget(GtkWidget* widget) {
    return static_cast<HWND>(g_object_get_data(G_OBJECT(widget), "lumo-hwnd"));
}

// What makes a control's widget fit for another window's control: class, style, id and place.
std::string Signature(HWND w) {
    Rect r = GetClientRect(w), place = GetWindowRect(w), top = GetWindowRect(GetTopLevel(w));
    return GetClassNameU8(w) + "/" +
           std::to_string(GetWindowStyle(w) & ~(WS_VISIBLE | WS_DISABLED)) + "/" +
           std::to_string(GetDlgCtrlID(w)) + "/" + std::to_string(place.left - top.left) + "," +
           std::to_string(place.top - top.top) + "," + std::to_string(r.Width()) + "," +
           std::to_string(r.Height());
}

// Points a widget's signals at the model window w (null: at none).
void SetOwner(GtkWidget* widget, HWND w) {
    g_object_set_data(G_OBJECT(widget), "lumo-hwnd", w);
    if (GTK_IS_BOX(widget)) {  // the arrows of an up-down control
        GList* arrows = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* a = arrows; a; a = a->next)
            g_object_set_data(G_OBJECT(a->data), "lumo-hwnd", w);
        g_list_free(arrows);
    }
}

void GtkBackend::Discard(Native& n) {
    if (n.lingerTimer) g_source_remove(n.lingerTimer);
    if (n.refreshTick) gtk_widget_remove_tick_callback(n.area, n.refreshTick);
    if (n.surface) cairo_surface_destroy(n.surface);
    if (n.noneRadio) g_object_unref(n.noneRadio);
    for (auto& [signature, control] : n.adoptable) Discard(control);
    for (auto& [signature, control] : n.retired) Discard(control);
    if (n.fixed) {
        gtk_widget_destroy(n.widget);
        g_object_unref(n.widget);
    } else if (n.widget) {
        gtk_widget_destroy(n.widget);
    }
    n = Native{};
}

// A new top-level window takes over a lingering one of the same class, style, size and resource
// number (a dialog's window carries its template's).
bool GtkBackend::Adopt(HWND w, Native& n) {
    const std::string signature = Signature(w);
    for (auto l = lingering_.begin(); l != lingering_.end(); ++l) {
        if (l->signature != signature) continue;
        n = std::move(l->window);
        n.model = w;
        n.lingering = true;  // until the model shows it, or the moment is over
        n.adoptable = std::move(l->controls);
        lingering_.erase(l);
        g_object_set_data(G_OBJECT(n.area), "lumo-hwnd", w);
        return true;
    }
    return false;
}

gboolean GtkBackend::OnLingerEnd(gpointer data) {
    auto* window = static_cast<GtkWidget*>(data);
    gBackend->EndLinger(window);
    return G_SOURCE_REMOVE;
}

// The moment is over: a window nobody took over goes; one taken over by a window the model has
// not shown yet leaves the screen.
void GtkBackend::EndLinger(GtkWidget* window) {
    for (auto l = lingering_.begin(); l != lingering_.end(); ++l)
        if (l->window.widget == window) {
            l->window.lingerTimer = 0;  // the timer ends itself
            for (auto& [signature, control] : l->controls) Discard(control);
            Discard(l->window);
            lingering_.erase(l);
            return;
        }
    for (auto& [w, n] : natives_)
        if (n.widget == window && n.lingering) {
            n.lingering = false;
            n.lingerTimer = 0;
            // Hidden, and brought up to date with the window that took it over.
            syncing_ = true;
            Sync(w, n);
            SyncControls(w);
            syncing_ = false;
            return;
        }
}

void GtkBackend::WindowCreated(HWND w) {
    if (HandOverIfLost()) return;  // no GTK call may reach the dead display
    Native& n = natives_[w];
    bool adopted = false;
    if (IsTopLevel(w)) {
        if (!Adopt(w, n)) CreateTopLevel(w, n);
    } else {
        // A control of a window that took over another takes over the next of its widgets when
        // it is the same control; from the first that is not, the rest are of no use.
        auto top = natives_.find(GetTopLevel(w));
        if (top != natives_.end() && !top->second.adoptable.empty()) {
            auto& adoptable = top->second.adoptable;
            if (adoptable.front().first == Signature(w)) {
                n = adoptable.front().second;
                adoptable.erase(adoptable.begin());
                adopted = true;
            } else {
                for (auto& [signature, control] : adoptable) Discard(control);
                adoptable.clear();
            }
        }
        if (!adopted) CreateControl(w, n);
    }
    if (adopted) SetOwner(n.widget, w);
    if (n.label && n.label != n.widget) g_object_set_data(G_OBJECT(n.label), "lumo-hwnd", w);
    if (n.widget) g_object_set_data(G_OBJECT(n.widget), "lumo-hwnd", w);
    if (!IsTopLevel(w) && Deferred(w)) return;
    syncing_ = true;
    Sync(w, n);
    syncing_ = false;
}

void GtkBackend::CreateTopLevel(HWND w, Native& n) {
    Rect r = GetClientRect(w);
    n.model = w;
    n.widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(n.widget);
    GtkWindow* window = GTK_WINDOW(n.widget);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_style_context_add_class(gtk_widget_get_style_context(n.widget), "lumo-dialog");
    n.fixed = GTK_WIDGET(g_object_new(lumo_place_get_type(), nullptr));
    // Every control has its fixed place, so a control whose text changes (the percentage of a
    // transfer, a hundred times a page) is laid out again inside the container; letting it reach
    // the window would cost the window's size and position checks, with their round trips to the
    // X server, at every frame.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_resize_mode(GTK_CONTAINER(n.fixed), GTK_RESIZE_QUEUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_set_size_request(n.fixed, r.Width(), r.Height());
    gtk_container_add(GTK_CONTAINER(n.widget), n.fixed);
    n.area = gtk_drawing_area_new();
    gtk_widget_set_size_request(n.area, r.Width(), r.Height());
    gtk_widget_add_events(n.area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                      GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_object_set_data(G_OBJECT(n.area), "lumo-hwnd", w);
    gtk_fixed_put(GTK_FIXED(n.fixed), n.area, 0, 0);
    gtk_widget_show(n.fixed);
    gtk_widget_show(n.area);
    g_signal_connect(n.area, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(n.area, "motion-notify-event", G_CALLBACK(OnMouse), this);
    g_signal_connect(n.area, "button-press-event", G_CALLBACK(OnMouse), this);
    g_signal_connect(n.area, "button-release-event", G_CALLBACK(OnMouse), this);
    g_signal_connect(n.widget, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect_after(n.widget, "realize", G_CALLBACK(OnRealize), nullptr);
    g_signal_connect(n.widget, "key-press-event", G_CALLBACK(OnKey), this);
}

// The GTK group a radio button joins: that of the radio buttons before it in its template group
// (which runs from a control marked WS_GROUP to the next). The first of a group makes a hidden
// member, which stands checked while the model has none of the group checked.
GtkWidget* GtkBackend::RadioGroupMember(HWND w) {
    if (GetWindowStyle(w) & WS_GROUP) return nullptr;  // it starts a group of its own
    HWND parent = GetParent(w);
    size_t index = 0, count = GetChildCount(parent);
    while (index < count && GetChild(parent, index) != w) ++index;
    for (size_t i = index; i-- > 0;) {
        HWND sibling = GetChild(parent, i);
        auto it = natives_.find(sibling);
        uint32_t type = GetWindowStyle(sibling) & BS_TYPEMASK;
        bool radio = GetClassNameU8(sibling) == kButtonClass &&
                     (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON);
        if (radio && it != natives_.end() && it->second.noneRadio) return it->second.noneRadio;
        if (GetWindowStyle(sibling) & WS_GROUP) break;
    }
    return nullptr;
}

void GtkBackend::CreateControl(HWND w, Native& n) {
    auto parent = natives_.find(GetTopLevel(w));
    if (parent == natives_.end() || !parent->second.fixed) return;
    std::string cls = GetClassNameU8(w);
    uint32_t style = GetWindowStyle(w);
    if (cls == kButtonClass) {
        uint32_t type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) {
            n.widget = gtk_frame_new(nullptr);
        } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
            n.widget = gtk_check_button_new_with_mnemonic("");
        } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            GtkWidget* group = RadioGroupMember(w);
            if (!group) {
                group = gtk_radio_button_new(nullptr);
                g_object_ref_sink(group);
            } else {
                g_object_ref(group);
            }
            n.noneRadio = group;
            n.widget = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(group), "");
        } else if (style & BS_ICON) {
            n.widget = gtk_button_new();
            n.image = gtk_image_new();
            gtk_button_set_image(GTK_BUTTON(n.widget), n.image);
            gtk_button_set_always_show_image(GTK_BUTTON(n.widget), TRUE);
            gtk_style_context_add_class(gtk_widget_get_style_context(n.widget), "lumo-icon-button");
        } else {
            n.widget = gtk_button_new_with_mnemonic("");
        }
        if (type != BS_GROUPBOX) g_signal_connect(n.widget, "clicked", G_CALLBACK(OnClicked), this);
        // Long texts wrap inside check boxes and radio buttons as they would in the window they
        // were laid out for (see WrappingLabel).
        GtkWidget* label = GTK_IS_BIN(n.widget) ? gtk_bin_get_child(GTK_BIN(n.widget)) : nullptr;
        if (GTK_IS_LABEL(label) && GTK_IS_TOGGLE_BUTTON(n.widget))
            gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    } else if (cls == kStaticClass) {
        uint32_t type = style & SS_TYPEMASK;
        if (type == SS_ICON || type == SS_BITMAP) {
            n.widget = n.image = gtk_image_new();
            gtk_widget_set_halign(n.widget, GTK_ALIGN_START);
            gtk_widget_set_valign(n.widget, GTK_ALIGN_START);
        } else if (type == SS_ETCHEDFRAME) {
            n.widget = gtk_frame_new(nullptr);
            gtk_frame_set_shadow_type(GTK_FRAME(n.widget), GTK_SHADOW_ETCHED_IN);
        } else if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT) {
            n.widget = gtk_separator_new(type == SS_ETCHEDHORZ ? GTK_ORIENTATION_HORIZONTAL
                                                               : GTK_ORIENTATION_VERTICAL);
        } else {
            n.label = gtk_label_new(nullptr);
            gtk_label_set_line_wrap_mode(GTK_LABEL(n.label), PANGO_WRAP_WORD_CHAR);
            float x = type == SS_CENTER ? 0.5f : type == SS_RIGHT ? 1.0f : 0.0f;
            gtk_label_set_xalign(GTK_LABEL(n.label), x);
            gtk_label_set_yalign(GTK_LABEL(n.label), 0.0f);
            gtk_label_set_justify(GTK_LABEL(n.label), type == SS_CENTER  ? GTK_JUSTIFY_CENTER
                                                      : type == SS_RIGHT ? GTK_JUSTIFY_RIGHT
                                                                         : GTK_JUSTIFY_LEFT);
            if (style & SS_SUNKEN) {
                n.widget = gtk_frame_new(nullptr);
                gtk_frame_set_shadow_type(GTK_FRAME(n.widget), GTK_SHADOW_IN);
                gtk_style_context_add_class(gtk_widget_get_style_context(n.widget), "lumo-sunken");
                gtk_container_add(GTK_CONTAINER(n.widget), n.label);
                gtk_widget_show(n.label);
            } else {
                n.widget = n.label;
            }
        }
    } else if (cls == kProgressClass) {
        n.widget = gtk_progress_bar_new();
        gtk_widget_set_valign(n.widget, GTK_ALIGN_CENTER);
    } else if (cls == kTrackbarClass) {
        n.widget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
        gtk_scale_set_draw_value(GTK_SCALE(n.widget), FALSE);
        g_signal_connect(n.widget, "value-changed", G_CALLBACK(OnScaleChanged), this);
    } else if (cls == kUpDownClass) {
        n.widget = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_style_context_add_class(gtk_widget_get_style_context(n.widget), "linked");
        gtk_style_context_add_class(gtk_widget_get_style_context(n.widget), "lumo-updown");
        const char* icons[] = {"pan-up-symbolic", "pan-down-symbolic"};
        for (int i = 0; i < 2; ++i) {
            GtkWidget* arrow = gtk_button_new_from_icon_name(icons[i], GTK_ICON_SIZE_MENU);
            gtk_style_context_add_class(gtk_widget_get_style_context(arrow), "lumo-icon-button");
            g_object_set_data(G_OBJECT(arrow), "lumo-step", GINT_TO_POINTER(i == 0 ? 1 : -1));
            g_object_set_data(G_OBJECT(arrow), "lumo-hwnd", w);
            g_signal_connect(arrow, "clicked", G_CALLBACK(OnUpDown), this);
            gtk_box_pack_start(GTK_BOX(n.widget), arrow, TRUE, TRUE, 0);
            gtk_widget_show(arrow);
        }
    } else {
        return;  // a class no template uses: nothing to show
    }
    if (n.widget != n.label && n.label) g_object_set_data(G_OBJECT(n.label), "lumo-hwnd", w);
    Rect r = GetWindowRect(w), top = GetWindowRect(GetTopLevel(w));
    gtk_fixed_put(GTK_FIXED(parent->second.fixed), n.widget, r.left - top.left, r.top - top.top);
    if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && cls == kButtonClass && !(style & BS_ICON)) {
        // The button Enter presses stands out, as the desktop marks its affirmative action.
        gtk_widget_set_can_default(n.widget, TRUE);
        gtk_widget_grab_default(n.widget);
        gtk_style_context_add_class(gtk_widget_get_style_context(n.widget), "suggested-action");
    }
}

void GtkBackend::SyncImage(HWND w, Native& n, ResourceKind kind) {
    intptr_t id = GetImage(w);
    if (!n.image || id == n.shownImage) return;
    n.shownImage = id;
    const ImageResource* r = id ? FindResourceU8(kind, int32_t(id)) : nullptr;
    if (!r) {
        gtk_image_clear(GTK_IMAGE(n.image));
        return;
    }
    // On a high-density screen the picture drawn at twice the size is shown at the same size.
    int scale = gtk_widget_get_scale_factor(n.image);
    GdkPixbuf* twice = scale >= 2 ? Pixbuf(*r, true) : nullptr;
    if (twice) {
        cairo_surface_t* s = gdk_cairo_surface_create_from_pixbuf(twice, 2, nullptr);
        gtk_image_set_from_surface(GTK_IMAGE(n.image), s);
        cairo_surface_destroy(s);
    } else if (GdkPixbuf* once = Pixbuf(*r, false)) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(n.image), once);
    }
}

GdkPixbuf* GtkBackend::Pixbuf(const ImageResource& r, bool twice) {
    auto key = std::make_pair(int(r.kind), r.id);
    auto& cache = pixbufs_[twice ? 1 : 0];
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    const uint8_t* data = twice ? r.png2x : r.png;
    size_t size = twice ? r.png2xSize : r.pngSize;
    GdkPixbuf* pixbuf = nullptr;
    if (data && size) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, data, size, nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
            if (pixbuf) g_object_ref(pixbuf);
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    cache[key] = pixbuf;
    return pixbuf;
}

// The label of a static text or of a check box or radio button: the texts that wrap.
GtkWidget* WrappingLabel(const Native& n) {
    if (n.label) return n.label;
    GtkWidget* child =
        GTK_IS_TOGGLE_BUTTON(n.widget) ? gtk_bin_get_child(GTK_BIN(n.widget)) : nullptr;
    return GTK_IS_LABEL(child) ? child : nullptr;
}

void GtkBackend::Sync(HWND w, Native& n) {
    if (!n.widget) return;
    if (IsTopLevel(w)) {
        SyncTopLevel(w, n);
        return;
    }
    uint32_t style = GetWindowStyle(w);
    std::string cls = GetClassNameU8(w);
    std::string text = GetWindowTextU8(w);
    Rect r = GetWindowRect(w), top = GetWindowRect(GetTopLevel(w));
    Rect place{r.left - top.left, r.top - top.top, r.right - top.left, r.bottom - top.top};
    auto& shown = n.shown;
    const bool all = !shown.valid;
    const bool newText = all || text != shown.text;
    if (all || ((style ^ shown.style) & WS_DISABLED))
        gtk_widget_set_sensitive(n.widget, (style & WS_DISABLED) == 0);
    if (all || place.left != shown.place.left || place.top != shown.place.top ||
        place.right != shown.place.right || place.bottom != shown.place.bottom) {
        GtkWidget* fixed = gtk_widget_get_parent(n.widget);
        if (GTK_IS_FIXED(fixed)) gtk_fixed_move(GTK_FIXED(fixed), n.widget, place.left, place.top);
        gtk_widget_set_size_request(n.widget, std::max(r.Width(), 1), std::max(r.Height(), 1));
        // A text wraps where its place has room for more than one line. A wrapping label is
        // measured with several layouts, and a one-line text gains nothing from it: the
        // percentage of a transfer changes, and is measured again, at every frame. A text too
        // long for one line overflows its place either way, wrapped or not.
        if (GtkWidget* label = WrappingLabel(n))
            gtk_label_set_line_wrap(GTK_LABEL(label), r.Height() >= 2 * baseY_);
    }
    const int32_t lo = GetRangeMin(w), hi = GetRangeMax(w), pos = GetPos(w);
    const bool newRange = all || lo != shown.lo || hi != shown.hi || pos != shown.pos;
    shown = {true, text, place, style, lo, hi, pos};

    if (cls == kButtonClass) {
        uint32_t type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) {
            if (newText)
                gtk_frame_set_label(GTK_FRAME(n.widget), text.empty() ? nullptr : text.c_str());
        } else if (style & BS_ICON) {
            SyncImage(w, n, ResourceKind::Icon);
        } else if (newText) {
            // The button's own label takes the text (setting the button's label would make a new
            // label widget each time).
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(n.widget));
            if (GTK_IS_LABEL(child)) SetLabelText(child, text);
        }
        // Checks are compared with the widget itself: a click may have changed it where the model
        // did not follow (a button that does not check itself).
        if (GTK_IS_TOGGLE_BUTTON(n.widget)) {
            bool checked = GetCheck(w) != 0;
            bool active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(n.widget));
            if (checked != active) {
                if (checked || !n.noneRadio)
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(n.widget), checked);
                else  // a radio button is unchecked by checking its group's hidden member
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(n.noneRadio), TRUE);
            }
        }
    } else if (cls == kStaticClass) {
        uint32_t type = style & SS_TYPEMASK;
        if (type == SS_ICON) SyncImage(w, n, ResourceKind::Icon);
        if (type == SS_BITMAP) SyncImage(w, n, ResourceKind::Bitmap);
        if (n.label && newText) SetLabelText(n.label, text);
    } else if (cls == kProgressClass && newRange) {
        double fraction = hi != lo ? double(GetPos(w) - lo) / double(hi - lo) : 0.0;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(n.widget), std::clamp(fraction, 0.0, 1.0));
    } else if (cls == kTrackbarClass && newRange) {
        gtk_range_set_range(GTK_RANGE(n.widget), std::min(lo, hi), std::max(lo, hi) + 1e-9);
        gtk_range_set_value(GTK_RANGE(n.widget), GetPos(w));
    }
    if (gtk_widget_get_visible(n.widget) != ((style & WS_VISIBLE) != 0))
        gtk_widget_set_visible(n.widget, (style & WS_VISIBLE) != 0);
}

// A window that took over a lingering one shows that one as it stands until the model shows it:
// what the window and its controls go through before (a template's texts, then the texts the
// dialog sets) is not mirrored, only how they stand when it is shown. The Cancel button of a
// progress window would otherwise change its text twice a page, and be laid out and drawn again.
bool GtkBackend::Deferred(HWND control) {
    auto top = natives_.find(GetTopLevel(control));
    return top != natives_.end() && top->second.lingering;
}

void GtkBackend::SyncControls(HWND parent) {
    for (size_t i = 0, count = GetChildCount(parent); i < count; ++i) {
        HWND c = GetChild(parent, i);
        auto it = natives_.find(c);
        if (it != natives_.end()) Sync(c, it->second);
        SyncControls(c);
    }
}

void GtkBackend::SyncTopLevel(HWND w, Native& n) {
    const bool show = (GetWindowStyle(w) & WS_VISIBLE) != 0;
    if (n.lingering && !show) return;  // see Deferred
    GtkWindow* window = GTK_WINDOW(n.widget);
    std::string title = GetWindowTextU8(w);
    Rect r = GetClientRect(w);
    if (!n.shown.valid || title != n.shown.text) gtk_window_set_title(window, title.c_str());
    if (!n.shown.valid || r.Width() != n.shown.place.Width() ||
        r.Height() != n.shown.place.Height()) {
        gtk_widget_set_size_request(n.fixed, r.Width(), r.Height());
        gtk_widget_set_size_request(n.area, r.Width(), r.Height());
    }
    n.shown.valid = true;
    n.shown.text = title;
    n.shown.place = r;
    if (show) {
        // Widgets of the window taken over that no control took over are of no further use.
        for (auto& [signature, control] : n.adoptable) Discard(control);
        n.adoptable.clear();
        if (n.lingerTimer) g_source_remove(n.lingerTimer);
        n.lingerTimer = 0;
        if (n.lingering) {
            n.lingering = false;
            SyncControls(w);
        }
    }
    if (show == gtk_widget_get_visible(n.widget)) return;
    if (!show) {
        gtk_widget_hide(n.widget);
        return;
    }
    // Placed over the owner when the owner is on the screen, else in the middle of the screen; a
    // window whose owner is disabled is modal to it.
    HWND owner = GetParent(w);
    auto o = owner ? natives_.find(owner) : natives_.end();
    if (o != natives_.end() && o->second.widget && gtk_widget_get_visible(o->second.widget)) {
        gtk_window_set_transient_for(window, GTK_WINDOW(o->second.widget));
        gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
        gtk_window_set_modal(window, !IsWindowEnabled(owner));
    } else {
        gtk_window_set_transient_for(window, nullptr);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_widget_show(n.widget);
    ApplyCursor(n.widget);
}

void GtkBackend::WindowChanged(HWND w) {
    if (HandOverIfLost()) return;  // no GTK call may reach the dead display
    auto it = natives_.find(w);
    if (it == natives_.end() || (!IsTopLevel(w) && Deferred(w))) return;
    syncing_ = true;
    Sync(w, it->second);
    syncing_ = false;
}

void GtkBackend::WindowDestroyed(HWND w) {
    auto it = natives_.find(w);
    if (it == natives_.end()) return;
    Native n = std::move(it->second);
    natives_.erase(it);
    // Destroying a widget asks the X server where the pointer is: with the display gone, the
    // widgets are left as they are, with the connection.
    if (HandOverIfLost()) return;
    if (n.widget) SetOwner(n.widget, nullptr);
    if (n.label) g_object_set_data(G_OBJECT(n.label), "lumo-hwnd", nullptr);
    if (n.fixed) {
        // A window lingers with its controls' widgets (destroyed before it): one on the screen
        // stays there for the moment, and one never shown (the progress window of a scan without
        // indicators) is kept for the next page's window all the same.
        g_object_set_data(G_OBJECT(n.area), "lumo-hwnd", nullptr);
        for (auto& [signature, control] : n.adoptable) Discard(control);
        n.adoptable.clear();
        // The surface stays: the next window shows its own canvas in it as it paints.
        if (gtk_window_get_modal(GTK_WINDOW(n.widget)))
            gtk_window_set_modal(GTK_WINDOW(n.widget), FALSE);
        n.stale = Rect{};
        if (n.refreshTick) gtk_widget_remove_tick_callback(n.area, n.refreshTick);
        n.refreshTick = 0;
        n.model = nullptr;
        n.lingering = false;
        n.closing = false;
        if (n.lingerTimer) g_source_remove(n.lingerTimer);
        n.lingerTimer = g_timeout_add(kLingerMs, OnLingerEnd, n.widget);
        auto retired = std::move(n.retired);
        n.retired.clear();
        lingering_.push_back(Lingering{Signature(w), std::move(n), std::move(retired)});
        return;
    }
    // A control that goes with its window stays as it is on the screen while the window lingers.
    auto top = natives_.find(GetTopLevel(w));
    if (top != natives_.end() && top->second.fixed && n.widget) {
        if (!top->second.closing) gtk_widget_hide(n.widget);
        top->second.retired.emplace_back(Signature(w), n);
    } else {
        Discard(n);
    }
}

void GtkBackend::FocusChanged(HWND w) {
    if (HandOverIfLost()) return;  // no GTK call may reach the dead display
    auto it = natives_.find(w);
    // A widget that has the keyboard in its window already is left as it is: GTK takes the focus
    // away and gives it back, which restyles, lays out and redraws the widget (the Cancel button
    // of every page's progress window).
    GtkWidget* widget = it != natives_.end() ? it->second.widget : nullptr;
    if (widget && gtk_widget_get_can_focus(widget) && !gtk_widget_is_focus(widget))
        gtk_widget_grab_focus(widget);
}

void GtkBackend::ApplyCursor(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return;
    GdkDisplay* display = gdk_window_get_display(gdk);
    GdkCursor* cursor = nullptr;
    if (cursor_ == kSystemWaitCursor) {
        cursor = gdk_cursor_new_from_name(display, "wait");
    } else if (cursor_ == kSystemHandCursor) {
        cursor = gdk_cursor_new_from_name(display, "pointer");
    } else if (const ImageResource* r = FindResourceU8(ResourceKind::Cursor, int32_t(cursor_))) {
        int scale = gdk_window_get_scale_factor(gdk);
        GdkPixbuf* twice = scale >= 2 ? Pixbuf(*r, true) : nullptr;
        if (twice) {
            cairo_surface_t* s = gdk_cairo_surface_create_from_pixbuf(twice, 2, nullptr);
            cursor = gdk_cursor_new_from_surface(display, s, r->hotX, r->hotY);
            cairo_surface_destroy(s);
        } else if (GdkPixbuf* once = Pixbuf(*r, false)) {
            cursor = gdk_cursor_new_from_pixbuf(display, once, r->hotX, r->hotY);
        }
    }
    gdk_window_set_cursor(gdk, cursor);  // null: the default arrow
    if (cursor) g_object_unref(cursor);
}

void GtkBackend::CursorChanged(HCURSOR cursor) {
    if (HandOverIfLost()) return;  // no GTK call may reach the dead display
    cursor_ = cursor;
    for (auto& [w, n] : natives_)
        if (n.fixed) ApplyCursor(n.widget);
    // Shown at once, even when the thread is about to block (a calibration runs for a minute).
    gdk_display_flush(gdk_display_get_default());
}

void GtkBackend::WindowPainted(HWND w, const Rect& painted) {
    if (HandOverIfLost()) return;  // no GTK call may reach the dead display
    auto it = natives_.find(w);
    if (it == natives_.end() || !it->second.area) return;
    // The canvas is looked at only when the display draws its next frame: blocks that arrive
    // faster than frames cost nothing here.
    Native& n = it->second;
    n.stale =
        n.stale.Width() > 0
            ? Rect{std::min(n.stale.left, painted.left), std::min(n.stale.top, painted.top),
                   std::max(n.stale.right, painted.right), std::max(n.stale.bottom, painted.bottom)}
            : painted;
    if (!n.refreshTick)
        n.refreshTick = gtk_widget_add_tick_callback(n.area, OnRefreshTick, this, nullptr);
}

// Brings the surface up to date with the parts of the canvas drawn on since the last look, and
// answers the part that changed. Only that part is drawn again: a window that paints itself
// whole (a progress window at every block, a new one over the window it takes over) mostly
// paints what is already there, and redrawing all of it would draw every control over it too.
Rect GtkBackend::Refresh(Native& n) {
    const Canvas* canvas = GetWindowCanvas(n.model);
    Rect r = std::exchange(n.stale, Rect{});
    if (!canvas) return Rect{};
    const int32_t width = canvas->width(), height = canvas->height();
    bool fresh = false;
    if (!n.surface || cairo_image_surface_get_width(n.surface) != width ||
        cairo_image_surface_get_height(n.surface) != height) {
        if (n.surface) cairo_surface_destroy(n.surface);
        n.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        n.shown24.assign(size_t(width) * size_t(height) * 3, 0);
        r = Rect{0, 0, width, height};
        fresh = true;
    }
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, width);
    r.bottom = std::min(r.bottom, height);
    if (r.Width() <= 0 || r.Height() <= 0) return Rect{};
    cairo_surface_flush(n.surface);
    uint8_t* data = cairo_image_surface_get_data(n.surface);
    const int stride = cairo_image_surface_get_stride(n.surface);
    Rect changed{r.right, r.bottom, r.left, r.top};  // nothing yet
    for (int32_t y = r.top; y < r.bottom; ++y) {
        // Rows are compared in the canvas's own bytes; only what differs is converted.
        const uint8_t* src = canvas->Row(y) + size_t(r.left) * 3;
        uint8_t* seen = n.shown24.data() + (size_t(y) * size_t(width) + size_t(r.left)) * 3;
        int32_t first = 0, last = r.Width();
        if (!fresh) {
            if (memcmp(src, seen, size_t(last) * 3) == 0) continue;
            while (memcmp(src + first * 3, seen + first * 3, 3) == 0) ++first;
            while (memcmp(src + (last - 1) * 3, seen + (last - 1) * 3, 3) == 0) --last;
        }
        memcpy(seen + first * 3, src + first * 3, size_t(last - first) * 3);
        auto* dst = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride)) + r.left;
        for (int32_t x = first; x < last; ++x)
            dst[x] = uint32_t(src[x * 3 + 2]) << 16 | uint32_t(src[x * 3 + 1]) << 8 | src[x * 3];
        changed.left = std::min(changed.left, r.left + first);
        changed.right = std::max(changed.right, r.left + last);
        changed.top = std::min(changed.top, y);
        changed.bottom = y + 1;
    }
    if (changed.Width() <= 0 || changed.Height() <= 0) return Rect{};
    cairo_surface_mark_dirty_rectangle(n.surface, changed.left, changed.top, changed.Width(),
                                       changed.Height());
    return changed;
}

// Before a frame: what the canvas changed is drawn in it.
gboolean GtkBackend::OnRefreshTick(GtkWidget* area, GdkFrameClock*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    auto it = backend->natives_.find(backend->FromWidget(area));
    if (it == backend->natives_.end()) return G_SOURCE_REMOVE;
    Native& n = it->second;
    n.refreshTick = 0;
    Rect changed = backend->Refresh(n);
    if (changed.Width() > 0)
        gtk_widget_queue_draw_area(area, changed.left, changed.top, changed.Width(),
                                   changed.Height());
    return G_SOURCE_REMOVE;
}

gboolean GtkBackend::OnDraw(GtkWidget* area, cairo_t* cr, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    auto it = backend->natives_.find(backend->FromWidget(area));
    if (it == backend->natives_.end()) return FALSE;
    // A window drawn before its first frame (it has just been shown) brings its surface up to
    // date here; what changed outside the part being drawn is drawn with the next frame.
    if (it->second.stale.Width() > 0) {
        Rect changed = backend->Refresh(it->second);
        GdkRectangle clip{};
        gdk_cairo_get_clip_rectangle(cr, &clip);
        if (changed.Width() > 0 &&
            (changed.left < clip.x || changed.top < clip.y || changed.right > clip.x + clip.width ||
             changed.bottom > clip.y + clip.height))
            gtk_widget_queue_draw_area(area, changed.left, changed.top, changed.Width(),
                                       changed.Height());
    }
    if (!it->second.surface) return FALSE;
    cairo_set_source_surface(cr, it->second.surface, 0, 0);
    cairo_paint(cr);
    return FALSE;
}

void GtkBackend::OnClicked(GtkButton* button, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    if (backend->syncing_) return;
    HWND w = backend->FromWidget(GTK_WIDGET(button));
    // A radio button is clicked when it becomes checked, not when it loses its check.
    if (GTK_IS_RADIO_BUTTON(button) && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)))
        return;
    if (w) PostMessageU8(w, BM_CLICK, 0, 0);
}

void GtkBackend::OnScaleChanged(GtkRange* range, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    if (backend->syncing_) return;
    HWND w = backend->FromWidget(GTK_WIDGET(range));
    if (!w) return;
    auto position = int32_t(std::lround(gtk_range_get_value(range)));
    backend->syncing_ = true;
    SetPos(w, position);
    backend->syncing_ = false;
    PostMessageU8(GetParent(w), WM_HSCROLL, MakeWParam(SB_THUMBPOSITION, uint16_t(position)),
                  LPARAM(w));
}

void GtkBackend::OnUpDown(GtkButton* arrow, gpointer) {
    auto w = static_cast<HWND>(g_object_get_data(G_OBJECT(arrow), "lumo-hwnd"));
    if (!IsWindow(w) || !IsWindowEnabled(w)) return;
    int step = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(arrow), "lumo-step"));
    // The up arrow moves towards the maximum, whichever way round the range is given.
    int32_t lo = GetRangeMin(w), hi = GetRangeMax(w);
    int32_t position = GetPos(w) + (hi >= lo ? step : -step);
    SetPos(w, position);
    PostMessageU8(GetParent(w), WM_VSCROLL, MakeWParam(SB_THUMBPOSITION, uint16_t(GetPos(w))),
                  LPARAM(w));
}

gboolean GtkBackend::OnDelete(GtkWidget* window, GdkEvent*, gpointer self) {
    // The window manager's close button is the dialog's Cancel; the window itself stays until the
    // dialog ends.
    HWND w = static_cast<GtkBackend*>(self)->FromWidget(window);
    if (w) PostMessageU8(w, WM_CLOSE, 0, 0);
    return TRUE;
}

// GDK paces a window's frames with the compositing manager that draws them. On an X display
// without a manager able to (a kiosk, a test server without a window manager), GTK 3 asks the
// server at every frame whether one has appeared: a round trip that waits for the server to
// finish drawing. A window there does not take part.
void GtkBackend::OnRealize(GtkWidget* window, gpointer) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (GDK_IS_X11_WINDOW(gdk) &&
        !gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk),
                                             gdk_atom_intern_static_string("_NET_WM_FRAME_DRAWN")))
        gdk_x11_window_set_frame_sync_enabled(gdk, FALSE);
}

gboolean GtkBackend::OnKey(GtkWidget* window, GdkEventKey* event, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    uint32_t key = event->keyval == GDK_KEY_Escape ? VK_ESCAPE
                   : (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                      event->keyval == GDK_KEY_ISO_Enter)
                       ? VK_RETURN
                       : 0;
    if (!key) return FALSE;  // the widgets' own keys: Tab, Space, mnemonics
    HWND dialog = backend->FromWidget(window);
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    HWND target = focus ? backend->FromWidget(focus) : nullptr;
    if (!target) target = dialog;
    if (target) PostMessageU8(target, WM_KEYDOWN, key, 0);
    return TRUE;  // the model decides what Enter and Escape do
}

gboolean GtkBackend::OnMouse(GtkWidget* area, GdkEvent* event, gpointer self) {
    HWND w = static_cast<GtkBackend*>(self)->FromWidget(area);
    if (!w) return FALSE;
    double x = 0, y = 0;
    gdk_event_get_coords(event, &x, &y);
    uint32_t message = 0;
    guint button = 0;
    gdk_event_get_button(event, &button);
    switch (gdk_event_get_event_type(event)) {
        case GDK_MOTION_NOTIFY:
            message = WM_MOUSEMOVE;
            break;
        case GDK_BUTTON_PRESS:
            message = button == 3 ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
            break;
        case GDK_2BUTTON_PRESS:
            message = button == 1 ? WM_LBUTTONDBLCLK : 0;
            break;
        case GDK_BUTTON_RELEASE:
            message = button == 3 ? WM_RBUTTONUP : WM_LBUTTONUP;
            break;
        default:
            break;
    }
    if (message && (button == 0 || button == 1 || button == 3))
        PostMessageU8(w, message, 0, MakePoint(int32_t(x), int32_t(y)));
    return FALSE;
}

int GtkBackend::ShowMessageBox(const MessageBoxRequest& request) {
    if (HandOverIfLost()) return HeadlessWindowBackend().ShowMessageBox(request);
    uint32_t icon = request.type & 0xF0;
    GtkMessageType kind = icon == MB_ICONHAND          ? GTK_MESSAGE_ERROR
                          : icon == MB_ICONQUESTION    ? GTK_MESSAGE_QUESTION
                          : icon == MB_ICONEXCLAMATION ? GTK_MESSAGE_WARNING
                          : icon == MB_ICONASTERISK    ? GTK_MESSAGE_INFO
                                                       : GTK_MESSAGE_OTHER;
    GtkWindow* owner = nullptr;
    auto it = IsWindow(request.owner) ? natives_.find(GetTopLevel(request.owner)) : natives_.end();
    if (it != natives_.end() && it->second.widget && gtk_widget_get_visible(it->second.widget))
        owner = GTK_WINDOW(it->second.widget);
    GtkWidget* box = gtk_message_dialog_new(owner, GtkDialogFlags(GTK_DIALOG_MODAL), kind,
                                            GTK_BUTTONS_NONE, "%s", request.text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), request.caption.c_str());
    // GTK 3 message dialogs no longer show their kind's picture by themselves.
    const char* iconName = kind == GTK_MESSAGE_ERROR      ? "dialog-error"
                           : kind == GTK_MESSAGE_QUESTION ? "dialog-question"
                           : kind == GTK_MESSAGE_WARNING  ? "dialog-warning"
                           : kind == GTK_MESSAGE_INFO     ? "dialog-information"
                                                          : nullptr;
    if (iconName) {
        GtkWidget* image = gtk_image_new_from_icon_name(iconName, GTK_ICON_SIZE_DIALOG);
        GtkWidget* row =
            gtk_widget_get_parent(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box)));
        gtk_widget_set_valign(image, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(row), image, 0);
        gtk_widget_show(image);
    }
    gtk_window_set_position(GTK_WINDOW(box),
                            owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);

    // The buttons of each kind of box, in the desktop's own words where it has them.
    struct Button {
        int id;
        const char* label;
    };
    static const std::vector<Button> kSets[] = {
        {{IDOK, "_OK"}},
        {{IDOK, "_OK"}, {IDCANCEL, "_Cancel"}},
        {{IDABORT, "_Abort"}, {IDRETRY, "_Retry"}, {IDIGNORE, "_Ignore"}},
        {{IDYES, "_Yes"}, {IDNO, "_No"}, {IDCANCEL, "_Cancel"}},
        {{IDYES, "_Yes"}, {IDNO, "_No"}},
        {{IDRETRY, "_Retry"}, {IDCANCEL, "_Cancel"}},
    };
    uint32_t set = request.type & 0xF;
    if (set >= std::size(kSets)) set = 0;
    for (const Button& b : kSets[set])
        gtk_dialog_add_button(GTK_DIALOG(box), g_dgettext("gtk30", b.label), b.id);
    gtk_dialog_set_default_response(GTK_DIALOG(box), DefaultMessageBoxAnswer(request.type));

    // Closing the box answers Cancel where it has one; a box with a single button answers that.
    int escape = kSets[set].size() == 1 ? kSets[set][0].id : IDCANCEL;
    struct Answer {
        int id = 0;
        bool done = false;
        int escape;
    } answer{0, false, escape};
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                         auto* a = static_cast<Answer*>(data);
                         a->id = response > 0 ? response : a->escape;
                         a->done = true;
                     }),
                     &answer);
    gtk_widget_show(box);
    // The thread's other windows and timers go on while the box is up.
    if (!PumpMessagesUntil(&answer.done) && !answer.done) {
        // Nobody is left to answer on this display: the headless policy does.
        if (gDisplayLost) return HeadlessWindowBackend().ShowMessageBox(request);
        answer.id = escape;
    }
    gtk_widget_destroy(box);
    return answer.id;
}

bool GtkBackend::Wait(const uint32_t* dueTick) {
    if (HandOverIfLost()) return true;  // the caller looks again, with the headless back end
    int32_t left = dueTick ? int32_t(*dueTick - GetTickCount()) : -1;
    if (dueTick && left <= 0) return true;
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
        // A host's loop on another thread owns the context, and waiting in it would wait for
        // that loop to end. The windows of this thread are not on the screen's side of it; the
        // caller looks again shortly.
        g_usleep(G_USEC_PER_SEC / 100);
        return true;
    }
    GSource* timeout = nullptr;
    if (dueTick) {
        timeout = g_timeout_source_new(guint(left));
        g_source_set_callback(
            timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timeout, context);
    }
    g_main_context_iteration(context, TRUE);
    if (timeout) {
        g_source_destroy(timeout);
        g_source_unref(timeout);
    }
    g_main_context_release(context);
    HandOverIfLost();
    return true;  // a user is there: something can always arrive
}

// How deep the thread of the default context's loop is in what that loop handed to us: code of
// the module whose windows it serves may be on its stack until this is back to 0. Kept here, in
// a module that is never unloaded, so that the last step out is not in the module that may go.
struct HostLoopDepth {
    std::mutex mutex;
    std::condition_variable back;
    int depth = 0;
};
HostLoopDepth gHostLoop;

struct InHostLoopCall {
    InHostLoopCall() {
        std::lock_guard lock(gHostLoop.mutex);
        ++gHostLoop.depth;
    }
    ~InHostLoopCall() {
        std::lock_guard lock(gHostLoop.mutex);
        if (--gHostLoop.depth == 0) gHostLoop.back.notify_all();
    }
};

void GtkBackend::WaitUntilHostLoopIsBack() {
    std::unique_lock lock(gHostLoop.mutex);
    gHostLoop.back.wait(lock, [] { return gHostLoop.depth == 0; });
}

HostLoop GtkBackend::FindHostLoop() {
    GMainContext* context = g_main_context_default();
    if (g_main_context_is_owner(context)) return HostLoop::Here;
    if (!g_main_context_acquire(context)) return HostLoop::Elsewhere;
    g_main_context_release(context);
    // Nobody is in the loop now. A host that set GTK up itself is about to enter it.
    return ours_ ? HostLoop::Nowhere : HostLoop::Here;
}

// Runs fn(argument) in the default context's loop and waits for it: from that loop's next turn
// when another thread runs it, at once when nobody does or the caller does.
void RunInDefaultLoop(void (*fn)(void*), void* argument) {
    struct Call {
        void (*fn)(void*);
        void* argument;
        std::mutex mutex;
        std::condition_variable ran;
        bool done = false;
    } call{fn, argument, {}, {}, false};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            {
                InHostLoopCall inside;
                c->fn(c->argument);
            }
            std::lock_guard lock(c->mutex);
            c->done = true;
            c->ran.notify_all();
            return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock lock(call.mutex);
    call.ran.wait(lock, [&] { return call.done; });
}

bool GtkBackend::RunInHostLoop(void (*fn)(void*), void* argument) {
    if (FindHostLoop() == HostLoop::Nowhere) return false;
    RunInDefaultLoop(fn, argument);
    return true;
}

// What the host's loop does for a thread whose queue it serves: it wakes up for the thread's
// messages (a post wakes the context), paints and timers, and dispatches them.
gboolean QueuePrepare(GSource*, gint* timeout) {
    int32_t wait = -1;
    if (QueueReady(&wait)) return TRUE;
    *timeout = wait;
    return FALSE;
}

gboolean QueueCheck(GSource*) {
    int32_t wait;
    return QueueReady(&wait);
}

gboolean QueueDispatch(GSource* source, GSourceFunc, gpointer) {
    InHostLoopCall inside;
    // A few at a time, so that the host's own events go on between ours; and none once serving
    // has ended (a message of ours disabled the source).
    for (int i = 0; i < 16 && !g_source_is_destroyed(source); ++i) {
        MSG msg;
        if (!PeekMessageU8(&msg, nullptr, PM_REMOVE)) break;
        if (msg.message == WM_QUIT) continue;  // the host's loop is not ours to end
        if (!TranslateMessage(&msg)) DispatchMessageU8(&msg);
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kQueueSource = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

void GtkBackend::ServeQueueFromHostLoop(bool serve) {
    if (serve == (serving_ != nullptr)) return;
    if (serve) {
        serving_ = g_source_new(&kQueueSource, sizeof(GSource));
        g_source_set_name(serving_, "lumo window queue");
        g_source_attach(serving_, nullptr);
    } else {
        g_source_destroy(serving_);
        g_source_unref(serving_);
        serving_ = nullptr;
    }
}

void GtkBackend::Pump() {
    // Work that checks for messages after every block of a transfer would otherwise pay for a
    // poll of the main context each time; a few milliseconds between looks is far quicker than
    // a display frame, so nobody sees the difference.
    const gint64 now = g_get_monotonic_time();
    if (now - lastPump_ < kPumpIntervalUs) return;
    lastPump_ = now;
    // Bounded, so that a stream of events cannot keep the caller from its own work.
    for (int i = 0; i < 64 && !gDisplayLost && g_main_context_pending(nullptr); ++i)
        g_main_context_iteration(nullptr, FALSE);
    HandOverIfLost();
}

}  // namespace
}  // namespace platform

// The module's entry point, found by name when the platform chooses its back end: null when no
// display can be opened.
extern "C" __attribute__((visibility("default"))) platform::WindowBackend* LumoCreateGtkBackend() {
    if (!platform::gBackend) {
        auto* backend = new platform::GtkBackend;
        // Set up on the thread of a host's loop when one runs: GTK is that thread's.
        bool ready = false;
        struct Setup {
            platform::GtkBackend* backend;
            bool* ready;
        } setup{backend, &ready};
        platform::RunInDefaultLoop(
            [](void* data) {
                auto* s = static_cast<Setup*>(data);
                *s->ready = s->backend->Init();
            },
            &setup);
        if (!ready) {
            delete backend;
            return nullptr;
        }
        platform::gBackend = backend;
    }
    return platform::gBackend;
}
