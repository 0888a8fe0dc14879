// Loopback TCP: BSD sockets, or Winsock 2 on Windows. Everything that differs between the two
// stays in this file.
#include "driver/usb/tcp_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace slimdrv::tcp {
namespace {

// Dotted decimal, four numbers 0..255 without signs or leading zeros.
bool ParseIPv4(const std::string& host, uint8_t out[4]) {
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (at >= host.size() || host[at++] != '.')) return false;
        const size_t start = at;
        unsigned value = 0;
        // A part stops after its fourth digit, which is enough to refuse it as too long and keeps
        // value from overflowing on a long run of digits.
        while (at < host.size() && at - start < 4 && host[at] >= '0' && host[at] <= '9')
            value = value * 10 + unsigned(host[at++] - '0');
        const size_t digits = at - start;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && host[start] == '0'))
            return false;
        out[part] = uint8_t(value);
    }
    return at == host.size();
}

// Connect and Listen both build their address here, so neither can leave 127.x.x.x. The octets are
// already in network order and are copied as they stand; only the port needs htons.
bool Address(const std::string& host, uint16_t port, sockaddr_in* address) {
    uint8_t octets[4];
    if (!ParseIPv4(host, octets) || octets[0] != 127) return false;
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    memcpy(&address->sin_addr, octets, 4);
    return true;
}

#ifdef _WIN32
using Native = SOCKET;
// N and S convert between the header's Socket, which needs no system header, and the system's own
// type. S turns a failed call's value into kNoSocket.
Native N(Socket s) {
    return Native(s);
}
Socket S(Native n) {
    return n == INVALID_SOCKET ? kNoSocket : Socket(n);
}
int LastError() {
    return WSAGetLastError();
}
// Winsock gives this error for a connect still under way too, where BSD sockets give EINPROGRESS.
// Connect relies on WouldBlock covering that case on both.
bool WouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}
bool Interrupted(int error) {
    return error == WSAEINTR;
}
bool Refused(int error) {
    return error == WSAECONNREFUSED;
}
bool Started() {
    // The static makes WSAStartup run once per process, also with several threads arriving
    // together. A failure is remembered, and NewSocket then fails every time.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
Native NewSocket() {
    if (!Started()) return INVALID_SOCKET;
    Native s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long on = 1;
    // A socket that cannot be made non-blocking is closed instead of returned: Send, Receive and
    // Connect count on calls that return at once.
    if (s != INVALID_SOCKET && ioctlsocket(s, FIONBIO, &on) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}
void CloseNative(Native s) {
    closesocket(s);
}
Native AcceptNative(Native listener) {
    Native s = accept(listener, nullptr, nullptr);
    u_long on = 1;
    if (s != INVALID_SOCKET && ioctlsocket(s, FIONBIO, &on) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}
long SendNative(Native s, const uint8_t* data, size_t length) {
    // Winsock takes the length as an int. Beyond the cap the transfer is a partial one, and the
    // caller goes on from the count returned.
    return send(s, reinterpret_cast<const char*>(data), int(std::min<size_t>(length, 1 << 30)), 0);
}
long ReceiveNative(Native s, uint8_t* out, size_t capacity) {
    return recv(s, reinterpret_cast<char*>(out), int(std::min<size_t>(capacity, 1 << 30)), 0);
}
int PollNative(pollfd* fds, size_t count, int timeoutMs) {
    return WSAPoll(fds, ULONG(count), timeoutMs);
}
#else
using Native = int;
Native N(Socket s) {
    return Native(s);
}
Socket S(Native n) {
    return n < 0 ? kNoSocket : Socket(n);
}
int LastError() {
    return errno;
}
bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}
bool Interrupted(int error) {
    return error == EINTR;
}
bool Refused(int error) {
    return error == ECONNREFUSED;
}
constexpr Native INVALID_SOCKET = -1;
Native NewSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}
void CloseNative(Native s) {
    close(s);
}
Native AcceptNative(Native listener) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again here.
    return accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}
long SendNative(Native s, const uint8_t* data, size_t length) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which ends the
    // process by default. With it the call fails and Send returns kBroken.
    return send(s, data, length, MSG_NOSIGNAL);
}
long ReceiveNative(Native s, uint8_t* out, size_t capacity) {
    return recv(s, out, capacity, 0);
}
int PollNative(pollfd* fds, size_t count, int timeoutMs) {
    return poll(fds, nfds_t(count), timeoutMs);
}
#endif

