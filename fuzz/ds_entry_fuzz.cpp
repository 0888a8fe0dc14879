// Fuzzes what applications hand the data source: short sequences of triplets through DS_Entry,
// with capability containers, image layouts and transfer setups made from the input. The source
// is linked in and opened for each input with a driver that answers at once (Slimdrv.dll beside
// this program, built from bench/instant_driver.cpp), so no device, socket or wait is involved.
//
// An input is a series of operations, each an operation byte and the bytes it takes:
//   0 capability get/reset:  message, capability          1 capability set: capability,
//     container type, length n, n container bytes           2 image layout: message, record
//   3 file transfer setup: message, format, name length n, n name bytes
//   4 enable (no user interface)    5 disable    6 image information
//   7 native transfer   8 memory transfers: flags, buffer size   9 file transfer
//   10 pending transfers: message   11 event: message number   12 any other triplet: group,
//      data type, message, with a zeroed record
// A capability byte below the number of capabilities the source knows picks one of them; any
// other is followed by two bytes of a capability number.
//
// Built with clang as a libFuzzer target, and as a corpus replay in the tests.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "datasource/engine/scan_settings.h"
#include "datasource/twain/capabilities.h"
#include "datasource/twain/session.h"
#include "fuzz/fuzz_support.h"
#include "platform/application.h"
#include "platform/global_memory.h"
#include "platform/headless_backend.h"
#include "platform/module.h"
#include "platform/window.h"
#include "twain/twain.h"

extern "C" TW_UINT16 LUMO_CALL DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                        TW_UINT16 MSG, TW_MEMREF pData);

