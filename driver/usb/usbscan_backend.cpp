// The Windows still-image back end: scanners bound to the still-image USB class driver, which
// shows each as the device \\.\usbscan<n> and maps the device's writes and reads to its bulk-out
// and bulk-in pipes. Every request is overlapped and waited for at most the transfer time-out,
// then cancelled: a device that never answers costs one time-out instead of blocking the caller
// inside the class driver.
#include "driver/usb/usbscan_backend.h"

#include <usbscan.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "driver/usb/backend.h"

namespace slimdrv {
namespace {

// The class driver's records as this back end reads them.
static_assert(DWORD(IOCTL_GET_DEVICE_DESCRIPTOR) == 0x80002018u);
static_assert(sizeof(DEVICE_DESCRIPTOR) == 8 && offsetof(DEVICE_DESCRIPTOR, usProductId) == 2);
static_assert(sizeof(PIPE_TYPE) == 4);
static_assert(sizeof(USBSCAN_PIPE_INFORMATION) == 8 &&
              offsetof(USBSCAN_PIPE_INFORMATION, PipeType) == 4);
static_assert(sizeof(USBSCAN_PIPE_CONFIGURATION) == 4 + 8 * MAX_NUM_PIPES);

HANDLE OpenDevice(const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}
BOOL CloseDevice(HANDLE device) {
    return CloseHandle(device);
}
BOOL Control(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
             OVERLAPPED* request) {
    return DeviceIoControl(device, code, in, inSize, out, outSize, nullptr, request);
}
BOOL Read(HANDLE device, void* out, DWORD size, OVERLAPPED* request) {
    return ReadFile(device, out, size, nullptr, request);
}
BOOL Write(HANDLE device, const void* data, DWORD size, OVERLAPPED* request) {
    return WriteFile(device, data, size, nullptr, request);
}
BOOL Cancel(HANDLE device) {
    return CancelIo(device);
}
BOOL Result(HANDLE device, OVERLAPPED* request, DWORD* transferred, BOOL wait) {
    return GetOverlappedResult(device, request, transferred, wait);
}

const UsbscanCalls kWin32Calls = {OpenDevice, CloseDevice, Control, Read, Write, Cancel, Result};
const UsbscanCalls* calls = &kWin32Calls;

// A wait that ran out: stands for the time-out among the Win32 errors.
constexpr DWORD kTimedOut = WAIT_TIMEOUT;

UsbStatus TransferStatus(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return UsbStatus::Ok;
        case kTimedOut:
        case ERROR_SEM_TIMEOUT:  // the class driver's own time-out
            return UsbStatus::TimedOut;
        case ERROR_GEN_FAILURE:  // how the USB stack fails a transfer on a halted endpoint
            return UsbStatus::Stalled;
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_REMOVED:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_ACCESS_DENIED:      // an open device whose removal is pending
        case ERROR_OPERATION_ABORTED:  // not by us (we cancel only at a time-out): unplugged
            return UsbStatus::Gone;
        case ERROR_MORE_DATA:
            return UsbStatus::Overflow;
        default:
            return UsbStatus::Failed;
    }
}

UsbStatus OpenStatus(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return UsbStatus::NoDevice;
        case ERROR_ACCESS_DENIED:
            return UsbStatus::AccessDenied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return UsbStatus::Busy;
        default:
            return TransferStatus(error);
    }
}

std::string DeviceName(int number) {
    return "\\\\.\\usbscan" + std::to_string(number);
}

std::wstring DevicePath(int number) {
    return L"\\\\.\\usbscan" + std::to_wstring(number);
}

// An opened device and the event of its requests, one at a time.
class Port {
  public:
    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() {
        if (device_ != INVALID_HANDLE_VALUE) calls->close(device_);
        if (event_) CloseHandle(event_);
    }

