/*
 * Wraps one POSIX file descriptor, with fd_ at -1 whenever nothing is open. Open admits regular
 * files and hands the descriptor to fd_ only after its checks pass, so a failed open leaves the
 * object closed. Read and Write loop over partial transfers and interrupted calls, sharing the
 * kernel's file position with Seek.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

File::~File() {
    Close();
}

bool File::Open(const char* fileName, uint32_t openFlags, FileException* error) {
    Close();
    int access = O_RDONLY;
    // Read-write is tested first, so it wins when both write bits are set; modeRead is zero and is
    // simply the default.
    if (openFlags & modeReadWrite)
        access = O_RDWR;
    else if (openFlags & modeWrite)
        access = O_WRONLY;
    int flags = access | O_CLOEXEC | O_NONBLOCK;  // a pipe must not block the open
    if (openFlags & modeCreate) flags |= O_CREAT | ((openFlags & modeNoTruncate) ? 0 : O_TRUNC);

    auto fail = [error](int osError) {
        if (error) {
            error->osError = osError;
            error->cause = osError == ENOENT                       ? FileException::fileNotFound
                           : osError == EACCES || osError == EPERM ? FileException::accessDenied
                                                                   : FileException::generic;
        }
        return false;
    };
    if (!fileName || !*fileName) return fail(ENOENT);
    int fd = open(fileName, flags, 0666);
    if (fd < 0) return fail(errno);
    struct stat st;
    // A directory can be opened for reading, so the type is checked on the descriptor itself; a
    // refusal reports EINVAL with cause generic.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(EINVAL);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    if (error) *error = FileException{};
    return true;
}

void File::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Asking for 100 bytes with 60 left reads 60, then gets 0 and returns 60. A closed file gives 0.
size_t File::Read(void* buffer, size_t count) {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (fd_ >= 0 && done < count) {
        ssize_t n = ::read(fd_, out + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

bool File::Write(const void* buffer, size_t count) {
    const auto* in = static_cast<const char*>(buffer);
    while (fd_ >= 0 && count > 0) {
        ssize_t n = ::write(fd_, in, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        in += n;
        count -= size_t(n);
    }
    // Makes a zero-byte write to a closed file fail too, since the loop is then skipped.
    return fd_ >= 0;
}

int64_t File::Seek(int64_t offset, SeekPosition from) {
    if (fd_ < 0) return -1;
    const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
    return int64_t(lseek(fd_, off_t(offset), whence));
}

// Zero can mean an empty file, a closed one or a failed query.
uint64_t File::GetLength() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
    return uint64_t(st.st_size);
}

}  // namespace platform
