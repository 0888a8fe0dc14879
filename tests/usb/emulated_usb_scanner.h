// The scanner as a USB device on an emulated bus: a umockdev testbed fakes /sys and /dev for the
// process (the test runs under umockdev-wrapper, which preloads umockdev's library), and the
// usbdevfs requests libusb makes on the device node are answered here, in-process, from the
// simulator's scanner model. A bulk OUT URB is the model's write packet and a bulk IN URB its
// read packet, so everything the driver sends over real USB reaches the same model the socket
// devices serve, and the model's faults become what the kernel reports:
//   stall        the URB completes with -EPIPE (and the endpoint stays halted until cleared)
//   hang         the URB is never completed; libusb discards it at its time-out
//   disconnect   pending URBs complete with -ESHUTDOWN, every later request fails with ENODEV
// The device node is a regular file, so libusb never sees POLLERR when the device goes: as the
// kernel does after a disconnect, reaps fail with ENODEV once the killed URBs are reaped.
// libusb's one context per process follows the bus through hotplug events, which devices removed
// and added by earlier tests of the same process confuse: CTest runs each test in a process of
// its own.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simulator/simulator.h"

namespace lumo::test {

// How the emulated device describes itself: the endpoints of its one interface.
struct UsbLayout {
    uint8_t bulkOut = 0x02;
    uint8_t bulkIn = 0x81;
    uint16_t maxPacket = 512;     // of both bulk endpoints (high speed)
    bool interruptFirst = false;  // an interrupt IN endpoint listed before the bulk pair
    bool withBulkIn = true;       // false: the interface has no bulk IN endpoint
    uint8_t configuration = 1;    // the active configuration; 0 when the device is unconfigured
    // The device answers a bulk IN with whole packets, padding the data with zeros, as some
    // controllers do: a read of fewer bytes than a packet then overflows.
    bool padToPacket = false;
};

// True when the process runs with umockdev's preload library (under umockdev-wrapper).
bool UmockdevPreloaded();

class EmulatedUsbScanner {
  public:
    // Puts the device at address 2 of bus Bus(), port path "<bus>-<port>". One testbed serves
    // the whole process; each test process takes a bus and port of its own, from its process id,
    // so that ids differ between tests running side by side.
    EmulatedUsbScanner(slimsim::ScannerModel& model, const UsbLayout& layout);
    static int Bus();
    static int Port();
    ~EmulatedUsbScanner();
    EmulatedUsbScanner(const EmulatedUsbScanner&) = delete;
    EmulatedUsbScanner& operator=(const EmulatedUsbScanner&) = delete;

    // Number of bulk URBs submitted so far, and the control requests libusb made of the device.
    size_t BulkUrbs() const;
    size_t ClearedHalts() const;
    int ClaimedInterface() const;  // -1 when none is claimed
    unsigned SetConfigurations() const;
    std::string DeviceNode() const { return devnode_; }

    struct Urb;

  private:
    static int OnIoctl(void* handler, void* client, void* self);
    bool HandleIoctl(void* client);
    void Complete(Urb* urb);

    slimsim::ScannerModel& model_;
    UsbLayout layout_;
    std::string syspath_, devnode_;
    void* handler_ = nullptr;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Urb>> inFlight_;  // submitted, not yet completed
    std::deque<std::unique_ptr<Urb>> done_;       // completed, waiting to be reaped
    std::vector<void*> goneClients_;              // connections the device went away from
    bool halted_[32] = {};
    size_t bulkUrbs_ = 0;
    size_t clearedHalts_ = 0;
    int claimed_ = -1;
    unsigned setConfigurations_ = 0;
};

}  // namespace lumo::test
