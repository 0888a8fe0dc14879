// The socket back end: scanners served by the simulator as usbscan<N> entries of the device
// folder, one SOCK_SEQPACKET packet per bulk transfer.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/usb/backend.h"

namespace slimdrv {
namespace {

using Clock = std::chrono::steady_clock;

// The moment a transfer gives up; Clock::time_point::max() for no time-out.
Clock::time_point Deadline(uint32_t timeoutMs) {
    if (timeoutMs == 0) return Clock::time_point::max();
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

int PollTimeout(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Waits until the socket is ready for events, or has hung up.
UsbStatus WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, PollTimeout(deadline));
        if (n > 0) return UsbStatus::Ok;
        if (n == 0) return UsbStatus::TimedOut;
        if (errno != EINTR) return UsbStatus::Failed;
    }
}

UsbStatus SocketError(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN ? UsbStatus::Gone
                                                                      : UsbStatus::Failed;
}

class SocketConnection : public PacketConnection {
  public:
    explicit SocketConnection(int fd) : fd_(fd) {}
    ~SocketConnection() override { close(fd_); }

  private:
    UsbStatus Exchange(const uint8_t* packet, size_t length, uint8_t* answer, size_t capacity,
                       size_t* received, uint32_t timeoutMs) override {
        *received = 0;
        const Clock::time_point deadline = Deadline(timeoutMs);
        for (;;) {
            UsbStatus status = WaitFor(fd_, POLLOUT, deadline);
            if (status != UsbStatus::Ok) return status;
            ssize_t sent = send(fd_, packet, length, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent == ssize_t(length)) break;
            if (sent >= 0) return UsbStatus::Failed;
            if (errno != EAGAIN && errno != EINTR) return SocketError(errno);
        }
        uint8_t scratch = 0;
        for (;;) {
            UsbStatus status = WaitFor(fd_, POLLIN, deadline);
            if (status != UsbStatus::Ok) return status;
            ssize_t n = recv(fd_, capacity ? answer : &scratch, capacity ? capacity : 1,
                             MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return SocketError(errno);
            }
            if (n == 0) {
                // An empty answer and a closed connection both read as 0 bytes; only the latter
                // leaves the socket hung up.
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)))
                    return UsbStatus::Gone;
            }
            if (size_t(n) > capacity) {
                *received = capacity;
                return UsbStatus::Overflow;
            }
            *received = size_t(n);
            return UsbStatus::Ok;
        }
    }

    int fd_;
};

// Whether the device folder may be trusted: a real folder of the user's own (or root's) that
// nobody else may enter or change. Anyone could put a socket in any other folder and have the
// driver talk to it, as scanner, as whoever runs the driver. A folder that exists but fails is
// said once on standard error.
bool PrivateFolder(const std::string& folder) {
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode) && (st.st_uid == getuid() || st.st_uid == 0) && !(st.st_mode & 077))
        return true;
    static std::vector<std::string> reported;
    if (std::find(reported.begin(), reported.end(), folder) == reported.end()) {
        reported.push_back(folder);
        fprintf(stderr,
                "SLIMDRV: ignoring simulated scanners in %s: it must be a folder of yours that "
                "only you can reach (chmod 700)\n",
                folder.c_str());
    }
    return false;
}

class SocketBackend : public Backend {
  public:
    std::vector<Candidate> Discover() override {
        std::vector<Candidate> found;
        folder_ = DeviceFolder();
        if (folder_.empty() || !PrivateFolder(folder_)) return found;
        DIR* dir = opendir(folder_.c_str());
        if (!dir) return found;
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (strncmp(name, "usbscan", 7) != 0) continue;
            const char* digits = name + 7;
            char* end = nullptr;
            long index = strtol(digits, &end, 10);
            // Exactly the decimal form the index is formatted with: no sign, no leading zeros.
            if (*digits < '0' || *digits > '9' || *end || (digits[0] == '0' && digits[1]) ||
                index >= kDeviceIndexCount)
                continue;
            struct stat st;
            if (lstat((folder_ + "/" + name).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
            Candidate c;
            c.index = int(index);
            c.id = c.lockName = SocketDevicePath(folder_, int(index));
            c.where = std::string(name) + " in " + folder_;
            found.push_back(std::move(c));
        }
        closedir(dir);
        return found;
    }

    UsbStatus Open(const Candidate& candidate, std::unique_ptr<Connection>* opened) override {
        const std::string path = SocketDevicePath(folder_, candidate.index);
        sockaddr_un address{};
        if (path.size() >= sizeof address.sun_path) return UsbStatus::Failed;
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) return UsbStatus::Failed;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            close(fd);
            if (error == EACCES || error == EPERM) return UsbStatus::AccessDenied;
            return error == ECONNREFUSED || error == ENOENT ? UsbStatus::Gone : UsbStatus::Failed;
        }
        // Only a simulator of the user's own (or root's) is a scanner: nothing goes to a server
        // of another user's, whatever folder its socket was found in.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            (peer.uid != getuid() && peer.uid != 0)) {
            close(fd);
            return UsbStatus::AccessDenied;
        }
        *opened = std::make_unique<SocketConnection>(fd);
        return UsbStatus::Ok;
    }

    // A socket device answers its descriptor request without changing anything.
    UsbStatus Describe(const Candidate& candidate, DeviceDescriptor* descriptor,
                       uint32_t timeoutMs) override {
        std::unique_ptr<Connection> connection;
        const UsbStatus status = Open(candidate, &connection);
        return status == UsbStatus::Ok ? connection->ReadDescriptor(descriptor, timeoutMs) : status;
    }

  private:
    std::string folder_;
};

}  // namespace

std::unique_ptr<Backend> MakeSocketBackend() {
    return std::make_unique<SocketBackend>();
}

}  // namespace slimdrv
