// Files on Windows. Nothing is opened through a reparse point (a symbolic link or junction)
// where the POSIX side refuses symbolic links: such files are opened as themselves and refused.
// Every file is opened with all sharing allowed, as POSIX files are, except by OpenExclusive.
#include "platform/files.h"

#include <random>

#include "platform/win32/windows_api.h"

namespace platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A negative member means no limit. WriteAt counts writableBytes down, while freeSpace stays as it
// was set.
DiskLimits gLimits;

HANDLE Handle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

// A handle of a regular file (not a folder, device or pipe, not a reparse point).
bool IsRegularFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// The flag does not make opening a link fail, it yields a handle of the link itself; refusing it
// is left to the caller's IsRegularFile test.
HANDLE OpenNoFollow(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileW(win32::WidePath(path).c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Each call carries its offset in the OVERLAPPED, so the handle's own file position does not
// matter.
bool WriteAll(HANDLE file, uint64_t offset, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three calls.
        DWORD chunk = size > 0x40000000 ? 0x40000000 : DWORD(size), written = 0;
        // Success with nothing written counts as failure, or the loop would never end.
        if (!WriteFile(file, p, chunk, &written, &at) || written == 0) return false;
        p += written;
        offset += written;
        size -= written;
    }
    return true;
}

// A new, empty file named stem plus six random letters plus extension; its path, or empty.
std::string CreateNewFile(const std::string& stem, const std::string& extension) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = stem;
        for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
        path += extension;
        // CREATE_NEW tests for the name and takes it in one step, so two callers cannot be given
        // the same file.
        HANDLE file = OpenNoFollow(path, GENERIC_WRITE, kShareAll, CREATE_NEW);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return path;
        }
        // Only a name already taken is worth another try; a missing folder or denied access would
        // fail the same way each time.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return "";
}

DWORD Attributes(const std::string& path) {
    return GetFileAttributesW(win32::WidePath(path).c_str());
}

UnixTime FromFileTime(int64_t ticks) {
    ticks -= win32::kFileTimeOf1970;
    int64_t seconds = ticks / 10000000, rest = ticks % 10000000;
    // Division rounds toward zero, so times before 1970 need a step down to keep the nanoseconds
    // positive: -1 tick gives 0 and -1, which becomes second -1 and 999999900 nanoseconds.
    if (rest < 0) {
        seconds -= 1;
        rest += 10000000;
    }
    return UnixTime{seconds, int32_t(rest * 100)};
}

}  // namespace

