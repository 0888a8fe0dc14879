#include "driver/usb/usb_transport.h"

#include <dirent.h>
#include <libusb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/folders.h"
#include "platform/named_lock.h"

namespace slimdrv {

// An opened scanner: a connected socket device, or a claimed libusb device.
struct Device {
    int socket = -1;
    bool broken = false;  // a socket device that timed out or broke the protocol
    libusb_context* usb = nullptr;
    libusb_device_handle* usbHandle = nullptr;
    uint8_t endpointOut = 0;
    uint8_t endpointIn = 0;
};

namespace {

std::atomic<uint32_t> transferTimeoutMs{kDefaultTransferTimeoutMs};

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Waits until the socket is ready for events; false on time-out or error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, RemainingMs(deadline));
        if (n > 0) return (p.revents & events) != 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool SendPacket(int fd, const uint8_t* data, size_t length, Clock::time_point deadline) {
    for (;;) {
        if (!WaitFor(fd, POLLOUT, deadline)) return false;
        ssize_t sent = send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == ssize_t(length)) return true;
        if (sent >= 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
}

// Receives one answer packet of at most capacity bytes. An answer that is too long, a closed
// connection or a time-out fails.
bool ReceivePacket(int fd, uint8_t* buffer, size_t capacity, size_t* received,
                   Clock::time_point deadline) {
    uint8_t scratch = 0;
    for (;;) {
        if (!WaitFor(fd, POLLIN, deadline)) return false;
        ssize_t n = recv(fd, capacity ? buffer : &scratch, capacity ? capacity : 1,
                         MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        if (size_t(n) > capacity) return false;
        if (n == 0) {
            // An empty answer and a closed connection both read as 0 bytes; only the latter
            // leaves the socket hung up.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) return false;
        }
        *received = size_t(n);
        return true;
    }
}

Clock::time_point Deadline() {
    return Clock::now() + std::chrono::milliseconds(transferTimeoutMs);
}

// One packet to a socket device and its answer. A device that missed its time-out or broke the
// protocol is given up for good: a late answer would otherwise be taken for the next one.
bool Exchange(Device* device, const uint8_t* packet, size_t length, uint8_t* answer,
              size_t capacity, size_t* received) {
    if (device->broken) return false;
    auto deadline = Deadline();
    if (SendPacket(device->socket, packet, length, deadline) &&
        ReceivePacket(device->socket, answer, capacity, received, deadline))
        return true;
    device->broken = true;
    return false;
}

bool BulkWrite(Device* device, const uint8_t* data, size_t length) {
    if (device->usbHandle) {
        int done = 0;
        int rc =
            libusb_bulk_transfer(device->usbHandle, device->endpointOut, const_cast<uint8_t*>(data),
                                 int(length), &done, transferTimeoutMs);
        return rc == 0 && size_t(done) == length;
    }
    std::vector<uint8_t> packet(length + 1);
    packet[0] = 'W';
    if (length) memcpy(packet.data() + 1, data, length);
    uint8_t status = 1;
    size_t got = 0;
    // A status byte other than 0 is a stall: the transfer failed, the device still answers.
    return Exchange(device, packet.data(), packet.size(), &status, 1, &got) && got == 1 &&
           status == 0;
}

bool BulkRead(Device* device, uint8_t* out, size_t capacity, size_t* received) {
    *received = 0;
    if (device->usbHandle) {
        int done = 0;
        int rc = libusb_bulk_transfer(device->usbHandle, device->endpointIn, out, int(capacity),
                                      &done, transferTimeoutMs);
        *received = size_t(done);
        return rc == 0;
    }
    uint8_t request[5] = {'R', uint8_t(capacity), uint8_t(capacity >> 8), uint8_t(capacity >> 16),
                          uint8_t(capacity >> 24)};
    return Exchange(device, request, sizeof request, out, capacity, received);
}

// The device descriptor request; the buffer keeps zeroed ids when the request fails.
DeviceDescriptor ReadDescriptor(Device* device) {
    DeviceDescriptor descriptor{};
    if (device->usbHandle) {
        libusb_device_descriptor d;
        if (libusb_get_device_descriptor(libusb_get_device(device->usbHandle), &d) == 0)
            descriptor = {d.idVendor, d.idProduct, d.bcdDevice, 0x0409};
        return descriptor;
    }
    uint8_t request = 'D';
    uint8_t answer[8] = {};
    size_t got = 0;
    if (Exchange(device, &request, 1, answer, sizeof answer, &got) && got == 8) {
        descriptor.vendorId = uint16_t(answer[0] | answer[1] << 8);
        descriptor.productId = uint16_t(answer[2] | answer[3] << 8);
        descriptor.release = uint16_t(answer[4] | answer[5] << 8);
        descriptor.languageId = uint16_t(answer[6] | answer[7] << 8);
    }
    return descriptor;
}

// Socket device indices present in the device folder.
std::vector<bool> SocketIndices(const std::string& folder) {
    std::vector<bool> present(kDeviceIndexCount, false);
    if (folder.empty()) return present;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return present;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strncmp(name, "usbscan", 7) != 0) continue;
        const char* digits = name + 7;
        char* end = nullptr;
        long index = strtol(digits, &end, 10);
        // Exactly the decimal form the index is formatted with: no sign, no leading zeros.
        if (*digits < '0' || *digits > '9' || *end || (digits[0] == '0' && digits[1]) ||
            index >= kDeviceIndexCount)
            continue;
        struct stat st;
        if (lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            present[index] = true;
    }
    closedir(dir);
    return present;
}

Device* OpenSocketDevice(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return nullptr;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return nullptr;
    }
    return new Device{fd};
}

// The supported USB devices on the buses, in bus order, found once per discovery.
class UsbDevices {
  public:
    ~UsbDevices() {
        if (list_) libusb_free_device_list(list_, 1);
        if (context_) libusb_exit(context_);
    }

