/*
 * Walks the USB devices in sysfs for a known scanner whose device node this user cannot both read
 * and write, and returns advice for the first such one, or an empty string when there is none.
 */
#include "sane_backend/device_access.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "contract/usb_ids.h"

namespace lumo::sane {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute holding one number (hex for the ids, decimal for bus and device numbers).
bool ReadNumber(const fs::path& file, int base, unsigned* value) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text)) return false;
    try {
        *value = unsigned(std::stoul(text, nullptr, base));
    } catch (...) {
        // stoul throws on text that is not a number; the caller then skips that device and goes
        // on.
        return false;
    }
    return true;
}

}  // namespace

std::string DeviceAccessHint(const std::string& sysRoot, const std::string& devRoot) {
    std::error_code ec;
    // Passing ec makes a missing directory an empty loop rather than an exception.
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(sysRoot) / "bus/usb/devices", ec)) {
        unsigned vendor = 0, product = 0, bus = 0, device = 0;
        // Entries without id files, such as USB interfaces, drop out at the first read.
        if (!ReadNumber(e.path() / "idVendor", 16, &vendor) ||
            !ReadNumber(e.path() / "idProduct", 16, &product) ||
            !IsScannerUsbId(uint16_t(vendor), uint16_t(product)) ||
            !ReadNumber(e.path() / "busnum", 10, &bus) || !ReadNumber(e.path() / "devnum", 10, &device))
            continue;
        char node[64];
        // Bus 1, device 7 gives /bus/usb/001/007.
        snprintf(node, sizeof node, "/bus/usb/%03u/%03u", bus, device);
        const std::string path = devRoot + node;
        // A node that does not exist fails this test too, so it is also reported.
        if (access(path.c_str(), R_OK | W_OK) == 0) continue;
        char ids[16];
        snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
        return std::string("the scanner ") + ids + " at " + path +
               " is not open to this user: install the udev rule " + kUdevRuleName +
               " (in /usr/lib/udev/rules.d or /etc/udev/rules.d), then unplug and replug the scanner";
    }
    return {};
}

}  // namespace lumo::sane
