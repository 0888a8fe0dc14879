// The folders the system keeps its files in. Each ends with '/', and each is created on first
// use as a private folder of the user (mode 0700, owned by the user, never a symbolic link);
// an empty string means the folder cannot be had safely, and callers must then fail rather than
// put their files anywhere else (never in the current folder).
//  - temporary folder: $TMPDIR when set (taken as the user gives it), else the user's private
//    folder /tmp/lumo-<uid>. When another user has taken that name (or left a link there), the
//    process makes a fresh private folder of its own beside it, says so on standard error and
//    removes it when it ends or unloads this library (a manager that unloads the source after
//    every close: the next open makes another). When there is none, standard error says why;
//  - configuration folder (the "Windows directory" of per-user profiles): $XDG_CONFIG_HOME/lumo,
//    else ~/.config/lumo;
//  - machine data folder (the driver's calibration): /var/lib/lumo when it exists and is
//    writable, else the temporary folder.
#pragma once

#include <string>
#include <vector>

namespace platform {

std::string GetTempFolder();
std::string GetConfigFolder();
std::string GetMachineDataFolder();

// Creates folder (and missing parents) as a private folder of the user, or checks that an
// existing one is a real folder the user owns.
bool EnsurePrivateFolder(const std::string& folder);

// One entry of a folder, as opening it would find it (a symbolic link counts as what it leads to).
struct FolderEntry {
    std::string name;
    bool isFolder;
    bool isFile;  // a regular file
};

// The entries of folder in no particular order, without "." and ".."; entries that cannot be
// looked at (a dangling link) are left out. Empty when the folder cannot be read.
std::vector<FolderEntry> ListFolder(const std::string& folder);

}  // namespace platform
