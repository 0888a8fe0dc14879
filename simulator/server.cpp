// Puts a ScannerModel on a socket device, and the control commands of the daemon.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/folders.h"
#include "simulator/simulator.h"

namespace slimsim {
namespace {

constexpr size_t kMaxPacket = 1 << 17;  // a bulk out is at most 65,540 bytes plus its tag

bool MakeAddress(const std::string& path, sockaddr_un* address) {
    memset(address, 0, sizeof *address);
    if (path.size() >= sizeof address->sun_path) return false;
    address->sun_family = AF_UNIX;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Binds a listening SOCK_SEQPACKET socket at path, only for the user. A stale socket left by a
// dead server is replaced; a live one or anything that is not a socket is left alone. The
// socket is bound under a private name and renamed into place once it listens: a client that
// sees the path never finds it refusing connections.
int Listen(const std::string& path, std::string* error) {
    sockaddr_un address;
    const std::string bound = path + "." + std::to_string(getpid());
    if (!MakeAddress(bound, &address)) {
        *error = "socket path too long: " + path;
        return -1;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = path + " exists and is not a socket";
            return -1;
        }
        sockaddr_un existing;
        MakeAddress(path, &existing);
        int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        bool live = connect(probe, reinterpret_cast<sockaddr*>(&existing), sizeof existing) == 0;
        close(probe);
        if (live) {
            *error = path + " is already being served";
            return -1;
        }
        unlink(path.c_str());
    }
    unlink(bound.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(bound.c_str(), 0600) != 0 || listen(fd, 16) != 0 ||
        rename(bound.c_str(), path.c_str()) != 0) {
        *error = "cannot serve " + path + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        unlink(bound.c_str());
        return -1;
    }
    return fd;
}

// Only the user who runs the simulator may talk to it.
int AcceptOwnUser(int listener) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ParseNumber(const std::string& text, long low, long high, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    long v = strtol(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    if (*end || end == text.c_str() + (hex ? 2 : 0) || v < low || v > high) return false;
    *value = v;
    return true;
}

}  // namespace

Simulator::Simulator(std::string folder, int index, Options options)
    : folder_(std::move(folder)), index_(index), model_(std::move(options)) {}

Simulator::~Simulator() {
    Stop();
}

std::string Simulator::devicePath() const {
    return folder_ + "/usbscan" + std::to_string(index_);
}

std::string Simulator::controlPath() const {
    return folder_ + "/slimscan" + std::to_string(index_) + ".control";
}

bool Simulator::Start(bool withControl, std::string* error) {
    // The driver talks only to devices in a folder nobody else can reach: one open to others is
    // refused here too rather than served in vain (or changed behind its owner's back).
    struct stat st;
    if (!platform::EnsurePrivateFolder(folder_) || stat(folder_.c_str(), &st) != 0 ||
        (st.st_mode & 077)) {
        *error = "cannot use " + folder_ +
                 " as a device folder: it must be a folder of yours that only you can reach "
                 "(chmod 700)";
        return false;
    }
    listener_ = Listen(devicePath(), error);
    if (listener_ < 0) return false;
    if (withControl) {
        control_ = Listen(controlPath(), error);
        if (control_ < 0) {
            close(listener_);
            listener_ = -1;
            unlink(devicePath().c_str());
            return false;
        }
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        *error = "pipe: " + std::string(strerror(errno));
        return false;
    }
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void Simulator::Stop() {
    if (thread_.joinable()) {
        char x = 'x';
        if (write(wake_[1], &x, 1) != 1) abort();
        thread_.join();
    }
    DropClients();
    // Only the sockets this server bound are removed.
    if (listener_ >= 0) unlink(devicePath().c_str());
    if (control_ >= 0) unlink(controlPath().c_str());
    for (int* fd : {&listener_, &control_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void Simulator::DropClients() {
    for (int fd : clients_) close(fd);
    clients_.clear();
}

void Simulator::Serve() {
    std::vector<uint8_t> packet(kMaxPacket);
    std::vector<uint8_t> answer;
    for (;;) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        if (control_ >= 0) fds.push_back({control_, POLLIN, 0});
        const size_t firstClient = fds.size();
        for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
            int fd = AcceptOwnUser(listener_);
            // An unplugged device answers nobody.
            if (fd >= 0 && model_.Unplugged())
                close(fd);
            else if (fd >= 0)
                clients_.push_back(fd);
        }
        if (control_ >= 0 && (fds[2].revents & POLLIN)) {
            int fd = AcceptOwnUser(control_);
            if (fd >= 0) ServeControl(fd);
        }
        std::vector<int> gone;
        bool disconnect = false;
        for (size_t i = firstClient; i < fds.size() && !disconnect; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            ssize_t n = recv(fd, packet.data(), packet.size(), MSG_TRUNC | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // A zero-length packet reads like the end of the connection; only the latter hangs
            // up the socket.
            if (n < 0 || (n == 0 && (fds[i].revents & (POLLHUP | POLLERR)))) {
                gone.push_back(fd);
                continue;
            }
            ScannerModel::Reply reply;
            if (size_t(n) > packet.size()) {
                // Larger than any transfer the driver makes: stalled like any malformed packet.
                static const uint8_t kOversized = 0xFF;
                reply = model_.HandlePacket(&kOversized, 1, &answer);
            } else {
                reply = model_.HandlePacket(packet.data(), size_t(n), &answer);
            }
            if (reply == ScannerModel::Reply::Disconnect) {
                disconnect = true;
            } else if (reply == ScannerModel::Reply::Answer &&
                       send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                gone.push_back(fd);
            }
        }
        if (disconnect) {
            DropClients();
            continue;
        }
        for (int fd : gone) {
            close(fd);
            clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
        }
    }
}

void Simulator::ServeControl(int fd) {
    // One command per connection; a client that sends nothing within a second is dropped.
    pollfd p{fd, POLLIN, 0};
    char command[1024];
    if (poll(&p, 1, 1000) == 1) {
        ssize_t n = recv(fd, command, sizeof command - 1, MSG_DONTWAIT);
        if (n > 0) {
            command[n] = 0;
            std::string answer = RunControlCommand(model_, command);
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    close(fd);
}

std::string RunControlCommand(ScannerModel& model, const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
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
        if (words.size() == 4 && !ParseNumber(words[3], 0, 1L << 30, &after)) return usage;
        for (const auto& [name, fault] : kFaults) {
            if (words[1] == name) {
                model.SetFault(fault, uint32_t(after));
                return ok();
            }
        }
    }
    return usage;
}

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
        ssize_t n = poll(&p, 1, 10000) == 1 ? recv(fd, buffer, sizeof buffer, 0) : -1;
        ok = n > 0;
        if (ok) answer->assign(buffer, size_t(n));
    }
    close(fd);
    return ok;
}

}  // namespace slimsim
