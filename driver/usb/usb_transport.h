// The scanner's USB transport: finding and opening a scanner, the framed register writes and
// reads on its bulk pipes, the data-port read of image lines and the closing sequence. What the
// registers mean belongs to the controller (driver/controller).
//
// Devices. A scanner is "device index N" (0..126). Back ends (driver/usb/backend.h) find them:
//  - socket devices: entries usbscan<N> in the device folder, AF_UNIX/SOCK_SEQPACKET sockets
//    served by the scanner simulator (tools/slimscan-sim, simulator/). The folder is
//    $SLIMDRV_DEVICE_DIR, else $XDG_RUNTIME_DIR/slimdrv, else slimdrv/ in the private temporary
//    folder; it is used only when it belongs to the user (or root) and is closed to everyone
//    else, and a device is used only when the simulator behind it runs as the user (or root).
//    Such a device keeps index N;
//  - TCP devices: entries usbscan<N>.tcp in the same folder, files (the user's own, that nobody
//    else can change) naming a loopback address and the keys the simulator and the driver
//    greet each other with (driver/usb/tcp_socket.h); for systems without local sockets. The
//    same packets travel each with its length in front. Such a device keeps index N too;
//  - USB devices: devices with a supported id found with libusb-1.0 (the interface that has a
//    bulk-out and a bulk-in endpoint, claimed), which take the indices no socket entry uses, in
//    bus order;
//  - on Windows, instead of socket and libusb devices: the still-image class driver's devices
//    \\.\usbscan<n>, which take the indices no entry uses, in the order of n.
// A scanner has an id that stays the same while it is attached: the socket's or entry file's
// path, "usb:<bus>:<port path>" (e.g. "usb:001:1.4"), or on Windows the device path
// "\\.\usbscan<n>". Its lock (platform/named_lock.h) is named by its device file: the socket
// (the lock file beside it, in the user's private folder), the entry file, or the USB device node
// (which only users who may open the scanner can lock; every user's processes see it held); on
// Windows a still-image device's lock is "usbscan<n>", the device path without its \\.\ prefix.
//
// Wire of a socket device: one packet per bulk transfer, each answered by exactly one packet.
//   'D'                     device descriptor request; answer: the 8 descriptor bytes
//   'W' + bytes             bulk out; answer: one status byte, 0 accepted, else stalled
//   'R' + u32 length (LE)   bulk in; answer: 0..length bytes
//
// Frames inside a bulk out (register writes and read requests):
//   write  [0x00 single | 0x02 incrementing] [register] [length high] [length low] [1..60 bytes]
//   read   [0x01 single | 0x03 incrementing] [register] [length high] [length low]
// In an incrementing transfer each frame's register is the start register plus the offset of
// its first byte in the whole transfer (low 8 bits).
//
// Failures keep their cause (UsbStatus). Every transfer gives up after the transfer time-out,
// and a device that timed out or went away is given up for good: every later transfer on its
// handle fails at once with the same cause, so a dead device costs one time-out and a late
// answer is never taken for the answer to a later request. A stall is cleared again on USB, so
// the next transfer can succeed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace slimdrv {

struct Device;  // an opened scanner
using DeviceHandle = Device*;
inline constexpr DeviceHandle kInvalidDevice = nullptr;

// The answer to the device descriptor request: four little-endian 16-bit fields.
struct DeviceDescriptor {
    uint16_t vendorId;
    uint16_t productId;
    uint16_t release;
    uint16_t languageId;
};
static_assert(sizeof(DeviceDescriptor) == 8);

inline constexpr int kDeviceIndexCount = 127;
inline constexpr size_t kMaxFrameData = 60;
inline constexpr uint32_t kMaxReadRequest = 0xFFFF;
inline constexpr uint8_t kFrameWriteSingle = 0x00;
inline constexpr uint8_t kFrameReadSingle = 0x01;
inline constexpr uint8_t kFrameWriteIncrementing = 0x02;
inline constexpr uint8_t kFrameReadIncrementing = 0x03;
inline constexpr uint32_t kDefaultTransferTimeoutMs = 5000;

// Why a transfer, or the opening of a device, failed.
enum class UsbStatus : int32_t {
    Ok = 0,
    TimedOut,      // no answer within the transfer time-out
    Stalled,       // the device refused the transfer (its endpoint halted)
    Gone,          // the device went away: unplugged, or its connection closed
    AccessDenied,  // this user may not open the device
    Overflow,      // the device sent more than the transfer could take
    Truncated,     // the device stopped delivering data before what was asked had arrived
    Busy,          // another process holds the scanner or has claimed its interface
    NoDevice,      // no supported scanner was found
    Unusable,      // the device lacks the scanner's bulk pipes or configuration
    Failed,        // any other failure of the system's USB stack
};

// A few words for a status, e.g. "timed out".
const char* UsbStatusText(UsbStatus status);

// Vendor 0x0A53 with products 0x3000..0x3030, or vendor 0x0400 with products 0x1000..0x1002.
bool IsSupportedDevice(uint16_t vendorId, uint16_t productId);

// The folder searched for socket devices (ends without '/'); empty when none can be had.
std::string DeviceFolder();

// The path of the socket device usbscan<index> in folder: its id and its lock name.
std::string SocketDevicePath(const std::string& folder, int index);
// The id of the USB device at bus and port path ports (e.g. {1, 4} for 1-1.4): "usb:001:1.4".
std::string UsbScannerId(int bus, const std::vector<int>& ports);
// The lock name of the USB device with this bus number and address: its device node.
std::string UsbDeviceNode(int bus, int address);

