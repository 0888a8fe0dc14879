// The Windows still-image back end against scripted devices in place of the class driver:
// discovery by device number and the lock named after it, the causes of failed opens and
// transfers, the pipe reset after a stall, a device removed mid-page, a device that never
// answers, short reads, and a normal exchange through the transport's register writes and reads.
#include "driver/usb/usbscan_backend.h"

#include <gtest/gtest.h>
#include <usbscan.h>

#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "driver/usb/backend.h"
#include "driver/usb/usb_transport.h"
#include "platform/named_lock.h"

namespace slimdrv {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kPacket = 64;

// What the scripted device does with one bulk transfer (reads and writes counted together).
struct Fault {
    DWORD error = 0;          // the transfer fails with this error
    bool hang = false;        // the transfer never ends unless cancelled
    size_t limit = SIZE_MAX;  // a read delivers at most this many bytes
};

// A scanner's registers behind the class driver: write frames set them, a read request queues
// their bytes for the bulk-in pipe.
struct ScriptedDevice {
    USHORT vendorId = 0x0A53;
    USHORT productId = 0x3020;
    DWORD openError = 0;          // opening fails with this error
    DWORD descriptorError = 0;    // the descriptor request fails with this error
    bool bulkIn = true;           // the device has a bulk-in pipe
    bool padToPacket = false;     // each answer is padded to a whole packet
    DWORD resetError = 0;         // a pipe reset fails with this error
    std::map<int, Fault> faults;  // by transfer number, from 1

    std::array<uint8_t, 256> registers{};
    std::deque<uint8_t> inbox;  // what the bulk-in pipe holds
    int transfers = 0;
    std::vector<Bytes> writes;
    std::vector<DWORD> readSizes;  // what each read asked for
    std::vector<PIPE_TYPE> resets;

    void Receive(const Bytes& data) {
        for (size_t at = 0; at + 4 <= data.size();) {
            const uint8_t type = data[at], reg = data[at + 1];
            const size_t n = size_t(data[at + 2]) << 8 | data[at + 3];
            const bool incrementing = type & 2;
            if (type & 1) {  // a read request
                for (size_t i = 0; i < n; ++i)
                    inbox.push_back(registers[uint8_t(incrementing ? reg + i : reg)]);
                if (padToPacket)
                    while (inbox.size() % kPacket) inbox.push_back(0xEE);
                at += 4;
                continue;
            }
            for (size_t i = 0; i < n && at + 4 + i < data.size(); ++i)
                registers[uint8_t(incrementing ? reg + i : reg)] = data[at + 4 + i];
            at += 4 + n;
        }
    }
};

// How a request ends.
struct Completion {
    HANDLE device;
    bool ended = false;
    DWORD error = 0;
    DWORD bytes = 0;
};

// The devices \\.\usbscan<n> of the scripted class driver, put in place of Win32's calls.
struct ScriptedBus {
    std::map<int, ScriptedDevice> devices;
    std::map<OVERLAPPED*, Completion> requests;
    int opens = 0, closes = 0, cancels = 0;

    static ScriptedBus* current;

    static int Number(HANDLE device) { return int(reinterpret_cast<intptr_t>(device)) - 0x100; }
    ScriptedDevice& Of(HANDLE device) { return devices.at(Number(device)); }

