#include "platform/named_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

// A lock is a datagram socket bound to an address in the abstract socket namespace: the kernel
// drops the address with the last descriptor, so the lock dies with its holder. Testing for a
// lock connects to the address, which succeeds only while it is bound and takes nothing.
struct NamedLock {
    int fd = -1;  // -1 when the lock already existed and this handle holds nothing
};

namespace {

uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

constexpr char kGlobalPrefix[] = "Global\\";

// "\0lumo-lock/<uid>/<session hash>/<name>", or "\0lumo-lock/global/<name>" for a machine-wide
// name; the name hashed when it would not fit.
bool LockAddress(std::string name, sockaddr_un* address, socklen_t* length) {
    std::string path;
    if (name.rfind(kGlobalPrefix, 0) == 0) {
        name.erase(0, sizeof kGlobalPrefix - 1);
        path = "lumo-lock/global/";
    } else {
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        char prefix[80];
        snprintf(prefix, sizeof prefix, "lumo-lock/%u/%016llx/", unsigned(getuid()),
                 static_cast<unsigned long long>(Fnv1a(runtime ? runtime : "")));
        path = prefix;
    }
    if (path.size() + name.size() + 1 > sizeof address->sun_path) {
        char hashed[24];
        snprintf(hashed, sizeof hashed, "#%016llx", static_cast<unsigned long long>(Fnv1a(name)));
        path += hashed;
    } else {
        path += name;
    }
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    memcpy(address->sun_path + 1, path.data(), path.size());
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    return !name.empty();
}

}  // namespace

NamedLockHandle CreateNamedLock(const std::string& name, bool* alreadyExisted) {
    *alreadyExisted = false;
    sockaddr_un address;
    socklen_t length;
    if (!LockAddress(name, &address, &length)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return new NamedLock{fd};
    int error = errno;
    close(fd);
    if (error != EADDRINUSE) return nullptr;
    *alreadyExisted = true;
    return new NamedLock{};
}

bool NamedLockExists(const std::string& name) {
    sockaddr_un address;
    socklen_t length;
    if (!LockAddress(name, &address, &length)) return false;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool exists = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(fd);
    return exists;
}

void CloseNamedLock(NamedLockHandle lock) {
    if (!lock) return;
    if (lock->fd >= 0) close(lock->fd);
    delete lock;
}

}  // namespace platform
