// The back ends of the USB transport: one small interface, one implementation per way of
// reaching a scanner (socket devices of the simulator and USB devices through libusb-1.0 on
// Linux, the still-image class driver's devices on Windows, and everywhere the simulator over
// loopback TCP, for systems without local sockets), picked at run time. The framing, the device
// indices and the give-up-after-a-time-out rule live above them in usb_transport.cpp, so every
// back end only moves bytes and says why it could not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/usb/usb_transport.h"

namespace slimdrv {

// An opened device as its back end sees it.
class Connection {
  public:
    virtual ~Connection() = default;
    virtual UsbStatus ReadDescriptor(DeviceDescriptor* descriptor, uint32_t timeoutMs) = 0;
    // One bulk OUT of exactly length bytes.
    virtual UsbStatus BulkWrite(const uint8_t* data, size_t length, uint32_t timeoutMs) = 0;
    // One bulk IN of at most capacity bytes; received gets what arrived. A time-out of 0 waits
    // as long as the device takes.
    virtual UsbStatus BulkRead(uint8_t* out, size_t capacity, size_t* received,
                               uint32_t timeoutMs) = 0;
};

// A connection that speaks the socket devices' wire (usb_transport.h): every transfer is one
// packet to the simulator and one packet back.
class PacketConnection : public Connection {
  public:
    UsbStatus ReadDescriptor(DeviceDescriptor* descriptor, uint32_t timeoutMs) override;
    UsbStatus BulkWrite(const uint8_t* data, size_t length, uint32_t timeoutMs) override;
    UsbStatus BulkRead(uint8_t* out, size_t capacity, size_t* received,
                       uint32_t timeoutMs) override;

  protected:
    // One packet to the device and its one answer of at most capacity bytes; a longer answer
    // gives Overflow with its first capacity bytes.
    virtual UsbStatus Exchange(const uint8_t* packet, size_t length, uint8_t* answer,
                               size_t capacity, size_t* received, uint32_t timeoutMs) = 0;
};

// A device a back end found, before it is opened.
struct Candidate {
    int index = -1;            // the device index it must have (socket devices), else -1
    std::string id;            // stays the same while the device is attached (ListScanners)
    std::string lockName;      // the ScannerLock name: the device file
    std::string where;         // the device in words, for messages
    uint16_t usbVendorId = 0;  // a USB device's vendor id (0 for a socket device)
    size_t key = 0;            // the back end's own reference
};

class Backend {
  public:
    virtual ~Backend() = default;
    // The devices this back end reaches now. Called once per discovery, before any Open.
    virtual std::vector<Candidate> Discover() = 0;
    virtual UsbStatus Open(const Candidate& candidate, std::unique_ptr<Connection>* opened) = 0;
    // The device descriptor, got without disturbing whoever uses the device: nothing is claimed
    // and nothing but the descriptor request is sent.
    virtual UsbStatus Describe(const Candidate& candidate, DeviceDescriptor* descriptor,
                               uint32_t timeoutMs) = 0;
};

// The back ends in the order their devices take the device indices: socket devices keep the
// index of their entry, USB devices fill the indices left free. Made anew for each discovery.
std::vector<std::unique_ptr<Backend>> MakeBackends();

// Makes MakeBackends give only the back end factory makes (null: the built-in ones again), for
// a program that brings its own devices, as the device fuzz target does.
using BackendFactory = std::unique_ptr<Backend> (*)();
void SetBackendFactory(BackendFactory factory);

std::unique_ptr<Backend> MakeSocketBackend();
std::unique_ptr<Backend> MakeTcpBackend();
std::unique_ptr<Backend> MakeLibusbBackend();
// Windows: the still-image class driver's devices \\.\usbscan<n> (driver/usb/usbscan_backend.h).
std::unique_ptr<Backend> MakeUsbscanBackend();

}  // namespace slimdrv
