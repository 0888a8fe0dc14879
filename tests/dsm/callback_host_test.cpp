// A host that behaves like a callback-only Linux TWAIN application: it registers a callback with
// the manager, enables the source, and then only blocks on a semaphore until the callback says
// what happened. It never pumps a message queue, so the source's settings window must be served
// by the source's own window thread; the headless back end presses its default button, Scan.
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform/global_memory.h"
#include "dsm/dsm.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "support/memory_transfer.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using ::testing::HasSubstr;

uint8_t Pixel(int32_t row, int32_t column) {
    return uint8_t(row * 7 + column * 3);
}

constexpr int32_t kWidth = 64;   // a multiple of 4: rows need no padding
constexpr int32_t kLength = 48;  // the frame's rows
constexpr int32_t kCardRows = 40;

// What the manager's callback brought, for the host thread.
struct Notifications {
    sem_t arrived;
    std::mutex mutex;
    std::vector<TW_UINT16> messages;
    std::atomic<int> calls{0};
};
Notifications* notifications = nullptr;

TW_UINT16 LUMO_CALL HostCallback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat,
                                 TW_UINT16 msg, TW_MEMREF) {
    ++notifications->calls;
    if (dg != DG_CONTROL || dat != DAT_NULL) return TWRC_FAILURE;
    {
        std::lock_guard lock(notifications->mutex);
        notifications->messages.push_back(msg);
    }
    sem_post(&notifications->arrived);
    return TWRC_SUCCESS;
}

// Headless: the settings window's default button is pressed only when the host allows a scan,
// so that every step of the conversation is the host's; otherwise the window just stays up.
std::atomic<int> scansAllowed{0};
bool PressScanWhenAllowed(platform::HWND dialog) {
    if (platform::GetDlgItem(dialog, 1269) && scansAllowed > 0) {
        --scansAllowed;
        return platform::DefaultModalIdlePolicy(dialog);
    }
    platform::Sleep(1);
    return true;
}

// A host that does everything from inside its callback: on MSG_XFERREADY it transfers, ends
// the transfer and disables the source before returning.
struct InsideCallback {
    TW_IDENTITY* app = nullptr;
    TW_IDENTITY* source = nullptr;
    TW_UINT16 transfer = 0, endXfer = 0, disable = 0;
    TW_UINT32 rows = 0;
};
InsideCallback* inside = nullptr;