namespace {

constexpr TW_UINT16 kCaps[] = {
    CAP_XFERCOUNT,      ICAP_COMPRESSION,   ICAP_PIXELTYPE,      ICAP_UNITS,
    ICAP_XFERMECH,      CAP_FEEDERENABLED,  CAP_FEEDERLOADED,    CAP_SUPPORTEDCAPS,
    CAP_AUTOFEED,       CAP_INDICATORS,     CAP_UICONTROLLABLE,  CAP_DEVICEONLINE,
    ICAP_BRIGHTNESS,    ICAP_CONTRAST,      ICAP_IMAGEFILEFORMAT, ICAP_PHYSICALWIDTH,
    ICAP_PHYSICALHEIGHT, ICAP_XRESOLUTION,  ICAP_YRESOLUTION,    ICAP_BITORDER,
    ICAP_PIXELFLAVOR,   ICAP_PLANARCHUNKY,  ICAP_THRESHOLD,      ICAP_BITDEPTH,
};
constexpr TW_UINT16 kCapabilityMessages[] = {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_RESET};
constexpr TW_UINT16 kContainerTypes[] = {TWON_ONEVALUE, TWON_ENUMERATION, TWON_RANGE, TWON_ARRAY};
constexpr TW_UINT16 kLayoutMessages[] = {MSG_GET, MSG_GETDEFAULT, MSG_SET, MSG_RESET};
constexpr TW_UINT16 kFileSetupMessages[] = {MSG_GET, MSG_GETDEFAULT, MSG_SET, MSG_RESET};
constexpr TW_UINT16 kPendingMessages[] = {MSG_GET, MSG_ENDXFER, MSG_RESET};

// A transfer larger than this is refused by the harness, so that one input stays fast; the
// frame is the input's to choose, the source's handling of large pages has tests of its own.
constexpr int64_t kMaxImageBytes = 32 << 10;
constexpr size_t kMaxContainerBytes = 4096;

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
    // Up to n bytes into out (zeros past the end of the input).
    void Bytes(void* out, size_t n) {
        const size_t take = std::min(n, size_ - std::min(at_, size_));
        if (take) memcpy(out, data_ + at_, take);
        if (n > take) memset(static_cast<uint8_t*>(out) + take, 0, n - take);
        at_ += take;
    }
    template <typename T, size_t N>
    T Pick(const T (&table)[N]) { return table[Byte() % N]; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

size_t ItemSize(TW_UINT16 type) {
    switch (type) {
        case TWTY_INT8: case TWTY_UINT8: return 1;
        case TWTY_INT16: case TWTY_UINT16: case TWTY_BOOL: return 2;
        case TWTY_INT32: case TWTY_UINT32: case TWTY_FIX32: return 4;
        case TWTY_FRAME: return 16;
        case TWTY_STR32: return 34;
        case TWTY_STR64: return 66;
        case TWTY_STR128: return 130;
        case TWTY_STR255: return 256;
        default: return 0;
    }
}

// A container from the input. The block holds at least what its header says it holds, as an
// application's would (the source cannot ask a handle for its size), with the item count cut
// where the block would grow past kMaxContainerBytes.
platform::HGLOBAL MakeContainer(TW_UINT16 conType, Input& in) {
    std::vector<uint8_t> bytes(in.Byte());
    in.Bytes(bytes.data(), bytes.size());
    size_t headerSize = 0;
    if (conType == TWON_ENUMERATION) headerSize = offsetof(TW_ENUMERATION, ItemList);
    if (conType == TWON_ARRAY) headerSize = offsetof(TW_ARRAY, ItemList);
    // An input that ends inside the header leaves zeros in the rest of it.
    if (bytes.size() < headerSize) bytes.resize(headerSize);
    size_t total = std::max(bytes.size(), std::max(sizeof(TW_ONEVALUE), sizeof(TW_RANGE)));
    if (headerSize) {
        TW_UINT16 type;
        TW_UINT32 count;
        memcpy(&type, bytes.data(), sizeof type);
        memcpy(&count, bytes.data() + 2, sizeof count);
        const size_t item = std::max<size_t>(ItemSize(type), 1);
        count = TW_UINT32(std::min<size_t>(count, (kMaxContainerBytes - headerSize) / item));
        memcpy(bytes.data() + 2, &count, sizeof count);
        total = std::max(total, headerSize + count * item);
    }
    bytes.resize(std::max(total, headerSize + 16));
    platform::HGLOBAL handle = platform::GlobalAlloc(platform::GHND, bytes.size());
    memcpy(platform::GlobalLock(handle), bytes.data(), bytes.size());
    platform::GlobalUnlock(handle);
    return handle;
}

struct Harness {
    std::string profile;
    std::string files;
    platform::HWND window = nullptr;
    TW_IDENTITY app{};
    bool filesMayExist = false;  // a file transfer or an unknown triplet ran since RemoveFiles

    Harness() {
        const std::string scratch = fuzz::ScratchFolder();
        files = scratch + "files/";
        mkdir(files.c_str(), 0700);
        mkdir((scratch + "tmp").c_str(), 0700);
        setenv("TMPDIR", (scratch + "tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
        setenv("LUMO_DISPLAY", "headless", 1);
        profile = scratch + "tmp/LUMOA8.INI";
        // The source answers to the product key of its file name; its driver is looked for
        // beside this program. Holding the driver here keeps each open from loading it afresh.
        const std::string own = platform::GetOwnModulePath();
        const std::string folder = own.substr(0, own.rfind('/') + 1);
        platform::InitApplication(folder + "LUMOA8.ds");
        if (!dlopen((folder + "Slimdrv.dll").c_str(), RTLD_NOW | RTLD_LOCAL)) abort();
        platform::SetMessageBoxPolicy([](const platform::MessageBoxRequest& request) {
            return platform::DefaultMessageBoxAnswer(request.type);
        });
        window = platform::CreateWindowU8("FuzzApp", "Fuzz", platform::WS_POPUP, {0, 0, 200, 100},
                                          nullptr);
        strcpy(app.ProductName, "fuzz");
    }

    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return DS_Entry(&app, dg, dat, msg, data);
    }
    void Drain() {
        platform::MSG msg;
        while (platform::PeekMessageU8(&msg, nullptr, platform::PM_REMOVE)) {
        }
    }
    bool ImageFits() {
        TW_IMAGEINFO info{};
        if (Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return true;
        const int64_t bytes = (int64_t(info.ImageWidth) * std::max<int16_t>(info.BitsPerPixel, 1) / 8 + 4) *
                              int64_t(info.ImageLength);
        // The frame may have changed since the image was announced (a layout set in state 6):
        // the transfer scans the frame as it is now.
        const lumo::ScanSettings& s = lumo::gSession.settings;
        const int64_t frameBytes =
            (int64_t(std::max(lumo::FrameWidthPixels(s), 0)) *
                 std::max(lumo::BitDepthOfScanMode(s.scanMode), 1) / 8 + 4) *
            int64_t(std::max(lumo::FrameHeightPixels(s), 0));
        return info.ImageWidth >= 0 && info.ImageLength >= 0 && bytes <= kMaxImageBytes &&
               frameBytes <= kMaxImageBytes;
    }

    void Capability(bool set, Input& in) {
        const TW_UINT16 msg = set ? MSG_SET : in.Pick(kCapabilityMessages);
        const uint8_t pick = in.Byte();
        TW_CAPABILITY cap{pick < std::size(kCaps) ? kCaps[pick] : in.Word(), 0, nullptr};
        if (set) {
            const uint8_t type = in.Byte();
            cap.ConType = type < 0xF0 ? kContainerTypes[type % std::size(kContainerTypes)] : in.Word();
            cap.hContainer = MakeContainer(cap.ConType, in);
        }
        TW_HANDLE given = cap.hContainer;
        Call(DG_CONTROL, DAT_CAPABILITY, msg, &cap);
        // The application frees what it gave and what it was given.
        if (cap.hContainer != given) platform::GlobalFree(cap.hContainer);
        platform::GlobalFree(given);
    }
    void SetupFile(Input& in) {
        const TW_UINT16 msg = in.Pick(kFileSetupMessages);
        TW_SETUPFILEXFER setup{};
        setup.Format = in.Word();
        setup.VRefNum = TW_INT16(in.Word());
        // Files go to the scratch folder only: a name is made a bare name there, and may fill the
        // record without a terminator.
        std::string name(in.Byte(), '\0');
        in.Bytes(name.data(), name.size());
        std::replace(name.begin(), name.end(), '/', '_');
        name = files + name;
        memcpy(setup.FileName, name.data(), std::min(name.size(), sizeof setup.FileName));
        Call(DG_CONTROL, DAT_SETUPFILEXFER, msg, &setup);
    }
    void MemoryTransfers(Input& in) {
        const uint8_t flags = in.Byte();
        const size_t bufferSize = in.Word();
        if (!ImageFits()) return;
        // Exactly the size given (none for 0), so that a strip written past its end is caught;
        // not cleared, as an application's buffer would not be.
        std::unique_ptr<uint8_t[]> buffer(bufferSize ? new uint8_t[bufferSize] : nullptr);
        for (int block = 0; block < 4096; ++block) {
            TW_IMAGEMEMXFER xfer{};
            memset(&xfer, 0xFF, sizeof xfer);
            xfer.Memory.Flags = (flags & 1 ? TWMF_HANDLE : TWMF_POINTER) | TWMF_APPOWNS;
            if (flags & 2) xfer.Memory.Flags = flags >> 2;
            xfer.Memory.Length = TW_UINT32(bufferSize);
            xfer.Memory.TheMem = buffer.get();
            if (Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer) != TWRC_SUCCESS) break;
        }
    }
    void Operation(Input& in) {
        switch (in.Byte() % 13) {
            case 0: Capability(false, in); break;
            case 1: Capability(true, in); break;
            case 2: {
                const TW_UINT16 msg = in.Pick(kLayoutMessages);
                TW_IMAGELAYOUT layout;
                in.Bytes(&layout, sizeof layout);
                Call(DG_IMAGE, DAT_IMAGELAYOUT, msg, &layout);
                break;
            }
            case 3: SetupFile(in); break;
            case 4: {
                TW_USERINTERFACE ui{0, TW_BOOL(in.Byte() & 1), window};
                Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
                Drain();
                break;
            }
            case 5: {
                TW_USERINTERFACE ui{0, 0, window};
                Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
                Drain();
                break;
            }
            case 6: {
                TW_IMAGEINFO info;
                Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
                TW_SETUPMEMXFER setup;
                Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
                break;
            }
            case 7: {
                if (!ImageFits()) break;
                TW_HANDLE image = nullptr;
                if (Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image) == TWRC_XFERDONE)
                    platform::GlobalFree(image);
                break;
            }
            case 8: MemoryTransfers(in); break;
            case 9:
                filesMayExist = true;
                if (ImageFits()) Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
                break;
            case 10: {
                TW_PENDINGXFERS pending{};
                Call(DG_CONTROL, DAT_PENDINGXFERS, in.Pick(kPendingMessages), &pending);
                Drain();
                break;
            }
            case 11: {
                platform::MSG message{};
                message.message = in.Word();
                TW_EVENT event{&message, MSG_NULL};
                Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
                break;
            }
            case 12: {
                const TW_UINT32 dg = in.Byte() & 1 ? DG_IMAGE : DG_CONTROL;
                const TW_UINT16 dat = in.Word();
                const TW_UINT16 msg = in.Word();
                // Opening and closing belong to each input's frame; transfers need a fitting
                // image. Any other triplet gets a zeroed record larger than any the source knows.
                if (msg == MSG_OPENDS || msg == MSG_CLOSEDS || dat == DAT_IMAGEMEMXFER ||
                    dat == DAT_IMAGENATIVEXFER || dat == DAT_IMAGEFILEXFER)
                    break;
                alignas(8) uint8_t record[1024] = {};
                filesMayExist = true;
                Call(dg, dat, msg, record);
                break;
            }
        }
    }
    void RemoveFiles() {
        if (!filesMayExist) return;
        filesMayExist = false;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(files, ec))
            std::filesystem::remove(entry.path(), ec);
    }
    // Back to a closed source, as an application leaving in any state would do it.
    void Close() {
        TW_PENDINGXFERS pending{};
        for (int i = 0; i < 100 && lumo::gSession.twainState >= 6; ++i)
            Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        TW_USERINTERFACE ui{0, 0, window};
        Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        TW_IDENTITY id{};
        Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
        Drain();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    // Every input starts from the source's defaults, and with no files of earlier transfers.
    unlink(harness.profile.c_str());
    harness.RemoveFiles();
    TW_IDENTITY id{};
    strcpy(id.ProductName, "Lumo A8 V1.1");
    if (harness.Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id) != TWRC_SUCCESS) abort();
    Input in(data, size);
    for (int operations = 0; !in.empty() && operations < 64; ++operations) harness.Operation(in);
    harness.Close();
    if (lumo::gSession.twainState != 3 || lumo::gSession.openCount != 0) abort();
    return 0;
}
