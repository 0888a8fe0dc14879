// Loopback TCP for simulated scanners, where the system has no local sockets (Windows, Wine):
// the few calls that differ between BSD sockets and Winsock, used by the driver's TCP back end
// and by the simulator that serves it, and the entry file that tells the driver where a
// simulator listens.
//
// Entry file <device folder>/usbscan<N>.tcp, one line, private to the user (mode 0600):
//   <IPv4 loopback address> <port> <64 hex digits>
// The hex digits are two 16-byte keys: the client key, which a client sends as its first
// packet (the simulator drops a client whose first packet is anything else), and the server
// key, which the simulator answers with (the driver talks to nothing else: a port left by a
// stopped simulator may have been taken by another user's program).
//
// Wire: each packet of usb_transport.h's socket-device wire, preceded by its length (u32, LE).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/usb/usb_transport.h"

namespace slimdrv::tcp {

using Socket = intptr_t;  // a descriptor, or a Winsock SOCKET
inline constexpr Socket kNoSocket = -1;

inline constexpr size_t kKeyBytes = 16;
using Key = std::array<uint8_t, kKeyBytes>;

struct Entry {
    std::string host;
    uint16_t port = 0;
    Key clientKey{};
    Key serverKey{};
};

std::string FormatEntry(const Entry& entry);
// False unless text is exactly one well-formed entry line with a loopback address.
bool ParseEntry(const std::string& text, Entry* entry);
// Two fresh keys from the system's random source.
bool RandomKeys(Entry* entry);
// Compares in a time that does not depend on where the keys differ.
bool SameKey(const uint8_t* a, const Key& b);

// Whether host is an IPv4 loopback address (127.0.0.0/8) in dotted decimal.
bool IsLoopback(const std::string& host);

// Connects to host:port, a loopback address, within timeoutMs: Ok (socket set), Gone when
// nobody listens there, TimedOut, or Failed. The socket is non-blocking.
UsbStatus Connect(const std::string& host, uint16_t port, uint32_t timeoutMs, Socket* socket);
// Listens on host:port (a loopback address; port 0 takes any free one, which port receives).
Socket Listen(const std::string& host, uint16_t* port, std::string* error);
// A waiting connection (non-blocking), or kNoSocket.
Socket Accept(Socket listener);
void Close(Socket socket);

// Non-blocking transfers: the bytes moved (Receive: 0 when the peer closed), kWouldBlock, or
// kBroken.
inline constexpr long kWouldBlock = -1;
inline constexpr long kBroken = -2;
long Send(Socket socket, const uint8_t* data, size_t length);
long Receive(Socket socket, uint8_t* out, size_t capacity);

struct Watch {
    Socket socket;
    bool write;  // wait until it takes data, else until data (or a hang-up) arrives
    bool ready;
};
// Waits until one of the sockets is ready or timeoutMs passes (-1: for ever): how many are
// ready, 0 after the time-out, -1 on failure.
int Wait(Watch* watches, size_t count, int timeoutMs);

// A socket that becomes readable when Wake is called: how a thread stops another one's Wait.
class Waker {
  public:
    Waker() = default;
    ~Waker() { Close(); }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    bool Open();
    void Wake();
    void Close();
    Socket socket() const { return read_; }

  private:
    Socket read_ = kNoSocket;
    Socket write_ = kNoSocket;
};

}  // namespace slimdrv::tcp
