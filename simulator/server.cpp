// Puts a ScannerModel on a socket device or on loopback TCP, and the control commands of the
// daemon. Only the TCP serving is built for Windows.
#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/files.h"
#include "platform/folders.h"
#include "simulator/simulator.h"

namespace slimsim {
namespace tcp = slimdrv::tcp;
namespace {

// Serves one scanner model to clients from a background thread, while an optional second socket
// takes commands that change the model. Start refuses a folder others can reach or an index
// already being served, opens the listening sockets and only then starts Serve. Serve waits on its
// sockets together and hands whole packets to the model, through ServePacket where the socket
// keeps packet boundaries and through ServeStream where TCP needs length prefixes and a key
// exchange. Sockets, clients and keys are shared without a lock: Start sets up the sockets and
// keys before the thread exists, and Stop clears them after joining it.
constexpr size_t kMaxPacket = 1 << 17;  // a bulk out is at most 65,540 bytes plus its tag

// Whether a simulator answers at the entry file path.
bool TcpEntryLive(const std::string& path) {
    std::string text;
    tcp::Entry entry;
    tcp::Socket socket = tcp::kNoSocket;
    // An unreadable file, one that does not parse and an address that takes no connection all
    // count as not live, so the caller may replace the entry.
    if (!platform::ReadWholeFile(path, &text) || !tcp::ParseEntry(text, &entry) ||
        tcp::Connect(entry.host, entry.port, 1000, &socket) != slimdrv::UsbStatus::Ok)
        return false;
    tcp::Close(socket);
    return true;
}

// Sends one packet with its length in front; a client that takes nothing for seconds is
// dropped.
bool SendFrame(tcp::Socket socket, const uint8_t* data, size_t length) {
    std::vector<uint8_t> frame(4 + length);
    // The length goes out lowest byte first, the order ServeStream reads: 300 is 0x12C and becomes
    // 2C 01 00 00.
    for (int i = 0; i < 4; ++i) frame[i] = uint8_t(length >> 8 * i);
    if (length) memcpy(frame.data() + 4, data, length);
    // A send may take only part of the frame, so done advances by what was accepted and the rest
    // follows. Stopping midway would leave the client reading data bytes as the next length.
    for (size_t done = 0; done < frame.size();) {
        const long n = tcp::Send(socket, frame.data() + done, frame.size() - done);
        if (n == tcp::kBroken) return false;
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        // Nothing was accepted, so wait for room instead of spinning. The limit applies to each
        // wait, so a slow client that keeps taking bytes is kept.
        tcp::Watch watch{socket, true, false};
        if (tcp::Wait(&watch, 1, 5000) != 1) return false;
    }
    return true;
}

#ifndef _WIN32
bool MakeAddress(const std::string& path, sockaddr_un* address) {
    memset(address, 0, sizeof *address);
    // The terminating zero must fit as well, hence >= and not >. On Linux sun_path has 108 bytes,
    // so a path of 107 characters is the longest accepted.
    if (path.size() >= sizeof address->sun_path) return false;
    address->sun_family = AF_UNIX;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Connecting is the test because a socket file outlives the process that bound it, and connecting
// to such a leftover is refused. The server at the other end sees each probe as a client that
// hangs up without sending.
bool SocketLive(const std::string& path) {
    sockaddr_un address;
    if (!MakeAddress(path, &address)) return false;
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    bool live = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return live;
}

// Binds a listening SOCK_SEQPACKET socket at path, only for the user. A stale socket left by a
// dead server is replaced; a live one or anything that is not a socket is left alone. The
// socket is bound under a private name and renamed into place once it listens: a client that
// sees the path never finds it refusing connections.
int Listen(const std::string& path, std::string* error) {
    sockaddr_un address;
    // The temporary name is the longer of the two, so checking its length in MakeAddress also
    // covers the final path.
    const std::string bound = path + "." + std::to_string(getpid());
    if (!MakeAddress(bound, &address)) {
        *error = "socket path too long: " + path;
        return -1;
    }
    struct stat st;
    // lstat does not follow links, so a symbolic link at the path counts as something that is not
    // a socket and is refused, even when it points to one.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = path + " exists and is not a socket";
            return -1;
        }
        if (SocketLive(path)) {
            *error = path + " is already being served";
            return -1;
        }
        unlink(path.c_str());
    }
    // A file left under this name by an earlier process with the same id would make bind fail.
    unlink(bound.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // The order matters: the file mode is narrowed before listen lets anybody connect, and rename
    // comes last. A failing step skips the ones after it, so errno still belongs to that step when
    // the message is built.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(bound.c_str(), 0600) != 0 || listen(fd, 16) != 0 ||
        rename(bound.c_str(), path.c_str()) != 0) {
        *error = "cannot serve " + path + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        // After a failed rename, or any step between bind and it, the temporary name still exists
        // and has to go.
        unlink(bound.c_str());
        return -1;
    }
    return fd;
}

// Only the user who runs the simulator may talk to it.
int AcceptOwnUser(tcp::Socket listener) {
    int fd = accept4(int(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies the peer's user id from the time of the connect; the client does not
    // send it. If it cannot be read, the connection is refused as well.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        close(fd);
        return -1;
    }
    return fd;
}
#endif

// The driver talks only to devices in a folder nobody else can reach: one open to others is
// refused here too rather than served in vain (or changed behind its owner's back).
bool PrivateFolder(const std::string& folder) {
    if (!platform::EnsurePrivateFolder(folder)) return false;
#ifndef _WIN32
    struct stat st;
    // The mask covers every group and other permission bit: 0700 passes, while 0750 leaves 050 and
    // is refused.
    if (stat(folder.c_str(), &st) != 0 || (st.st_mode & 077)) return false;
#endif
    return true;
}

// Accepts decimal, or hex after 0x, and writes *value only on success. The base is never guessed,
// so "010" is ten and not octal eight, and "0x1F" skips two characters and gives 31.
bool ParseNumber(const std::string& text, long low, long high, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    long v = strtol(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // *end rejects trailing characters, as in "12a", and the comparison with the start rejects
    // text without digits. A number too big for long is clamped by strtol to its limits, which lie
    // outside the ranges used here.
    if (*end || end == text.c_str() + (hex ? 2 : 0) || v < low || v > high) return false;
    *value = v;
    return true;
}

}  // namespace

Simulator::Simulator(std::string folder, int index, Options options)
    : folder_(std::move(folder)), index_(index), model_(std::move(options)) {}

// Setting tcp_ is what selects TCP everywhere else: the name of the device path, the way of
// listening and accepting, and ServeStream instead of ServePacket.
Simulator::Simulator(std::string folder, int index, Options options, TcpAddress tcp)
    : folder_(std::move(folder)), index_(index), model_(std::move(options)), tcp_(std::move(tcp)) {}

// Destroying a std::thread that is still joinable ends the program, so the thread has to be joined
// here at the latest.
Simulator::~Simulator() {
    Stop();
}

// With folder /x and index 0 this is /x/usbscan0 for the socket device and /x/usbscan0.tcp for the
// TCP entry file. The differing names are why Start checks for a simulator of the other kind.
std::string Simulator::devicePath() const {
    return folder_ + "/usbscan" + std::to_string(index_) + (tcp_ ? ".tcp" : "");
}

std::string Simulator::controlPath() const {
    return folder_ + "/slimscan" + std::to_string(index_) + ".control";
}

bool Simulator::Start(bool withControl, std::string* error) {
    if (!PrivateFolder(folder_)) {
        *error = "cannot use " + folder_ +
                 " as a device folder: it must be a folder of yours that only you can reach "
                 "(chmod 700)";
        return false;
    }
    // The wake-up channel must exist before the thread does, because Serve waits on it and Stop
    // has no other means to end that wait.
    if (!waker_.Open()) {
        *error = "cannot make the server's wake-up channel";
        return false;
    }
    // One device index, one simulator: the driver would find only one of two.
    const std::string socketPath = folder_ + "/usbscan" + std::to_string(index_);
    // Only the other transport is checked here and below. A rival of the same kind is found by
    // Listen or ListenTcp, which look at the path they are about to take.
    if (!tcp_ && TcpEntryLive(socketPath + ".tcp")) {
        *error = socketPath + ".tcp is already being served";
        return false;
    }
#ifdef _WIN32
    if (!tcp_ || withControl) {
        *error = "only TCP serving, without a control socket, is built for Windows";
        return false;
    }
#else
    if (tcp_ && SocketLive(socketPath)) {
        *error = socketPath + " is already being served";
        return false;
    }
#endif
    if (tcp_) {
        if (!ListenTcp(error)) return false;
    }
#ifndef _WIN32
    if (!tcp_) {
        listener_ = Listen(devicePath(), error);
        if (listener_ == tcp::kNoSocket) return false;
    }
    if (withControl) {
        control_ = Listen(controlPath(), error);
        if (control_ == tcp::kNoSocket) {
            // The device socket is already listening at this point; Stop closes it and removes its
            // file, so a failed Start leaves no device behind that nobody serves.
            Stop();
            return false;
        }
    }
#endif
    // This must stay the last step: Serve reads listener_, control_ and entry_ without a lock, so
    // they have to be final before the thread starts.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// Listens, and then announces the address and fresh keys in the entry file (written whole, for
// the user alone). A live simulator's entry is left alone; a stale one is replaced.
bool Simulator::ListenTcp(std::string* error) {
    const std::string path = devicePath();
    if (TcpEntryLive(path)) {
        *error = path + " is already being served";
        return false;
    }
    // The host is checked before any socket is opened, so a refused address is never listened on,
    // not even briefly.
    if (!tcp::IsLoopback(tcp_->host)) {
        *error = "not a loopback address: " + tcp_->host +
                 " (the simulator serves only on 127.x.x.x, never to the network)";
        return false;
    }
    entry_.host = tcp_->host;
    entry_.port = tcp_->port;
    // The port is passed by address and the entry is formatted only afterwards, so clients read
    // whatever port Listen leaves there.
    listener_ = tcp::Listen(entry_.host, &entry_.port, error);
    if (listener_ == tcp::kNoSocket) return false;
    if (!tcp::RandomKeys(&entry_)) {
        *error = "no random source for the keys";
    } else if (!platform::ReplaceFileContents(path, tcp::FormatEntry(entry_))) {
        *error = "cannot write " + path;
    } else {
        return true;
    }
    // Reached only when the keys or the entry file failed. Resetting listener_ matters because
    // Stop deletes the entry file whenever listener_ is set.
    tcp::Close(listener_);
    listener_ = tcp::kNoSocket;
    return false;
}

// May be called repeatedly, and after a Start that failed: without a thread it skips the join, and
// sockets that were never opened cause no file to be deleted.
void Simulator::Stop() {
    if (thread_.joinable()) {
        // Serve waits without a time limit, so it must be woken before the join or the join could
        // wait forever. From the join on, this thread alone uses clients_ and the sockets.
        waker_.Wake();
        thread_.join();
    }
    DropClients();
    // Only the sockets and the entry this server made are removed.
    if (listener_ != tcp::kNoSocket) platform::DeleteFileU8(devicePath());
    if (control_ != tcp::kNoSocket) platform::DeleteFileU8(controlPath());
    for (tcp::Socket* socket : {&listener_, &control_}) {
        tcp::Close(*socket);
        *socket = tcp::kNoSocket;
    }
    // Closed only after the join, since Serve watches this socket until it returns.
    waker_.Close();
    entry_ = {};
}

void Simulator::DropClients() {
    for (const Client& client : clients_) tcp::Close(client.socket);
    clients_.clear();
}

void Simulator::Serve() {
    std::vector<uint8_t> buffer(kMaxPacket);
    std::vector<uint8_t> answer;
    for (;;) {
        // The list is rebuilt on each round because clients come and go. Its order is fixed:
        // wake-up at 0, listener at 1, control at 2 if there is one, then the clients in the order
        // of clients_.
        std::vector<tcp::Watch> watches{{waker_.socket(), false, false}, {listener_, false, false}};
        if (control_ != tcp::kNoSocket) watches.push_back({control_, false, false});
        const size_t firstClient = watches.size();
        for (const Client& client : clients_) watches.push_back({client.socket, false, false});
        if (tcp::Wait(watches.data(), watches.size(), -1) < 0) return;
        // Tested before anything else, so a stop request wins over packets waiting in the same
        // round.
        if (watches[0].ready) return;
        // A client accepted here is appended behind those in watches, so the indices used below
        // stay valid and the newcomer is first served in the next round.
        if (watches[1].ready) {
#ifdef _WIN32
            tcp::Socket socket = tcp::Accept(listener_);
#else
            tcp::Socket socket = tcp_ ? tcp::Accept(listener_) : AcceptOwnUser(listener_);
#endif
            // An unplugged device answers nobody.
            if (socket != tcp::kNoSocket && model_.Unplugged())
                tcp::Close(socket);
            else if (socket != tcp::kNoSocket)
                clients_.push_back({socket, false, {}});
        }
#ifndef _WIN32
        if (control_ != tcp::kNoSocket && watches[2].ready) {
            int fd = AcceptOwnUser(control_);
            // Commands run on this thread between packets, so none changes the model halfway
            // through one. The price is that devices wait while ServeControl waits for its client.
            if (fd >= 0) ServeControl(fd);
        }
#endif
        std::vector<tcp::Socket> gone;
        bool disconnect = false;
        // The loop ends at the first disconnect, since all clients are about to be closed and
        // later packets would reach an unplugged device.
        for (size_t i = firstClient; i < watches.size() && !disconnect; ++i) {
            if (!watches[i].ready) continue;
            Client& client = clients_[i - firstClient];
            const Outcome outcome =
                tcp_ ? ServeStream(client, buffer, &answer) : ServePacket(client, buffer, &answer);
            // Erasing here would shift clients_ against watches and send later indices to the
            // wrong client, so removal waits until the loop is over.
            if (outcome == Outcome::Drop) gone.push_back(client.socket);
            disconnect = outcome == Outcome::DisconnectAll;
        }
        if (disconnect) {
            // Clients noted in gone are still in clients_ and are closed here with the rest;
            // continue skips the loop below, which would close them a second time.
            DropClients();
            continue;
        }
        for (tcp::Socket socket : gone) {
            tcp::Close(socket);
            clients_.erase(std::find_if(clients_.begin(), clients_.end(),
                                        [&](const Client& c) { return c.socket == socket; }));
        }
    }
}

// Takes what arrived and handles every whole packet. A client's first packet must be the client
// key, which is answered with the server key; a client that sends anything else first is
// dropped before the model sees a byte of it.
Simulator::Outcome Simulator::ServeStream(Client& client, std::vector<uint8_t>& buffer,
                                          std::vector<uint8_t>* answer) {
    const long n = tcp::Receive(client.socket, buffer.data(), buffer.size());
    if (n == tcp::kWouldBlock) return Outcome::Keep;
    if (n <= 0) return Outcome::Drop;
    std::vector<uint8_t>& input = client.input;
    // TCP may split or join packets, so bytes collect in the client's own buffer until a whole
    // packet is there. The shared buffer only carries them from this read.
    input.insert(input.end(), buffer.begin(), buffer.begin() + n);
    while (input.size() >= 4) {
        // The top byte is widened before the shift, because 0x80 or more shifted by 24 would not
        // fit a signed int.
        const uint32_t size =
            uint32_t(input[0] | input[1] << 8 | input[2] << 16) | uint32_t(input[3]) << 24;
        // The length is judged as soon as its four bytes are in, so an absurd one ends the
        // connection instead of making input grow. Before the key exchange only the exact key
        // length passes.
        if (client.trusted ? size > kMaxPacket : size != tcp::kKeyBytes) return Outcome::Drop;
        // With a length of 5 and only 7 bytes collected, 9 are needed; the loop stops and the
        // bytes stay for the next call.
        if (input.size() < 4 + size) break;
        const uint8_t* packet = input.data() + 4;
        Outcome outcome = Outcome::Keep;
        if (!client.trusted) {
            if (!tcp::SameKey(packet, entry_.clientKey)) return Outcome::Drop;
            client.trusted = true;
            if (!SendFrame(client.socket, entry_.serverKey.data(), tcp::kKeyBytes))
                outcome = Outcome::Drop;
        } else {
            const ScannerModel::Reply reply = model_.HandlePacket(packet, size, answer);
            if (reply == ScannerModel::Reply::Disconnect)
                outcome = Outcome::DisconnectAll;
            else if (reply == ScannerModel::Reply::Answer &&
                     !SendFrame(client.socket, answer->data(), answer->size()))
                outcome = Outcome::Drop;
        }
        // packet points into input, so the bytes may be removed only after the key check or the
        // model is done with them. What remains, such as a command sent right behind the key, is
        // handled by the next turn.
        input.erase(input.begin(), input.begin() + 4 + size);
        if (outcome != Outcome::Keep) return outcome;
    }
    return Outcome::Keep;
}

#ifdef _WIN32
// Start refuses anything but TCP without a control socket on Windows, so this and the empty
// ServeControl are never reached; they only complete the class.
Simulator::Outcome Simulator::ServePacket(Client&, std::vector<uint8_t>&, std::vector<uint8_t>*) {
    return Outcome::Drop;
}

void Simulator::ServeControl(tcp::Socket) {}
#else
Simulator::Outcome Simulator::ServePacket(Client& client, std::vector<uint8_t>& buffer,
                                          std::vector<uint8_t>* answer) {
    const int fd = int(client.socket);
    // Each recv yields exactly one packet, so nothing has to be collected as in ServeStream.
    // MSG_TRUNC makes it return the packet's full length even when the buffer was too small.
    ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Outcome::Keep;
    // A zero-length packet reads like the end of the connection; only the latter hangs up the
    // socket.
    if (n == 0) {
        pollfd p{fd, POLLIN, 0};
        // The timeout of 0 only asks for the present state. If the peer has not hung up, the empty
        // packet goes on to the model with length 0.
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) return Outcome::Drop;
    }
    if (n < 0) return Outcome::Drop;
    ScannerModel::Reply reply;
    // A packet of 200,000 bytes returns n = 200000 although only 131,072 were stored, so n must
    // not be used as a length into buffer.
    if (size_t(n) > buffer.size()) {
        // Larger than any transfer the driver makes: stalled like any malformed packet.
        static const uint8_t kOversized = 0xFF;
        reply = model_.HandlePacket(&kOversized, 1, answer);
    } else {
        reply = model_.HandlePacket(buffer.data(), size_t(n), answer);
    }
    if (reply == ScannerModel::Reply::Disconnect) return Outcome::DisconnectAll;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process. MSG_DONTWAIT keeps a client that does not read from blocking the others; it is
    // dropped.
    if (reply == ScannerModel::Reply::Answer &&
        send(fd, answer->data(), answer->size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        return Outcome::Drop;
    return Outcome::Keep;
}

// Takes over the socket and closes it on every path, so the caller must not use it afterwards.
void Simulator::ServeControl(tcp::Socket socket) {
    // One command per connection; a client that sends nothing within a second is dropped.
    const int fd = int(socket);
    pollfd p{fd, POLLIN, 0};
    char command[1024];
    if (poll(&p, 1, 1000) == 1) {
        // One byte is held back for the terminating zero, so a command has at most 1023 bytes and
        // the rest of a longer packet is lost.
        ssize_t n = recv(fd, command, sizeof command - 1, MSG_DONTWAIT);
        if (n > 0) {
            command[n] = 0;
            std::string answer = RunControlCommand(model_, command);
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    close(fd);
}
#endif

// Each verb is matched together with its word count and ranges, and whatever fails to match falls
// through to the usage text. Answers begin with "ok " or "error: ", which is how a client tells
// them apart. Words split at white space, so a file name containing a space cannot be given.
std::string RunControlCommand(ScannerModel& model, const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // Describe runs when ok is called, after the change, so the answer shows the new state.
    auto ok = [&] { return "ok " + model.Describe(); };
    const char* usage =
        "error: commands are insert|queue card|white|FILE, remove, repeat on|off, "
        "press|hold|release 0..3, variant 0|1, ids VENDOR PRODUCT, fault none|stall|short|empty|disconnect|hang|jam "
        "[after N], status";
    if (words.empty()) return usage;
    const std::string& verb = words[0];
    long number = 0;
    if (verb == "status" && words.size() == 1) return ok();
    if (verb == "remove" && words.size() == 1) {
        model.RemoveSheets();
        return ok();
    }
    if ((verb == "insert" || verb == "queue") && words.size() == 2) {
        Sheet sheet;
        std::string error;
        if (!SheetFromArgument(words[1], &sheet, &error)) return "error: " + error;
        if (verb == "insert")
            model.InsertSheet(std::move(sheet));
        else
            model.QueueSheet(std::move(sheet));
        return ok();
    }
    if (verb == "repeat" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
        model.SetRepeat(words[1] == "on");
        return ok();
    }
    if ((verb == "press" || verb == "hold" || verb == "release") && words.size() == 2 &&
        ParseNumber(words[1], 0, 3, &number)) {
        if (verb == "press")
            model.PressButton(int(number));
        else
            model.HoldButton(int(number), verb == "hold");
        return ok();
    }
    long vendor = 0, product = 0;
    if (verb == "ids" && words.size() == 3 && ParseNumber(words[1], 0, 0xFFFF, &vendor) &&
        ParseNumber(words[2], 0, 0xFFFF, &product)) {
        model.SetIds(uint16_t(vendor), uint16_t(product));
        return ok();
    }
    if (verb == "variant" && words.size() == 2 && ParseNumber(words[1], 0, 1, &number)) {
        model.SetVariant(int(number));
        return ok();
    }
    if (verb == "fault" && (words.size() == 2 || (words.size() == 4 && words[2] == "after"))) {
        static const std::pair<const char*, Fault> kFaults[] = {{"none", Fault::None},
                                                                {"stall", Fault::Stall},
                                                                {"short", Fault::ShortRead},
                                                                {"empty", Fault::EmptyRead},
                                                                {"disconnect", Fault::Disconnect},
                                                                {"hang", Fault::Hang},
                                                                {"jam", Fault::Jam}};
        long after = 0;
        // The upper limit of 2^30 fits a long on every platform as well as the uint32_t that
        // SetFault is given.
        if (words.size() == 4 && !ParseNumber(words[3], 0, 1L << 30, &after)) return usage;
        // An unknown fault name leaves the loop without a match and ends at the usage text, with
        // the model unchanged.
        for (const auto& [name, fault] : kFaults) {
            if (words[1] == name) {
                model.SetFault(fault, uint32_t(after));
                return ok();
            }
        }
    }
    return usage;
}

#ifndef _WIN32
// Returns true when an answer arrived, even one that begins with "error:", so the caller must read
// the text. On failure *answer is untouched.
bool SendControlCommand(const std::string& controlPath, const std::string& command,
                        std::string* answer) {
    sockaddr_un address;
    if (!MakeAddress(controlPath, &address)) return false;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              send(fd, command.data(), command.size(), MSG_NOSIGNAL) == ssize_t(command.size());
    if (ok) {
        pollfd p{fd, POLLIN, 0};
        char buffer[2048];
        // The wait is far longer than the second ServeControl grants a client, since the server
        // may be busy with a packet or loading a picture first.
        ssize_t n = poll(&p, 1, 10000) == 1 ? recv(fd, buffer, sizeof buffer, 0) : -1;
        ok = n > 0;
        if (ok) answer->assign(buffer, size_t(n));
    }
    close(fd);
    return ok;
}
#endif

}  // namespace slimsim
