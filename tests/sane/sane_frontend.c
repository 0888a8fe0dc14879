/* A small SANE front end for the tests: it reaches the backend through libsane's dll loader, as
 * every front end does, and does what some front ends do that scanimage does not. It prints what
 * the backend answered, one line per step, and leaves the judging to the test.
 *
 *   sane_frontend list                      each device: name|vendor|model|type
 *   sane_frontend start DEVICE              open and start, then cancel and close
 *   sane_frontend scan DEVICE OUT.pgm       one gray page
 *   sane_frontend readonly DEVICE OUT.pgm   every settable option set to its value from read-only
 *                                           memory, the area's far corner from the descriptor's
 *                                           own range maximum; then one page
 *   sane_frontend sigcancel DEVICE MS OUT.pgm
 *                                           a timer's signal handler cancels the first page MS
 *                                           milliseconds into it; then the next page
 *
 * The exit status is 0 unless the program itself could not run (2). */
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

static SANE_Handle handle;

static void Cancel(int signum) {
    (void)signum;
    sane_cancel(handle);
}

/* Reads a page until the backend ends it; the bytes go to out when it is given. */
static SANE_Status ReadPage(FILE* out, long* bytes) {
    static SANE_Byte buffer[16384];
    SANE_Status status;
    SANE_Int length = 0;
    *bytes = 0;
    while ((status = sane_read(handle, buffer, sizeof buffer, &length)) == SANE_STATUS_GOOD) {
        if (out) fwrite(buffer, 1, (size_t)length, out);
        *bytes += length;
    }
    return status;
}

/* One page into path as a PGM picture; prints its outcome. */
static void ScanPage(const char* label, const char* path) {
    SANE_Parameters p;
    SANE_Status status = sane_start(handle);
    printf("%s start: %s\n", label, sane_strstatus(status));
    if (status != SANE_STATUS_GOOD) return;
    sane_get_parameters(handle, &p);
    FILE* out = fopen(path, "wb");
    if (!out) exit(2);
    fprintf(out, "P5\n%d %d\n255\n", p.pixels_per_line, p.lines);
    long bytes = 0;
    status = ReadPage(out, &bytes);
    fclose(out);
    printf("%s read: %s, %ld of %ld bytes\n", label, sane_strstatus(status), bytes,
           (long)p.bytes_per_line * p.lines);
}

/* Every settable option to its own value, handed over in a page that cannot be written. */
static void SetFromReadOnlyMemory(void) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    SANE_Int count = 0;
    sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, NULL);
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (!d || d->type == SANE_TYPE_GROUP || d->type == SANE_TYPE_BUTTON ||
            !SANE_OPTION_IS_SETTABLE(d->cap) || !SANE_OPTION_IS_ACTIVE(d->cap) ||
            d->size > pageSize)
            continue;
        void* page = mmap(NULL, (size_t)pageSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) exit(2);
        sane_control_option(handle, i, SANE_ACTION_GET_VALUE, page, NULL);
        mprotect(page, (size_t)pageSize, PROT_READ);
        SANE_Int info = 0;
        SANE_Status status = sane_control_option(handle, i, SANE_ACTION_SET_VALUE, page, &info);
        printf("set %s: %s\n", d->name, sane_strstatus(status));
        munmap(page, (size_t)pageSize);
    }
    /* As Simple Scan picks the largest area: the range's own maximum, passed by address. */
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (d && d->name && d->constraint_type == SANE_CONSTRAINT_RANGE &&
            (strcmp(d->name, SANE_NAME_SCAN_BR_X) == 0 ||
             strcmp(d->name, SANE_NAME_SCAN_BR_Y) == 0)) {
            SANE_Status status = sane_control_option(handle, i, SANE_ACTION_SET_VALUE,
                                                     (void*)&d->constraint.range->max, NULL);
            printf("set %s to its maximum: %s\n", d->name, sane_strstatus(status));
        }
    }
}

/* The first page is cancelled by a signal handler while it is being read. */
static void CancelFromSignal(int ms) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Cancel;
    action.sa_flags = SA_RESTART; /* as signal() installs it, which scanimage uses */
    sigaction(SIGALRM, &action, NULL);
    SANE_Status status = sane_start(handle);
    printf("first start: %s\n", sane_strstatus(status));
    if (status != SANE_STATUS_GOOD) return;
    struct itimerval timer;
    memset(&timer, 0, sizeof timer);
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_usec = (ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, NULL);
    SANE_Parameters p;
    sane_get_parameters(handle, &p);
    long bytes = 0;
    status = ReadPage(NULL, &bytes);
    printf("first read: %s, %ld of %ld bytes\n", sane_strstatus(status), bytes,
           (long)p.bytes_per_line * p.lines);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* mode = argv[1];
    if (sane_init(NULL, NULL) != SANE_STATUS_GOOD) return 2;
    if (strcmp(mode, "list") == 0) {
        const SANE_Device** devices = NULL;
        sane_get_devices(&devices, SANE_FALSE);
        for (int i = 0; devices && devices[i]; ++i)
            printf("%s|%s|%s|%s\n", devices[i]->name, devices[i]->vendor, devices[i]->model,
                   devices[i]->type);
        sane_exit();
        return 0;
    }
    if (argc < 3) return 2;
    SANE_Status status = sane_open(argv[2], &handle);
    printf("open: %s\n", sane_strstatus(status));
    if (status != SANE_STATUS_GOOD) {
        sane_exit();
        return 0;
    }
    SANE_String_Const gray = SANE_VALUE_SCAN_MODE_GRAY;
    SANE_Int count = 0;
    sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, NULL);
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, i);
        if (d && d->name && strcmp(d->name, SANE_NAME_SCAN_MODE) == 0)
            sane_control_option(handle, i, SANE_ACTION_SET_VALUE, (void*)gray, NULL);
    }
    if (strcmp(mode, "start") == 0) {
        printf("start: %s\n", sane_strstatus(sane_start(handle)));
        sane_cancel(handle);
    } else if (strcmp(mode, "scan") == 0 && argc > 3) {
        ScanPage("page", argv[3]);
    } else if (strcmp(mode, "readonly") == 0 && argc > 3) {
        SetFromReadOnlyMemory();
        ScanPage("page", argv[3]);
    } else if (strcmp(mode, "sigcancel") == 0 && argc > 4) {
        CancelFromSignal(atoi(argv[3]));
        ScanPage("second", argv[4]);
    } else {
        return 2;
    }
    sane_close(handle);
    sane_exit();
    return 0;
}