// Small packets go out at once: each one is a whole request or answer.
void NoDelay(Native s) {
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace

std::string FormatEntry(const Entry& entry) {
    std::string text = entry.host + " " + std::to_string(entry.port) + " ";
    char hex[3];
    for (const Key* key : {&entry.clientKey, &entry.serverKey})
        for (uint8_t byte : *key) {
            snprintf(hex, sizeof hex, "%02x", byte);
            text += hex;
        }
    return text + "\n";
}

bool ParseEntry(const std::string& text, Entry* entry) {
    const size_t space1 = text.find(' ');
    // A missing first space is passed on as npos, so the test of space2 covers both.
    const size_t space2 = space1 == std::string::npos ? space1 : text.find(' ', space1 + 1);
    // After the second space come exactly 64 hex digits and the newline. Fixing the length here
    // lets the key loop index hex without further bounds checks.
    if (space2 == std::string::npos || text.size() != space2 + 1 + 4 * kKeyBytes + 1 ||
        text.back() != '\n')
        return false;
    // Filled aside and moved out only at the end, so text that is refused leaves the caller's
    // entry unchanged.
    Entry parsed;
    parsed.host = text.substr(0, space1);
    const std::string port = text.substr(space1 + 1, space2 - space1 - 1);
    // Refusing a leading '0' rules out port 0 as well. With five digits at most, number cannot
    // overflow before the range test, which passes 65535 and refuses 65536.
    if (!IsLoopback(parsed.host) || port.empty() || port.size() > 5 || port[0] == '0') return false;
    unsigned long number = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + unsigned(c - '0');
    }
    if (number > 0xFFFF) return false;
    parsed.port = uint16_t(number);
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    const char* hex = text.data() + space2 + 1;
    // i runs over the bytes of both keys: 0 to 15 go to clientKey, 16 to 31 to serverKey. For i =
    // 17, hex[34] and hex[35] become serverKey[1].
    for (size_t i = 0; i < 2 * kKeyBytes; ++i) {
        const int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        Key& key = i < kKeyBytes ? parsed.clientKey : parsed.serverKey;
        key[i % kKeyBytes] = uint8_t(high << 4 | low);
    }
    *entry = std::move(parsed);
    return true;
}

bool RandomKeys(Entry* entry) {
    try {
        // random_device may throw, on construction or on a draw. The keys are written in place, so
        // after false the entry may hold a mix of old and new bytes.
        std::random_device random;
        for (Key* key : {&entry->clientKey, &entry->serverKey})
            for (uint8_t& byte : *key) byte = uint8_t(random());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool SameKey(const uint8_t* a, const Key& b) {
    // Differing bits pile up and no later byte can clear them: 0x12 against 0x10 leaves 0x02 to
    // the end. a must point to kKeyBytes readable bytes.
    uint8_t difference = 0;
    for (size_t i = 0; i < kKeyBytes; ++i) difference |= uint8_t(a[i] ^ b[i]);
    return difference == 0;
}

bool IsLoopback(const std::string& host) {
    uint8_t octets[4];
    return ParseIPv4(host, octets) && octets[0] == 127;
}

UsbStatus Connect(const std::string& host, uint16_t port, uint32_t timeoutMs, Socket* socket) {
    sockaddr_in address;
    if (!Address(host, port, &address)) return UsbStatus::Failed;
    Native s = NewSocket();
    if (s == INVALID_SOCKET) return UsbStatus::Failed;
    NoDelay(s);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = LastError();
        // A non-blocking connect usually reports that it is still under way; any other error is
        // final.
        if (!WouldBlock(error)) {
            CloseNative(s);
            return Refused(error) ? UsbStatus::Gone : UsbStatus::Failed;
        }
        // The socket turns writable when the attempt ends, whether it succeeded or not, so
        // SO_ERROR has to be read to tell which.
        Watch watch{S(s), true, false};
        // The cap keeps the value within an int. A timeoutMs of 0 looks once without waiting; it
        // does not mean "no time-out" here.
        const int ready = Wait(&watch, 1, int(std::min<uint32_t>(timeoutMs, 1u << 30)));
        int result = 0;
        socklen_t size = sizeof result;
        if (ready != 1 ||
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size) != 0 ||
            result != 0) {
            CloseNative(s);
            if (ready == 0) return UsbStatus::TimedOut;
            return ready == 1 && Refused(result) ? UsbStatus::Gone : UsbStatus::Failed;
        }
    }
    *socket = S(s);
    return UsbStatus::Ok;
}