    libusb_device* Nth(size_t n) {
        Enumerate();
        return n < supported_.size() ? supported_[n] : nullptr;
    }

    // Opens device, claims interface 0 and finds its bulk endpoints. The new handle owns its
    // own libusb context, so that it outlives this list.
    static Device* Open(libusb_device* usbDevice) {
        libusb_device_descriptor d;
        if (libusb_get_device_descriptor(usbDevice, &d) != 0) return nullptr;
        libusb_context* context = nullptr;
        if (libusb_init(&context) != 0) return nullptr;
        Device* device = new Device;
        device->usb = context;
        libusb_device** list = nullptr;
        ssize_t count = libusb_get_device_list(context, &list);
        for (ssize_t i = 0; i < count && !device->usbHandle; ++i) {
            if (libusb_get_bus_number(list[i]) != libusb_get_bus_number(usbDevice) ||
                libusb_get_device_address(list[i]) != libusb_get_device_address(usbDevice))
                continue;
            if (libusb_open(list[i], &device->usbHandle) != 0) device->usbHandle = nullptr;
            if (device->usbHandle && !ClaimBulkPipes(list[i], device)) {
                libusb_close(device->usbHandle);
                device->usbHandle = nullptr;
            }
        }
        if (list) libusb_free_device_list(list, 1);
        if (!device->usbHandle) {
            libusb_exit(context);
            delete device;
            return nullptr;
        }
        return device;
    }

  private:
    void Enumerate() {
        if (enumerated_) return;
        enumerated_ = true;
        if (libusb_init(&context_) != 0) {
            context_ = nullptr;
            return;
        }
        ssize_t count = libusb_get_device_list(context_, &list_);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor d;
            if (libusb_get_device_descriptor(list_[i], &d) == 0 &&
                IsSupportedDevice(d.idVendor, d.idProduct))
                supported_.push_back(list_[i]);
        }
    }

    static bool ClaimBulkPipes(libusb_device* usbDevice, Device* device) {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(usbDevice, &config) != 0) return false;
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
            const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                uint8_t& slot = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? device->endpointIn
                                                                           : device->endpointOut;
                if (!slot) slot = ep.bEndpointAddress;
            }
        }
        libusb_free_config_descriptor(config);
        if (!device->endpointIn || !device->endpointOut) return false;
        libusb_set_auto_detach_kernel_driver(device->usbHandle, 1);
        return libusb_claim_interface(device->usbHandle, 0) == 0;
    }

    bool enumerated_ = false;
    libusb_context* context_ = nullptr;
    libusb_device** list_ = nullptr;
    std::vector<libusb_device*> supported_;
};

}  // namespace

bool IsSupportedDevice(uint16_t vendorId, uint16_t productId) {
    return (vendorId == 0x0A53 && productId >= 0x3000 && productId <= 0x3030) ||
           (vendorId == 0x0400 && productId >= 0x1000 && productId <= 0x1002);
}

std::string DeviceFolder() {
    if (const char* dir = getenv("SLIMDRV_DEVICE_DIR"); dir && *dir) return dir;
    if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/slimdrv";
    std::string temp = platform::GetTempFolder();
    return temp.empty() ? "" : temp + "slimdrv";
}

std::string ScannerLockName(int index) {
    return "usbscan" + std::to_string(index);
}

void SetTransferTimeout(uint32_t milliseconds) {
    transferTimeoutMs = milliseconds;
}