    // Requests end asynchronously: they are pending when started, their event set once they
    // have ended.
    BOOL Start(HANDLE device, OVERLAPPED* request, Completion completion) {
        completion.device = device;
        requests[request] = completion;
        if (completion.ended) SetEvent(request->hEvent);
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    static HANDLE Open(const wchar_t* path) {
        const std::wstring prefix = L"\\\\.\\usbscan";
        const std::wstring name = path;
        const int number = _wtoi(name.substr(prefix.size()).c_str());
        auto found = current->devices.find(number);
        if (name.compare(0, prefix.size(), prefix) != 0 || found == current->devices.end()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        if (found->second.openError) {
            SetLastError(found->second.openError);
            return INVALID_HANDLE_VALUE;
        }
        ++current->opens;
        return reinterpret_cast<HANDLE>(intptr_t(0x100 + number));
    }
    static BOOL Close(HANDLE) {
        ++current->closes;
        return TRUE;
    }
    // Control requests end at once, as the class driver answers them itself.
    static BOOL Ioctl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                      OVERLAPPED* request) {
        ScriptedDevice& d = current->Of(device);
        DWORD error = ERROR_INVALID_FUNCTION;
        if (code == DWORD(IOCTL_GET_DEVICE_DESCRIPTOR) && outSize == sizeof(DEVICE_DESCRIPTOR)) {
            error = d.descriptorError;
            if (!error) *static_cast<DEVICE_DESCRIPTOR*>(out) = {d.vendorId, d.productId, 1, 0x409};
        } else if (code == DWORD(IOCTL_GET_PIPE_CONFIGURATION) &&
                   outSize == sizeof(USBSCAN_PIPE_CONFIGURATION)) {
            auto* config = static_cast<USBSCAN_PIPE_CONFIGURATION*>(out);
            *config = {};
            config->PipeInfo[0] = {8, 0x83, 16, USBSCAN_PIPE_INTERRUPT};
            config->PipeInfo[1] = {USHORT(kPacket), 0x02, 0, USBSCAN_PIPE_BULK};
            config->PipeInfo[2] = {USHORT(kPacket), 0x81, 0, USBSCAN_PIPE_BULK};
            config->NumberOfPipes = d.bulkIn ? 3 : 2;
            error = 0;
        } else if (code == DWORD(IOCTL_RESET_PIPE) && inSize == sizeof(PIPE_TYPE)) {
            d.resets.push_back(*static_cast<PIPE_TYPE*>(in));
            error = d.resetError;
        }
        if (error) {
            SetLastError(error);
            return FALSE;
        }
        current->requests[request] = {device, true, 0, outSize};
        SetEvent(request->hEvent);
        return TRUE;
    }
    // The fault of this transfer, if any; false when it never ends.
    static bool Transfer(ScriptedDevice& d, Completion* c, size_t* limit) {
        const Fault fault = d.faults[++d.transfers];
        c->error = fault.error;
        *limit = fault.limit;
        c->ended = !fault.hang;
        return !fault.hang && !fault.error;
    }
    static BOOL Write(HANDLE device, const void* data, DWORD size, OVERLAPPED* request) {
        ScriptedDevice& d = current->Of(device);
        Completion c;
        size_t limit;
        if (Transfer(d, &c, &limit)) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            d.writes.emplace_back(bytes, bytes + size);
            d.Receive(d.writes.back());
            c.bytes = size;
        }
        return current->Start(device, request, c);
    }
    static BOOL Read(HANDLE device, void* out, DWORD size, OVERLAPPED* request) {
        ScriptedDevice& d = current->Of(device);
        d.readSizes.push_back(size);
        Completion c;
        size_t limit;
        if (Transfer(d, &c, &limit)) {
            const size_t n = std::min({size_t(size), d.inbox.size(), limit});
            std::copy_n(d.inbox.begin(), n, static_cast<uint8_t*>(out));
            d.inbox.erase(d.inbox.begin(), d.inbox.begin() + n);
            c.bytes = DWORD(n);
        }
        return current->Start(device, request, c);
    }
    static BOOL Cancel(HANDLE device) {
        ++current->cancels;
        for (auto& [request, c] : current->requests) {
            if (c.device != device || c.ended) continue;
            c = {device, true, ERROR_OPERATION_ABORTED, 0};
            SetEvent(request->hEvent);
        }
        return TRUE;
    }
    static BOOL Result(HANDLE, OVERLAPPED* request, DWORD* transferred, BOOL wait) {
        auto found = current->requests.find(request);
        if (found == current->requests.end() || !found->second.ended) {
            // Waiting here would wait for ever: the back end must not ask.
            EXPECT_FALSE(wait) << "waits for a request that never ends";
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        const Completion c = found->second;
        current->requests.erase(found);
        *transferred = c.bytes;
        SetLastError(c.error);
        return !c.error;
    }
};
ScriptedBus* ScriptedBus::current = nullptr;

constexpr UsbscanCalls kScripted = {ScriptedBus::Open,  ScriptedBus::Close, ScriptedBus::Ioctl,
                                    ScriptedBus::Read,  ScriptedBus::Write, ScriptedBus::Cancel,
                                    ScriptedBus::Result};

class UsbscanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ScriptedBus::current = &bus_;
        SetUsbscanCalls(&kScripted);
        SetBackendFactory(MakeUsbscanBackend);
        SetTransferTimeout(kDefaultTransferTimeoutMs);
    }
    void TearDown() override {
        SetBackendFactory(nullptr);
        SetUsbscanCalls(nullptr);
        ScriptedBus::current = nullptr;
        // Every request ended and every device opened was closed.
        EXPECT_TRUE(bus_.requests.empty());
        EXPECT_EQ(bus_.opens, bus_.closes);
    }