bool FileExists(const std::string& path) {
    // Also true for a folder, and for a link whose target is gone, as the attributes are those of
    // the link itself.
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool ReadWholeFile(const std::string& path, std::string* content) {
    HANDLE file = OpenNoFollow(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = IsRegularFile(file);
    // A file that cannot be opened or is not regular leaves content untouched; a read error later
    // leaves the part read so far.
    if (ok) content->clear();
    char buf[8192];
    DWORD n = 0;
    // A successful read of 0 bytes is the end of the file, which ends the loop with ok still true.
    while (ok && (ok = ReadFile(file, buf, sizeof buf, &n, nullptr)) && n > 0)
        content->append(buf, n);
    CloseHandle(file);
    return ok;
}

// The new text goes to a temporary file in the same folder, which is then renamed over path. A
// failure before the rename thus leaves the old contents whole, and the temporary file is deleted.
bool ReplaceFileContents(const std::string& path, const std::string& content) {
    const std::string temp = CreateNewFile(path + ".", "");
    if (temp.empty()) return false;
    HANDLE file = OpenNoFollow(temp, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
    bool ok = file != INVALID_HANDLE_VALUE && WriteAll(file, 0, content.data(), content.size());
    // CloseHandle stands first so that it runs after a failed write too.
    if (file != INVALID_HANDLE_VALUE) ok = CloseHandle(file) && ok;
    // Moving a file over a reparse point replaces the point, never what it leads to.
    if (ok && RenameFile(temp, path)) return true;
    DeleteFileU8(temp);
    return false;
}

std::string CreateFileBeside(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The name gets a leading dot and a random end: data/a.ini becomes data/.a.ini. plus six
    // characters.
    return CreateNewFile(path.substr(0, nameStart) + "." + path.substr(nameStart) + ".", "");
}

std::string CreateUniqueFile(const std::string& folder, const std::string& name) {
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    // The random part goes before the last dot: scan.png becomes scan- plus six characters plus
    // .png. The folder is joined as it is, so it must end in a separator.
    return CreateNewFile(folder + name.substr(0, dot) + "-", extension);
}

// Copying is not allowed as a fallback, so a move to another volume fails.
bool RenameFile(const std::string& from, const std::string& to) {
    return MoveFileExW(win32::WidePath(from).c_str(), win32::WidePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

bool IsFileReadOnly(const std::string& path) {
    const DWORD attributes = Attributes(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing file would
    // count as read-only.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// What others may do is a matter of the access lists, which the folders this system keeps its
// files in (the user's profile, the machine data folder) set so that only their owner or an
// administrator may write them: here only what is not a plain file counts.
bool OthersCanChange(const std::string& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return attributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE);
}

bool SetFileReadOnly(const std::string& path, bool readOnly) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    // SetFileAttributesW replaces the whole set, so the other attributes are carried over.
    const DWORD changed = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY)
                                   : (attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return SetFileAttributesW(win32::WidePath(path).c_str(), changed) != 0;
}

uint64_t GetDiskFreeSpaceU8(const std::string& path) {
    if (gLimits.freeSpace >= 0) return uint64_t(gLimits.freeSpace);
    std::string folder = path;
    // A missing path passes the first test, having all bits set, and is caught by the second. For
    // a file or a missing path the folder part is asked instead: D:/data/new.db gives D:/data/, a
    // bare name the current folder.
    if (!(Attributes(folder) & FILE_ATTRIBUTE_DIRECTORY) ||
        Attributes(folder) == INVALID_FILE_ATTRIBUTES) {
        const size_t slash = folder.find_last_of("/\\");
        folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
    }
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    ULARGE_INTEGER available;
    // A failed query reports 0, the same as a full disk. The figure is what the calling user may
    // still use, quotas included.
    if (!GetDiskFreeSpaceExW(win32::WidePath(folder).c_str(), &available, nullptr, nullptr))
        return 0;
    return available.QuadPart;
}

bool DeleteFileU8(const std::string& path) {
    return DeleteFileW(win32::WidePath(path).c_str()) != 0;
}

bool File::Create(const std::string& path) {
    Close();
    HANDLE file = OpenNoFollow(path, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Stored before the test so that Close can release the handle and reset fd_ when the file is
    // refused.
    fd_ = reinterpret_cast<intptr_t>(file);
    if (IsRegularFile(file)) return true;
    Close();
    return false;
}

bool File::OpenExclusive(const std::string& path) {
    Close();
    // Sharing nothing makes this fail while another handle has the file open for reading or
    // writing, and keeps such opens out until Close.
    HANDLE file = OpenNoFollow(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return false;
    fd_ = reinterpret_cast<intptr_t>(file);
    if (IsRegularFile(file)) return true;
    Close();
    return false;
}

bool File::Open(const std::string& path, uint32_t openFlags, FileException* error) {
    // The previous file is closed first, so a failed Open leaves no file open.
    Close();
    DWORD access = GENERIC_READ;
    if (openFlags & modeReadWrite)
        access = GENERIC_READ | GENERIC_WRITE;
    else if (openFlags & modeWrite)
        access = GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    // modeCreate alone empties an existing file; with modeNoTruncate its contents stay. Without
    // modeCreate a missing file is an error, and modeNoTruncate has no effect.
    if (openFlags & modeCreate)
        disposition = (openFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | ((openFlags & modeNoFollow) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);

    auto fail = [error](DWORD osError) {
        if (error) {
            error->osError = int32_t(osError);
            error->cause = osError == ERROR_FILE_NOT_FOUND || osError == ERROR_PATH_NOT_FOUND
                               ? FileException::fileNotFound
                           : osError == ERROR_ACCESS_DENIED || osError == ERROR_SHARING_VIOLATION
                               ? FileException::accessDenied
                               : FileException::generic;
        }
        return false;
    };
    if (path.empty()) return fail(ERROR_FILE_NOT_FOUND);
    HANDLE file = CreateFileW(win32::WidePath(path).c_str(), access, kShareAll, nullptr,
                              disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(GetLastError());
    if (!IsRegularFile(file)) {
        CloseHandle(file);
        // Reported to the caller with the cause generic.
        return fail(ERROR_INVALID_PARAMETER);
    }
    fd_ = reinterpret_cast<intptr_t>(file);
    // Clears what an earlier failure left in the caller's object.
    if (error) *error = FileException{};
    return true;
}

uint64_t File::GetLength() const {
    LARGE_INTEGER size;
    if (fd_ < 0 || !GetFileSizeEx(Handle(fd_), &size)) return 0;
    return uint64_t(size.QuadPart);
}

int64_t File::GetLastWriteTime() const {
    FILETIME written;
    if (fd_ < 0 || !GetFileTime(Handle(fd_), nullptr, nullptr, &written)) return -1;
    return FromFileTime(win32::FileTimeTicks(written)).seconds;
}

bool File::ReadAt(uint64_t offset, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD chunk = size > 0x40000000 ? 0x40000000 : DWORD(size), read = 0;
        // Reaching the end of the file before size bytes is a failure, though data then already
        // holds the part that was read.
        if (fd_ < 0 || !ReadFile(Handle(fd_), p, chunk, &read, &at) || read == 0) return false;
        p += read;
        offset += read;
        size -= read;
    }
    return true;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (gLimits.writableBytes >= 0) {
        // A write that does not fit fails whole and uses up the rest: with 100 bytes left, 60
        // succeeds, then 50 exceeds the remaining 40, writes nothing and sets the limit to 0. The
        // error code is that of a really full disk.
        if (uint64_t(gLimits.writableBytes) < size) {
            gLimits.writableBytes = 0;
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        gLimits.writableBytes -= int64_t(size);
    }
    return fd_ >= 0 && WriteAll(Handle(fd_), offset, data, size);
}

bool File::SetLength(uint64_t length) {
    // Sets the end directly, without moving the file position; the file may grow or shrink.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = LONGLONG(length);
    return fd_ >= 0 && SetFileInformationByHandle(Handle(fd_), FileEndOfFileInfo, &end, sizeof end);
}

bool File::Flush() {
    return fd_ >= 0 && FlushFileBuffers(Handle(fd_));
}

bool File::Close() {
    if (fd_ < 0) return false;
    const bool ok = CloseHandle(Handle(fd_));
    // Reset even when CloseHandle fails, so a handle is not closed twice.
    fd_ = -1;
    return ok;
}

bool GetFileStamp(const std::string& path, FileStamp* stamp) {
    // Asking for attributes only does not clash with sharing modes, so a file held by
    // OpenExclusive can be stamped too.
    HANDLE file = OpenNoFollow(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    // The change time comes from the second query, as BY_HANDLE_FILE_INFORMATION has none.
    const bool ok = IsRegularFile(file) && GetFileInformationByHandle(file, &info) &&
                    GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(file);
    if (!ok) return false;
    *stamp = FileStamp{info.dwVolumeSerialNumber,
                       (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                       (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                       FromFileTime(win32::FileTimeTicks(info.ftLastWriteTime)),
                       FromFileTime(basic.ChangeTime.QuadPart)};
    return true;
}

// writableBytes binds File::WriteAt only; ReplaceFileContents writes past it.
void SetDiskLimits(const DiskLimits& limits) {
    gLimits = limits;
}

}  // namespace platform
