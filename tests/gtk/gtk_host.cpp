// A GTK 3 TWAIN application written as most Linux image applications are: gtk_main() on the
// main thread, the TWAIN manager loaded at run time, a callback registered with it, and what the
// callback brings handled from the main loop. It opens the source by name and enables it; on
// MSG_XFERREADY it transfers the image in memory and writes it as an 8-bit gray PGM file, then
// disables and closes the source and the manager.
//
//   gtk_host MANAGER SOURCE OUTPUT [ui] [before-loop | worker] [rounds N]
//
// MANAGER is the manager's library (ours, or the TWAIN Working Group's libtwaindsm.so.2), SOURCE
// the source's product name. ui: with the settings window. Where the TWAIN calls come from: from
// inside the main loop, as a menu's Scan makes them; before-loop: enabling before the main loop
// starts, as a program that scans at start does; worker: from a thread of the application's
// while the main loop runs. rounds N: open, scan and close N times, and print the bytes the heap
// holds after each round ("round N: BYTES"). Exit status 0 when every image arrived whole, 1 when
// one did not or the source could not be used, 2 for a bad command line.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "support/heap_bytes.h"
#include "support/memory_transfer.h"
#include "twain/twain.h"

namespace {

struct Host {
    DSMENTRYPROC manager = nullptr;
    TW_IDENTITY app{};
    TW_IDENTITY source{};
    const char* sourceName = nullptr;
    const char* output = nullptr;
    GtkWidget* window = nullptr;  // what the application hands the manager and the source
    bool ui = false;
    GAsyncQueue* announcements = nullptr;  // for the worker thread
    bool open = false;
    int rounds = 1;
    int round = 0;
    bool failed = false;
};
Host host;

// What went with the source leaves the screen before the heap is counted: a window that goes
// lingers for a moment, in case the next one can take it over.
constexpr guint kSettleMs = 150;

TW_UINT16 Manager(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return host.manager(&host.app, nullptr, DG_CONTROL, dat, msg, data);
}

TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return host.manager(&host.app, &host.source, dg, dat, msg, data);
}

void Fail(const char* what) {
    fprintf(stderr, "gtk_host: %s\n", what);
    host.failed = true;
}

gboolean OnAnnouncement(gpointer message);

// The manager calls this on whatever thread the source announces from; the application does the
// work in its main loop, or on its worker thread.
TW_UINT16 LUMO_CALL Callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                             TW_MEMREF) {
    if (dg != DG_CONTROL || dat != DAT_NULL) return TWRC_FAILURE;
    if (host.announcements)
        g_async_queue_push(host.announcements, GUINT_TO_POINTER(msg));
    else
        g_idle_add(OnAnnouncement, GUINT_TO_POINTER(msg));
    return TWRC_SUCCESS;
}

