// The simulator served over loopback TCP and the driver's TCP back end (the way a driver without
// local sockets reaches the simulator): the entry file, discovery beside socket devices, the key
// exchange, and failures that must not hang.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <thread>

#include "driver/usb/tcp_socket.h"
#include "platform/files.h"
#include "simulator/sim_fixture.h"

namespace lumo::test {
namespace {

namespace tcp = slimdrv::tcp;
using Clock = std::chrono::steady_clock;

// Serves the simulator on a loopback port and checks it from two sides: through the driver's own
// calls, and through a raw client that sends hand-built bytes. Both find it by the entry file,
// which holds the host, the port and one key for each side, so a test calls Serve before anything
// reads that file. RawExchange sends what Frame has built and collects the answer, while Tamper
// rewrites the file under a running simulator to make the two sides disagree. The model's
// transcript then tells which requests got through.
class TcpTest : public SimulatorTest {
  protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        tcp_ = true;
    }
    std::string entryPath() const { return folder() + "/usbscan0.tcp"; }
    // Uses EXPECT because ASSERT cannot return from a function with a result; after a failure the
    // caller goes on with whatever the entry then holds.
    tcp::Entry ReadEntry() {
        std::string text;
        tcp::Entry entry;
        EXPECT_TRUE(platform::ReadWholeFile(entryPath(), &text));
        EXPECT_TRUE(tcp::ParseEntry(text, &entry)) << text;
        return entry;
    }
    // Connects a raw client, sends bytes, and returns what comes back within a second; closed
    // tells whether the simulator hung up.
    Bytes RawExchange(const Bytes& bytes, bool* closed) {
        const tcp::Entry entry = ReadEntry();
        tcp::Socket socket = tcp::kNoSocket;
        EXPECT_EQ(tcp::Connect(entry.host, entry.port, 1000, &socket), slimdrv::UsbStatus::Ok);
        EXPECT_EQ(tcp::Send(socket, bytes.data(), bytes.size()), long(bytes.size()));
        Bytes answer;
        *closed = false;
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        // An answer has no end mark here, so a connection that stays open costs the whole second.
        // The 100 ms slices let a hang-up end the loop early.
        while (!*closed && Clock::now() < deadline) {
            tcp::Watch watch{socket, false, false};
            if (tcp::Wait(&watch, 1, 100) != 1) continue;
            uint8_t buffer[256];
            // A positive count is data, zero is an orderly close by the other side, and kBroken
            // counts as closed too. Any other result just goes round again until the deadline.
            const long n = tcp::Receive(socket, buffer, sizeof buffer);
            if (n > 0) answer.insert(answer.end(), buffer, buffer + n);
            *closed = n == 0 || n == tcp::kBroken;
        }
        tcp::Close(socket);
        return answer;
    }
    // Puts the packet's length in front as four bytes, lowest first: {'D'} becomes 01 00 00 00 44,
    // a 300-byte packet starts with 2C 01 00 00, and an empty one is four zero bytes.
    static Bytes Frame(const Bytes& packet) {
        const size_t n = packet.size();
        Bytes frame{uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        frame.insert(frame.end(), packet.begin(), packet.end());
        return frame;
    }
    // Rewrites the entry with the keys changed as change says.
    void Tamper(void (*change)(tcp::Entry*)) {
        // Starts from the file as it stands, so the changes of successive calls add up.
        tcp::Entry entry = ReadEntry();
        change(&entry);
        ASSERT_TRUE(platform::ReplaceFileContents(entryPath(), tcp::FormatEntry(entry)));
    }
};

TEST_F(TcpTest, TheEntryIsPrivateAndGoesWithTheSimulator) {
    Serve({});
#ifndef _WIN32
    struct stat st;
    // lstat does not follow a symbolic link, so a link in place of the entry would fail the
    // regular-file check.
    ASSERT_EQ(lstat(entryPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    const tcp::Entry entry = ReadEntry();
    EXPECT_EQ(entry.host, "127.0.0.1");
    EXPECT_EQ(entry.port, sim_->port());
    EXPECT_NE(entry.clientKey, entry.serverKey);
    EXPECT_FALSE(fs::exists(folder() + "/usbscan0")) << "no socket device beside it";

    // A second simulator of the same index is refused, over TCP or as a socket.
    std::string error;
    slimsim::Simulator second(folder(), 0, {}, slimsim::TcpAddress{});
    EXPECT_FALSE(second.Start(false, &error));
#ifndef _WIN32
    slimsim::Simulator socketDevice(folder(), 0, {});
    EXPECT_FALSE(socketDevice.Start(false, &error));
#endif
    EXPECT_NE(error.find("already being served"), std::string::npos) << error;

    sim_->Stop();
    EXPECT_FALSE(fs::exists(entryPath()));
    EXPECT_FALSE(Open());
    // A stale entry (a killed simulator's) is replaced by the next one, with new keys.
    ASSERT_TRUE(platform::ReplaceFileContents(entryPath(), tcp::FormatEntry(entry)));
    Serve({});
    // The earlier key was read before the stop, so a different one shows that the stale file was
    // rewritten and not taken over.
    EXPECT_NE(ReadEntry().clientKey, entry.clientKey);
    EXPECT_TRUE(Open());
}

// A TCP device keeps the index of its entry beside socket devices, and carries the same packets.
TEST_F(TcpTest, TheDriverFindsAndUsesTheDeviceByItsIndex) {
    slimsim::Options other;
    other.productId = 0x3005;
#ifdef _WIN32
    slimsim::Simulator second(folder(), 1, other, slimsim::TcpAddress{});
    const std::string secondId = folder() + "/usbscan1.tcp";
#else
    slimsim::Simulator second(folder(), 1, other);
    const std::string secondId = folder() + "/usbscan1";
#endif
    std::string error;
    // Index 1 starts before index 0, so the order expected below cannot come from the order of
    // starting.
    ASSERT_TRUE(second.Start(false, &error)) << error;
    Serve({});
    const auto scanners = slimdrv::ListScanners();
    ASSERT_EQ(scanners.size(), 2u);
    EXPECT_EQ(scanners[0].id, entryPath());
    EXPECT_EQ(scanners[0].productId, 0x3000);
    EXPECT_EQ(scanners[1].id, secondId);
    EXPECT_EQ(scanners[1].productId, 0x3005);

    // Started before Open so that the descriptor request made while opening is recorded as the
    // first of the four transfers.
    model().StartTranscript();
    ASSERT_TRUE(Open());
    const uint8_t table[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(slimdrv::WriteRegisters(device(), 0x10, table, sizeof table, true));
    uint8_t back[sizeof table] = {};
    ASSERT_TRUE(slimdrv::ReadRegisters(device(), 0x10, back, sizeof back, true));
    EXPECT_EQ(memcmp(back, table, sizeof table), 0);
    const auto transcript = model().Transcript();
    ASSERT_EQ(transcript.size(), 4u) << "descriptor, write, read request, read";
    EXPECT_EQ(transcript[0].kind, 'D');
    EXPECT_EQ(transcript[3].in, Bytes(table, table + sizeof table));
}

// The model sees nothing from a client that does not start with the client key; the driver
// opens nothing that does not answer with the server key.
TEST_F(TcpTest, OnlyClientsWithTheKeyAreServed) {
    Serve({});
    model().StartTranscript();
    const tcp::Entry entry = ReadEntry();
    const Bytes key(entry.clientKey.begin(), entry.clientKey.end());
    Bytes wrongKey = key;
    // Only one bit of the sixteenth byte differs, so a comparison of just the key's beginning
    // would let it pass.
    wrongKey[15] ^= 1;
    Bytes longer = key;
    longer.push_back(0);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case refused[] = {{"a request", Frame({'D'})},
                            {"an empty packet", Frame({})},
                            {"a wrong key", Frame(wrongKey)},
                            {"the key and more", Frame(longer)},
                            {"no frame", key}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        bool closed = false;
        // A refused client gets no bytes at all, not even the server key, before the connection is
        // closed.
        EXPECT_TRUE(RawExchange(c.bytes, &closed).empty());
        EXPECT_TRUE(closed);
    }
    EXPECT_TRUE(model().Transcript().empty());

    // Key and request go out in a single send, so the simulator may receive them together and must
    // not lose what follows the key. The answers must come back in the same order.
    Bytes greeting = Frame(key), request = Frame({'D'});
    greeting.insert(greeting.end(), request.begin(), request.end());
    bool closed = true;
    Bytes expected = Frame(Bytes(entry.serverKey.begin(), entry.serverKey.end()));
    // The third and fourth bytes are the product id, low byte first: 00 30 is 0x3000, the id
    // listed for the default device in the test above.
    const Bytes descriptor = Frame({0x53, 0x0A, 0x00, 0x30, 0x00, 0x01, 0x09, 0x04});
    expected.insert(expected.end(), descriptor.begin(), descriptor.end());
    EXPECT_EQ(RawExchange(greeting, &closed), expected);
    EXPECT_FALSE(closed);

    slimdrv::UsbStatus why = slimdrv::UsbStatus::Ok;
    // The running simulator keeps its own keys, so the driver now presents a wrong one and is hung
    // up on, which it reports as Gone.
    Tamper([](tcp::Entry* e) { e->clientKey[0] ^= 1; });
    EXPECT_EQ(slimdrv::OpenScanner(false, nullptr, nullptr, nullptr, &why), nullptr);
    EXPECT_EQ(why, slimdrv::UsbStatus::Gone);
    // Flipping the same bit again restores the client key, so the simulator accepts the driver.
    // Now its answer differs from the server key in the file, and it is the driver that refuses.
    Tamper([](tcp::Entry* e) {
        e->clientKey[0] ^= 1;
        e->serverKey[0] ^= 1;
    });
    EXPECT_EQ(slimdrv::OpenScanner(false, nullptr, nullptr, nullptr, &why), nullptr);
    EXPECT_EQ(why, slimdrv::UsbStatus::AccessDenied);
    EXPECT_EQ(model().Transcript().size(), 1u) << "only the raw client's descriptor request";
}

TEST_F(TcpTest, AHangTimesOutAndAStoppedSimulatorIsGone) {
    Serve({});
    slimdrv::SetTransferTimeout(200);
    ASSERT_TRUE(Open());
    // Set only after Open, since opening needs answers too.
    model().SetFault(slimsim::Fault::Hang);
    auto start = Clock::now();
    uint8_t value = 0;
    EXPECT_FALSE(slimdrv::ReadRegister(device(), 0x02, &value));
    EXPECT_EQ(slimdrv::DeviceStatus(device()), slimdrv::UsbStatus::TimedOut);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

    // Stopped while the driver waits for an answer: the transfer ends at once as gone.
    model().SetFault(slimsim::Fault::None);
    ASSERT_TRUE(Open());
    // Far longer than the five seconds allowed below, so passing shows that the stop ended the
    // transfer and not the time-out.
    slimdrv::SetTransferTimeout(20000);
    model().SetFault(slimsim::Fault::Hang);
    std::thread stopper([&] {
        // Gives the main thread time to be inside the read before the simulator stops.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sim_->Stop();
    });
    start = Clock::now();
    // Must not be an ASSERT: returning before the join would destroy a running std::thread, which
    // ends the whole program.
    EXPECT_FALSE(slimdrv::ReadRegister(device(), 0x02, &value));
    stopper.join();
    EXPECT_EQ(slimdrv::DeviceStatus(device()), slimdrv::UsbStatus::Gone);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(Open());
}

TEST_F(TcpTest, TheDisconnectFaultClosesEveryConnection) {
    Serve({});
    ASSERT_TRUE(Open());
    // The count of 1 lets one more write through, so the first succeeds and the second meets the
    // closed connection.
    model().SetFault(slimsim::Fault::Disconnect, 1);
    EXPECT_TRUE(Write(0x10, 1));
    EXPECT_FALSE(Write(0x10, 2));
    EXPECT_EQ(slimdrv::DeviceStatus(device()), slimdrv::UsbStatus::Gone);
    // New connections fail as long as the fault is set; clearing it is enough to open again,
    // without restarting the simulator.
    EXPECT_FALSE(Open());
    model().SetFault(slimsim::Fault::None);
    EXPECT_TRUE(Open());
}

TEST_F(TcpTest, OnlyALoopbackAddressIsServed) {
    // Only a plain dotted IPv4 loopback address will do. The name localhost and the IPv6 ::1 are
    // refused although they mean this machine, and so are a fifth part, a leading zero and a part
    // above 255.
    for (const char* host : {"0.0.0.0", "192.168.1.20", "localhost", "::1", "127.0.0.1.1",
                             "127.0.0.01", "127.0.0.256"}) {
        SCOPED_TRACE(host);
        slimsim::Simulator simulator(folder(), 0, {}, slimsim::TcpAddress{host, 0});
        std::string error;
        EXPECT_FALSE(simulator.Start(false, &error));
        EXPECT_NE(error.find("loopback"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(entryPath()));
    }
}

}  // namespace
}  // namespace lumo::test
