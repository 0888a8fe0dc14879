/*
 * Finds the scanners of the back ends, opens one and carries register reads and writes to it as
 * framed bulk transfers. OpenScanner and ListScanners each build a Discovery, which places the
 * candidates at device indices; the first that passes OpenScanner's filters becomes a Device.
 * Register calls go through WriteRegisters and ReadRegisters to BulkWrite and BulkRead, and on to
 * Run, which applies the shared time-out and records failures in the Device. The locked and the
 * selected scanner are process-wide strings read by OpenScanner, so they must be set before it is
 * called.
 */
#include "driver/usb/usb_transport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "contract/usb_ids.h"
#include "driver/usb/backend.h"
#include "platform/folders.h"
#include "platform/named_lock.h"

namespace slimdrv {

// An opened scanner: its back end's connection, and what became of it.
struct Device {
    // Owned here, so deleting the Device in CloseDevice releases the connection too.
    std::unique_ptr<Connection> connection;
    UsbStatus status = UsbStatus::Ok;  // cause of the last failed transfer
    bool dead = false;                 // timed out or gone: given up until reopened
};

namespace {

std::atomic<uint32_t> transferTimeoutMs{kDefaultTransferTimeoutMs};
std::atomic<BackendFactory> backendFactory{nullptr};
// Text of the last refused access; OpenScanner clears it at each attempt.
std::string lastOpenProblem;
// Compared with a candidate's lockName; empty when no scanner is pinned.
std::string lockedScanner;
// Compared with a candidate's id; empty accepts any scanner.
std::string selectedScanner;

// Every transfer goes through here: a dead device fails at once, and a time-out or a vanished
// device makes it dead.
template <typename Transfer>
bool Run(Device* device, Transfer transfer) {
    if (device->dead) return false;
    const UsbStatus status = transfer(transferTimeoutMs.load());
    // A success does not reset status, so DeviceStatus goes on reporting the last failure.
    if (status == UsbStatus::Ok) return true;
    device->status = status;
    // Other failures, such as a stall or an overflow, leave the device in use. After a time-out a
    // late answer could still arrive and be read as the answer to a later request.
    device->dead = status == UsbStatus::TimedOut || status == UsbStatus::Gone;
    return false;
}

bool BulkWrite(Device* device, const uint8_t* data, size_t length) {
    return Run(device, [&](uint32_t timeout) {
        return device->connection->BulkWrite(data, length, timeout);
    });
}

// received is zeroed before Run, which on a dead device returns without calling the transfer.
bool BulkRead(Device* device, uint8_t* out, size_t capacity, size_t* received) {
    *received = 0;
    return Run(device, [&](uint32_t timeout) {
        return device->connection->BulkRead(out, capacity, received, timeout);
    });
}

// Says once per process and device that the user may not open it, and on Linux what grants
// access: a udev rule for a USB device, the simulator's owner for a socket device.
void ReportAccessDenied(const Candidate& c) {
    static std::vector<std::string> reported;
    // Set before the check for repeats, so LastOpenProblem has the text even when standard error
    // stays quiet.
    lastOpenProblem = "Cannot open the scanner (" + c.where + "): permission denied.";
#ifndef _WIN32
    if (c.usbVendorId) {
        char rule[160];
        snprintf(rule, sizeof rule,
                 "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", MODE=\"0660\", TAG+=\"uaccess\"",
                 c.usbVendorId);
        lastOpenProblem += std::string(
                               " Give your user access to it with a udev rule, e.g. "
                               "/etc/udev/rules.d/") +
                           lumo::kUdevRuleName + " containing\n  " + rule +
                           "\nthen unplug the scanner and plug it in again.";
    } else {
        lastOpenProblem += " It is served by another user's simulator.";
    }
#endif
    if (std::find(reported.begin(), reported.end(), c.where) != reported.end()) return;
    reported.push_back(c.where);
    fprintf(stderr, "SLIMDRV: %s\n", lastOpenProblem.c_str());
}

// The more telling of two reasons why no scanner opened.
UsbStatus Weightier(UsbStatus a, UsbStatus b) {
    // On equal rank the earlier reason stays: Gone followed by Failed gives Gone, while a later
    // Busy replaces either.
    auto rank = [](UsbStatus s) {
        return s == UsbStatus::Busy           ? 3
               : s == UsbStatus::AccessDenied ? 2
               : s == UsbStatus::NoDevice     ? 0
                                              : 1;
    };
    return rank(b) > rank(a) ? b : a;
}

// Every back end's devices at their device indices: socket devices keep their index, the others
// fill the free indices in the order found. Each back end finds its devices once.
struct Discovery {
    // Points into backends and found, so a slot is valid only as long as its Discovery.
    struct Slot {
        Backend* backend = nullptr;
        const Candidate* candidate = nullptr;
    };
    std::vector<std::unique_ptr<Backend>> backends;
    std::vector<std::vector<Candidate>> found;
    std::array<Slot, kDeviceIndexCount> slots{};

