/*
 * Takes an image from a TWAIN source that is already open, puts it on disk and reports on stderr.
 * RunScan first sets the transfer file or registers the callback, then enables the source and
 * waits, either in RunMessageLoop or on the semaphore that OnAnnouncement posts. Both ways lead to
 * Transfer, which runs the chosen mechanism and then ends the transfer with the source. The
 * outcome gathers in the Session, whose flags decide the exit status and *nothingScanned. The
 * callback way also shares the announcements pointer, which must be set before registration and
 * stay valid until the source is disabled.
 */
#include "tools/scan_session.h"

#include <semaphore.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "dsm/dsm.h"
#include "platform/window.h"
#include "tools/image_file.h"
#include "twain/lumo_scan_error.h"

namespace tools {
namespace {

// A source's scan error in a few words of our own; its text says the rest.
const char* ScanErrorName(TW_INT32 code) {
    switch (code) {
        case LUMO_SCAN_NOSCANNER: return "no scanner";
        case LUMO_SCAN_NOTRESPONDING: return "the scanner stopped answering";
        case LUMO_SCAN_DEVICEERROR: return "scanner failure";
        case LUMO_SCAN_MISFEED: return "misfeed";
        case LUMO_SCAN_ABORTED: return "aborted";
        case LUMO_SCAN_NOPAPER: return "no paper";
        case LUMO_SCAN_PAPERJAM: return "paper jam";
        case LUMO_SCAN_DISKERROR: return "disk error";
        case LUMO_SCAN_PORTBUSY: return "scanner busy";
        case LUMO_SCAN_OUTOFMEMORY: return "out of memory";
        default: return "scan error";
    }
}

// A message box's text on one line: its line breaks become spaces.
std::string OneLine(const char* text) {
    // A run of line breaks gives one space and leading ones give none: "No paper.\n\nLoad a sheet"
    // becomes "No paper. Load a sheet".
    std::string line;
    for (const char* c = text; *c; ++c) {
        if (*c != '\n') line += *c;
        else if (!line.empty() && line.back() != ' ') line += ' ';
    }
    return line;
}

// State of one RunScan call, passed by reference to the transfer functions. Once set, failed is
// not cleared again, so Transfer cannot count a later image as saved. It holds a reference to the
// request, which must outlive it.
struct Session {
    TW_IDENTITY* app;
    TW_IDENTITY* source;
    platform::HWND window;
    const ScanRequest& request;
    bool saved = false;
    bool failed = false;
    bool delivered = false;  // the source handed over an image or some of its rows

    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return DSM_Entry(app, source, dg, dat, msg, data);
    }
    TW_UINT16 Condition() {
        TW_STATUS status{};
        Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    }
    // Says what failed and why: the source's own words for how the scan ended when it keeps
    // them (DAT_LUMO_SCANERROR), and the condition code by name.
    void Failed(const char* what) {
        // The condition code is read before anything else is asked: in TWAIN it describes the last
        // operation, so the query for the scan error below could replace it.
        const TW_UINT16 condition = Condition();
        LUMO_SCANERROR error{};
        std::string words;
        if (Call(DG_CONTROL, DAT_LUMO_SCANERROR, MSG_GET, &error) == TWRC_SUCCESS &&
            error.Code < LUMO_SCAN_OK) {
            // OneLine reads up to the terminating zero, so one is forced into the last byte in
            // case the text fills the whole field.
            error.Text[sizeof error.Text - 1] = '\0';
            words = std::string(ScanErrorName(error.Code)) + ": " + OneLine(error.Text);
        }
        // Without a scan error from the source, the condition code is all there is to report;
        // otherwise it follows the source's words in brackets.
        if (words.empty())
            fprintf(stderr, "twain-scan: %s failed (%s)\n", what, ConditionName(condition));
        else
            fprintf(stderr, "twain-scan: %s failed: %s (%s)\n", what, words.c_str(),
                    ConditionName(condition));
        failed = true;
    }
};

// Progress of a memory transfer on the terminal.
void ShowProgress(uint32_t rowsDone, int32_t length) {
    // A length of zero would divide by zero below, and a redirected stderr should not fill up with
    // carriage returns.
    if (length <= 0 || !isatty(STDERR_FILENO)) return;
    // The product is taken in 64 bits so that a large row count cannot overflow. With 500 of 1000
    // rows done, percent is 50 and filled is 20 of the bar's 40 columns.
    const int percent = int(uint64_t(rowsDone) * 100 / uint32_t(length));
    const int filled = percent * 40 / 100;
    fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "========================================",
            40 - filled, "", percent);
    // Until the last row the carriage return redraws the same line; now the line is ended so that
    // the next message starts on its own.
    if (rowsDone >= uint32_t(length)) fputc('\n', stderr);
}

