// The folders on Windows: the temporary folder is the user's (TMP, TEMP, as GetTempPath finds
// it), the configuration folder "lumo" in the user's roaming application data (APPDATA), the
// machine data folder "lumo" in the machine's application data (ProgramData) when it can be
// written. They are the user's by the access lists Windows gives those places; a folder here is
// refused when it is a reparse point (a link to somewhere else).
#include "platform/folders.h"

#include "platform/win32/windows_api.h"

namespace platform {
namespace {

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2];
    const DWORD size = GetEnvironmentVariableW(name, value, DWORD(std::size(value)));
    return size > 0 && size < std::size(value) ? win32::NarrowPath(value) : "";
}

bool IsRealFolder(const std::string& folder) {
    const DWORD attributes = GetFileAttributesW(win32::WidePath(folder).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether a file can be made in folder (which ends with '/').
bool CanWriteIn(const std::string& folder) {
    const std::string probe = folder + ".lumo-" + std::to_string(GetCurrentProcessId());
    HANDLE file = CreateFileW(win32::WidePath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    const std::wstring wide = win32::WidePath(folder);
    // Parents first; a drive ("C:\") or a share's root is never made.
    for (size_t pos = wide.find(L'\\', 1); pos != std::wstring::npos;
         pos = wide.find(L'\\', pos + 1))
        CreateDirectoryW(wide.substr(0, pos).c_str(), nullptr);
    CreateDirectoryW(wide.c_str(), nullptr);
    return IsRealFolder(folder);
}

std::string GetTempFolder() {
    wchar_t path[MAX_PATH + 1];
    const DWORD size = GetTempPathW(DWORD(std::size(path)), path);
    if (size == 0 || size > MAX_PATH) return "";
    const std::string folder = WithSlash(win32::NarrowPath(path));
    return EnsurePrivateFolder(folder) ? folder : "";
}

std::string GetConfigFolder() {
    std::string base = Environment(L"APPDATA");
    if (base.empty()) {
        const std::string profile = Environment(L"USERPROFILE");
        if (profile.empty()) return "";
        base = profile + "/AppData/Roaming";
    }
    const std::string folder = WithSlash(base) + "lumo/";
    return EnsurePrivateFolder(folder) ? folder : "";
}

std::string GetMachineDataFolder() {
    const std::string programData = Environment(L"ProgramData");
    const std::string folder = programData.empty() ? "" : WithSlash(programData) + "lumo/";
    if (!folder.empty() && IsRealFolder(folder) && CanWriteIn(folder)) return folder;
    return GetTempFolder();
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(win32::WidePath(WithSlash(folder) + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
        const std::string name = win32::Narrow(found.cFileName);
        if (name == "." || name == "..") continue;
        const bool isFolder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        entries.push_back(FolderEntry{
            name, isFolder, !isFolder && !(found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

}  // namespace platform
