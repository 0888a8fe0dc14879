// Which back end shows this process's windows. The GTK back end is a module of its own
// (liblumogtk.so beside this library), so that a process without a display never loads GTK.
// Where this model stands in for the system's windows (a Windows build), it is headless.
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/headless_backend.h"

namespace platform {
namespace {

// The entry point of a back end module: null when it cannot show windows here (no display).
using CreateBackendFn = WindowBackend* (*)();
constexpr const char* kGtkModule = "liblumogtk.so";
constexpr const char* kGtkEntry = "LumoCreateGtkBackend";

#ifndef _WIN32
bool Set(const char* name) {
    const char* value = getenv(name);
    return value && *value;
}

std::string FolderOfThisLibrary() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ChooseWindowBackend), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

WindowBackend* LoadGtkBackend() {
    std::string path = FolderOfThisLibrary() + kGtkModule;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "lumo: no display back end (%s); windows are not shown\n", dlerror());
        return nullptr;
    }
    auto create = reinterpret_cast<CreateBackendFn>(dlsym(module, kGtkEntry));
    WindowBackend* backend = create ? create() : nullptr;
    if (!backend) {
        // Left loaded: GTK may have been initialised and does not unload cleanly.
        fprintf(stderr, "lumo: the display cannot be opened; windows are not shown\n");
    }
    return backend;
}
#endif

}  // namespace

HeadlessBackend& HeadlessWindowBackend() {
    static HeadlessBackend headless;
    return headless;
}

WindowBackend& ChooseWindowBackend() {
    static WindowBackend* chosen = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
#ifndef _WIN32
        const char* forced = getenv("LUMO_DISPLAY");
        bool gtk = forced && *forced ? strcmp(forced, "gtk") == 0
                                     : Set("DISPLAY") || Set("WAYLAND_DISPLAY");
        if (forced && *forced && strcmp(forced, "gtk") != 0 && strcmp(forced, "headless") != 0)
            fprintf(stderr, "lumo: LUMO_DISPLAY=%s is neither headless nor gtk; using headless\n",
                    forced);
        if (gtk) chosen = LoadGtkBackend();
#endif
        if (!chosen) chosen = &HeadlessWindowBackend();
    });
    return *chosen;
}

}  // namespace platform
