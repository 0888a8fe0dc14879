#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    struct passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

bool EnsurePrivateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::string path;
    size_t pos = 0;
    // Parents are created with the same private mode but only the last one is checked: the
    // parents of $XDG_CONFIG_HOME or $TMPDIR are the user's own business.
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        path = folder.substr(0, pos);
        if (path.empty()) continue;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    std::string last = folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    if (lstat(last.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == getuid();
}

std::string GetTempFolder() {
    const char* tmp = getenv("TMPDIR");
    if (tmp && *tmp) {
        // The user's own choice: used as it is, as long as it is a folder. A missing one is made,
        // private, but not its parents: a mistyped TMPDIR must not grow a tree of folders.
        std::string folder = WithSlash(tmp);
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 && mkdir(tmp, 0700) != 0) return "";
        return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : "";
    }
    std::string folder = "/tmp/lumo-" + std::to_string(getuid()) + "/";
    if (!EnsurePrivateFolder(folder)) return "";
    // A folder of ours under the shared /tmp must not be readable by others.
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || (st.st_mode & 077) != 0) return "";
    return folder;
}

std::string GetConfigFolder() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    std::string base = xdg && *xdg ? xdg : HomeFolder() + "/.config";
    std::string folder = WithSlash(base) + "lumo/";
    return EnsurePrivateFolder(folder) ? folder : "";
}

std::string GetMachineDataFolder() {
    const char* machine = "/var/lib/lumo/";
    struct stat st;
    if (lstat("/var/lib/lumo", &st) == 0 && S_ISDIR(st.st_mode) && access(machine, W_OK) == 0)
        return machine;
    return GetTempFolder();
}

}  // namespace platform
