// The USB ids of the scanners the driver serves: what its device discovery accepts and what the
// udev rule hands to the user at the seat. Each customer model's library accepts one product id
// among them.
#pragma once

#include <cstdint>

namespace lumo {

struct UsbIdRange {
    uint16_t vendorId;
    uint16_t firstProductId;
    uint16_t lastProductId;
};

constexpr UsbIdRange kScannerUsbIds[] = {
    {0x0A53, 0x3000, 0x3030},
    {0x0400, 0x1000, 0x1002},
};

inline bool IsScannerUsbId(uint16_t vendorId, uint16_t productId) {
    for (const UsbIdRange& r : kScannerUsbIds)
        if (vendorId == r.vendorId && productId >= r.firstProductId && productId <= r.lastProductId)
            return true;
    return false;
}

// The udev rule file that gives the user access to these devices.
constexpr const char* kUdevRuleName = "60-lumo-scanner.rules";

}  // namespace lumo
