#include "usb/emulated_usb_scanner.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace lumo::test {

// One submitted URB: the request as libusb's memory holds it (umockdev keeps local copies of the
// struct and its buffer and writes them back when the URB is reaped).
struct EmulatedUsbScanner::Urb {
    UMockdevIoctlData* data = nullptr;    // struct usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr;  // its transfer buffer
    UMockdevIoctlClient* client = nullptr;
    ~Urb() {
        if (buffer) g_object_unref(buffer);
        if (data) g_object_unref(data);
    }
    usbdevfs_urb* urb() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
};

namespace {

UMockdevTestbed* Testbed() {
    // The testbed redirects /sys and /dev for the whole process from its creation on; it lives
    // as long as the process, so that libusb's one context always sees the same bus.
    // It is made in the system's temporary folder, not in a test's own scratch folder, which
    // goes with the test.
    static UMockdevTestbed* testbed = [] {
        const char* tmpdir = getenv("TMPDIR");
        const std::string saved = tmpdir ? tmpdir : "";
        unsetenv("TMPDIR");
        UMockdevTestbed* made = umockdev_testbed_new();
        if (tmpdir) setenv("TMPDIR", saved.c_str(), 1);
        // The testbed's folder goes with the process.
        static std::string root;
        gchar* folder = umockdev_testbed_get_root_dir(made);
        root = folder;
        g_free(folder);
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        });
        return made;
    }();
    return testbed;
}

void Put16(std::vector<uint8_t>* d, uint16_t v) {
    d->push_back(uint8_t(v));
    d->push_back(uint8_t(v >> 8));
}

// The descriptors file of sysfs: the device descriptor and the configuration with its interface
// and endpoints, as the device would send them.
std::vector<uint8_t> Descriptors(const UsbLayout& layout, uint16_t vendorId, uint16_t productId) {
    std::vector<uint8_t> d = {18, 1};
    Put16(&d, 0x0200);
    d.insert(d.end(), {0xFF, 0x00, 0x00, 64});
    Put16(&d, vendorId);
    Put16(&d, productId);
    Put16(&d, 0x0100);
    d.insert(d.end(), {0, 0, 0, 1});

    struct Endpoint {
        uint8_t address, attributes;
        uint16_t maxPacket;
        uint8_t interval;
    };
    std::vector<Endpoint> endpoints;
    if (layout.interruptFirst) endpoints.push_back({0x83, 0x03, 8, 10});
    endpoints.push_back({layout.bulkOut, 0x02, layout.maxPacket, 0});
    if (layout.withBulkIn) endpoints.push_back({layout.bulkIn, 0x02, layout.maxPacket, 0});

    const uint16_t total = uint16_t(9 + 9 + 7 * endpoints.size());
    d.insert(d.end(), {9, 2});
    Put16(&d, total);
    d.insert(d.end(), {1, 1, 0, 0xC0, 50});
    d.insert(d.end(), {9, 4, 0, 0, uint8_t(endpoints.size()), 0xFF, 0xFF, 0xFF, 0});
    for (const Endpoint& e : endpoints) {
        d.insert(d.end(), {7, 5, e.address, e.attributes});
        Put16(&d, e.maxPacket);
        d.push_back(e.interval);
    }
    return d;
}

std::string Line(long value) {
    return std::to_string(value) + "\n";  // sysfs values end with a newline
}

int EndpointSlot(uint8_t endpoint) {
    return (endpoint & 0x0F) | ((endpoint & 0x80) ? 0x10 : 0);
}

}  // namespace

bool UmockdevPreloaded() {
    const char* preload = getenv("LD_PRELOAD");
    return preload && strstr(preload, "libumockdev-preload");
}

int EmulatedUsbScanner::Bus() {
    return 1 + int(getpid() / 250 % 127);
}

int EmulatedUsbScanner::Port() {
    return 1 + int(getpid() % 250);
}