    UsbStatus Open(int number) {
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event_) return UsbStatus::Failed;
        device_ = calls->open(DevicePath(number).c_str());
        return device_ == INVALID_HANDLE_VALUE ? OpenStatus(GetLastError()) : UsbStatus::Ok;
    }

    // One request, started by start(request): its Win32 error (kTimedOut when it did not end
    // within timeoutMs, 0 waiting as long as it takes) and in done the bytes it moved. It has
    // ended when this returns, so its buffers may go.
    template <typename Start>
    DWORD Run(uint32_t timeoutMs, DWORD* done, Start start) {
        *done = 0;
        OVERLAPPED request{};
        request.hEvent = event_;
        ResetEvent(event_);
        if (!start(&request)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) return error;
            if (WaitForSingleObject(event_, timeoutMs ? timeoutMs : INFINITE) != WAIT_OBJECT_0) {
                calls->cancel(device_);
                // A request that got its answer while being cancelled has succeeded.
                return calls->result(device_, &request, done, TRUE) ? ERROR_SUCCESS : kTimedOut;
            }
        }
        return calls->result(device_, &request, done, FALSE) ? ERROR_SUCCESS : GetLastError();
    }

    DWORD Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* done,
                  uint32_t timeoutMs) {
        return Run(timeoutMs, done, [&](OVERLAPPED* request) {
            return calls->ioctl(device_, code, in, inSize, out, outSize, request);
        });
    }

    UsbStatus ReadDescriptor(DeviceDescriptor* descriptor, uint32_t timeoutMs) {
        DEVICE_DESCRIPTOR d{};  // in and out: goes with its ids zeroed
        DWORD done = 0;
        const DWORD error =
            Control(IOCTL_GET_DEVICE_DESCRIPTOR, &d, sizeof d, &d, sizeof d, &done, timeoutMs);
        if (error) return TransferStatus(error);
        if (done != sizeof d) return UsbStatus::Failed;
        *descriptor = {d.usVendorId, d.usProductId, d.usBcdDevice, d.usLanguageId};
        return UsbStatus::Ok;
    }

    HANDLE device() const { return device_; }

  private:
    HANDLE device_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
};

class UsbscanConnection : public Connection {
  public:
    UsbscanConnection(std::unique_ptr<Port> port, size_t inPacket)
        : port_(std::move(port)), inPacket_(inPacket) {}

    UsbStatus ReadDescriptor(DeviceDescriptor* descriptor, uint32_t timeoutMs) override {
        return port_->ReadDescriptor(descriptor, timeoutMs);
    }

    UsbStatus BulkWrite(const uint8_t* data, size_t length, uint32_t timeoutMs) override {
        DWORD done = 0;
        const DWORD error = port_->Run(timeoutMs, &done, [&](OVERLAPPED* request) {
            return calls->write(port_->device(), data, DWORD(length), request);
        });
        if (error) return Failure(error, WRITE_DATA_PIPE, timeoutMs);
        return done == length ? UsbStatus::Ok : UsbStatus::Failed;
    }

    // The device sends whole packets: a read asks for the capacity rounded up to the packet
    // size, so that a packet longer than what the protocol expects is not an overflow, and only
    // the expected bytes are taken.
    UsbStatus BulkRead(uint8_t* out, size_t capacity, size_t* received,
                       uint32_t timeoutMs) override {
        *received = 0;
        const size_t asked = (capacity + inPacket_ - 1) / inPacket_ * inPacket_;
        uint8_t* target = out;
        if (asked != capacity) {
            bounce_.resize(asked);
            target = bounce_.data();
        }
        DWORD done = 0;
        const DWORD error = port_->Run(timeoutMs, &done, [&](OVERLAPPED* request) {
            return calls->read(port_->device(), target, DWORD(asked), request);
        });
        const size_t taken = std::min(size_t(done), capacity);
        if (target != out && taken) memcpy(out, target, taken);
        *received = taken;
        return error ? Failure(error, READ_DATA_PIPE, timeoutMs) : UsbStatus::Ok;
    }

