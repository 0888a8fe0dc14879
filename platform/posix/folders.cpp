#include "platform/folders.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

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

// Says once per process why there is no temporary folder: callers then fail, and the user must
// learn why.
void SayNoTempFolder(const std::string& why) {
    static std::once_flag said;
    std::call_once(said, [&] { fprintf(stderr, "lumo: no temporary folder: %s\n", why.c_str()); });
}

// A private folder made for this process alone, when the user's folder under /tmp cannot be had
// safely: made under a name nobody can take first, and removed with everything in it when the
// process ends or unloads this library (not when a child it forked ends).
class ProcessFolder {
  public:
    ~ProcessFolder() {
        std::error_code ec;
        if (!path_.empty() && getpid() == maker_) std::filesystem::remove_all(path_, ec);
    }
    std::string Get(const std::string& refused) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!path_.empty()) return path_ + "/";
        std::string pattern = refused + "-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            SayNoTempFolder(refused +
                            " is not a private folder of this user, and no other can "
                            "be made beside it (" +
                            strerror(errno) + ")");
            return "";
        }
        path_ = pattern;
        maker_ = getpid();
        fprintf(stderr,
                "lumo: %s is not a private folder of this user; this process keeps its "
                "temporary files in %s\n",
                refused.c_str(), path_.c_str());
        return path_ + "/";
    }

  private:
    std::mutex lock_;
    std::string path_;
    pid_t maker_ = 0;
};

ProcessFolder processFolder;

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
        if (stat(folder.c_str(), &st) != 0 && mkdir(tmp, 0700) != 0 && errno != EEXIST) {
            SayNoTempFolder("TMPDIR " + std::string(tmp) + " cannot be made (" + strerror(errno) +
                            ")");
            return "";
        }
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SayNoTempFolder("TMPDIR " + std::string(tmp) + " is not a folder");
            return "";
        }
        return folder;
    }
    // A folder of ours under the shared /tmp must be ours alone: not made by another user, not a
    // link, not open to others.
    const std::string own = "/tmp/lumo-" + std::to_string(getuid());
    struct stat st;
    if (EnsurePrivateFolder(own) && lstat(own.c_str(), &st) == 0 && (st.st_mode & 077) == 0)
        return own + "/";
    return processFolder.Get(own);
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

std::vector<FolderEntry> ListFolder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return entries;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (stat((folder + "/" + name).c_str(), &st) != 0) continue;
        entries.push_back(FolderEntry{name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)});
    }
    closedir(dir);
    return entries;
}

}  // namespace platform