    Discovery() : backends(MakeBackends()) {
        // found is complete before any slot is filled and is not changed afterwards, which keeps
        // the candidate pointers valid.
        for (auto& backend : backends) found.push_back(backend->Discover());
        int next = 0;
        for (size_t b = 0; b < backends.size(); ++b) {
            for (const Candidate& c : found[b]) {
                if (c.index >= 0) {
                    // No range check is made here: a back end that sets an index must keep it
                    // below kDeviceIndexCount, as the socket and TCP ones do. If two candidates
                    // carry the same index, the later one takes the slot.
                    slots[c.index] = {backends[b].get(), &c};
                    continue;
                }
                while (next < kDeviceIndexCount && slots[next].candidate) ++next;
                // With every index taken, the remaining devices without an index of their own are
                // left out. Otherwise they take the next gap: if an entry holds index 0, the first
                // USB device gets 1.
                if (next == kDeviceIndexCount) break;
                slots[next] = {backends[b].get(), &c};
            }
        }
    }
};

}  // namespace

// Once set, the factory's back end stands in for all the platform's own; nullptr brings those
// back. It counts from the next discovery, and devices already open keep their connections.
void SetBackendFactory(BackendFactory factory) {
    backendFactory = factory;
}

// The order matters to Discovery: back ends with fixed indices must come before those that fill
// gaps, or an entry could overwrite a slot already given to a USB device.
std::vector<std::unique_ptr<Backend>> MakeBackends() {
    std::vector<std::unique_ptr<Backend>> backends;
    if (BackendFactory factory = backendFactory.load()) {
        backends.push_back(factory());
        return backends;
    }
    // Entries of the device folder keep their index; the system's USB devices fill the rest.
#ifdef _WIN32
    backends.push_back(MakeTcpBackend());
    backends.push_back(MakeUsbscanBackend());
#else
    backends.push_back(MakeSocketBackend());
    backends.push_back(MakeTcpBackend());
    backends.push_back(MakeLibusbBackend());
#endif
    return backends;
}

const char* UsbStatusText(UsbStatus status) {
    switch (status) {
        case UsbStatus::Ok:
            return "ok";
        case UsbStatus::TimedOut:
            return "timed out";
        case UsbStatus::Stalled:
            return "stalled";
        case UsbStatus::Gone:
            return "device gone";
        case UsbStatus::AccessDenied:
            return "permission denied";
        case UsbStatus::Overflow:
            return "overflow";
        case UsbStatus::Truncated:
            return "stopped delivering data";
        case UsbStatus::Busy:
            return "in use by another process";
        case UsbStatus::NoDevice:
            return "no scanner";
        case UsbStatus::Unusable:
            return "not a usable scanner interface";
        // Failed shares the general text with values outside the enumeration. Without a default
        // label, compilers can warn when a new status is not handled.
        case UsbStatus::Failed:
            break;
    }
    return "input/output error";
}

// Both ends of each range are included: 0x0A53 with product 0x3030 is accepted, with 0x3031 not.
bool IsSupportedDevice(uint16_t vendorId, uint16_t productId) {
    return (vendorId == 0x0A53 && productId >= 0x3000 && productId <= 0x3030) ||
           (vendorId == 0x0400 && productId >= 0x1000 && productId <= 0x1002);
}

// The first non-empty source wins, and a variable set to nothing counts as unset. An empty result
// makes the socket and TCP back ends find no devices.
std::string DeviceFolder() {
    if (const char* dir = getenv("SLIMDRV_DEVICE_DIR"); dir && *dir) return dir;
    if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/slimdrv";
    std::string temp = platform::GetTempFolder();
    // Joined without a separator, so the temporary folder's path has to end in one.
    return temp.empty() ? "" : temp + "slimdrv";
}

// SocketBackend accepts only names of this very form, so the path rebuilt from an index is that of
// the entry it found: index 3 gives usbscan3.
std::string SocketDevicePath(const std::string& folder, int index) {
    return folder + "/usbscan" + std::to_string(index);
}

// Names the place where the scanner is plugged in: bus 1 with ports 2 and 4 gives "usb:001:2.4".
std::string UsbScannerId(int bus, const std::vector<int>& ports) {
    char id[16];
    snprintf(id, sizeof id, "usb:%03d:", bus);
    std::string text = id;
    for (size_t i = 0; i < ports.size(); ++i) text += (i ? "." : "") + std::to_string(ports[i]);
    return text;
}

// Bus 1, address 12 gives "/dev/bus/usb/001/012". The address changes when a device is plugged in
// again, unlike the port path in UsbScannerId.
std::string UsbDeviceNode(int bus, int address) {
    char node[32];
    snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
    return node;
}

// Pins OpenScanner to this scanner, except in a lock test; an empty name lifts the pin.
void SetLockedScanner(const std::string& lockName) {
    lockedScanner = lockName;
}

const std::string& LockedScanner() {
    return lockedScanner;
}

// Has no effect on OpenScanner while a scanner is pinned.
void SelectScanner(const std::string& id) {
    selectedScanner = id;
}

// Applies to transfers started from now on, also on devices already open. The socket and TCP
// connections take 0 as no time-out.
void SetTransferTimeout(uint32_t milliseconds) {
    transferTimeoutMs = milliseconds;
}

// The caller owns the returned Device and must release it with CloseDevice or CloseScanner. The
// output pointers may be null; lockName is filled only for a lock test, and on failure only why is
// written.
DeviceHandle OpenScanner(bool lockTest, uint16_t* productId, uint16_t* vendorId,
                         std::string* lockName, UsbStatus* why) {
    // The back ends end with this function while the opened connection lives on in the Device, so
    // a Connection must not depend on its Backend still being there.
    const Discovery discovery;
    lastOpenProblem.clear();
    const bool pinned = !lockTest && !lockedScanner.empty();
    UsbStatus reason = UsbStatus::NoDevice;
    for (const Discovery::Slot& slot : discovery.slots) {
        if (!slot.candidate) continue;
        const Candidate& c = *slot.candidate;
        // A pinned scanner skips the lock test below, which would report it as Busy whenever its
        // lock exists.
        if (pinned) {
            if (c.lockName != lockedScanner) continue;
        } else {
            if (!selectedScanner.empty() && c.id != selectedScanner) continue;
            // A scanner that some process holds is not opened at all: opening claims the device
            // and the caller would go on to program it, in the middle of its holder's page.
            if (platform::NamedLockExists(c.lockName)) {
                reason = Weightier(reason, UsbStatus::Busy);
                continue;
            }
        }
        std::unique_ptr<Connection> connection;
        UsbStatus status = slot.backend->Open(c, &connection);
        DeviceDescriptor descriptor{};
        if (status == UsbStatus::Ok)
            status = connection->ReadDescriptor(&descriptor, transferTimeoutMs.load());
        if (status != UsbStatus::Ok) {
            if (status == UsbStatus::AccessDenied) ReportAccessDenied(c);
            reason = Weightier(reason, status);
            // connection is destroyed here, so a scanner that opened but gave no descriptor is
            // closed before the next one is tried.
            continue;
        }
        // An unsupported device does not change reason: if there is nothing else, the caller gets
        // NoDevice.
        if (!IsSupportedDevice(descriptor.vendorId, descriptor.productId)) continue;
        if (productId) *productId = descriptor.productId;
        if (vendorId) *vendorId = descriptor.vendorId;
        if (lockTest && lockName) *lockName = c.lockName;
        if (why) *why = UsbStatus::Ok;
        return new Device{std::move(connection)};
    }
    // The weightiest failure over all slots: one scanner refused and another busy gives Busy.
    if (why) *why = reason;
    return kInvalidDevice;
}

// Looks at no lock, pin or selection, so a scanner held by another process is listed too if its
// back end can describe it. One that cannot be described is left out silently.
std::vector<ScannerEntry> ListScanners() {
    const Discovery discovery;
    std::vector<ScannerEntry> scanners;
    for (const Discovery::Slot& slot : discovery.slots) {
        if (!slot.candidate) continue;
        const Candidate& c = *slot.candidate;
        DeviceDescriptor descriptor{};
        if (slot.backend->Describe(c, &descriptor, transferTimeoutMs.load()) != UsbStatus::Ok ||
            !IsSupportedDevice(descriptor.vendorId, descriptor.productId))
            continue;
        scanners.push_back({c.id, c.lockName, descriptor.vendorId, descriptor.productId});
    }
    return scanners;
}

// Follows the selection but not the pin, and leaves scanner untouched when it returns false.
bool DescribeFirstScanner(ScannerEntry* scanner) {
    for (ScannerEntry& found : ListScanners()) {
        if (!selectedScanner.empty() && found.id != selectedScanner) continue;
        *scanner = std::move(found);
        return true;
    }
    return false;
}

std::string LastOpenProblem() {
    return lastOpenProblem;
}

UsbStatus DeviceStatus(DeviceHandle device) {
    return device ? device->status : UsbStatus::NoDevice;
}

void CloseDevice(DeviceHandle device) {
    delete device;
}

void CloseScanner(DeviceHandle device) {
    if (!device) return;
    // Both writes need the connection, so they come before CloseDevice, and their results are
    // ignored. On a dead device Run refuses them at once, so closing does not wait for another
    // time-out.
    WriteRegister(device, 0x5B, 0x10);
    WriteRegister(device, 0x07, 0x10);
    CloseDevice(device);
}

bool WriteRegisters(DeviceHandle device, uint8_t start, const uint8_t* data, uint32_t length,
                    bool incrementing) {
    // Only the low 16 bits count: 0x10000 becomes 0, which succeeds without sending anything, even
    // for a null device.
    length &= 0xFFFF;
    if (length == 0) return true;
    if (!device) return false;
    // Frames are appended while data remains and the buffer holds fewer than length - 59 bytes,
    // so a buffer never exceeds length + 5 bytes and every buffer carries at least one frame.
    std::vector<uint8_t> staging(length + 5);
    const uint8_t type = incrementing ? kFrameWriteIncrementing : kFrameWriteSingle;
    uint32_t framed = 0;
    bool ok = false;
    while (framed < length) {
        size_t used = 0;
        // Packs several frames into one transfer. Another frame is added only while used is at
        // most length - 60, so with its 4 header bytes staging has room for up to 61 data bytes;
        // kMaxFrameData must not exceed that.
        do {
            uint32_t n = std::min<uint32_t>(kMaxFrameData, length - framed);
            uint8_t* frame = staging.data() + used;
            frame[0] = type;
            // The register number wraps at 8 bits: start 0xF0 with 0x20 bytes already framed gives
            // 0x10. Without incrementing, each frame names the same register.
            frame[1] = uint8_t(incrementing ? start + framed : start);
            frame[2] = uint8_t(n >> 8);
            frame[3] = uint8_t(n);
            memcpy(frame + 4, data + framed, n);
            used += 4 + n;
            framed += n;
        } while (framed < length && used + 59 < length);
        ok = BulkWrite(device, staging.data(), used);
    }
    return ok;
}

bool ReadRegisters(DeviceHandle device, uint8_t start, uint8_t* out, uint32_t length,
                   bool incrementing, uint32_t* receivedOut) {
    uint32_t received = 0;
    // Cleared before the early returns, so the count is defined on every path.
    if (receivedOut) *receivedOut = 0;
    length &= 0xFFFF;
    if (length == 0) return true;
    if (!device) return false;
    bool ok = false;
    for (;;) {
        // Each round sends a four-byte request and reads one answer. A short answer is continued
        // where it ended: after 3 bytes from 0x10, an incrementing read asks next from 0x13.
        uint32_t chunk = std::min(kMaxReadRequest, length - received);
        uint8_t request[4] = {incrementing ? kFrameReadIncrementing : kFrameReadSingle,
                              uint8_t(incrementing ? start + received : start), uint8_t(chunk >> 8),
                              uint8_t(chunk)};
        if (!BulkWrite(device, request, sizeof request)) return false;
        size_t got = 0;
        ok = BulkRead(device, out + received, chunk, &got);
        received += uint32_t(got);
        // Updated before the result is tested, so bytes that came with a failed read are counted
        // as well.
        if (receivedOut) *receivedOut = received;
        // An empty answer ends the loop with success, or a device with nothing more to give would
        // be asked for ever. Callers that need every byte must compare receivedOut with length.
        if (!ok || got == 0 || received >= length) return ok;
    }
}

bool WriteRegister(DeviceHandle device, uint8_t reg, uint8_t value) {
    if (!WriteRegisters(device, reg, &value, 1, false)) return false;
    if (reg != 0x58) return true;
    // The input/output configuration takes effect on the status register, which is read twice.
    uint8_t status = 0;
    // Kept as two statements: joined directly by &&, a failed first read would skip the second.
    bool first = ReadRegister(device, 0x02, &status);
    bool second = ReadRegister(device, 0x02, &status);
    return first && second;
}

bool ReadRegister(DeviceHandle device, uint8_t reg, uint8_t* value) {
    // A register read that brings no byte has not read the register: what value holds is not
    // its value.
    uint32_t received = 0;
    return ReadRegisters(device, reg, value, 1, false, &received) && received == 1;
}

bool ReadImageData(DeviceHandle device, uint8_t* out, uint32_t length, uint32_t* received) {
    // Reads register 0x00 over and over, at most 65535 bytes a call. True can come with fewer
    // bytes than asked, so received has to be checked.
    return ReadRegisters(device, 0x00, out, length, false, received);
}

DeviceInfo DescribeDevice(uint16_t productId, uint16_t sensorVariant) {
    return DeviceInfo{productId, sensorVariant, 0, 1, 27, "USB"};
}

// The probe runs while the scanner is open; without one the variant is 0. When no scanner opens,
// info is left untouched.
bool GetDeviceInfo(DeviceInfo* info, SensorVariantProbe probeVariant) {
    uint16_t productId = 0;
    DeviceHandle device = OpenScanner(false, &productId, nullptr, nullptr);
    if (!device) return false;
    *info = DescribeDevice(productId, uint16_t(probeVariant ? probeVariant(device) : 0));
    // Unlike CloseScanner, this writes no registers, so the scanner stays as the probe left it.
    CloseDevice(device);
    return true;
}

// True means a supported scanner opened and gave its descriptor. Closing goes through
// CloseScanner, so the check does write two registers.
bool ProbeScanner() {
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
    if (!device) return false;
    CloseScanner(device);
    return true;
}

}  // namespace slimdrv
