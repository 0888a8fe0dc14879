/*
 * Loads libraries through the POSIX dynamic loader, trying a bare file name in this module's own
 * folder before the loader's search path. The handle from a load serves symbol lookup and release,
 * and a failed load leaves its reason in a per-thread string.
 */
#include "platform/module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

#include <cstring>

namespace platform {
namespace {

// Written only on failure, so a later successful load leaves the old text in place.
thread_local std::string lastLoadError;

// Finds name in folder: the exact spelling first, then any spelling that differs only in case.
std::string FindInFolderIgnoringCase(const std::string& folder, const char* name) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return "";
    std::string found;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, name) == 0) {
            found = entry->d_name;
            break;
        }
        // The loop goes on after a match in another case, because an exact spelling may still
        // follow and must win.
        if (found.empty() && strcasecmp(entry->d_name, name) == 0) found = entry->d_name;
    }
    closedir(dir);
    return found.empty() ? "" : folder + found;
}

}  // namespace

std::string GetOwnModulePath() {
    Dl_info info{};
    // The address of this very function makes dladdr report the module that contains it.
    if (dladdr(reinterpret_cast<void*>(&GetOwnModulePath), &info) == 0 || !info.dli_fname)
        return "";
    return info.dli_fname;
}

ModuleHandle LoadLibrary(const char* fileName) {
    if (!fileName || !*fileName) {
        lastLoadError = "empty library name";
        return nullptr;
    }
    std::string path = fileName;
    if (path.find('/') == std::string::npos) {
        std::string own = GetOwnModulePath();
        size_t slash = own.rfind('/');
        std::string local = FindInFolderIgnoringCase(
            slash == std::string::npos ? std::string() : own.substr(0, slash + 1), fileName);
        // When nothing was found, the bare name stays and dlopen searches for it.
        if (!local.empty()) path = local;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and kept.
        const char* err = dlerror();
        lastLoadError = err ? err : "cannot load " + path;
    }
    return handle;
}

void* GetProcAddress(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}

void FreeLibrary(ModuleHandle module) {
    if (module) dlclose(module);
}

std::string LastLoadError() { return lastLoadError; }

}  // namespace platform
