// The socket devices' wire, whatever carries the packets (usb_transport.h describes it).
#include <cstring>
#include <vector>

#include "driver/usb/backend.h"

namespace slimdrv {

// Sends a one-byte request and expects exactly eight bytes: four 16-bit values, low byte first, so
// 0x34 0x12 reads as 0x1234. The descriptor is written only on success.
UsbStatus PacketConnection::ReadDescriptor(DeviceDescriptor* descriptor, uint32_t timeoutMs) {
    const uint8_t request = 'D';
    uint8_t answer[8] = {};
    size_t got = 0;
    UsbStatus status = Exchange(&request, 1, answer, sizeof answer, &got, timeoutMs);
    if (status != UsbStatus::Ok) return status;
    if (got != 8) return UsbStatus::Failed;
    descriptor->vendorId = uint16_t(answer[0] | answer[1] << 8);
    descriptor->productId = uint16_t(answer[2] | answer[3] << 8);
    descriptor->release = uint16_t(answer[4] | answer[5] << 8);
    descriptor->languageId = uint16_t(answer[6] | answer[7] << 8);
    return UsbStatus::Ok;
}

// Prefixes the data with the 'W' byte in one packet, so an empty write still sends one byte and
// gets an answer.
UsbStatus PacketConnection::BulkWrite(const uint8_t* data, size_t length, uint32_t timeoutMs) {
    std::vector<uint8_t> packet(length + 1);
    packet[0] = 'W';
    if (length) memcpy(packet.data() + 1, data, length);
    // Starts as a non-zero status, so success needs a real 0 byte from the device.
    uint8_t status = 1;
    size_t got = 0;
    UsbStatus result = Exchange(packet.data(), packet.size(), &status, 1, &got, timeoutMs);
    if (result != UsbStatus::Ok) return result;
    // A status byte other than 0 is a stall: the transfer failed, the device still answers.
    return got == 1 && status == 0 ? UsbStatus::Ok : UsbStatus::Stalled;
}

UsbStatus PacketConnection::BulkRead(uint8_t* out, size_t capacity, size_t* received,
                                     uint32_t timeoutMs) {
    // The capacity follows 'R' as four bytes, low byte first: 512 is sent as 0, 2, 0, 0.
    const uint8_t request[5] = {'R', uint8_t(capacity), uint8_t(capacity >> 8),
                                uint8_t(capacity >> 16), uint8_t(capacity >> 24)};
    // The answer is the data itself, with no status byte, so a short read shows only in received.
    return Exchange(request, sizeof request, out, capacity, received, timeoutMs);
}

}  // namespace slimdrv
