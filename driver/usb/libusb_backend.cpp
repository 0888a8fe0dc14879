// The libusb-1.0 back end: scanners on the USB buses. One libusb context serves the process;
// each discovery enumerates the buses once, and a device is opened from that list.
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/usb/backend.h"

namespace slimdrv {
namespace {

// The process's one libusb context, made at the first use. It lives as long as the module and
// any device still open: the driver may be unloaded while a page holds a device.
class UsbContext {
  public:
    static std::shared_ptr<UsbContext> Get() {
        static const std::shared_ptr<UsbContext> process = [] {
            libusb_context* made = nullptr;
            if (libusb_init(&made) != 0) return std::shared_ptr<UsbContext>();
            return std::shared_ptr<UsbContext>(new UsbContext(made));
        }();
        return process;
    }
    ~UsbContext() { libusb_exit(context_); }
    libusb_context* get() const { return context_; }

  private:
    explicit UsbContext(libusb_context* context) : context_(context) {}
    libusb_context* context_;
};

UsbStatus StatusOf(int error) {
    switch (error) {
        case LIBUSB_SUCCESS:
            return UsbStatus::Ok;
        case LIBUSB_ERROR_TIMEOUT:
            return UsbStatus::TimedOut;
        case LIBUSB_ERROR_PIPE:
            return UsbStatus::Stalled;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return UsbStatus::Gone;
        case LIBUSB_ERROR_ACCESS:
            return UsbStatus::AccessDenied;
        case LIBUSB_ERROR_OVERFLOW:
            return UsbStatus::Overflow;
        case LIBUSB_ERROR_BUSY:
            return UsbStatus::Busy;
        default:
            return UsbStatus::Failed;
    }
}

// The scanner's pipes: the first interface (alternate setting 0) with a bulk-out and a bulk-in
// endpoint, whatever their numbers and whatever other endpoints it lists.
struct Pipes {
    int interface = -1;
    uint8_t out = 0;
    uint8_t in = 0;
    size_t inPacket = 0;  // the bulk-in endpoint's packet size
};

bool FindPipes(const libusb_config_descriptor* config, Pipes* pipes) {
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        if (config->interface[i].num_altsetting < 1) continue;
        const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
        Pipes found;
        found.interface = alt.bInterfaceNumber;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) && !found.in) {
                found.in = ep.bEndpointAddress;
                found.inPacket = ep.wMaxPacketSize & 0x7FF;
            } else if (!(ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) && !found.out) {
                found.out = ep.bEndpointAddress;
            }
        }
        if (found.in && found.out) {
            *pipes = found;
            return true;
        }
    }
    return false;
}

class LibusbConnection : public Connection {
  public:
    LibusbConnection(std::shared_ptr<UsbContext> context, libusb_device_handle* handle,
                     const Pipes& pipes)
        : context_(std::move(context)), handle_(handle), pipes_(pipes) {}
    ~LibusbConnection() override {
        libusb_release_interface(handle_, pipes_.interface);
        libusb_close(handle_);
    }

    UsbStatus ReadDescriptor(DeviceDescriptor* descriptor, uint32_t) override {
        libusb_device_descriptor d;
        const int rc = libusb_get_device_descriptor(libusb_get_device(handle_), &d);
        if (rc != 0) return StatusOf(rc);
        *descriptor = {d.idVendor, d.idProduct, d.bcdDevice, 0x0409};
        return UsbStatus::Ok;
    }

    UsbStatus BulkWrite(const uint8_t* data, size_t length, uint32_t timeoutMs) override {
        int done = 0;
        const int rc = libusb_bulk_transfer(handle_, pipes_.out, const_cast<uint8_t*>(data),
                                            int(length), &done, timeoutMs);
        if (rc != 0) return Failure(rc, pipes_.out);
        return size_t(done) == length ? UsbStatus::Ok : UsbStatus::Failed;
    }

    // The device sends whole packets: a read asks for the capacity rounded up to the packet
    // size, so that a packet longer than what the protocol expects is not an overflow, and
    // only the expected bytes are taken.
    UsbStatus BulkRead(uint8_t* out, size_t capacity, size_t* received,
                       uint32_t timeoutMs) override {
        *received = 0;
        const size_t packet = pipes_.inPacket ? pipes_.inPacket : 64;
        const size_t asked = (capacity + packet - 1) / packet * packet;
        uint8_t* target = out;
        if (asked != capacity) {
            bounce_.resize(asked);
            target = bounce_.data();
        }
        int done = 0;
        const int rc =
            libusb_bulk_transfer(handle_, pipes_.in, target, int(asked), &done, timeoutMs);
        const size_t taken = std::min(size_t(done), capacity);
        if (target != out && taken) memcpy(out, target, taken);
        *received = taken;
        return rc == 0 ? UsbStatus::Ok : Failure(rc, pipes_.in);
    }

