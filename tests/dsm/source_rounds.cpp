// A TWAIN host that opens, scans and closes the data source round after round in one process,
// loading the source's module for each open and unloading it after each close, as a TWAIN
// manager that links nothing of ours does (the TWAIN Working Group's): the source, its driver and
// the platform library come and go with every round. The program plays that manager itself: the
// source finds the DSM_Entry it exports and announces through it. After each round it prints the
// bytes the heap holds; what a round leaves behind shows as growth from one round to the next.
//
//   source_rounds SOURCE.ds ROUNDS [ui]
//
// With "ui" the source is enabled with its settings window, which is pressed by the headless
// policy or, with a display, by the driver's scanner button. Exit status 0 when every round
// scanned; the bytes after each round go to standard output as "round N: BYTES".
#include <dlfcn.h>
#include <semaphore.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "support/heap_bytes.h"
#include "support/memory_transfer.h"
#include "twain/twain.h"

namespace {

sem_t announced;
std::mutex announcementsMutex;
std::vector<TW_UINT16> announcements;

// Blocks until the source announces something; 0 after 30 seconds of nothing.
TW_UINT16 NextAnnouncement() {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 30;
    while (sem_timedwait(&announced, &until) != 0)
        if (errno != EINTR) return 0;
    std::lock_guard lock(announcementsMutex);
    TW_UINT16 msg = announcements.front();
    announcements.erase(announcements.begin());
    return msg;
}

bool Round(const char* path, bool ui) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "source_rounds: %s\n", dlerror());
        return false;
    }
    auto entry = reinterpret_cast<DSENTRYPROC>(dlsym(module, "DS_Entry"));
    TW_IDENTITY app{}, source{};
    app.Id = 1;
    strcpy(app.ProductName, "rounds host");
    bool ok = entry && entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_GET, &source) == TWRC_SUCCESS;
    source.Id = 2;
    ok = ok && entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source) == TWRC_SUCCESS;
    TW_USERINTERFACE enable{TW_BOOL(ui), 0, nullptr};
    ok = ok && entry(&app, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &enable) == TWRC_SUCCESS;
    ok = ok && NextAnnouncement() == MSG_XFERREADY;

    TW_IMAGEINFO info{};
    TW_SETUPMEMXFER setup{};
    ok = ok && entry(&app, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS &&
         entry(&app, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) == TWRC_SUCCESS;
    TW_UINT32 rows = 0;
    if (ok) {
        const TW_UINT16 rc = lumo::test::TransferByMemory(
            setup.Preferred,
            [&](TW_IMAGEMEMXFER* xfer) {
                return entry(&app, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, xfer);
            },
            [&](const TW_IMAGEMEMXFER& xfer, const uint8_t*) { rows += xfer.Rows; });
        ok = rc == TWRC_XFERDONE && rows == TW_UINT32(info.ImageLength);
        if (!ok) fprintf(stderr, "source_rounds: %u of %d rows\n", rows, info.ImageLength);
    }
    TW_PENDINGXFERS pending{};
    if (entry) {
        entry(&app, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        entry(&app, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &enable);
        entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source);
    }
    dlclose(module);
    // Whatever the round announced after the image is of no further interest.
    while (sem_trywait(&announced) == 0) {
    }
    std::lock_guard lock(announcementsMutex);
    announcements.clear();
    return ok;
}

}  // namespace

// What the source calls to announce an image or a wish to be closed, found by its name in the
// process as a TWAIN manager's would be.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY, pTW_IDENTITY,
                                                                      TW_UINT32 dg, TW_UINT16 dat,
                                                                      TW_UINT16 msg, TW_MEMREF) {
    if (dg != DG_CONTROL || dat != DAT_NULL) return TWRC_FAILURE;
    {
        std::lock_guard lock(announcementsMutex);
        announcements.push_back(msg);
    }
    sem_post(&announced);
    return TWRC_SUCCESS;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: source_rounds SOURCE.ds ROUNDS [ui]\n");
        return 2;
    }
    const int rounds = atoi(argv[2]);
    const bool ui = argc > 3 && strcmp(argv[3], "ui") == 0;
    sem_init(&announced, 0, 0);
    announcements.reserve(16);
    for (int round = 1; round <= rounds; ++round) {
        if (!Round(argv[1], ui)) {
            fprintf(stderr, "source_rounds: round %d failed\n", round);
            return 1;
        }
        printf("round %d: %zu\n", round, HeapBytes());
        fflush(stdout);
    }
    sem_destroy(&announced);
    return 0;
}
