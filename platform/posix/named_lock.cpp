#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// Open-file-description locks belong to the descriptor, not to the process: a second descriptor
// of the same process conflicts like another process, the lock goes with the last descriptor
// (a killed holder's included), and F_OFD_GETLK tests without taking anything. The handle's
// descriptor is only closed, never unlocked: a child that inherited it by fork must not release
// its parent's lock.
struct NamedLock {
    int fd = -1;  // -1 when the lock already existed and this handle holds nothing
};

namespace {

// The file the lock of the device at path is taken on, and whether it may be created.
std::string LockFile(const std::string& path, bool* create) {
    struct stat st;
    *create = lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    return *create ? path + ".lock" : path;
}

flock WholeFile(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

}  // namespace

NamedLockHandle CreateNamedLock(const std::string& name, bool* alreadyExisted) {
    *alreadyExisted = false;
    if (name.empty()) return nullptr;
    bool create = false;
    const std::string file = LockFile(name, &create);
    const int fd = open(file.c_str(),
                        O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return nullptr;
    flock lock = WholeFile(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return new NamedLock{fd};
    const int error = errno;
    close(fd);
    if (error != EAGAIN && error != EACCES) return nullptr;
    *alreadyExisted = true;
    return new NamedLock{};
}

bool NamedLockExists(const std::string& name) {
    if (name.empty()) return false;
    bool create = false;
    const std::string file = LockFile(name, &create);
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return false;
    flock lock = WholeFile(F_WRLCK);
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held;
}

void CloseNamedLock(NamedLockHandle lock) {
    if (!lock) return;
    if (lock->fd >= 0) close(lock->fd);
    delete lock;
}

}  // namespace platform