EmulatedUsbScanner::EmulatedUsbScanner(slimsim::ScannerModel& model, const UsbLayout& layout)
    : model_(model), layout_(layout) {
    // The ids the model would give the descriptor request of a socket device.
    std::vector<uint8_t> answer;
    const uint8_t request = 'D';
    model_.HandlePacket(&request, 1, &answer);
    if (answer.size() != 8) throw std::runtime_error("the model gave no descriptor");
    const uint16_t vendorId = uint16_t(answer[0] | answer[1] << 8);
    const uint16_t productId = uint16_t(answer[2] | answer[3] << 8);

    char node[64];
    const int bus = Bus(), devnum = 2;
    snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, devnum);
    devnode_ = node;
    const std::string name = std::to_string(bus) + "-" + std::to_string(Port());
    char vendor[8], product[8];
    snprintf(vendor, sizeof vendor, "%04x\n", vendorId);
    snprintf(product, sizeof product, "%04x\n", productId);
    const std::string busnum = Line(bus), devnumText = Line(devnum), speed = Line(480);
    const std::string configuration =
        layout.configuration ? Line(layout.configuration) : std::string();  // empty: unconfigured
    char busProperty[8], devnumProperty[8];
    snprintf(busProperty, sizeof busProperty, "%03d", bus);
    snprintf(devnumProperty, sizeof devnumProperty, "%03d", devnum);
    gchar* syspath = umockdev_testbed_add_device(
        Testbed(), "usb", name.c_str(), nullptr,
        // attributes
        "idVendor", vendor, "idProduct", product, "busnum", busnum.c_str(), "devnum",
        devnumText.c_str(), "speed", speed.c_str(), "bConfigurationValue", configuration.c_str(),
        "bNumConfigurations", "1\n", nullptr,
        // properties
        "DEVTYPE", "usb_device", "DEVNAME", node, "BUSNUM", busProperty, "DEVNUM", devnumProperty,
        nullptr);
    if (!syspath) throw std::runtime_error("umockdev cannot add the device");
    syspath_ = syspath;
    g_free(syspath);
    // The device node: a plain file in the testbed's /dev, whose requests umockdev hands to
    // the handler attached below.
    gchar* root = umockdev_testbed_get_root_dir(Testbed());
    const std::string nodeFile = std::string(root) + node;
    g_free(root);
    std::filesystem::create_directories(std::filesystem::path(nodeFile).parent_path());
    std::ofstream{nodeFile};
    std::vector<uint8_t> descriptors = Descriptors(layout, vendorId, productId);
    umockdev_testbed_set_attribute_binary(Testbed(), syspath_.c_str(), "descriptors",
                                          descriptors.data(), int(descriptors.size()));

    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&EmulatedUsbScanner::OnIoctl), this);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(Testbed(), node, handler, &error)) {
        std::string message = error ? error->message : "?";
        g_clear_error(&error);
        g_object_unref(handler);
        throw std::runtime_error("umockdev cannot attach the ioctl handler: " + message);
    }
    handler_ = handler;
}

EmulatedUsbScanner::~EmulatedUsbScanner() {
    umockdev_testbed_detach_ioctl(Testbed(), devnode_.c_str(), nullptr);
    umockdev_testbed_remove_device(Testbed(), syspath_.c_str());
    gchar* root = umockdev_testbed_get_root_dir(Testbed());
    std::filesystem::remove(std::string(root) + devnode_);
    g_free(root);
    g_object_unref(static_cast<UMockdevIoctlBase*>(handler_));
}

size_t EmulatedUsbScanner::BulkUrbs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bulkUrbs_;
}

size_t EmulatedUsbScanner::ClearedHalts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clearedHalts_;
}

int EmulatedUsbScanner::ClaimedInterface() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return claimed_;
}

unsigned EmulatedUsbScanner::SetConfigurations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return setConfigurations_;
}