void Saved(const ImageFormat& f, const std::string& path) {
    fprintf(stderr, "twain-scan: saved %dx%d, %d bit(s) per pixel, to %s\n", f.width, f.height,
            f.bitsPerPixel, path.c_str());
}

// Reports success only once the writer has completed the file, because errors from earlier rows
// surface here too.
bool Finish(ImageWriter& writer, const ImageFormat& format, const std::string& path) {
    std::string error;
    if (!writer.Finish(&error)) {
        fprintf(stderr, "twain-scan: %s\n", error.c_str());
        return false;
    }
    Saved(format, path);
    return true;
}

// The source's block is encoded where it lies.
TW_UINT16 TransferNative(Session& s) {
    TW_HANDLE handle = nullptr;
    TW_UINT16 rc = s.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    // Without an image there is no block to read or free; Transfer deals with the code.
    if (rc != TWRC_XFERDONE) return rc;
    s.delivered = true;
    // On Linux the handle is the block itself; its size is what the header says.
    const auto* dib = static_cast<const uint8_t*>(handle);
    // The fields are copied out at their offsets in the bitmap information header: its size at 0,
    // bits per pixel at 14, image size at 20 and colours used at 32.
    uint32_t header, colours, imageSize;
    int16_t bits;
    memcpy(&header, dib, 4);
    memcpy(&bits, dib + 14, 2);
    memcpy(&imageSize, dib + 20, 4);
    memcpy(&colours, dib + 32, 4);
    // Zero colours means a full palette at 8 bits or fewer: 8 bits give 256 entries, so 1024
    // palette bytes are counted between header and pixels. At 24 bits zero stays zero.
    if (colours == 0 && bits <= 8) colours = 1u << bits;
    DibView view;
    std::string error;
    bool ok = ViewDib(dib, size_t(header) + colours * 4 + imageSize, &view);
    if (!ok) fprintf(stderr, "twain-scan: the source's image is not a bitmap this tool reads\n");
    std::unique_ptr<ImageWriter> writer = ok ? CreateImageWriter(s.request.output, view.format, &error) : nullptr;
    if (ok && !writer) fprintf(stderr, "twain-scan: %s\n", error.c_str());
    // The steps stop at the first failure. A writer that never reaches Finish leaves no file
    // behind.
    ok = writer && WriteDib(view, *writer) && Finish(*writer, view.format, s.request.output);
    // The application owns the block after TWRC_XFERDONE. The view points into it, so it is freed
    // only after the last row has been written.
    free(handle);
    if (!ok) s.failed = true;
    // The code still says the transfer was done even when saving failed; s.failed carries that
    // difference to Transfer.
    return rc;
}

// Names the file the source writes. RunScan passes this name to the source and TransferFile looks
// for it again, so both must get it here. "card.BMP" is used as it is, while "card.png" gives
// "card.png.part.bmp", which is converted afterwards.
std::string FileTransferTarget(const ScanRequest& request) {
    const std::string& out = request.output;
    const bool bmp = out.size() >= 4 && strcasecmp(out.c_str() + out.size() - 4, ".bmp") == 0;
    return bmp ? out : out + ".part.bmp";
}

// The source's bitmap file is converted a row at a time.
TW_UINT16 TransferFile(Session& s) {
    TW_UINT16 rc = s.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    const std::string target = FileTransferTarget(s.request);
    // Set before the conversion, so that a conversion error does not look like a scan that brought
    // nothing.
    s.delivered = rc == TWRC_XFERDONE;
    if (rc == TWRC_XFERDONE && target != s.request.output) {
        ImageFormat format;
        std::string error;
        const bool ok = ConvertBmpFile(target, s.request.output, &format, &error);
        if (ok) Saved(format, s.request.output);
        else fprintf(stderr, "twain-scan: %s\n", error.c_str());
        // The intermediate bitmap goes whether or not the conversion worked.
        unlink(target.c_str());
        if (!ok) s.failed = true;
    } else if (rc == TWRC_XFERDONE) {
        fprintf(stderr, "twain-scan: saved the bitmap file %s\n", target.c_str());
    }
    return rc;
}