  private:
    // A stall leaves the pipe halted until it is reset; reset here, the failed transfer stays
    // failed and the next one can go through. A device that cannot be reset has gone.
    UsbStatus Failure(DWORD error, PIPE_TYPE pipe, uint32_t timeoutMs) {
        const UsbStatus status = TransferStatus(error);
        if (status != UsbStatus::Stalled) return status;
        DWORD done = 0;
        const UsbStatus reset = TransferStatus(
            port_->Control(IOCTL_RESET_PIPE, &pipe, sizeof pipe, nullptr, 0, &done, timeoutMs));
        return reset == UsbStatus::Gone || reset == UsbStatus::TimedOut ? reset : status;
    }

    std::unique_ptr<Port> port_;
    size_t inPacket_;
    std::vector<uint8_t> bounce_;
};

// The packet size of the bulk-in pipe the device's reads use; 0 when the device lacks a bulk-in
// or a bulk-out pipe.
size_t BulkInPacket(const USBSCAN_PIPE_CONFIGURATION& config) {
    size_t in = 0;
    bool out = false;
    const ULONG count = std::min<ULONG>(config.NumberOfPipes, MAX_NUM_PIPES);
    for (ULONG i = 0; i < count; ++i) {
        const USBSCAN_PIPE_INFORMATION& pipe = config.PipeInfo[i];
        if (pipe.PipeType != USBSCAN_PIPE_BULK) continue;
        if (!(pipe.EndpointAddress & BULKIN_FLAG))
            out = true;
        else if (!in)
            in = pipe.MaximumPacketSize ? pipe.MaximumPacketSize : 64;
    }
    return out ? in : 0;
}

class UsbscanBackend : public Backend {
  public:
    // Every device number the class driver may give, as the devices are not numbered without
    // gaps once one is unplugged. A device that exists but cannot be opened now is found all
    // the same, for Open to say why.
    std::vector<Candidate> Discover() override {
        std::vector<Candidate> found;
        for (int number = 0; number < kDeviceIndexCount; ++number) {
            const HANDLE device = calls->open(DevicePath(number).c_str());
            if (device != INVALID_HANDLE_VALUE)
                calls->close(device);
            else if (OpenStatus(GetLastError()) == UsbStatus::NoDevice)
                continue;
            Candidate c;
            c.id = DeviceName(number);
            c.lockName = c.id.substr(4);  // the device's name without the \\.\ prefix
            c.where = "still-image device " + c.id;
            c.key = size_t(number);
            found.push_back(std::move(c));
        }
        return found;
    }

    UsbStatus Open(const Candidate& candidate, std::unique_ptr<Connection>* opened) override {
        auto port = std::make_unique<Port>();
        UsbStatus status = port->Open(int(candidate.key));
        if (status != UsbStatus::Ok) return status;
        // The class driver answers from what it learnt of the device when it started.
        USBSCAN_PIPE_CONFIGURATION config{};
        DWORD done = 0;
        const DWORD error = port->Control(IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, &config,
                                          sizeof config, &done, kDefaultTransferTimeoutMs);
        if (error) return TransferStatus(error);
        const size_t inPacket = BulkInPacket(config);
        if (!inPacket) return UsbStatus::Unusable;
        *opened = std::make_unique<UsbscanConnection>(std::move(port), inPacket);
        return UsbStatus::Ok;
    }

    // Opening the device claims nothing; the descriptor request is all it is sent.
    UsbStatus Describe(const Candidate& candidate, DeviceDescriptor* descriptor,
                       uint32_t timeoutMs) override {
        Port port;
        UsbStatus status = port.Open(int(candidate.key));
        return status == UsbStatus::Ok ? port.ReadDescriptor(descriptor, timeoutMs) : status;
    }
};

}  // namespace

void SetUsbscanCalls(const UsbscanCalls* replacement) {
    calls = replacement ? replacement : &kWin32Calls;
}

std::unique_ptr<Backend> MakeUsbscanBackend() {
    return std::make_unique<UsbscanBackend>();
}

}  // namespace slimdrv
