// Modules on Windows: the system's loader already makes every file name a module of its own and
// finds a bare name in the folder of the program first; ours looks in the folder of the module
// that asks before that, as the POSIX side does.
#include "platform/module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/windows_api.h"

#include <psapi.h>

namespace platform {
namespace {

// A plain buffer: a thread-local object with a destructor would keep a data source that holds
// this copy of the platform layer from ever being unloaded.
thread_local char lastLoadError[512];

void SetLastLoadError(const std::string& what, DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string why = text ? win32::Narrow(text) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    snprintf(lastLoadError, sizeof lastLoadError, "%s: %s", what.c_str(), why.c_str());
}

std::string OwnFolder() {
    std::string own = GetOwnModulePath();
    const size_t slash = own.rfind('/');
    return slash == std::string::npos ? std::string() : own.substr(0, slash + 1);
}

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(win32::WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

ModuleHandle Load(const std::string& path) {
    // The modules a library needs come from its own folder before the program's.
    HMODULE module =
        LoadLibraryExW(win32::WidePath(path).c_str(), nullptr,
                       path.find('/') != std::string::npos ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (!module) SetLastLoadError(path, GetLastError());
    return reinterpret_cast<ModuleHandle>(module);
}

bool HasFolder(const char* name) {
    return strpbrk(name, "/\\:") != nullptr;
}

}  // namespace

std::string GetOwnModulePath() {
    HMODULE own = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&GetOwnModulePath), &own))
        return "";
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetModuleFileNameW(own, path.data(), DWORD(path.size()));
        if (size == 0) return "";
        if (size < path.size()) {
            path.resize(size);
            break;
        }
        path.resize(path.size() * 2);
    }
    return win32::NarrowPath(path);
}

ModuleHandle LoadLibraryU8(const char* fileName) {
    if (!fileName || !*fileName) {
        SetLastLoadError("(empty library name)", ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = fileName;
    if (!HasFolder(fileName) && IsFile(OwnFolder() + fileName)) path = OwnFolder() + fileName;
    return Load(path);
}

ModuleHandle LoadLibraryFromOwnFolder(const char* fileName) {
    if (!fileName || !*fileName || HasFolder(fileName)) {
        snprintf(lastLoadError, sizeof lastLoadError, "not a library name of our folder: %s",
                 fileName ? fileName : "");
        return nullptr;
    }
    const std::string path = OwnFolder() + fileName;
    if (!IsFile(path)) {
        snprintf(lastLoadError, sizeof lastLoadError, "%s is not in %s", fileName,
                 OwnFolder().c_str());
        return nullptr;
    }
    return Load(path);
}

void* GetProcAddress(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void* FindLoadedExport(const char* fileName, const char* name) {
    if (!name) return nullptr;
    if (fileName) {
        HMODULE module = GetModuleHandleW(win32::WidePath(fileName).c_str());
        return module ? reinterpret_cast<void*>(::GetProcAddress(module, name)) : nullptr;
    }
    // Windows has no process-wide scope: the program, then every module loaded into it.
    if (auto found = ::GetProcAddress(GetModuleHandleW(nullptr), name))
        return reinterpret_cast<void*>(found);
    HMODULE modules[1024];
    DWORD bytes = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes))
        return nullptr;
    const size_t count = std::min<size_t>(bytes / sizeof(HMODULE), std::size(modules));
    for (size_t i = 0; i < count; ++i)
        if (auto found = ::GetProcAddress(modules[i], name)) return reinterpret_cast<void*>(found);
    return nullptr;
}

void FreeLibrary(ModuleHandle module) {
    if (module) ::FreeLibrary(static_cast<HMODULE>(module));
}

std::string LastLoadError() {
    return lastLoadError;
}

}  // namespace platform
