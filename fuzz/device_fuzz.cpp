// Fuzzes the driver with whatever its device answers: the driver's exports (opening, status,
// buttons, paper moves, calibration, the scanner lock, pages read block by block) run over a
// USB back end whose every answer comes from the input, so no device, socket or wait is
// involved (the platform clock is the manual one: the driver's pauses take no time).
//
// An input is a stream read from the front: an operation byte and the bytes it takes, then the
// device's answers to what the driver sends for it, then the next operation, and so on, for up
// to 16 operations.
//   operations (byte % 11): 0 IO_HasScanner   1 IO_HardwareCheck   2 IO_IsPaperOn
//     3 IO_IsButtonPressed: button   4 IO_FeedPage   5 IO_ResetHardware   6 IO_ProcessPaperJam
//     7 IO_CalibrateScanner: mode (0, 1000, 1001)   8 IO_IsCalibrationNeeded
//     9 IO_StartScan, then IO_EndScan
//     10 a page: the settings record, then IO_StartScanPage and IO_GetImageBlock until the page
//        ends, each block taking a line count byte (1..64)
//   an answer starts with a control byte c:
//     c >= 0xF0       the transfer fails: a UsbStatus from TimedOut to Failed (c % 9 + 1)
//     otherwise       it succeeds. A descriptor request then is the scanner's (0x0A53:0x3000)
//                     for c < 0x80, else takes its 8 bytes; a bulk in takes a 16-bit length n
//                     (cut to what was asked) and, for c < 0x80, n bytes, for c >= 0x80 one
//                     byte that fills all n (so long image reads stay short)
// When the input runs out the device stops answering: every transfer times out, as a dead
// scanner's would.
//
// Built with clang as a libFuzzer target, and as a corpus replay in the tests.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contract/io_functions.h"
#include "driver/calibration/calibration.h"
#include "driver/interface/driver_state.h"
#include "driver/pipeline/pipeline.h"
#include "driver/usb/backend.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock.h"

namespace {

using slimdrv::UsbStatus;

// A page larger than this is not read: one input stays fast, and the size of a page is not
// what the device's answers decide.
constexpr int64_t kMaxPageBytes = 64 << 10;
// Every operation opens the device at least once: a few of them make a session, and an input
// of many one-byte operations would otherwise cost as much as thousands of opens.
constexpr int kMaxOperations = 16;

struct Stream {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;

