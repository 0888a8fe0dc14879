/*
 * Works on files by path and keeps no state between calls: each function that opens a descriptor
 * closes it before returning. Failures come back as false, or as zero for free space, without a
 * reason. Symbolic links are not followed when reading, testing or changing a file's mode.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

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

// A dangling symbolic link counts as existing, because the link itself is examined.
bool FileExists(const std::string& path) {
    struct stat st;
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
    // Cleared only once the file is accepted, so a failed open keeps the old content, while a
    // later read error leaves a partial one.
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
    // The temporary file sits in the target's directory because rename cannot cross file systems;
    // readers see either the old content or the new.
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, content.data(), content.size());
    // close comes first in the expression so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

bool IsFileReadOnly(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & kWriteBits) == 0;
}

bool SetFileReadOnly(const std::string& path, bool readOnly) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        // Read-only clears all three write bits, but undoing it restores just the owner's: 0664
        // becomes 0444, then 0644.
        mode_t mode = readOnly ? (st.st_mode & ~kWriteBits) : (st.st_mode | S_IWUSR);
        ok = fchmod(fd, mode & 07777) == 0;
    }
    close(fd);
    return ok;
}

uint64_t GetDiskFreeSpace(const std::string& path) {
    struct statvfs vfs;
    if (statvfs(path.c_str(), &vfs) != 0) return 0;
    // Counts blocks available to unprivileged users, widened before multiplying to avoid 32-bit
    // overflow.
    return uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

}  // namespace platform
