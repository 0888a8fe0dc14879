#include "platform/module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/loaded_modules.h"

namespace platform {
namespace {

// A plain buffer: a thread-local object with a destructor would keep the module that holds this
// copy of the platform layer (a data source) from ever being unloaded.
thread_local char lastLoadError[512];

void SetLastLoadError(const std::string& text) {
    snprintf(lastLoadError, sizeof lastLoadError, "%s", text.c_str());
}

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
        if (found.empty() && strcasecmp(entry->d_name, name) == 0) found = entry->d_name;
    }
    closedir(dir);
    return found.empty() ? "" : folder + found;
}

ModuleHandle Open(const std::string& path) {
    std::string error;
    void* handle = loaded_modules::Open(path, &error);
    if (!handle) SetLastLoadError(error);
    return handle;
}

// The folder of our own module, with its final slash; empty when unknown.
std::string OwnFolder() {
    std::string own = GetOwnModulePath();
    size_t slash = own.rfind('/');
    return slash == std::string::npos ? std::string() : own.substr(0, slash + 1);
}

}  // namespace

std::string GetOwnModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetOwnModulePath), &info) == 0 || !info.dli_fname)
        return "";
    return loaded_modules::NameLoadedUnder(info.dli_fname);
}

ModuleHandle LoadLibraryU8(const char* fileName) {
    if (!fileName || !*fileName) {
        SetLastLoadError("empty library name");
        return nullptr;
    }
    std::string path = fileName;
    if (path.find('/') == std::string::npos) {
        std::string local = FindInFolderIgnoringCase(OwnFolder(), fileName);
        if (!local.empty()) path = local;
    }
    return Open(path);
}

ModuleHandle LoadLibraryFromOwnFolder(const char* fileName) {
    if (!fileName || !*fileName || strchr(fileName, '/') || strchr(fileName, '\\')) {
        SetLastLoadError(std::string("not a library name of our folder: ") +
                         (fileName ? fileName : ""));
        return nullptr;
    }
    std::string path = FindInFolderIgnoringCase(OwnFolder(), fileName);
    if (path.empty()) {
        SetLastLoadError(std::string(fileName) + " is not in " + OwnFolder());
        return nullptr;
    }
    return Open(path);
}

void* GetProcAddress(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}

void* FindLoadedExport(const char* fileName, const char* name) {
    if (!name) return nullptr;
    if (!fileName) return dlsym(RTLD_DEFAULT, name);
    void* module = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
    if (!module) return nullptr;
    void* found = dlsym(module, name);
    dlclose(module);  // drops only the reference taken here
    return found;
}

void FreeLibrary(ModuleHandle module) {
    loaded_modules::Close(module);
}

std::string LastLoadError() {
    return lastLoadError;
}

}  // namespace platform