  private:
    // A stall leaves the endpoint halted until the host clears it; cleared here, the failed
    // transfer stays failed and the next one can go through.
    UsbStatus Failure(int rc, uint8_t endpoint) {
        if (rc == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_, endpoint);
        return StatusOf(rc);
    }

    std::shared_ptr<UsbContext> context_;
    libusb_device_handle* handle_;
    Pipes pipes_;
    std::vector<uint8_t> bounce_;
};

class LibusbBackend : public Backend {
  public:
    ~LibusbBackend() override {
        if (list_) libusb_free_device_list(list_, 1);
    }

    std::vector<Candidate> Discover() override {
        std::vector<Candidate> found;
        context_ = UsbContext::Get();
        if (!context_) return found;
        const ssize_t count = libusb_get_device_list(context_->get(), &list_);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor d;
            if (libusb_get_device_descriptor(list_[i], &d) != 0 ||
                !IsSupportedDevice(d.idVendor, d.idProduct))
                continue;
            const int bus = libusb_get_bus_number(list_[i]);
            uint8_t numbers[8];
            const int depth = libusb_get_port_numbers(list_[i], numbers, sizeof numbers);
            std::vector<int> ports(numbers, numbers + std::max(depth, 0));
            Candidate c;
            c.id = UsbScannerId(bus, ports);
            c.lockName = UsbDeviceNode(bus, libusb_get_device_address(list_[i]));
            char where[128];
            snprintf(where, sizeof where, "USB device %04x:%04x on bus %d, port %s (%s)",
                     d.idVendor, d.idProduct, bus, PortPath(ports).c_str(), c.lockName.c_str());
            c.where = where;
            c.usbVendorId = d.idVendor;
            c.key = size_t(i);
            found.push_back(std::move(c));
        }
        return found;
    }

    UsbStatus Open(const Candidate& candidate, std::unique_ptr<Connection>* opened) override {
        libusb_device* device = list_[candidate.key];
        libusb_device_handle* handle = nullptr;
        int rc = libusb_open(device, &handle);
        if (rc != 0) return StatusOf(rc);
        Pipes pipes;
        UsbStatus status = Configure(device, handle, &pipes);
        if (status != UsbStatus::Ok) {
            libusb_close(handle);
            return status;
        }
        *opened = std::make_unique<LibusbConnection>(context_, handle, pipes);
        return UsbStatus::Ok;
    }

    // From the bus's device list: the device is neither opened nor claimed.
    UsbStatus Describe(const Candidate& candidate, DeviceDescriptor* descriptor,
                       uint32_t) override {
        libusb_device_descriptor d;
        const int rc = libusb_get_device_descriptor(list_[candidate.key], &d);
        if (rc != 0) return StatusOf(rc);
        *descriptor = {d.idVendor, d.idProduct, d.bcdDevice, 0x0409};
        return UsbStatus::Ok;
    }

  private:
    static std::string PortPath(const std::vector<int>& ports) {
        std::string path;
        for (int p : ports) path += (path.empty() ? "" : ".") + std::to_string(p);
        return path.empty() ? "0" : path;
    }

    // Sets the first configuration when the device has none yet (never resets one that is
    // set), and claims the interface that carries the scanner's pipes.
    static UsbStatus Configure(libusb_device* device, libusb_device_handle* handle, Pipes* pipes) {
        int active = 0;
        int rc = libusb_get_configuration(handle, &active);
        if (rc != 0) return StatusOf(rc);
        libusb_config_descriptor* config = nullptr;
        if (active == 0) {
            rc = libusb_get_config_descriptor(device, 0, &config);
            if (rc != 0) return UsbStatus::Unusable;
            rc = libusb_set_configuration(handle, config->bConfigurationValue);
            if (rc != 0) {
                libusb_free_config_descriptor(config);
                return StatusOf(rc);
            }
        } else if ((rc = libusb_get_active_config_descriptor(device, &config)) != 0) {
            return StatusOf(rc);
        }
        const bool found = FindPipes(config, pipes);
        libusb_free_config_descriptor(config);
        if (!found) return UsbStatus::Unusable;
        libusb_set_auto_detach_kernel_driver(handle, 1);
        return StatusOf(libusb_claim_interface(handle, pipes->interface));
    }

    std::shared_ptr<UsbContext> context_;
    libusb_device** list_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> MakeLibusbBackend() {
    return std::make_unique<LibusbBackend>();
}

}  // namespace slimdrv