TW_UINT16 LUMO_CALL TransferInsideCallback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16,
                                           TW_UINT16 msg, TW_MEMREF) {
    if (msg == MSG_XFERREADY) {
        InsideCallback& c = *inside;
        std::vector<uint8_t> buffer(kWidth * 10);
        do {
            TW_IMAGEMEMXFER xfer{};
            xfer.Memory =
                TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(buffer.size()), buffer.data()};
            c.transfer = DSM_Entry(c.app, c.source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
            c.rows += xfer.Rows;
        } while (c.transfer == TWRC_SUCCESS);
        TW_PENDINGXFERS pending{};
        c.endXfer = DSM_Entry(c.app, c.source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        TW_USERINTERFACE ui{0, 0, nullptr};
        c.disable = DSM_Entry(c.app, c.source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    }
    return HostCallback(nullptr, nullptr, DG_CONTROL, DAT_NULL, msg, nullptr);
}

class CallbackHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        notifications = &events;
        sem_init(&events.arrived, 0, 0);
        const fs::path sources = scratch.path() / "sources" / "lumo";
        fs::create_directories(sources);
        fs::copy_file(StagedSource(), sources / "LUMOA8.ds");
        driver = InstallTestDriver(sources, "Slimdrv.dll",
                                   "PageWidth=" + std::to_string(kWidth) +
                                       "\nPageHeight=" + std::to_string(kLength) +
                                       "\nLines=" + std::to_string(kCardRows) + "\n");
        WriteFile(scratch.tmp() / "LUMOA8.INI", "[Untitle_SET]\nscan mode=1\nresolution=100\n");
        SetEnv("LUMO_TWAIN_DIR", (scratch.path() / "sources").generic_string());
        strcpy(app.ProductName, "callback host");
        platform::SetModalIdlePolicy(PressScanWhenAllowed);
        scansAllowed = 0;

        ASSERT_EQ(Manager(DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
        strcpy(source.ProductName, "Lumo A8 V1.1");
        OpenSource();
    }
    // Opens the source and registers the callback for it, as the host does for each open.
    void OpenSource() {
        ASSERT_EQ(Manager(DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
        sourceOpen = true;
        TW_CALLBACK2 callback{reinterpret_cast<TW_MEMREF>(&HostCallback), 0, 0};
        ASSERT_EQ(Call(DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, &callback), TWRC_SUCCESS);
    }
    void TearDown() override {
        if (sourceOpen) Manager(DAT_IDENTITY, MSG_CLOSEDS, &source);
        Manager(DAT_PARENT, MSG_CLOSEDSM, &parent);
        platform::SetModalIdlePolicy(nullptr);
        UnsetEnv("LUMO_TWAIN_DIR");
        sem_destroy(&events.arrived);
        notifications = nullptr;
    }

    TW_UINT16 Manager(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return DSM_Entry(&app, nullptr, DG_CONTROL, dat, msg, data);
    }
    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return DSM_Entry(&app, &source, dg, dat, msg, data);
    }
    TW_UINT16 Enable(bool showUI) {
        TW_USERINTERFACE ui{TW_BOOL(showUI), 0, nullptr};  // a console host has no window
        return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    }
    TW_UINT16 Disable() {
        TW_USERINTERFACE ui{0, 0, nullptr};
        return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    }
    TW_UINT16 CloseSource() {
        sourceOpen = false;
        return Manager(DAT_IDENTITY, MSG_CLOSEDS, &source);
    }
    // Blocks as the host does until the callback brings a message; 0 after ten seconds of
    // nothing, so that a source that never announces fails the test instead of hanging it.
    TW_UINT16 WaitForCallback() {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 10;
        while (sem_timedwait(&events.arrived, &until) != 0)
            if (errno != EINTR) return 0;
        std::lock_guard lock(events.mutex);
        TW_UINT16 msg = events.messages.front();
        events.messages.erase(events.messages.begin());
        return msg;
    }
    std::string Calls() { return DriverCalls(driver); }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // The image by one mechanism, written into a gray PGM file whose size comes from
    // DAT_IMAGEINFO, as the host sizes its files; returns the file's pixel rows.
    std::vector<uint8_t> TransferInto(TW_UINT16 mechanism, const fs::path& file);

    ScratchDir scratch;
    fs::path driver;
    Notifications events;
    TW_IDENTITY app{};
    TW_IDENTITY source{};
    void* parent = nullptr;
    bool sourceOpen = true;
};

std::vector<uint8_t> CallbackHostTest::TransferInto(TW_UINT16 mechanism, const fs::path& file) {
    TW_IMAGEINFO info{};
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.BitsPerPixel, 8);
    const int32_t width = info.ImageWidth, length = info.ImageLength;
    std::vector<uint8_t> pixels(size_t(width) * size_t(length));
    std::vector<bool> filled(static_cast<size_t>(length));

    // Rows of a bottom-up 8-bit bitmap (information header and 256 palette entries first).
    auto fromBitmap = [&](const uint8_t* dib, size_t bytes) {
        int32_t height;
        memcpy(&height, dib + 8, sizeof height);
        EXPECT_EQ(height, length);
        const uint8_t* rows = dib + 40 + 256 * 4;
        for (int32_t y = 0; y < std::min(height, length); ++y) {
            if (size_t(rows - dib) + size_t(height - y) * size_t(width) > bytes) break;
            memcpy(&pixels[size_t(y) * size_t(width)], rows + size_t(height - 1 - y) * width,
                   size_t(width));
            filled[size_t(y)] = true;
        }
    };
    if (mechanism == TWSX_NATIVE) {
        TW_HANDLE handle = nullptr;
        EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
        if (handle) {
            const size_t bytes = 40 + 256 * 4 + size_t(width) * size_t(length);
            fromBitmap(static_cast<const uint8_t*>(platform::GlobalLock(handle)), bytes);
            platform::GlobalFree(handle);
        }
    } else if (mechanism == TWSX_FILE) {
        TW_SETUPFILEXFER setup{};
        const fs::path bitmap = scratch.path() / "transfer.bmp";
        strcpy(setup.FileName, bitmap.generic_string().c_str());
        setup.Format = TWFF_BMP;
        EXPECT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
        EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
        const std::string bytes = ReadFile(bitmap);
        if (bytes.size() > 14)
            fromBitmap(reinterpret_cast<const uint8_t*>(bytes.data()) + 14, bytes.size() - 14);
    } else {
        TW_SETUPMEMXFER setup{};
        EXPECT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
        const TW_UINT16 rc = TransferByMemory(
            setup.Preferred,
            [&](TW_IMAGEMEMXFER* xfer) { return Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, xfer); },
            [&](const TW_IMAGEMEMXFER& xfer, const uint8_t* strip) {
                for (TW_UINT32 r = 0; r < xfer.Rows && xfer.YOffset + r < TW_UINT32(length); ++r) {
                    memcpy(&pixels[size_t(xfer.YOffset + r) * size_t(width)],
                           &strip[r * xfer.BytesPerRow], size_t(width));
                    filled[xfer.YOffset + r] = true;
                }
            });
        EXPECT_EQ(rc, TWRC_XFERDONE);
    }
    for (int32_t y = 0; y < length; ++y)
        EXPECT_TRUE(filled[size_t(y)]) << "row " << y << " missing";

    const std::string header =
        "P5\n" + std::to_string(width) + " " + std::to_string(length) + "\n255\n";
    WriteFile(file, header + std::string(pixels.begin(), pixels.end()));
    return pixels;
}

TEST_F(CallbackHostTest, ScansThroughTheSettingsWindowByEveryMechanism) {
    ASSERT_EQ(Enable(true), TWRC_SUCCESS);
    std::vector<uint8_t> first;
    for (TW_UINT16 mechanism : {TWSX_MEMORY, TWSX_NATIVE, TWSX_FILE}) {
        scansAllowed = 1;  // the user presses Scan in the window the source shows
        ASSERT_EQ(WaitForCallback(), MSG_XFERREADY) << mechanism;
        const fs::path file = scratch.path() / ("card-" + std::to_string(mechanism) + ".pgm");
        std::vector<uint8_t> pixels = TransferInto(mechanism, file);
        EXPECT_EQ(fs::file_size(file), strlen("P5\n64 48\n255\n") + size_t(kWidth) * kLength)
            << mechanism;
        EXPECT_EQ(pixels[size_t(kCardRows - 1) * kWidth + 1], Pixel(kCardRows - 1, 1));
        EXPECT_EQ(pixels.back(), 0xFF);  // white below the card
        if (first.empty()) first = pixels;
        EXPECT_EQ(pixels, first) << "mechanism " << mechanism << " differs from memory";
        TW_PENDINGXFERS pending{};
        EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    }
    // The window is back after the last transfer; the host disables from its own thread.
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    EXPECT_EQ(CloseSource(), TWRC_SUCCESS);
    EXPECT_THAT(Calls(), HasSubstr("IO_EndScan\n"));
    EXPECT_EQ(events.calls, 3);
}

TEST_F(CallbackHostTest, WithoutTheSettingsWindowTheAnnouncementComesAtOnce) {
    ASSERT_EQ(Enable(false), TWRC_SUCCESS);
    ASSERT_EQ(WaitForCallback(), MSG_XFERREADY);
    std::vector<uint8_t> pixels = TransferInto(TWSX_MEMORY, scratch.path() / "card.pgm");
    EXPECT_EQ(pixels[1], Pixel(0, 1));
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(WaitForCallback(), MSG_CLOSEDSREQ);
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
}

// The host's thread disables or closes while the window is up on the source's thread; or it
// never reacts to the announcement and closes the source later: every time the window goes,
// the scanner is released and nothing is announced afterwards.
TEST_F(CallbackHostTest, TheHostEndsTheSessionWhileTheWindowIsUp) {
    enum Ending { DisableThenClose, CloseAtOnce, IgnoreTheAnnouncement };
    for (Ending ending : {DisableThenClose, CloseAtOnce, IgnoreTheAnnouncement}) {
        if (!sourceOpen) OpenSource();
        ASSERT_EQ(Enable(true), TWRC_SUCCESS) << ending;
        if (ending == IgnoreTheAnnouncement) {
            scansAllowed = 1;
            ASSERT_EQ(WaitForCallback(), MSG_XFERREADY);
        } else {
            platform::Sleep(20);  // the window is up and waits for the user
        }
        if (ending == DisableThenClose) {
            EXPECT_EQ(Disable(), TWRC_SUCCESS) << ending;
        }
        EXPECT_EQ(CloseSource(), TWRC_SUCCESS) << ending;
        const std::string calls = Calls();
        ASSERT_NE(calls.rfind("IO_EndScan\n"), std::string::npos) << ending;
        EXPECT_LT(calls.rfind("IO_StartScan\n"), calls.rfind("IO_EndScan\n"))
            << ending << ": the scanner is left started";
        EXPECT_EQ(Count(calls, "IO_StartScan\n"), Count(calls, "IO_EndScan\n")) << ending;
    }
    const int calls = events.calls;
    platform::Sleep(20);
    EXPECT_EQ(events.calls, calls);
    // An announcement once the manager holds no source any more reaches nobody.
    Manager(DAT_PARENT, MSG_CLOSEDSM, &parent);
    EXPECT_EQ(DSM_Entry(&source, &app, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_FAILURE);
    EXPECT_EQ(events.calls, calls);
}

// The callback comes from the source's window thread once the window that announced is done with
// the announcement, so a host may transfer and disable from inside it.
TEST_F(CallbackHostTest, TheHostTransfersAndDisablesFromInsideItsCallback) {
    InsideCallback c{&app, &source};
    inside = &c;
    TW_CALLBACK2 callback{reinterpret_cast<TW_MEMREF>(&TransferInsideCallback), 0, 0};
    ASSERT_EQ(Call(DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, &callback), TWRC_SUCCESS);
    scansAllowed = 1;
    ASSERT_EQ(Enable(true), TWRC_SUCCESS);
    EXPECT_EQ(WaitForCallback(), MSG_XFERREADY);
    EXPECT_EQ(c.transfer, TWRC_XFERDONE);
    EXPECT_EQ(c.rows, TW_UINT32(kLength));
    EXPECT_EQ(c.endXfer, TWRC_SUCCESS);
    EXPECT_EQ(c.disable, TWRC_SUCCESS);
    // The source is disabled: enabling again works from the host's thread.
    scansAllowed = 1;
    ASSERT_EQ(Enable(true), TWRC_SUCCESS);
    EXPECT_EQ(WaitForCallback(), MSG_XFERREADY);
    EXPECT_EQ(CloseSource(), TWRC_SUCCESS);
    const std::string calls = Calls();
    EXPECT_LT(calls.rfind("IO_StartScan\n"), calls.rfind("IO_EndScan\n"));
    inside = nullptr;
}

}  // namespace
}  // namespace lumo::test