    // The device's connection as the back end opens it.
    std::unique_ptr<Connection> Connect(int number) {
        bus_.devices[number];
        auto backend = MakeUsbscanBackend();
        const std::vector<Candidate> found = backend->Discover();
        EXPECT_EQ(found.size(), bus_.devices.size());
        std::unique_ptr<Connection> connection;
        for (const Candidate& c : found) {
            if (c.key != size_t(number)) continue;
            EXPECT_EQ(backend->Open(c, &connection), UsbStatus::Ok);
        }
        return connection;
    }

    ScriptedBus bus_;
};

TEST_F(UsbscanTest, DevicesAreFoundByNumberAndTheFirstSupportedOneOpens) {
    bus_.devices[0].productId = 0x1003;  // vendor 0x0A53 makes no such scanner
    bus_.devices[0].vendorId = 0x0400;
    bus_.devices[2].productId = 0x3030;
    bus_.devices[5].productId = 0x3000;

    uint16_t productId = 0, vendorId = 0;
    std::string lockName;
    UsbStatus why = UsbStatus::Failed;
    DeviceHandle device = OpenScanner(true, &productId, &vendorId, &lockName, &why);
    ASSERT_NE(device, kInvalidDevice);
    EXPECT_EQ(why, UsbStatus::Ok);
    EXPECT_EQ(productId, 0x3030);
    EXPECT_EQ(vendorId, 0x0A53);
    EXPECT_EQ(lockName, "usbscan2");
    CloseDevice(device);

    const std::vector<ScannerEntry> listed = ListScanners();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "\\\\.\\usbscan2");
    EXPECT_EQ(listed[0].lockName, "usbscan2");
    EXPECT_EQ(listed[1].id, "\\\\.\\usbscan5");
    EXPECT_EQ(listed[1].productId, 0x3000);

    // A scanner another process holds is passed over for the next one.
    bool existed = true;
    platform::NamedLockHandle held = platform::CreateNamedLock("usbscan2", &existed);
    ASSERT_TRUE(held);
    EXPECT_FALSE(existed);
    device = OpenScanner(true, &productId, nullptr, &lockName);
    ASSERT_NE(device, kInvalidDevice);
    EXPECT_EQ(lockName, "usbscan5");
    CloseDevice(device);
    platform::CloseNamedLock(held);

    // Win32's own calls find no class driver under a system without one.
    SetUsbscanCalls(nullptr);
    EXPECT_TRUE(MakeUsbscanBackend()->Discover().empty());
}