int EmulatedUsbScanner::OnIoctl(void*, void* client, void* self) {
    return static_cast<EmulatedUsbScanner*>(self)->HandleIoctl(client);
}

// Answers one URB from the model and queues it for reaping; a URB the model leaves unanswered
// stays in flight until libusb discards it.
void EmulatedUsbScanner::Complete(Urb* pending) {
    usbdevfs_urb* urb = pending->urb();
    const bool in = urb->endpoint & 0x80;
    bool& halted = halted_[EndpointSlot(urb->endpoint)];
    std::unique_ptr<Urb> owned;
    for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it)
        if (it->get() == pending) {
            owned = std::move(*it);
            inFlight_.erase(it);
            break;
        }
    if (halted) {
        urb->status = -EPIPE;
        urb->actual_length = 0;
        done_.push_back(std::move(owned));
        return;
    }
    std::vector<uint8_t> packet;
    uint8_t* buffer = pending->buffer ? pending->buffer->data : nullptr;
    const uint32_t length = uint32_t(urb->buffer_length);
    if (in) {
        packet = {'R', uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                  uint8_t(length >> 24)};
    } else {
        packet.push_back('W');
        if (buffer) packet.insert(packet.end(), buffer, buffer + length);
    }
    std::vector<uint8_t> answer;
    switch (model_.HandlePacket(packet.data(), packet.size(), &answer)) {
        case slimsim::ScannerModel::Reply::None:
            inFlight_.push_back(std::move(owned));
            return;
        case slimsim::ScannerModel::Reply::Disconnect:
            // The device went: the kernel kills every URB, and the open device node stays dead
            // (a device plugged in again is opened anew).
            goneClients_.push_back(pending->client);
            urb->status = -ESHUTDOWN;
            urb->actual_length = 0;
            done_.push_back(std::move(owned));
            for (auto& other : inFlight_) {
                goneClients_.push_back(other->client);
                other->urb()->status = -ESHUTDOWN;
                done_.push_back(std::move(other));
            }
            inFlight_.clear();
            return;
        case slimsim::ScannerModel::Reply::Answer:
            break;
    }
    if (!in) {
        const bool stalled = answer.size() != 1 || answer[0] != 0;
        urb->status = stalled ? -EPIPE : 0;
        urb->actual_length = stalled ? 0 : int(length);
        halted = stalled;
    } else {
        size_t sent = answer.size();
        if (layout_.padToPacket && sent % layout_.maxPacket)
            sent += layout_.maxPacket - sent % layout_.maxPacket;
        answer.resize(sent, 0);
        const size_t fits = std::min<size_t>(sent, length);
        if (fits) memcpy(buffer, answer.data(), fits);
        urb->actual_length = int(fits);
        urb->status = sent > length ? -EOVERFLOW : 0;
    }
    done_.push_back(std::move(owned));
}

