// Why a scanner that is plugged in cannot be used: its USB device node is not open to this user,
// which the udev rule installed with the backend grants.
#pragma once

#include <string>

namespace lumo::sane {

// A sentence naming the device node and the udev rule when a scanner of ours is attached (seen
// under sysRoot/bus/usb/devices) but its node under devRoot/bus/usb is not readable and writable
// by this process; empty otherwise.
std::string DeviceAccessHint(const std::string& sysRoot = "/sys", const std::string& devRoot = "/dev");

}  // namespace lumo::sane