// Each block's rows go to the file as they arrive; only one block is held.
TW_UINT16 TransferMemory(Session& s) {
    TW_IMAGEINFO info{};
    TW_SETUPMEMXFER setup{};
    if (s.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS ||
        s.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS)
        return TWRC_FAILURE;
    ImageFormat format;
    format.width = info.ImageWidth;
    format.height = info.ImageLength;
    format.bitsPerPixel = info.BitsPerPixel;
    // Dots per inch to dots per metre in whole numbers, an inch being 0.0254 m: 600 dpi gives
    // 6000000 / 254 = 23622. The fraction of the resolution is not used.
    format.pixelsPerMetre = int32_t(info.XResolution.Whole * 10000 / 254);
    std::string error;
    std::unique_ptr<ImageWriter> writer;
    if (format.width <= 0 || format.height <= 0)
        error = "the source does not say the image's size";
    else
        writer = CreateImageWriter(s.request.output, format, &error);
    if (!writer) {
        // The image is still taken from the source, so that the session goes on.
        fprintf(stderr, "twain-scan: %s\n", error.c_str());
        s.failed = true;
    }
    // One buffer of the size the source prefers serves all the blocks; each call overwrites the
    // last, so its rows must be written before the next call.
    std::vector<uint8_t> buffer(setup.Preferred);
    int32_t rowsDone = 0;
    for (;;) {
        TW_IMAGEMEMXFER xfer{};
        // The flags tell the source that the application owns this memory and passes it as a plain
        // pointer.
        xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(buffer.size()), buffer.data()};
        TW_UINT16 rc = s.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) {
            // Ends the progress line, if blocks have been shown, so that the error message does
            // not run into it.
            if (isatty(STDERR_FILENO) && s.delivered) fputc('\n', stderr);
            // Leaving here drops the writer unfinished, so a transfer broken off halfway leaves no
            // partial image.
            return rc;
        }
        // Rows beyond the announced height are dropped, and without a writer all of them are. The
        // source's row length may include padding, so the step between rows is BytesPerRow, while
        // the writer reads only the packed part.
        s.delivered = true;
        // A failed row is reported when the file is finished.
        for (uint32_t r = 0; writer && r < xfer.Rows && rowsDone < format.height; ++r, ++rowsDone)
            writer->WriteRow(buffer.data() + size_t(r) * xfer.BytesPerRow);
        ShowProgress(uint32_t(rowsDone), format.height);
        if (rc == TWRC_XFERDONE) break;
    }
    if (writer && rowsDone < format.height) {
        // A sheet shorter than the frame: the rest of the frame stays white, as beyond paper.
        std::vector<uint8_t> white(PackedRowBytes(format), 0xFF);
        for (; rowsDone < format.height; ++rowsDone) writer->WriteRow(white.data());
    }
    if (writer && !Finish(*writer, format, s.request.output)) s.failed = true;
    return TWRC_XFERDONE;
}

// What the manager's callback brought, for a host that waits for it.
struct Announcements {
    // Counts the queued messages, one post for each push, while the mutex guards the queue itself.
    sem_t arrived;
    std::mutex mutex;
    std::deque<TW_UINT16> messages;
};
// The callback is given no pointer to its RunScan, so it finds the queue here. Null means nobody
// is waiting and the announcement is refused.
Announcements* announcements = nullptr;

TW_UINT16 LUMO_CALL OnAnnouncement(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat,
                                   TW_UINT16 msg, TW_MEMREF) {
    if (dg != DG_CONTROL || dat != DAT_NULL || !announcements) return TWRC_FAILURE;
    {
        std::lock_guard lock(announcements->mutex);
        announcements->messages.push_back(msg);
    }
    // Posted after the push, so a waiter that wakes finds its message in the queue, and after the
    // lock is released, so it need not wait for the mutex.
    sem_post(&announcements->arrived);
    return TWRC_SUCCESS;
}

TW_UINT16 NextAnnouncement() {
    // sem_wait also returns when a signal interrupts it; going on then could read the front of an
    // empty queue.
    while (sem_wait(&announcements->arrived) != 0) {
    }
    std::lock_guard lock(announcements->mutex);
    const TW_UINT16 msg = announcements->messages.front();
    announcements->messages.pop_front();
    return msg;
}

void Transfer(Session& s) {
    TW_UINT16 rc = s.request.mechanism == Mechanism::Native ? TransferNative(s)
                   : s.request.mechanism == Mechanism::File ? TransferFile(s)
                                                            : TransferMemory(s);
    if (rc == TWRC_XFERDONE) {
        // TWRC_XFERDONE covers only the source's side; the mechanism sets failed when the file
        // could not be made.
        s.saved = !s.failed;
    } else if (rc == TWRC_CANCEL) {
        fprintf(stderr, "twain-scan: the scan was cancelled\n");
        s.failed = true;
    } else {
        s.Failed("the transfer");
    }
    TW_PENDINGXFERS pending{};
    // Sent after success, cancellation and failure alike, since the source stays in its transfer
    // state until told that the transfer is over.
    s.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
}

