// The folders the system keeps its files in. Each ends with '/', and each is created on first
// use as a private folder of the user (mode 0700, owned by the user, never a symbolic link);
// an empty string means the folder cannot be had safely.
//  - temporary folder: $TMPDIR when set (taken as the user gives it), else a private per-user
//    folder under /tmp;
//  - configuration folder (the "Windows directory" of per-user profiles): $XDG_CONFIG_HOME/lumo,
//    else ~/.config/lumo;
//  - machine data folder (the driver's calibration): /var/lib/lumo when it exists and is
//    writable, else the temporary folder.
#pragma once

#include <string>

namespace platform {

std::string GetTempFolder();
std::string GetConfigFolder();
std::string GetMachineDataFolder();

// Creates folder (and missing parents) as a private folder of the user, or checks that an
// existing one is a real folder the user owns.
bool EnsurePrivateFolder(const std::string& folder);

}  // namespace platform
