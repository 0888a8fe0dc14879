// The TCP back end: scanners served by the simulator on the loopback, found as entry files
// usbscan<N>.tcp of the device folder (driver/usb/tcp_socket.h), for systems without local
// sockets. A device keeps index N, as a socket device does.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "driver/usb/backend.h"
#include "driver/usb/tcp_socket.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace slimdrv {
namespace {

using Clock = std::chrono::steady_clock;

// Longer than any packet of the wire: a peer that announces more is not a simulator.
constexpr uint32_t kMaxFrame = 1 << 17;

int WaitMs(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(std::min<long long>(left.count(), 1 << 30)) : 0;
}

class TcpConnection : public PacketConnection {
  public:
    explicit TcpConnection(tcp::Socket socket) : socket_(socket) {}
    ~TcpConnection() override { tcp::Close(socket_); }

    // Sends the client key and checks that the server answers with its own.
    UsbStatus Greet(const tcp::Entry& entry, uint32_t timeoutMs) {
        uint8_t answer[tcp::kKeyBytes];
        size_t got = 0;
        UsbStatus status = Exchange(entry.clientKey.data(), tcp::kKeyBytes, answer, sizeof answer,
                                    &got, timeoutMs);
        if (status == UsbStatus::Overflow) return UsbStatus::AccessDenied;
        if (status != UsbStatus::Ok) return status;
        return got == tcp::kKeyBytes && tcp::SameKey(answer, entry.serverKey)
                   ? UsbStatus::Ok
                   : UsbStatus::AccessDenied;
    }

  private:
    UsbStatus Exchange(const uint8_t* packet, size_t length, uint8_t* answer, size_t capacity,
                       size_t* received, uint32_t timeoutMs) override {
        *received = 0;
        const Clock::time_point deadline = timeoutMs
                                               ? Clock::now() + std::chrono::milliseconds(timeoutMs)
                                               : Clock::time_point::max();
        std::vector<uint8_t> frame(4 + length);
        for (int i = 0; i < 4; ++i) frame[i] = uint8_t(length >> 8 * i);
        if (length) memcpy(frame.data() + 4, packet, length);
        UsbStatus status = Move(frame.data(), frame.size(), true, deadline);
        uint8_t header[4];
        if (status == UsbStatus::Ok) status = Move(header, 4, false, deadline);
        if (status != UsbStatus::Ok) return status;
        const uint32_t size =
            uint32_t(header[0] | header[1] << 8 | header[2] << 16) | uint32_t(header[3]) << 24;
        if (size > kMaxFrame) return UsbStatus::Gone;
        const size_t kept = std::min<size_t>(size, capacity);
        status = Move(answer, kept, false, deadline);
        // The rest of a longer answer is read and dropped, so the next answer starts in step.
        std::vector<uint8_t> rest(size - kept);
        if (status == UsbStatus::Ok) status = Move(rest.data(), rest.size(), false, deadline);
        if (status != UsbStatus::Ok) return status;
        *received = kept;
        return size > capacity ? UsbStatus::Overflow : UsbStatus::Ok;
    }

    // Sends or receives exactly length bytes by the deadline. A closed or broken connection is
    // a device gone.
    UsbStatus Move(uint8_t* data, size_t length, bool send, Clock::time_point deadline) {
        size_t done = 0;
        while (done < length) {
            const long n = send ? tcp::Send(socket_, data + done, length - done)
                                : tcp::Receive(socket_, data + done, length - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n == tcp::kBroken || (n == 0 && !send)) return UsbStatus::Gone;
            tcp::Watch watch{socket_, send, false};
            const int ready = tcp::Wait(&watch, 1, WaitMs(deadline));
            if (ready == 0) return UsbStatus::TimedOut;
            if (ready < 0) return UsbStatus::Failed;
        }
        return UsbStatus::Ok;
    }

    tcp::Socket socket_;
};

// "usbscan<N>.tcp" with N exactly as the index is formatted: the index, else -1.
int EntryIndex(const std::string& name) {
    const std::string prefix = "usbscan", suffix = ".tcp";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, 7, prefix) != 0 ||
        name.compare(name.size() - 4, 4, suffix) != 0)
        return -1;
    const std::string digits = name.substr(7, name.size() - 11);
    if (digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return -1;
    int index = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        index = index * 10 + (c - '0');
    }
    return index < kDeviceIndexCount ? index : -1;
}

class TcpBackend : public Backend {
  public:
    std::vector<Candidate> Discover() override {
        std::vector<Candidate> found;
        const std::string folder = DeviceFolder();
        if (folder.empty()) return found;
        for (const platform::FolderEntry& entry : platform::ListFolder(folder)) {
            const int index = EntryIndex(entry.name);
            const std::string path = folder + "/" + entry.name;
            // An entry another user could have written would send the driver to their program.
            if (index < 0 || !entry.isFile || platform::OthersCanChange(path)) continue;
            Candidate c;
            c.index = index;
            c.id = c.lockName = path;
            c.where = entry.name + " in " + folder;
            found.push_back(std::move(c));
        }
        return found;
    }

    UsbStatus Open(const Candidate& candidate, std::unique_ptr<Connection>* opened) override {
        std::string text;
        tcp::Entry entry;
        if (!platform::ReadWholeFile(candidate.id, &text)) return UsbStatus::Gone;
        if (!tcp::ParseEntry(text, &entry)) return UsbStatus::Failed;
        tcp::Socket socket = tcp::kNoSocket;
        UsbStatus status = tcp::Connect(entry.host, entry.port, kDefaultTransferTimeoutMs, &socket);
        if (status != UsbStatus::Ok) return status;
        auto connection = std::make_unique<TcpConnection>(socket);
        status = connection->Greet(entry, kDefaultTransferTimeoutMs);
        if (status == UsbStatus::Ok) *opened = std::move(connection);
        return status;
    }

    // Like a socket device, it answers its descriptor request without changing anything.
    UsbStatus Describe(const Candidate& candidate, DeviceDescriptor* descriptor,
                       uint32_t timeoutMs) override {
        std::unique_ptr<Connection> connection;
        const UsbStatus status = Open(candidate, &connection);
        return status == UsbStatus::Ok ? connection->ReadDescriptor(descriptor, timeoutMs) : status;
    }
};

}  // namespace

std::unique_ptr<Backend> MakeTcpBackend() {
    return std::make_unique<TcpBackend>();
}

}  // namespace slimdrv
