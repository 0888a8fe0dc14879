// The scanner's USB transport: finding and opening a scanner, the framed register writes and
// reads on its bulk pipes, the data-port read of image lines and the closing sequence. What the
// registers mean belongs to the controller (driver/controller).
//
// Devices. A scanner is "device index N" (0..126) and its lock is named usbscan<N>. Two device
// providers fill the indices:
//  - socket devices: entries usbscan<N> in the device folder, AF_UNIX/SOCK_SEQPACKET sockets
//    served by the scanner simulator (tools/slimscan-sim, simulator/). The folder is
//    $SLIMDRV_DEVICE_DIR, else $XDG_RUNTIME_DIR/slimdrv, else slimdrv/ in the private temporary
//    folder;
//  - USB devices: devices with a supported id found with libusb-1.0 (interface 0 claimed, its
//    bulk-out and bulk-in endpoints), which take the indices no socket entry uses, in bus order.
// Tests that want a device folder and lock names of their own set XDG_RUNTIME_DIR to a scratch
// folder (locks are private to it, see platform/named_lock.h) and serve usbscan<N> there.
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
// Every transfer gives up after the transfer time-out, so a device that stops answering makes
// the operation fail instead of blocking its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Vendor 0x0A53 with products 0x3000..0x3030, or vendor 0x0400 with products 0x1000..0x1002.
bool IsSupportedDevice(uint16_t vendorId, uint16_t productId);

// The folder searched for socket devices (ends without '/'); empty when none can be had.
std::string DeviceFolder();

// The lock name of device index N: "usbscan<N>".
std::string ScannerLockName(int index);

// How long one bulk transfer may take before it fails (default kDefaultTransferTimeoutMs).
void SetTransferTimeout(uint32_t milliseconds);

// Opens the first supported scanner, trying device indices 0..126 in order. With lockTest, an
// index whose lock some process holds is skipped, and lockName receives the lock name of the
// device returned. kInvalidDevice when none opens. productId, vendorId and lockName may be null.
DeviceHandle OpenScanner(bool lockTest, uint16_t* productId, uint16_t* vendorId,
                         std::string* lockName);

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

// One single-register read of one byte.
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

// Opens the first supported scanner without the lock test, fills info with its product id, the
// variant probe's answer and the fixed values, and closes it without the parking writes. False
// (info untouched) when no scanner opens.
bool GetDeviceInfo(DeviceInfo* info, SensorVariantProbe probeVariant);

// True when a supported scanner opens (it is closed again with CloseScanner).
bool ProbeScanner();

}  // namespace slimdrv