    bool empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
    // Up to n bytes into out; returns how many there were.
    size_t Bytes(void* out, size_t n) {
        const size_t take = std::min(n, size - std::min(at, size));
        if (take) memcpy(out, data + at, take);
        at += take;
        return take;
    }
    // The status an answer starts with; a device without input left has stopped answering.
    UsbStatus Status() {
        if (empty()) return UsbStatus::TimedOut;
        const uint8_t c = Byte();
        if (c < 0xF0) {
            fill = c >= 0x80;
            return UsbStatus::Ok;
        }
        return UsbStatus(int32_t(UsbStatus::TimedOut) + c % 9);
    }
    bool fill = false;  // the last successful answer fills its bytes with one value
};

Stream input;

class FuzzConnection : public slimdrv::Connection {
  public:
    UsbStatus ReadDescriptor(slimdrv::DeviceDescriptor* descriptor, uint32_t) override {
        const UsbStatus status = input.Status();
        if (status != UsbStatus::Ok) return status;
        // Every operation opens the device: the scanner's own answer takes no bytes.
        uint8_t bytes[8] = {0x53, 0x0A, 0x00, 0x30, 0x00, 0x01, 0x09, 0x04};
        if (input.fill) {
            memset(bytes, 0, sizeof bytes);
            input.Bytes(bytes, sizeof bytes);
        }
        descriptor->vendorId = uint16_t(bytes[0] | bytes[1] << 8);
        descriptor->productId = uint16_t(bytes[2] | bytes[3] << 8);
        descriptor->release = uint16_t(bytes[4] | bytes[5] << 8);
        descriptor->languageId = uint16_t(bytes[6] | bytes[7] << 8);
        return UsbStatus::Ok;
    }
    UsbStatus BulkWrite(const uint8_t*, size_t, uint32_t) override { return input.Status(); }
    UsbStatus BulkRead(uint8_t* out, size_t capacity, size_t* received, uint32_t) override {
        const UsbStatus status = input.Status();
        if (status != UsbStatus::Ok) return status;
        const size_t n = std::min<size_t>(input.Word(), capacity);
        if (input.fill) {
            memset(out, input.Byte(), n);
            *received = n;
        } else {
            *received = input.Bytes(out, n);
        }
        return UsbStatus::Ok;
    }
};

class FuzzBackend : public slimdrv::Backend {
  public:
    std::vector<slimdrv::Candidate> Discover() override {
        slimdrv::Candidate c;
        c.index = 0;
        c.lockName = LockName();
        c.where = "the fuzzed device";
        return {c};
    }
    UsbStatus Open(const slimdrv::Candidate&,
                   std::unique_ptr<slimdrv::Connection>* opened) override {
        *opened = std::make_unique<FuzzConnection>();
        return UsbStatus::Ok;
    }
    UsbStatus Describe(const slimdrv::Candidate&, slimdrv::DeviceDescriptor* descriptor,
                       uint32_t timeoutMs) override {
        return FuzzConnection().ReadDescriptor(descriptor, timeoutMs);
    }
    // The device file the lock is taken on: a file of this process's scratch folder, so that
    // fuzzers running side by side do not find each other's lock.
    static const std::string& LockName() {
        static const std::string name = [] {
            const std::string file = fuzz::ScratchFolder() + "device";
            close(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            return file;
        }();
        return name;
    }
};

void ReadPage() {
    lumo::ScanSettings settings;
    memset(&settings, 0, sizeof settings);
    input.Bytes(&settings, sizeof settings);
    int32_t width = 0, height = 0;
    if (IO_GetPageDimension(&settings, &width, &height) != 1) return;
    const lumo::ScanSettings repaired = slimdrv::RepairSettings(settings);
    const int stride = slimdrv::OutputStride(width, repaired.scanMode);
    if (int64_t(stride) * height > kMaxPageBytes) return;
    IO_StartScanPage(&settings, &width, &height);
    for (int done = 0; done < height;) {
        const int lines = std::min(1 + input.Byte() % 64, height - done);
        // The block exactly as large as the lines asked for, so that a row written past it is
        // caught.
        std::vector<uint8_t> block(size_t(lines) * size_t(stride));
        const int n = IO_GetImageBlock(block.data(), lines, &settings, width, height);
        if (n <= 0) break;
        if (n > lines) abort();  // more rows than the block holds
        done += n;
    }
    IO_GetImageBlock(nullptr, 0, &settings, width, height);
    IO_EndScanPage();
}

void Operation() {
    char text[5][64];
    int16_t ids[3];
    switch (input.Byte() % 11) {
        case 0:
            IO_HasScanner();
            break;
        case 1:
            IO_HardwareCheck(text[0], text[1], text[2], text[3], text[4], &ids[0], &ids[1],
                             &ids[2]);
            break;
        case 2:
            IO_IsPaperOn();
            break;
        case 3:
            IO_IsButtonPressed(input.Byte() % 5);
            break;
        case 4:
            IO_FeedPage();
            break;
        case 5:
            IO_ResetHardware();
            break;
        case 6:
            IO_ProcessPaperJam();
            break;
        case 7: {
            static constexpr int32_t kModes[] = {lumo::kIoCalibrateFull, lumo::kIoCalibrateInSlot,
                                                 lumo::kIoCalibrateExposureOnly};
            IO_CalibrateScanner(kModes[input.Byte() % 3]);
            break;
        }
        case 8:
            IO_IsCalibrationNeeded();
            break;
        case 9:
            IO_StartScan();
            IO_EndScan();
            break;
        case 10:
            ReadPage();
            break;
    }
}

struct Harness {
    std::string calibrationFile;
    Harness() {
        // The calibration file goes to the scratch folder, which is also the temporary folder.
        setenv("TMPDIR", fuzz::ScratchFolder().c_str(), 1);
        platform::UseManualClock(true);
        slimdrv::SetBackendFactory(
            []() -> std::unique_ptr<slimdrv::Backend> { return std::make_unique<FuzzBackend>(); });
        calibrationFile = slimdrv::CalibrationFilePath(slimdrv::State().modulePath);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    // Every input starts uncalibrated, with no page and no lock.
    unlink(harness.calibrationFile.c_str());
    input = Stream{data, size};
    for (int operations = 0; !input.empty() && operations < kMaxOperations; ++operations)
        Operation();
    IO_GetImageBlock(nullptr, 0, nullptr, 0, 0);
    IO_EndScan();
    return 0;
}