// How long one bulk transfer may take before it fails (default kDefaultTransferTimeoutMs); 0
// waits as long as the device takes, on every back end.
void SetTransferTimeout(uint32_t milliseconds);

// The scanner this process has locked (its lock name from OpenScanner), or empty for none. While
// one is set, OpenScanner without the lock test opens only that scanner: everything the driver
// does between IO_StartScan and IO_EndScan (calibration, sensing, the page) talks to the scanner
// it locked, never to whichever scanner happens to come first, which another process may be using.
void SetLockedScanner(const std::string& lockName);
const std::string& LockedScanner();

// Pins discovery to the scanner with this id (from ListScanners): OpenScanner tries no other, with
// or without the lock test (while this process holds a scanner, that one is used all the same).
// Empty: every scanner again.
void SelectScanner(const std::string& id);

// Opens the first supported scanner, trying device indices 0..126 in order. A device whose lock
// some process holds (this one included), or whose interface another process has claimed, is
// skipped: a scanner in use is never opened, let alone programmed. With lockTest, lockName
// receives the lock name of the device returned. Without lockTest, and while a locked scanner is
// set, only that scanner is tried, lock or not (NoDevice when it is gone). kInvalidDevice when
// none opens; why then tells the most telling reason (Busy when a scanner was skipped as in use,
// AccessDenied when one could not be opened for lack of permission, else NoDevice or the failure
// of the last device tried). productId, vendorId, lockName and why may be null.
DeviceHandle OpenScanner(bool lockTest, uint16_t* productId, uint16_t* vendorId,
                         std::string* lockName, UsbStatus* why = nullptr);

// An attached supported scanner as discovery and its descriptor tell it, without opening it in a
// way that could disturb its user: a socket device is asked only its descriptor, a USB device is
// described from the bus's device list (not opened, nothing claimed).
struct ScannerEntry {
    std::string id;
    std::string lockName;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};
// Every attached supported scanner in device-index order, held or not, selected or not.
std::vector<ScannerEntry> ListScanners();
// The first of them, or the selected one when one is selected; false when it is not attached.
bool DescribeFirstScanner(ScannerEntry* scanner);

// What the last OpenScanner that found no scanner could not open, in words a user can act on
// (which device, and why); empty when nothing stood in the way. A device this user may not open
// is also reported once on standard error, naming the device and the udev rule that grants
// access to it.
std::string LastOpenProblem();

// The cause of the last failed transfer on device; Ok when none failed.
UsbStatus DeviceStatus(DeviceHandle device);

// Parks the controller (register 0x5B = 0x10, then 0x07 = 0x10, results ignored) and closes the
// handle. kInvalidDevice is ignored.
void CloseScanner(DeviceHandle device);

// Closes the handle without talking to the device. kInvalidDevice is ignored.
void CloseDevice(DeviceHandle device);

// Framed register write of length bytes (taken modulo 65,536) from start; with incrementing the
// bytes go to consecutive registers, else all to start. Up to 60 bytes travel per frame and the
// frames are batched into as few bulk writes as the framing rules allow. Length 0 succeeds
// without sending anything.
bool WriteRegisters(DeviceHandle device, uint8_t start, const uint8_t* data, uint32_t length,
                    bool incrementing);

// Framed register read of length bytes (taken modulo 65,536) in requests of at most 0xFFFF
// bytes. Stops early, still successfully, when the device answers a request with no bytes: a
// short transfer is not reported and the part of out not filled keeps its contents. received,
// when given, gets the number of bytes that did arrive, for callers that must not take stale
// bytes for data.
bool ReadRegisters(DeviceHandle device, uint8_t start, uint8_t* out, uint32_t length,
                   bool incrementing, uint32_t* received = nullptr);

// One single-register write of one byte. A write to 0x58 is followed by two reads of the status
// register 0x02, and succeeds only when all three succeed.
bool WriteRegister(DeviceHandle device, uint8_t reg, uint8_t value);

// One single-register read of one byte; it fails when the byte does not arrive.
bool ReadRegister(DeviceHandle device, uint8_t reg, uint8_t* value);

// Image lines from the data port: ReadRegisters of register 0x00, single-register mode.
bool ReadImageData(DeviceHandle device, uint8_t* out, uint32_t length,
                   uint32_t* received = nullptr);

// What IO_HardwareCheck reports about the first scanner.
struct DeviceInfo {
    uint16_t productId;
    uint16_t sensorVariant;
    uint16_t port;          // always 0
    uint16_t versionMajor;  // always 1
    uint16_t versionMinor;  // always 27
    char bus[4];            // always "USB"
};

// Reads the sensor variant of an open scanner; the controller's DetectSensorVariant.
using SensorVariantProbe = int (*)(DeviceHandle device);

// What IO_HardwareCheck reports of a scanner with this product id and sensor variant: the
// fixed values with them.
DeviceInfo DescribeDevice(uint16_t productId, uint16_t sensorVariant);

// Opens the scanner this process holds, else the first supported scanner no process holds,
// fills info with DescribeDevice of its product id and the variant probe's answer, and closes it
// without the parking writes. False (info untouched) when no scanner opens.
bool GetDeviceInfo(DeviceInfo* info, SensorVariantProbe probeVariant);

// True when a supported scanner opens (it is closed again with CloseScanner).
bool ProbeScanner();

}  // namespace slimdrv