TEST_F(UsbscanTest, AFailedOpenSaysWhyAndLeavesNothingOpen) {
    struct Case {
        const char* what;
        DWORD openError, descriptorError;
        bool bulkIn;
        UsbStatus expected;
    } cases[] = {
        {"access denied", ERROR_ACCESS_DENIED, 0, true, UsbStatus::AccessDenied},
        {"opened elsewhere", ERROR_SHARING_VIOLATION, 0, true, UsbStatus::Busy},
        {"descriptor request fails", 0, ERROR_GEN_FAILURE, true, UsbStatus::Stalled},
        {"unplugged while opened", 0, ERROR_DEVICE_NOT_CONNECTED, true, UsbStatus::Gone},
        {"no bulk-in pipe", 0, 0, false, UsbStatus::Unusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bus_.devices[3] = {};
        bus_.devices[3].openError = c.openError;
        bus_.devices[3].descriptorError = c.descriptorError;
        bus_.devices[3].bulkIn = c.bulkIn;
        UsbStatus why = UsbStatus::Ok;
        EXPECT_EQ(OpenScanner(false, nullptr, nullptr, nullptr, &why), kInvalidDevice);
        EXPECT_EQ(why, c.expected);
        EXPECT_EQ(bus_.opens, bus_.closes);
        if (c.expected == UsbStatus::AccessDenied) {
            EXPECT_NE(LastOpenProblem().find("\\\\.\\usbscan3"), std::string::npos);
        }
    }
}

TEST_F(UsbscanTest, FailedTransfersKeepTheirCauseAndAStalledPipeIsReset) {
    struct Case {
        const char* what;
        bool read;
        DWORD error, resetError;
        UsbStatus expected;
        std::vector<PIPE_TYPE> resets;
    } cases[] = {
        {"stalled write", false, ERROR_GEN_FAILURE, 0, UsbStatus::Stalled, {WRITE_DATA_PIPE}},
        {"stalled read", true, ERROR_GEN_FAILURE, 0, UsbStatus::Stalled, {READ_DATA_PIPE}},
        {"stall that no reset clears",
         true,
         ERROR_GEN_FAILURE,
         ERROR_DEVICE_NOT_CONNECTED,
         UsbStatus::Gone,
         {READ_DATA_PIPE}},
        {"unplugged", true, ERROR_DEVICE_NOT_CONNECTED, 0, UsbStatus::Gone, {}},
        {"aborted by the system", false, ERROR_OPERATION_ABORTED, 0, UsbStatus::Gone, {}},
        {"the class driver's time-out", true, ERROR_SEM_TIMEOUT, 0, UsbStatus::TimedOut, {}},
        {"more than asked", true, ERROR_MORE_DATA, 0, UsbStatus::Overflow, {}},
        {"other", false, ERROR_CRC, 0, UsbStatus::Failed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bus_.devices.clear();
        std::unique_ptr<Connection> connection = Connect(1);
        ASSERT_TRUE(connection);
        ScriptedDevice& device = bus_.devices[1];
        device.resetError = c.resetError;
        const uint8_t request[4] = {0x01, 0x02, 0x00, 0x01};
        uint8_t byte = 0;
        size_t received = 0;
        if (c.read) {
            ASSERT_EQ(connection->BulkWrite(request, 4, 1000), UsbStatus::Ok);
            device.faults[2] = {c.error};
            EXPECT_EQ(connection->BulkRead(&byte, 1, &received, 1000), c.expected);
        } else {
            device.faults[1] = {c.error};
            EXPECT_EQ(connection->BulkWrite(request, 4, 1000), c.expected);
        }
        EXPECT_EQ(device.resets, c.resets);
        // After a stall the next transfer goes through.
        if (c.expected == UsbStatus::Stalled) {
            device.inbox.clear();
            device.registers[0x02] = 0x5A;
            EXPECT_EQ(connection->BulkWrite(request, 4, 1000), UsbStatus::Ok);
            EXPECT_EQ(connection->BulkRead(&byte, 1, &received, 1000), UsbStatus::Ok);
            EXPECT_EQ(byte, 0x5A);
        }
        connection.reset();
    }
}

TEST_F(UsbscanTest, ADeviceRemovedMidPageIsGoneAndNotAskedAgain) {
    bus_.devices[0];
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
    ASSERT_NE(device, kInvalidDevice);
    ScriptedDevice& scanner = bus_.devices[0];
    scanner.faults[6] = {ERROR_DEVICE_NOT_CONNECTED};  // the third read of image data
    Bytes lines(4096);
    uint32_t received = 0;
    EXPECT_TRUE(ReadImageData(device, lines.data(), 4096, &received));
    EXPECT_TRUE(ReadImageData(device, lines.data(), 4096, &received));
    EXPECT_FALSE(ReadImageData(device, lines.data(), 4096, &received));
    EXPECT_EQ(DeviceStatus(device), UsbStatus::Gone);

    const int transfers = scanner.transfers;
    EXPECT_FALSE(ReadImageData(device, lines.data(), 4096, &received));
    EXPECT_FALSE(WriteRegister(device, 0x07, 0x10));
    EXPECT_EQ(scanner.transfers, transfers);
    CloseDevice(device);
}

TEST_F(UsbscanTest, ADeviceThatNeverAnswersIsCancelledAtTheTimeOut) {
    bus_.devices[0];
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
    ASSERT_NE(device, kInvalidDevice);
    ScriptedDevice& scanner = bus_.devices[0];
    SetTransferTimeout(200);
    scanner.faults[2].hang = true;  // the read after the request

    const auto start = std::chrono::steady_clock::now();
    uint8_t value = 0;
    EXPECT_FALSE(ReadRegister(device, 0x02, &value));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));  // the time-out and no more: nothing hangs
    EXPECT_EQ(bus_.cancels, 1);
    EXPECT_EQ(DeviceStatus(device), UsbStatus::TimedOut);

    // Given up: a late answer is never taken for the answer to a later request.
    EXPECT_FALSE(ReadRegister(device, 0x02, &value));
    EXPECT_EQ(scanner.transfers, 2);
    CloseDevice(device);
}

