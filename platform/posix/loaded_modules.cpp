#include "platform/posix/loaded_modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::loaded_modules {
namespace {

// A module loaded from a copy of a file that was already loaded under another name.
struct Copy {
    std::string name;        // the path the caller asked for
    std::string loadedFrom;  // the copy as the dynamic linker knows it: /proc/<pid>/fd/<fd>
    int fd;                  // open while the module is loaded: no other copy gets its name
    void* module;
};

// The table and its lock, which is only ever held for a look-up or a change of the table: a
// module asks for its name while it is being loaded and unloaded.
struct Table {
    std::mutex mutex;
    std::vector<Copy> copies;
};

// Both live as long as this library, like the window system (window.cpp): built when it loads,
// before any module that uses them, and so destroyed after those modules have gone, at exit and
// when a host unloads this library with the last of them.
Table& TheTable() {
    static Table table;
    return table;
}
[[maybe_unused]] const Table& kTableBuiltAtLoad = TheTable();

// One load or unload at a time, so that finding out what is loaded and loading are one step.
// Recursive: a module's constructor may load another.
std::recursive_mutex& LoadMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}
[[maybe_unused]] const std::recursive_mutex& kLoadMutexBuiltAtLoad = LoadMutex();

void* Dlopen(const std::string& path, int flags, std::string* error) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | flags);
    if (!module) {
        const char* why = dlerror();
        if (error) *error = why ? why : "cannot load " + path;
    }
    return module;
}

// The name the dynamic linker keeps for a loaded module: the path it was first loaded under.
std::string LinkerName(void* module) {
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return "";
    return map->l_name;
}

std::string CopyLoadedFrom(const std::string& name) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    for (const Copy& c : t.copies)
        if (c.name == name) return c.loadedFrom;
    return "";
}

// A private in-memory copy of the file at path; -1 with the reason in *error.
int CopyFile(const std::string& path, std::string* error) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file < 0 || fstat(file, &st) != 0) {
        *error = path + ": " + strerror(errno);
        if (file >= 0) close(file);
        return -1;
    }
    const std::string base = path.substr(path.rfind('/') + 1);
    const int copy = memfd_create(base.c_str(), MFD_CLOEXEC);
    off_t offset = 0;
    while (copy >= 0 && offset < st.st_size) {
        const ssize_t n = sendfile(copy, file, &offset, size_t(st.st_size - offset));
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        *error = "cannot copy " + path + ": " + (n < 0 ? strerror(errno) : "file shrank");
        close(copy);
        close(file);
        return -1;
    }
    if (copy < 0) *error = std::string("cannot copy ") + path + ": " + strerror(errno);
    close(file);
    return copy;
}

void* OpenCopy(const std::string& path, std::string* error) {
    const int fd = CopyFile(path, error);
    if (fd < 0) return nullptr;
    Copy copy{path, "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd), fd, nullptr};
    Table& t = TheTable();
    {
        // In the table before it loads: its constructors may ask for its name.
        std::lock_guard lock(t.mutex);
        t.copies.push_back(copy);
    }
    void* module = Dlopen(copy.loadedFrom, 0, error);
    std::lock_guard lock(t.mutex);
    for (auto it = t.copies.begin(); it != t.copies.end(); ++it) {
        if (it->fd != fd) continue;
        if (module) {
            it->module = module;
        } else {
            t.copies.erase(it);
            close(fd);
        }
        break;
    }
    return module;
}

}  // namespace

void* Open(const std::string& path, std::string* error) {
    std::lock_guard load(LoadMutex());
    if (path.find('/') == std::string::npos) return Dlopen(path, 0, error);
    const std::string copy = CopyLoadedFrom(path);
    if (!copy.empty()) return Dlopen(copy, 0, error);
    // Asked by path, the dynamic linker also finds the module of the same file under another name.
    void* loaded = Dlopen(path, RTLD_NOLOAD, nullptr);
    if (!loaded) return Dlopen(path, 0, error);
    if (LinkerName(loaded) == path) return loaded;
    dlclose(loaded);
    return OpenCopy(path, error);
}

void Close(void* module) {
    if (!module) return;
    std::lock_guard load(LoadMutex());
    std::string copy;
    Table& t = TheTable();
    {
        std::lock_guard lock(t.mutex);
        for (const Copy& c : t.copies)
            if (c.module == module) copy = c.loadedFrom;
    }
    dlclose(module);
    if (copy.empty()) return;
    // Still loaded (opened again, or kept resident): the copy keeps its file and its name.
    if (void* still = Dlopen(copy, RTLD_NOLOAD, nullptr)) {
        dlclose(still);
        return;
    }
    std::lock_guard lock(t.mutex);
    for (auto it = t.copies.begin(); it != t.copies.end(); ++it) {
        if (it->module != module) continue;
        close(it->fd);
        t.copies.erase(it);
        break;
    }
}

std::string NameLoadedUnder(const char* linkerName) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    for (const Copy& c : t.copies)
        if (c.loadedFrom == linkerName) return c.name;
    return linkerName;
}

}  // namespace platform::loaded_modules
