// A scripted socket device for the transport's own tests: it records every packet it receives,
// answers descriptor requests with chosen ids, accepts every bulk out, answers each bulk in with
// a chosen number of pattern bytes, and can fall silent or hang up to show how the transport
// copes with a dead device.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::test {

// A thread started by the constructor serves a Unix packet socket at the given path until the
// destructor stops it. Each round it polls a stop pipe, the listener and the connected clients,
// then records an arriving packet before the chosen behaviour decides whether to answer, ignore or
// disconnect. The test thread changes behaviour through atomics and reads copies of the packets
// under the mutex. The client list has no lock: the serving thread owns it until it is joined.
class FakeDevice {
  public:
    enum class Behaviour { Answer, Silent, HangUp };

    FakeDevice(const std::string& path, uint16_t vendorId, uint16_t productId)
        : path_(path), vendorId_(vendorId), productId_(productId) {
        listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // A socket file left at this path would make bind fail with "address in use".
        unlink(path.c_str());
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0)
            ADD_FAILURE() << "cannot serve " << path;
        // The pipe must exist before the thread starts, since its first poll already watches the
        // read end.
        if (pipe(stop_) != 0) ADD_FAILURE() << "pipe";
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeDevice() {
        // The byte wakes the poll, which has no timeout. Joining comes before the closes so that
        // no descriptor is closed while the thread still uses it.
        if (write(stop_[1], "x", 1) != 1) ADD_FAILURE() << "stop";
        thread_.join();
        for (int fd : clients_) close(fd);
        close(listener_);
        close(stop_[0]);
        close(stop_[1]);
        unlink(path_.c_str());
    }

    // Bytes answered to a bulk in of n bytes (default: n); byte i of an answer is i mod 200.
    void SetReadAnswer(size_t bytes) { readAnswer_ = bytes; }
    void SetBehaviour(Behaviour behaviour) { behaviour_ = behaviour; }

    std::vector<std::vector<uint8_t>> Packets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }
    // The bulk-out payloads ('W' packets without their tag).
    std::vector<std::vector<uint8_t>> Writes() {
        std::vector<std::vector<uint8_t>> writes;
        for (const auto& p : Packets())
            if (!p.empty() && p[0] == 'W') writes.emplace_back(p.begin() + 1, p.end());
        return writes;
    }
    // Counts every accepted connection; dropped ones are not subtracted.
    size_t Connections() const { return connections_; }

  private:
    void Serve() {
        std::vector<uint8_t> buffer(1 << 17);
        for (;;) {
            // Rebuilt each round, so Drop can change clients_ while the loop below walks this
            // snapshot. A client accepted this round is first polled in the next.
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) <= 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    clients_.push_back(fd);
                    ++connections_;
                }
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
                // Zero means the peer closed, negative an error. Past this point a packet has at
                // least one byte, so Answer may read its tag.
                if (n <= 0) {
                    Drop(fds[i].fd);
                    continue;
                }
                {
                    // Recorded before any reply, so a client that has its answer will find its
                    // request in Packets().
                    std::lock_guard<std::mutex> lock(mutex_);
                    packets_.emplace_back(buffer.begin(), buffer.begin() + n);
                }
                if (behaviour_ == Behaviour::Silent) continue;
                if (behaviour_ == Behaviour::HangUp) {
                    Drop(fds[i].fd);
                    continue;
                }
                Answer(fds[i].fd, buffer.data(), size_t(n));
            }
        }
    }

    void Answer(int fd, const uint8_t* packet, size_t n) {
        std::vector<uint8_t> answer;
        if (packet[0] == 'D') {
            answer = {uint8_t(vendorId_),
                      uint8_t(vendorId_ >> 8),
                      uint8_t(productId_),
                      uint8_t(productId_ >> 8),
                      0,
                      1,
                      0x09,
                      0x04};
        } else if (packet[0] == 'W') {
            answer = {0};
        } else if (packet[0] == 'R' && n == 5) {
            // The length is little-endian: bytes 0, 2, 0, 0 after the tag ask for 512. With
            // SetReadAnswer(100) the reply is cut to 100 bytes.
            uint32_t length =
                packet[1] | packet[2] << 8 | packet[3] << 16 | uint32_t(packet[4]) << 24;
            size_t count = std::min<size_t>(length, readAnswer_);
            for (size_t i = 0; i < count; ++i) answer.push_back(uint8_t(i % 200));
        } else {
            answer = {1};
        }
        // Without MSG_NOSIGNAL, a client that has already closed would raise SIGPIPE and could end
        // the test process.
        send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    void Drop(int fd) {
        close(fd);
        clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
    }

    std::string path_;
    uint16_t vendorId_, productId_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::vector<int> clients_;
    std::atomic<size_t> readAnswer_{SIZE_MAX};
    std::atomic<Behaviour> behaviour_{Behaviour::Answer};
    std::atomic<size_t> connections_{0};
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> packets_;
};

}  // namespace lumo::test