TEST_F(UsbscanTest, AShortReadDeliversWhatArrivedAndTheRestIsAskedFor) {
    struct Case {
        size_t limit;
        bool ok;
        uint32_t received;
        size_t reads;
    } cases[] = {
        {40, true, 100, 2},  // the missing 60 bytes in a second request
        {0, true, 0, 1},     // nothing: the read ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        bus_.devices[0] = {};
        bus_.devices[0].registers[0x00] = 0x33;
        DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
        ASSERT_NE(device, kInvalidDevice);
        ScriptedDevice& scanner = bus_.devices[0];
        scanner.faults[2].limit = c.limit;
        Bytes lines(100, 0);
        uint32_t received = 0;
        EXPECT_EQ(ReadImageData(device, lines.data(), 100, &received), c.ok);
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(scanner.readSizes.size(), c.reads);
        EXPECT_EQ(Bytes(lines.begin(), lines.begin() + received), Bytes(received, 0x33));
        EXPECT_EQ(DeviceStatus(device), UsbStatus::Ok);
        CloseDevice(device);
    }
}

TEST_F(UsbscanTest, RegistersWrittenAreReadBackInWholePackets) {
    bus_.devices[4].padToPacket = true;  // the device answers in whole packets
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
    ASSERT_NE(device, kInvalidDevice);
    ScriptedDevice& scanner = bus_.devices[4];

    Bytes written(87);
    for (size_t i = 0; i < written.size(); ++i) written[i] = uint8_t(i * 7 + 1);
    ASSERT_TRUE(WriteRegisters(device, 0x08, written.data(), 87, true));
    ASSERT_EQ(scanner.writes.size(), 2u);
    EXPECT_EQ(scanner.writes[1][1], 0x44);  // the second frame's own register

    Bytes read(87 + 8, 0xA5);  // eight bytes past the end that must stay untouched
    uint32_t received = 0;
    ASSERT_TRUE(ReadRegisters(device, 0x08, read.data(), 87, true, &received));
    EXPECT_EQ(received, 87u);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 87), written);
    EXPECT_EQ(Bytes(read.begin() + 87, read.end()), Bytes(8, 0xA5));
    for (DWORD size : scanner.readSizes) EXPECT_EQ(size % kPacket, 0u);

    uint8_t value = 0;
    ASSERT_TRUE(ReadRegister(device, 0x09, &value));
    EXPECT_EQ(value, written[1]);
    CloseScanner(device);
    EXPECT_EQ(scanner.registers[0x5B], 0x10);
    EXPECT_EQ(scanner.registers[0x07], 0x10);
}

}  // namespace
}  // namespace slimdrv