bool Start() {
    host.app = TW_IDENTITY{};
    host.app.ProtocolMajor = 1;
    host.app.ProtocolMinor = 9;
    host.app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    strcpy(host.app.ProductName, "GTK host");
    if (Manager(DAT_PARENT, MSG_OPENDSM, &host.window) != TWRC_SUCCESS) {
        Fail("the manager does not open");
        return false;
    }
    host.source = TW_IDENTITY{};
    snprintf(host.source.ProductName, sizeof host.source.ProductName, "%s", host.sourceName);
    if (Manager(DAT_IDENTITY, MSG_OPENDS, &host.source) != TWRC_SUCCESS) {
        Fail("the source does not open");
        Manager(DAT_PARENT, MSG_CLOSEDSM, &host.window);
        return false;
    }
    host.open = true;
    TW_CALLBACK2 callback{reinterpret_cast<TW_MEMREF>(&Callback), 0, 0};
    if (Call(DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, &callback) != TWRC_SUCCESS)
        Fail("the callback is refused");
    TW_USERINTERFACE ui{TW_BOOL(host.ui), 0, host.window};
    if (Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
        Fail("the source does not enable");
    return !host.failed;
}

gboolean StartInLoop(gpointer) {
    if (!Start()) gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void Close() {
    TW_USERINTERFACE ui{0, 0, host.window};
    Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    Manager(DAT_IDENTITY, MSG_CLOSEDS, &host.source);
    Manager(DAT_PARENT, MSG_CLOSEDSM, &host.window);
    host.open = false;
}

// The image by memory transfer, sized as DAT_IMAGEINFO announced it; true when every row came.
bool Transfer() {
    TW_IMAGEINFO info{};
    TW_SETUPMEMXFER setup{};
    if (Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS ||
        Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS ||
        info.BitsPerPixel != 8 || info.ImageWidth <= 0 || info.ImageLength <= 0)
        return false;
    const size_t width = size_t(info.ImageWidth), length = size_t(info.ImageLength);
    std::vector<uint8_t> pixels(width * length);
    size_t rows = 0;
    const TW_UINT16 rc = lumo::test::TransferByMemory(
        setup.Preferred,
        [](TW_IMAGEMEMXFER* xfer) { return Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, xfer); },
        [&](const TW_IMAGEMEMXFER& xfer, const uint8_t* strip) {
            for (TW_UINT32 r = 0; r < xfer.Rows && xfer.YOffset + r < length; ++r, ++rows)
                memcpy(&pixels[(xfer.YOffset + r) * width], &strip[r * xfer.BytesPerRow], width);
        });
    std::ofstream file(host.output, std::ios::binary);
    file << "P5\n" << width << " " << length << "\n255\n";
    file.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
    return rc == TWRC_XFERDONE && rows == length && file.good();
}

// What an announcement brings (0: none came); true when the round is over.
bool Handle(TW_UINT16 msg) {
    if (!host.open) return false;  // a close request after the image: done already
    if (msg == MSG_XFERREADY) {
        if (!Transfer()) Fail("the image did not arrive whole");
        TW_PENDINGXFERS pending{};
        Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    } else {
        Fail(msg ? "the source asked to be closed before an image came" : "nothing came");
    }
    Close();
    return true;
}

// True when no round is left to make.
bool EndRound() {
    printf("round %d: %zu\n", ++host.round, HeapBytes());
    fflush(stdout);
    return host.failed || host.round == host.rounds;
}

gboolean EndRoundInLoop(gpointer) {
    if (EndRound())
        gtk_main_quit();
    else
        StartInLoop(nullptr);
    return G_SOURCE_REMOVE;
}

gboolean OnAnnouncement(gpointer message) {
    if (Handle(TW_UINT16(GPOINTER_TO_UINT(message))))
        g_timeout_add(kSettleMs, EndRoundInLoop, nullptr);
    return G_SOURCE_REMOVE;
}

gpointer Work(gpointer) {
    for (bool done = false; !done;) {
        if (!Start()) break;
        // Up to half a minute for each announcement.
        while (!Handle(TW_UINT16(GPOINTER_TO_UINT(
            g_async_queue_timeout_pop(host.announcements, 30 * G_USEC_PER_SEC))))) {
        }
        g_usleep(kSettleMs * 1000);
        done = EndRound();
    }
    g_idle_add(
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr,
                "usage: gtk_host MANAGER SOURCE OUTPUT [ui] [before-loop | worker] [rounds N]\n");
        return 2;
    }
    bool beforeLoop = false, worker = false;
    for (int i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "ui") == 0) {
            host.ui = true;
        } else if (strcmp(argv[i], "before-loop") == 0) {
            beforeLoop = true;
        } else if (strcmp(argv[i], "worker") == 0) {
            worker = true;
        } else if (strcmp(argv[i], "rounds") == 0 && i + 1 < argc) {
            host.rounds = atoi(argv[++i]);
        } else {
            fprintf(stderr, "gtk_host: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    gtk_init(&argc, &argv);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    host.manager = library ? reinterpret_cast<DSMENTRYPROC>(dlsym(library, "DSM_Entry")) : nullptr;
    if (!host.manager) {
        fprintf(stderr, "gtk_host: no manager in %s\n", argv[1]);
        return 1;
    }
    host.sourceName = argv[2];
    host.output = argv[3];

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(host.window), "GTK host");
    gtk_window_set_default_size(GTK_WINDOW(host.window), 240, 120);
    gtk_widget_show_all(host.window);

    GThread* thread = nullptr;
    if (worker) {
        host.announcements = g_async_queue_new();
        thread = g_thread_new("twain", Work, nullptr);
    } else if (beforeLoop) {
        if (!Start()) return 1;
    } else {
        g_idle_add(StartInLoop, nullptr);
    }
    gtk_main();
    if (thread) g_thread_join(thread);
    if (host.open) Close();
    if (host.announcements) g_async_queue_unref(host.announcements);
    gtk_widget_destroy(host.window);
    dlclose(library);
    return host.failed || host.round < host.rounds ? 1 : 0;
}