// The application's message loop: every message goes to the source first.
void RunMessageLoop(Session& s) {
    bool closeRequested = false;
    while (!closeRequested) {
        platform::MSG msg;
        int got = platform::GetMessageU8(&msg, nullptr);
        if (got == 0) break;
        if (got < 0) {
            // Nothing can arrive any more: after an image that is the end; before one, the
            // source waits for a window nobody can see here.
            if (!s.saved) {
                fprintf(stderr, "twain-scan: the source waits for a user who cannot answer here\n");
                s.failed = true;
            }
            break;
        }
        // The source may claim the message; TWMessage then tells what it has to announce, if
        // anything. A claimed message must not be dispatched a second time, hence the continue.
        TW_EVENT event{&msg, MSG_NULL};
        if (s.Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT) {
            // One scan makes the one image asked for: after it the source is closed, though its
            // settings window would come back for another.
            if (event.TWMessage == MSG_XFERREADY) {
                Transfer(s);
                if (s.request.showUI) break;
            }
            // Without the source's own window the loop runs on after the transfer until this
            // request comes.
            if (event.TWMessage == MSG_CLOSEDSREQ) closeRequested = true;
            continue;
        }
        if (!platform::TranslateMessage(&msg)) platform::DispatchMessageU8(&msg);
    }
}

}  // namespace

// Returns string literals, so the caller neither frees nor copies them; an unlisted code still
// gives printable text.
const char* ConditionName(TW_UINT16 code) {
    switch (code) {
        case TWCC_SUCCESS: return "TWCC_SUCCESS";
        case TWCC_BUMMER: return "TWCC_BUMMER (failure in the source)";
        case TWCC_LOWMEMORY: return "TWCC_LOWMEMORY (out of memory)";
        case TWCC_NODS: return "TWCC_NODS (no such source, or it cannot open)";
        case TWCC_MAXCONNECTIONS: return "TWCC_MAXCONNECTIONS (the source is in use)";
        case TWCC_OPERATIONERROR: return "TWCC_OPERATIONERROR";
        case TWCC_BADCAP: return "TWCC_BADCAP (not supported)";
        case TWCC_BADPROTOCOL: return "TWCC_BADPROTOCOL (operation not supported)";
        case TWCC_BADVALUE: return "TWCC_BADVALUE (value refused)";
        case TWCC_SEQERROR: return "TWCC_SEQERROR (not in this state)";
        case TWCC_BADDEST: return "TWCC_BADDEST (unknown source)";
        default: return "unknown condition";
    }
}

int RunScan(TW_IDENTITY* app, TW_IDENTITY* source, platform::HWND window,
            const ScanRequest& request, bool* nothingScanned) {
    Session s{app, source, window, request};
    // The file must be named before the source is enabled, since the transfer call itself carries
    // no name.
    if (request.mechanism == Mechanism::File) {
        TW_SETUPFILEXFER setup{};
        snprintf(setup.FileName, sizeof setup.FileName, "%s", FileTransferTarget(request).c_str());
        setup.Format = TWFF_BMP;
        if (s.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) != TWRC_SUCCESS) {
            s.Failed("setting the transfer file");
            return 1;
        }
    }

    Announcements waiting;
    if (request.callback) {
        sem_init(&waiting.arrived, 0, 0);
        // Set before the registration, so that a callback arriving at once finds the queue. The
        // queue lies on this function's stack, so the pointer is cleared before each return.
        announcements = &waiting;
        TW_CALLBACK2 callback{reinterpret_cast<TW_MEMREF>(&OnAnnouncement), 0, 0};
        if (s.Call(DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, &callback) != TWRC_SUCCESS) {
            s.Failed("registering the callback");
            announcements = nullptr;
            sem_destroy(&waiting.arrived);
            return 1;
        }
    }

    // The same structure is handed back when the source is disabled, so it must stay in scope
    // until then.
    TW_USERINTERFACE ui{TW_BOOL(request.showUI), 0, request.callback ? nullptr : window};
    if (s.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) {
        s.Failed("enabling the source");
        announcements = nullptr;
        if (request.callback) sem_destroy(&waiting.arrived);
        return 1;
    }
    if (request.callback) {
        // A console application: it only waits for what the callback brings.
        for (;;) {
            const TW_UINT16 msg = NextAnnouncement();
            if (msg == MSG_XFERREADY) {
                Transfer(s);
                if (request.showUI) break;
            }
            if (msg == MSG_CLOSEDSREQ) break;
        }
    } else {
        RunMessageLoop(s);
    }

    // The source is disabled while the queue still exists, so an announcement made during the call
    // still has somewhere to go.
    s.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    if (request.callback) {
        announcements = nullptr;
        sem_destroy(&waiting.arrived);
    }
    // A refused first block gives true; an image that arrived but could not be written gives
    // false. The early returns above leave the caller's value as it was.
    if (nothingScanned) *nothingScanned = !s.saved && !s.delivered;
    return s.saved ? 0 : 1;
}

}  // namespace tools