Socket Listen(const std::string& host, uint16_t* port, std::string* error) {
    sockaddr_in address;
    if (!Address(host, *port, &address)) {
        *error = "not a loopback address: " + host + " (the simulator serves only 127.x.x.x)";
        return kNoSocket;
    }
    Native s = NewSocket();
    // getsockname replaces the requested port in address with the bound one, which is how a
    // request for port 0 learns its number.
    socklen_t size = sizeof address;
    if (s == INVALID_SOCKET ||
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        *error = "cannot listen on " + host + ":" + std::to_string(*port) + " (error " +
                 std::to_string(LastError()) + ")";
        // Closed only once LastError is in the message, since closing may replace the error code.
        if (s != INVALID_SOCKET) CloseNative(s);
        return kNoSocket;
    }
    *port = ntohs(address.sin_port);
    return S(s);
}

Socket Accept(Socket listener) {
    Native s = AcceptNative(N(listener));
    if (s != INVALID_SOCKET) NoDelay(s);
    return S(s);
}

void Close(Socket socket) {
    if (socket != kNoSocket) CloseNative(N(socket));
}

// Nothing waits here, and fewer bytes than length may be taken. Only a call cut short by a signal
// is repeated.
long Send(Socket socket, const uint8_t* data, size_t length) {
    for (;;) {
        const long n = SendNative(N(socket), data, length);
        if (n >= 0) return n;
        const int error = LastError();
        if (Interrupted(error)) continue;
        return WouldBlock(error) ? kWouldBlock : kBroken;
    }
}

// A capacity of 0 would also return 0 and look like a closed peer, so callers should ask for at
// least one byte.
long Receive(Socket socket, uint8_t* out, size_t capacity) {
    for (;;) {
        const long n = ReceiveNative(N(socket), out, capacity);
        if (n >= 0) return n;
        const int error = LastError();
        if (Interrupted(error)) continue;
        return WouldBlock(error) ? kWouldBlock : kBroken;
    }
}

int Wait(Watch* watches, size_t count, int timeoutMs) {
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i) {
        fds[i].fd = N(watches[i].socket);
        fds[i].events = watches[i].write ? POLLOUT : POLLIN;
        fds[i].revents = 0;
        // Cleared before the wait, so a time-out or failure leaves no flag from an earlier call.
        watches[i].ready = false;
    }
    for (;;) {
        const int n = PollNative(fds.data(), count, timeoutMs);
        if (n < 0 && Interrupted(LastError())) continue;
        if (n <= 0) return n;
        // Hang-ups and errors count as ready too; the Send or Receive that follows reports what
        // happened.
        for (size_t i = 0; i < count; ++i) watches[i].ready = fds[i].revents != 0;
        return n;
    }
}

bool Waker::Open() {
    // Releases the pair of an earlier Open, so opening again leaks nothing.
    Close();
#ifdef _WIN32
    // Winsock waits only for sockets: a connected pair on the loopback.
    uint16_t port = 0;
    std::string error;
    Socket listener = Listen("127.0.0.1", &port, &error);
    if (listener == kNoSocket) return false;
    Socket writer = kNoSocket;
    // The system completes the handshake from the listen queue before Accept is called, so one
    // thread can make both ends.
    if (Connect("127.0.0.1", port, 5000, &writer) == UsbStatus::Ok) {
        Watch watch{listener, false, false};
        if (Wait(&watch, 1, 5000) == 1) read_ = Accept(listener);
    }
    // The qualifier is needed: a plain Close here would be the Waker's own member.
    tcp::Close(listener);
    write_ = writer;
    if (read_ != kNoSocket && write_ != kNoSocket) return true;
    Close();
    return false;
#else
    int fds[2];
    // O_NONBLOCK keeps Wake from blocking when the pipe is full.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read_ = fds[0];
    write_ = fds[1];
    return true;
#endif
}

// No method here takes the byte out again, so after a Wake the socket stays readable until its
// reader drains it.
void Waker::Wake() {
    const uint8_t byte = 'x';
#ifdef _WIN32
    Send(write_, &byte, 1);
#else
    if (write(int(write_), &byte, 1) != 1) {
        // The pipe is full: it is readable already.
    }
#endif
}

void Waker::Close() {
#ifdef _WIN32
    tcp::Close(read_);
    tcp::Close(write_);
#else
    if (read_ != kNoSocket) close(int(read_));
    if (write_ != kNoSocket) close(int(write_));
#endif
    // The reset makes a second Close, such as the destructor's, do nothing.
    read_ = write_ = kNoSocket;
}

}  // namespace slimdrv::tcp
