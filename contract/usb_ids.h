// The USB ids of the scanners the driver serves: what its device discovery accepts and what the
// udev rule hands to the user at the seat. Each customer model's library accepts one product id
// among them.
#pragma once

#include <cstdint>
#include <string_view>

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

// The udev rule file that gives the user access to these devices. It sorts before SANE's own
// rules (60-libsane1.rules on Debian), which act on the libsane_matched flag it sets: they turn
// USB autosuspend off for a scanner, and give the scanner group access.
constexpr const char* kUdevRuleName = "59-lumo-scanner.rules";
static_assert(std::string_view(kUdevRuleName) < std::string_view("60-libsane1.rules"));

}  // namespace lumo