bool EmulatedUsbScanner::HandleIoctl(void* clientPointer) {
    auto* client = static_cast<UMockdevIoctlClient*>(clientPointer);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const size_t size = _IOC_SIZE(request);
    auto resolve = [&](UMockdevIoctlData* in, size_t offset, size_t length) {
        GError* error = nullptr;
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(in, offset, length, &error);
        g_clear_error(&error);
        return data;
    };
    auto finish = [&](long result, int error) {
        umockdev_ioctl_client_complete(client, result, error);
        return true;
    };
    auto argumentValue = [&]() -> unsigned {
        UMockdevIoctlData* data = resolve(arg, 0, sizeof(unsigned));
        unsigned value = data ? *reinterpret_cast<unsigned*>(data->data) : 0;
        if (data) g_object_unref(data);
        return value;
    };

    std::lock_guard<std::mutex> lock(mutex_);
    const bool gone =
        std::find(goneClients_.begin(), goneClients_.end(), client) != goneClients_.end();
    if (gone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB &&
        request != USBDEVFS_RELEASEINTERFACE)
        return finish(-1, ENODEV);
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* data = resolve(arg, 0, size);
            if (!data) return finish(-1, EFAULT);
            *reinterpret_cast<uint32_t*>(data->data) =
                USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            g_object_unref(data);
            return finish(0, 0);
        }
        case USBDEVFS_CLAIMINTERFACE: {
            const int number = int(argumentValue());
            if (number != 0) return finish(-1, EINVAL);
            claimed_ = number;
            return finish(0, 0);
        }
        case USBDEVFS_RELEASEINTERFACE:
            claimed_ = -1;
            return finish(0, 0);
        case USBDEVFS_SETCONFIGURATION: {
            const unsigned value = argumentValue();
            ++setConfigurations_;
            layout_.configuration = uint8_t(value);
            umockdev_testbed_set_attribute(Testbed(), syspath_.c_str(), "bConfigurationValue",
                                           Line(value).c_str());
            return finish(0, 0);
        }
        case USBDEVFS_CLEAR_HALT: {
            const unsigned endpoint = argumentValue();
            halted_[EndpointSlot(uint8_t(endpoint))] = false;
            ++clearedHalts_;
            return finish(0, 0);
        }
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            return finish(0, 0);
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            return finish(-1, ENODATA);  // no kernel driver is bound to the interface
        case USBDEVFS_SUBMITURB: {
            UMockdevIoctlData* data = resolve(arg, 0, size);
            if (!data) return finish(-1, EFAULT);
            auto pending = std::make_unique<Urb>();
            pending->data = data;
            pending->client = client;
            usbdevfs_urb* urb = pending->urb();
            if (urb->type != USBDEVFS_URB_TYPE_BULK) return finish(-1, EINVAL);
            const bool in = urb->endpoint & 0x80;
            const uint8_t expected = in ? layout_.bulkIn : layout_.bulkOut;
            if (urb->endpoint != expected || (in && !layout_.withBulkIn)) return finish(-1, ENOENT);
            if (urb->buffer_length > 0)
                pending->buffer =
                    resolve(data, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length));
            ++bulkUrbs_;
            Urb* raw = pending.get();
            inFlight_.push_back(std::move(pending));
            Complete(raw);
            return finish(0, 0);
        }
        case USBDEVFS_DISCARDURB: {
            const gulong address =
                arg->data_len >= int(sizeof(gulong)) ? *reinterpret_cast<gulong*>(arg->data) : 0;
            for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
                if ((*it)->data->client_addr != address) continue;
                (*it)->urb()->status = -ENOENT;
                (*it)->urb()->actual_length = 0;
                done_.push_back(std::move(*it));
                inFlight_.erase(it);
                return finish(0, 0);
            }
            return finish(-1, EINVAL);
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            auto it = done_.begin();
            while (it != done_.end() && (*it)->client != client) ++it;
            if (it == done_.end()) return finish(-1, gone ? ENODEV : EAGAIN);
            UMockdevIoctlData* data = resolve(arg, 0, size);
            if (!data) return finish(-1, EFAULT);
            std::unique_ptr<Urb> reaped = std::move(*it);
            done_.erase(it);
            // The struct and its buffer are written back to libusb when the reap completes; the
            // reap's argument holds them until then.
            umockdev_ioctl_data_set_ptr(data, 0, reaped->data);
            finish(0, 0);
            g_object_unref(data);
            return true;
        }
        default:
            return finish(-1, ENOTTY);
    }
}

}  // namespace lumo::test

// Under AddressSanitizer: umockdev-wrapper preloads umockdev's library ahead of the sanitizer's
// runtime, which ASan refuses by default. The order is harmless here (umockdev's wrappers pass
// every call on to the next definition, ASan's interceptors among them), so the check is turned
// off for this program only; ASAN_OPTIONS from the environment still apply on top.
// (Exported, so that the sanitizer's shared runtime finds it.)
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "verify_asan_link_order=0";
}
