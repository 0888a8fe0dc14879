/*
 * Wraps POSIX file calls in functions that take a path and in File methods that work on one owned
 * descriptor, fd_; both report failure through their return values. Where the file type matters,
 * the reading and opening paths open first and then fstat the descriptor, so the check and the
 * later use concern the same file. Whole-file replacement goes through a temporary neighbour and a
 * rename. gLimits is shared by the free-space query and File::WriteAt, so a limit set through
 * SetDiskLimits can imitate a full disk.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace platform {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// A negative field means no limit: the real disk decides.
DiskLimits gLimits;

// write may take fewer bytes than asked, so the rest is offered again; a zero return counts as
// failure, or the loop could spin forever.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

bool FileExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

bool ReadWholeFile(const std::string& path, std::string* content) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // Cleared only after the checks: a refused file leaves the caller's string alone, while a
    // later read error leaves it partly filled.
    content->clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        content->append(buf, size_t(n));
    }
    close(fd);
    return true;
}

bool ReplaceFileContents(const std::string& path, const std::string& content) {
    // The temporary file sits in the same folder because rename cannot cross file systems. Until
    // the rename, path keeps its old content, whatever fails.
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, content.data(), content.size());
    // close comes first in the expression so that it also runs after a failed write.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

std::string CreateFileBeside(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // For "/a/b.img" nameStart is 3 and the stem "/a/.b.img."; six random characters follow.
    const std::string stem = path.substr(0, nameStart) + "." + path.substr(nameStart) + ".";
    // Not mkstemp: its files are private (0600), and the image that replaces path should have
    // the permissions any new file of the user has.
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = stem;
        // sizeof counts the terminating zero, hence the minus one: 36 characters to pick from.
        for (int i = 0; i < 6; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return temp;
        }
        // Only a taken name is worth another try; other errors would repeat.
        if (errno != EEXIST) break;
    }
    return "";
}

std::string CreateUniqueFile(const std::string& folder, const std::string& name) {
    // "scan.tif" becomes "scan-XXXXXX.tif"; without a dot the whole name precedes the suffix. The
    // folder must end in a slash, as none is added.
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    std::string path = folder + name.substr(0, dot) + "-XXXXXX" + extension;
    const int fd = mkostemps(path.data(), int(extension.size()), O_CLOEXEC);
    if (fd < 0) return "";
    close(fd);
    return path;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool IsFileReadOnly(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & kWriteBits) == 0;
}

// Answers true when in doubt, such as when the folder cannot be examined.
bool OthersCanChange(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return true;
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // The sticky bit stops users from renaming or deleting each other's files, so a root-owned
    // folder of mode 1777 passes here and one of mode 0777 does not.
    if ((st.st_uid != geteuid() && st.st_uid != 0) || (othersWrite && !(st.st_mode & S_ISVTX)))
        return true;
    if (lstat(path.c_str(), &st) != 0) return errno != ENOENT;
    return !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH));
}

bool SetFileReadOnly(const std::string& path, bool readOnly) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        // Clearing removes all three write bits but setting restores only the owner's: 0666
        // becomes 0444, then 0644.
        mode_t mode = readOnly ? (st.st_mode & ~kWriteBits) : (st.st_mode | S_IWUSR);
        ok = fchmod(fd, mode & 07777) == 0;
    }
    close(fd);
    return ok;
}

uint64_t GetDiskFreeSpaceU8(const std::string& path) {
    if (gLimits.freeSpace >= 0) return uint64_t(gLimits.freeSpace);
    struct statvfs vfs;
    if (statvfs(path.c_str(), &vfs) != 0) return 0;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    return uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

bool DeleteFileU8(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool File::Create(const std::string& path) {
    Close();
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool File::OpenExclusive(const std::string& path) {
    Close();
    fd_ = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st;
    // The lock attempt fails at once instead of waiting. The lock lasts as long as the open
    // descriptor, so Close releases it.
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        Close();
        return false;
    }
    return true;
}

// error may be null; on success it is reset, so no earlier failure lingers in it.
bool File::Open(const std::string& path, uint32_t openFlags, FileException* error) {
    Close();
    int flags = O_RDONLY;
    if (openFlags & modeReadWrite)
        flags = O_RDWR;
    else if (openFlags & modeWrite)
        flags = O_WRONLY;
    flags |= O_CLOEXEC | O_NONBLOCK;  // a pipe must not block the open
    if (openFlags & modeCreate) flags |= O_CREAT | ((openFlags & modeNoTruncate) ? 0 : O_TRUNC);
    if (openFlags & modeNoFollow) flags |= O_NOFOLLOW;
    const mode_t mode = (openFlags & modeCreateSharedRead) ? 0644 : 0666;

    auto fail = [error](int osError) {
        if (error) {
            error->osError = osError;
            error->cause = osError == ENOENT                       ? FileException::fileNotFound
                           : osError == EACCES || osError == EPERM ? FileException::accessDenied
                                                                   : FileException::generic;
        }
        return false;
    };
    if (path.empty()) return fail(ENOENT);
    int fd = open(path.c_str(), flags, mode);
    if (fd < 0) return fail(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(EINVAL);
    }
    // The file is known to be regular now, so the flag that guarded the open is dropped.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    if (error) *error = FileException{};
    return true;
}

uint64_t File::GetLength() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
    return uint64_t(st.st_size);
}

int64_t File::GetLastWriteTime() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return int64_t(st.st_mtime);
}

// Succeeds only if all size bytes arrive; reaching the end of the file earlier returns false with
// data partly filled.
bool File::ReadAt(uint64_t offset, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = pread(fd_, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (gLimits.writableBytes >= 0) {
        // With 100 bytes left, a write of 60 leaves 40; a following write of 50 then fails whole
        // with ENOSPC and sets the allowance to 0.
        if (uint64_t(gLimits.writableBytes) < size) {
            gLimits.writableBytes = 0;
            errno = ENOSPC;
            return false;
        }
        gLimits.writableBytes -= int64_t(size);
    }
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd_, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

bool File::SetLength(uint64_t length) {
    return fd_ >= 0 && ftruncate(fd_, off_t(length)) == 0;
}

bool File::Flush() {
    return fd_ >= 0 && fsync(fd_) == 0;
}

bool File::Close() {
    if (fd_ < 0) return false;
    bool ok = close(fd_) == 0;
    // Reset even when close reports an error, so the descriptor is never closed twice.
    fd_ = -1;
    return ok;
}

bool GetFileStamp(const std::string& path, FileStamp* stamp) {
    struct stat st;
    // Device and inode tell a replaced file from one changed in place, which shows in size and
    // times.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto time = [](const timespec& t) { return UnixTime{int64_t(t.tv_sec), int32_t(t.tv_nsec)}; };
    *stamp = FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                       time(st.st_mtim), time(st.st_ctim)};
    return true;
}

void SetDiskLimits(const DiskLimits& limits) {
    gLimits = limits;
}

}  // namespace platform