DeviceHandle OpenScanner(bool lockTest, uint16_t* productId, uint16_t* vendorId,
                         std::string* lockName) {
    const std::string folder = DeviceFolder();
    const std::vector<bool> sockets = SocketIndices(folder);
    UsbDevices usb;
    size_t usbUsed = 0;
    for (int index = 0; index < kDeviceIndexCount; ++index) {
        const std::string name = ScannerLockName(index);
        // The USB devices fill the indices without a socket entry, in bus order.
        libusb_device* usbDevice = nullptr;
        if (!sockets[index]) {
            usbDevice = usb.Nth(usbUsed);
            if (!usbDevice) continue;
            ++usbUsed;
        }
        if (lockTest && platform::NamedLockExists(name)) continue;
        Device* device =
            sockets[index] ? OpenSocketDevice(folder + "/" + name) : UsbDevices::Open(usbDevice);
        if (!device) continue;
        DeviceDescriptor descriptor = ReadDescriptor(device);
        if (!IsSupportedDevice(descriptor.vendorId, descriptor.productId)) {
            CloseDevice(device);
            continue;
        }
        if (productId) *productId = descriptor.productId;
        if (vendorId) *vendorId = descriptor.vendorId;
        if (lockTest && lockName) *lockName = name;
        return device;
    }
    return kInvalidDevice;
}

void CloseDevice(DeviceHandle device) {
    if (!device) return;
    if (device->socket >= 0) close(device->socket);
    if (device->usbHandle) {
        libusb_release_interface(device->usbHandle, 0);
        libusb_close(device->usbHandle);
    }
    if (device->usb) libusb_exit(device->usb);
    delete device;
}

void CloseScanner(DeviceHandle device) {
    if (!device) return;
    WriteRegister(device, 0x5B, 0x10);
    WriteRegister(device, 0x07, 0x10);
    CloseDevice(device);
}

bool WriteRegisters(DeviceHandle device, uint8_t start, const uint8_t* data, uint32_t length,
                    bool incrementing) {
    length &= 0xFFFF;
    if (length == 0) return true;
    if (!device) return false;
    // Frames are appended while data remains and the buffer holds fewer than length - 59 bytes,
    // so a buffer never exceeds length + 5 bytes and every buffer carries at least one frame.
    std::vector<uint8_t> staging(length + 5);
    const uint8_t type = incrementing ? kFrameWriteIncrementing : kFrameWriteSingle;
    uint32_t framed = 0;
    bool ok = false;
    while (framed < length) {
        size_t used = 0;
        do {
            uint32_t n = std::min<uint32_t>(kMaxFrameData, length - framed);
            uint8_t* frame = staging.data() + used;
            frame[0] = type;
            frame[1] = uint8_t(incrementing ? start + framed : start);
            frame[2] = uint8_t(n >> 8);
            frame[3] = uint8_t(n);
            memcpy(frame + 4, data + framed, n);
            used += 4 + n;
            framed += n;
        } while (framed < length && used + 59 < length);
        ok = BulkWrite(device, staging.data(), used);
    }
    return ok;
}

bool ReadRegisters(DeviceHandle device, uint8_t start, uint8_t* out, uint32_t length,
                   bool incrementing, uint32_t* receivedOut) {
    uint32_t received = 0;
    if (receivedOut) *receivedOut = 0;
    length &= 0xFFFF;
    if (length == 0) return true;
    if (!device) return false;
    bool ok = false;
    for (;;) {
        uint32_t chunk = std::min(kMaxReadRequest, length - received);
        uint8_t request[4] = {incrementing ? kFrameReadIncrementing : kFrameReadSingle,
                              uint8_t(incrementing ? start + received : start), uint8_t(chunk >> 8),
                              uint8_t(chunk)};
        if (!BulkWrite(device, request, sizeof request)) return false;
        size_t got = 0;
        ok = BulkRead(device, out + received, chunk, &got);
        received += uint32_t(got);
        if (receivedOut) *receivedOut = received;
        if (!ok || got == 0 || received >= length) return ok;
    }
}

bool WriteRegister(DeviceHandle device, uint8_t reg, uint8_t value) {
    if (!WriteRegisters(device, reg, &value, 1, false)) return false;
    if (reg != 0x58) return true;
    // The input/output configuration takes effect on the status register, which is read twice.
    uint8_t status = 0;
    bool first = ReadRegister(device, 0x02, &status);
    bool second = ReadRegister(device, 0x02, &status);
    return first && second;
}

bool ReadRegister(DeviceHandle device, uint8_t reg, uint8_t* value) {
    return ReadRegisters(device, reg, value, 1, false);
}

bool ReadImageData(DeviceHandle device, uint8_t* out, uint32_t length, uint32_t* received) {
    return ReadRegisters(device, 0x00, out, length, false, received);
}

bool GetDeviceInfo(DeviceInfo* info, SensorVariantProbe probeVariant) {
    uint16_t productId = 0;
    DeviceHandle device = OpenScanner(false, &productId, nullptr, nullptr);
    if (!device) return false;
    info->productId = productId;
    info->sensorVariant = uint16_t(probeVariant ? probeVariant(device) : 0);
    info->port = 0;
    info->versionMajor = 1;
    info->versionMinor = 27;
    memcpy(info->bus, "USB", 4);
    CloseDevice(device);
    return true;
}

bool ProbeScanner() {
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
    if (!device) return false;
    CloseScanner(device);
    return true;
}

}  // namespace slimdrv
