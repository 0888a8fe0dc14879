// The transport against scripted socket devices: framing and chunking, the 0x58 rule, parking,
// discovery with the lock test and supported ids, who may serve a socket device, listing and
// selecting, and dead devices failing within the time-out.
#include "driver/usb/usb_transport.h"

#include <unistd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <numeric>

#include "platform/named_lock.h"
#include "support/test_support.h"
#include "usb/fake_device.h"

namespace lumo::test {
namespace {

using namespace slimdrv;
using Bytes = std::vector<uint8_t>;

// A private runtime folder: the device folder and the lock names are this test's own.
class TransportTest : public ::testing::Test {
  protected:
    // SLIMDRV_DEVICE_DIR is cleared because it takes precedence over XDG_RUNTIME_DIR, so a value
    // from the outer environment would lead discovery away from the scratch folder. The time-out
    // is put back because one test lowers it to 200 ms for the whole process.
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
        unsetenv("SLIMDRV_DEVICE_DIR");
        MakePrivateFolder(folder());
        SetTransferTimeout(kDefaultTransferTimeoutMs);
    }
    // The selected scanner is process-wide state. Left set, it would pin the opens of the next
    // test to a path in a folder that is not its own.
    void TearDown() override {
        SelectScanner("");
        unsetenv("XDG_RUNTIME_DIR");
    }
    // The mode is set explicitly because create_directories obeys the umask, which usually leaves
    // group or others some access, and a folder with such bits is not searched at all.
    static void MakePrivateFolder(const fs::path& path) {
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    }

    fs::path folder() const { return scratch_.path() / "slimdrv"; }
    // The same string serves as socket path, scanner id and lock name, which is why tests compare
    // ids and lock names with it directly.
    std::string devicePath(int index) const {
        return (folder() / ("usbscan" + std::to_string(index))).string();
    }

    // Googletest builds a new fixture for each test, so each one starts with an empty folder and
    // lock names of its own.
    ScratchDir scratch_;
};

// One register command as it travels in a bulk write: a type byte, a register byte, a two-byte
// length with the high byte first, then that many data bytes.
struct Frame {
    uint8_t type, reg;
    Bytes data;
};

// Cuts one bulk write back into its frames by following the length fields. The write must consist
// of whole frames. For 02 44 00 1B the length is 27, so the next frame starts 4 + 27 = 31 bytes
// further on.
std::vector<Frame> SplitFrames(const Bytes& write) {
    std::vector<Frame> frames;
    for (size_t at = 0; at + 4 <= write.size();) {
        size_t n = size_t(write[at + 2]) << 8 | write[at + 3];
        frames.push_back(
            {write[at], write[at + 1], Bytes(write.begin() + at + 4, write.begin() + at + 4 + n)});
        at += 4 + n;
    }
    return frames;
}

// A frame carries at most 60 data bytes behind its 4-byte header. So 61 bytes become writes of 64
// and 1 + 4 = 5, and 87 become 64 and 27 + 4 = 31. At 4096 bytes to one register frames share a
// write: 64 full frames fill 4096 bytes and carry 3840, and the remaining 256 travel as four full
// frames and one of 16, which is 4 * 64 + 20 = 276.
TEST_F(TransportTest, WritesAreFramedAndBatchedAsTheControllerExpects) {
    FakeDevice device(devicePath(0), 0x0A53, 0x3000);
    struct Case {
        uint32_t length;
        bool incrementing;
        uint8_t start;
        // Total size of each expected bulk write, headers included; an empty list means the call
        // succeeds without sending.
        std::vector<size_t> writeSizes;
        std::vector<size_t> framesPerWrite;
    } cases[] = {
        {60, true, 0x10, {64}, {1}},
        {61, true, 0x10, {64, 5}, {1, 1}},
        {87, true, 0x08, {64, 31}, {1, 1}},
        {87, false, 0x06, {64, 31}, {1, 1}},
        {4096, false, 0x06, {4096, 276}, {64, 5}},
        {1, false, 0x07, {5}, {1}},
        {0, true, 0x00, {}, {}},
        {65536, true, 0x00, {}, {}},  // taken modulo 65,536
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes from " << int(c.start));
        DeviceHandle handle = OpenScanner(false, nullptr, nullptr, nullptr);
        ASSERT_NE(handle, kInvalidDevice);
        // The device is shared by all cases and its record keeps growing, so only what follows
        // this mark belongs to the current case.
        size_t before = device.Writes().size();
        Bytes data(c.length);
        // Counting bytes, wrapping after 255, make neighbouring frames differ, so a swapped or
        // repeated frame shows up in the comparison with the data.
        std::iota(data.begin(), data.end(), uint8_t(1));
        EXPECT_TRUE(WriteRegisters(handle, c.start, data.data(), c.length, c.incrementing));
        // Closed before the record is read, so the exact count below also proves that CloseDevice
        // itself writes nothing.
        CloseDevice(handle);

        auto all = device.Writes();
        std::vector<Bytes> writes(all.begin() + before, all.end());
        // This has to stop the test on a mismatch, since the loop below indexes the expected sizes
        // by write number.
        ASSERT_EQ(writes.size(), c.writeSizes.size());
        Bytes sent;
        // Data bytes seen so far, carried across writes. An incrementing write of 61 bytes from
        // 0x10 must start its second frame at 0x10 + 60 = 0x4C, while a fixed write repeats its
        // start register.
        uint32_t offset = 0;
        for (size_t w = 0; w < writes.size(); ++w) {
            EXPECT_EQ(writes[w].size(), c.writeSizes[w]);
            auto frames = SplitFrames(writes[w]);
            EXPECT_EQ(frames.size(), c.framesPerWrite[w]);
            for (const Frame& f : frames) {
                EXPECT_EQ(f.type, c.incrementing ? 0x02 : 0x00);
                EXPECT_EQ(f.reg, uint8_t(c.incrementing ? c.start + offset : c.start));
                EXPECT_GE(f.data.size(), 1u);
                EXPECT_LE(f.data.size(), 60u);
                sent.insert(sent.end(), f.data.begin(), f.data.end());
                offset += uint32_t(f.data.size());
            }
        }
        // With 65,536 bytes the length wraps to zero and nothing is sent, while data still holds
        // the full buffer, so the two cannot be equal.
        if (c.length < 65536) {
            EXPECT_EQ(sent, data);
        }
    }
}

// The first frame takes 60 of the 87 bytes, so the second starts at register 0x08 + 60 = 0x44 and
// announces 27. The test above computes its expected registers; this one fixes the header bytes
// literally.
TEST_F(TransportTest, TheSecondFrameOfAnIncrementingWriteCarriesItsOwnRegister) {
    FakeDevice device(devicePath(0), 0x0A53, 0x3000);
    DeviceHandle handle = OpenScanner(false, nullptr, nullptr, nullptr);
    ASSERT_NE(handle, kInvalidDevice);
    Bytes image(87, 0xAA);
    ASSERT_TRUE(WriteRegisters(handle, 0x08, image.data(), 87, true));
    CloseDevice(handle);
    auto writes = device.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(Bytes(writes[1].begin(), writes[1].begin() + 4), (Bytes{0x02, 0x44, 0x00, 27}));
}

// Each request asks for all that is still missing, and a short answer leads to another request.
// With 25 bytes and answers of 10, the lengths run 25, 15, 5; an incrementing read moves its
// register along, 0x20, 0x2A, 0x34, while a fixed one stays put. An empty answer ends the read,
// which still reports success with nothing filled, so success alone does not prove that data
// arrived.
TEST_F(TransportTest, ReadsRequestWhatIsMissingUntilTheDeviceAnswersNothing) {
    FakeDevice device(devicePath(0), 0x0A53, 0x3000);
    struct Case {
        uint32_t length;
        size_t answer;  // bytes the device gives per bulk in
        bool incrementing;
        std::vector<Bytes> requests;
        // How many leading bytes of the buffer the read must have overwritten.
        uint32_t filled;
    } cases[] = {
        {100, 0, false, {{0x01, 0x00, 0, 100}}, 0},  // a zero-byte read ends after one request
        {25, 10, true, {{0x03, 0x20, 0, 25}, {0x03, 0x2A, 0, 15}, {0x03, 0x34, 0, 5}}, 25},
        {25, 10, false, {{0x01, 0x00, 0, 25}, {0x01, 0x00, 0, 15}, {0x01, 0x00, 0, 5}}, 25},
        {65535, SIZE_MAX, false, {{0x01, 0x00, 0xFF, 0xFF}}, 65535},
        {65536, SIZE_MAX, false, {}, 0},  // taken modulo 65,536: nothing to read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, answers of " << c.answer);
        device.SetReadAnswer(c.answer);
        DeviceHandle handle = OpenScanner(false, nullptr, nullptr, nullptr);
        ASSERT_NE(handle, kInvalidDevice);
        size_t before = device.Writes().size();
        // The extra byte at the end catches a read that runs past its length, and 0xEE marks
        // untouched bytes. This relies on the fake device never answering with 0xEE.
        Bytes out(c.length + 1, 0xEE);
        EXPECT_TRUE(ReadRegisters(handle, c.incrementing ? 0x20 : 0x00, out.data(), c.length,
                                  c.incrementing));
        CloseDevice(handle);
        auto all = device.Writes();
        EXPECT_EQ(std::vector<Bytes>(all.begin() + before, all.end()), c.requests);
        for (uint32_t i = 0; i < c.filled; ++i) ASSERT_NE(out[i], 0xEE) << i;
        for (uint32_t i = c.filled; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
    }
}

// Packets() is used instead of Writes() because it records the bulk reads as well, so the order is
// checked too: the write to 0x58, then twice a request for register 0x02 followed by the read that
// fetches its one byte.
TEST_F(TransportTest, WritingTheInputConfigurationReadsTheStatusTwice) {
    FakeDevice device(devicePath(0), 0x0A53, 0x3000);
    DeviceHandle handle = OpenScanner(false, nullptr, nullptr, nullptr);
    ASSERT_NE(handle, kInvalidDevice);
    size_t before = device.Packets().size();
    EXPECT_TRUE(WriteRegister(handle, 0x58, 0x00));
    auto packets = device.Packets();
    std::vector<Bytes> expected = {{'W', 0x00, 0x58, 0, 1, 0x00},
                                   {'W', 0x01, 0x02, 0, 1},
                                   {'R', 1, 0, 0, 0},
                                   {'W', 0x01, 0x02, 0, 1},
                                   {'R', 1, 0, 0, 0}};
    EXPECT_EQ(std::vector<Bytes>(packets.begin() + before, packets.end()), expected);

    // A write to the neighbouring register adds a single packet, which ties the two status reads
    // to 0x58 alone.
    before = device.Packets().size();
    EXPECT_TRUE(WriteRegister(handle, 0x59, 0x26));
    EXPECT_EQ(device.Packets().size(), before + 1);

    // The status reads must succeed too.
    device.SetBehaviour(FakeDevice::Behaviour::HangUp);
    EXPECT_FALSE(WriteRegister(handle, 0x58, 0x00));
    CloseDevice(handle);
}

// ProbeScanner opens and closes by itself, and its only writes are the parking ones: 0x5B first,
// then 0x07, both with 0x10. GetDeviceInfo must leave the record at those two writes, and it
// stores what its callback returns as the sensor variant.
TEST_F(TransportTest, ClosingParksTheController) {
    FakeDevice device(devicePath(0), 0x0A53, 0x3000);
    EXPECT_TRUE(ProbeScanner());
    auto writes = device.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (Bytes{0x00, 0x5B, 0, 1, 0x10}));
    EXPECT_EQ(writes[1], (Bytes{0x00, 0x07, 0, 1, 0x10}));

    DeviceInfo info{};
    EXPECT_TRUE(GetDeviceInfo(&info, [](DeviceHandle) { return 1; }));
    EXPECT_EQ(device.Writes().size(), 2u);  // no parking writes
    EXPECT_EQ(info.productId, 0x3000);
    EXPECT_EQ(info.sensorVariant, 1);
    EXPECT_EQ(info.port, 0);
    EXPECT_EQ(info.versionMajor, 1);
    EXPECT_EQ(info.versionMinor, 27);
    EXPECT_STREQ(info.bus, "USB");
}

// The rows sit on both edges of the accepted product ranges, 0x3000 and 0x3030 inside, 0x2FFF and
// 0x3031 outside. The last two pair each vendor with a product of the other, so the ids must be
// judged as a pair.
TEST_F(TransportTest, OnlySupportedIdsAreScanners) {
    struct Case {
        uint16_t vendor, product;
        bool supported;
    } cases[] = {
        {0x0A53, 0x3000, true},  {0x0A53, 0x3030, true},  {0x0A53, 0x2FFF, false},
        {0x0A53, 0x3031, false}, {0x0400, 0x1000, true},  {0x0400, 0x1002, true},
        {0x0400, 0x1003, false}, {0x0400, 0x3000, false}, {0x0A53, 0x1000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSupportedDevice(c.vendor, c.product), c.supported) << c.vendor << c.product;
}

TEST_F(TransportTest, DiscoverySkipsUnsupportedAndLockedDevices) {
    {
        // The unsupported device has the lower index, so it is met first and has to be passed
        // over. The block ends before the next one reuses both paths.
        FakeDevice unsupported(devicePath(0), 0x0400, 0x1003);
        FakeDevice supported(devicePath(1), 0x0A53, 0x3030);
        uint16_t product = 0, vendor = 0;
        std::string lock = "unchanged";
        DeviceHandle handle = OpenScanner(false, &product, &vendor, &lock);
        ASSERT_NE(handle, kInvalidDevice);
        EXPECT_EQ(product, 0x3030);
        EXPECT_EQ(vendor, 0x0A53);
        EXPECT_EQ(lock, "unchanged");  // named only with the lock test
        CloseDevice(handle);
    }
    {
        FakeDevice first(devicePath(0), 0x0A53, 0x3000);
        FakeDevice second(devicePath(1), 0x0400, 0x1001);
        bool existed = true;
        // The lock is taken on the lower index, the device that would be chosen if it were free.
        // It must be newly made, or somebody else would be holding it.
        platform::NamedLockHandle held = platform::CreateNamedLock(devicePath(0), &existed);
        ASSERT_NE(held, nullptr);
        ASSERT_FALSE(existed);

        // A held device is not even opened, with the lock test or without.
        for (bool lockTest : {true, false}) {
            SCOPED_TRACE(lockTest);
            uint16_t product = 0;
            std::string lock;
            DeviceHandle handle = OpenScanner(lockTest, &product, nullptr, &lock);
            ASSERT_NE(handle, kInvalidDevice);
            EXPECT_EQ(product, 0x1001);
            EXPECT_EQ(lock, lockTest ? devicePath(1) : "");
            CloseDevice(handle);
            EXPECT_EQ(first.Connections(), 0u);
        }
        // Only the scanner this process locked may be opened in spite of its lock.
        SetLockedScanner(devicePath(0));
        uint16_t product = 0;
        DeviceHandle handle = OpenScanner(false, &product, nullptr, nullptr);
        EXPECT_EQ(product, 0x3000);
        CloseDevice(handle);
        // This name is process-wide and TearDown does not reset it, so the exemption has to end
        // here.
        SetLockedScanner("");

        platform::CloseNamedLock(held);
        std::string lock;
        // With the lock released, the lower index is chosen again and its path is reported as the
        // lock name.
        handle = OpenScanner(true, &product, nullptr, &lock);
        EXPECT_EQ(lock, devicePath(0));
        CloseDevice(handle);
    }
}

// Two simulators in two device folders are two scanners, not one, each with an id and a lock of
// its own; a USB scanner's id is its bus and port path, its lock name its device node.
TEST_F(TransportTest, IdsAndLockNamesIdentifyTheDevice) {
    // Both sockets are called usbscan0, so an id or lock name built from the index alone would be
    // the same for the two.
    FakeDevice here(devicePath(0), 0x0A53, 0x3000);
    const fs::path other = scratch_.path() / "other";
    MakePrivateFolder(other);
    FakeDevice there((other / "usbscan0").string(), 0x0A53, 0x3000);
    std::string lock;
    DeviceHandle handle = OpenScanner(true, nullptr, nullptr, &lock);
    ASSERT_NE(handle, kInvalidDevice);
    CloseDevice(handle);
    EXPECT_EQ(lock, devicePath(0));
    bool existed = true;
    // Holding the first scanner under the very name that was reported shows whether the second,
    // opened below with the lock test, is mistaken for it.
    platform::NamedLockHandle held = platform::CreateNamedLock(lock, &existed);
    ASSERT_NE(held, nullptr);
    setenv("SLIMDRV_DEVICE_DIR", other.c_str(), 1);
    handle = OpenScanner(true, nullptr, nullptr, &lock);
    EXPECT_NE(handle, kInvalidDevice) << "the other folder's scanner is free";
    EXPECT_EQ(lock, (other / "usbscan0").string());
    CloseDevice(handle);
    unsetenv("SLIMDRV_DEVICE_DIR");
    platform::CloseNamedLock(held);
    // The bus number is padded to three digits and the ports are joined with dots; the device node
    // below pads both of its numbers.
    EXPECT_EQ(UsbScannerId(1, {1, 4}), "usb:001:1.4");
    EXPECT_EQ(UsbScannerId(12, {3}), "usb:012:3");
    EXPECT_EQ(UsbDeviceNode(3, 7), "/dev/bus/usb/003/007");
}

// Listing asks each device its descriptor and nothing else, held or not; selecting pins every
// open, with the lock test or without, to the chosen scanner.
TEST_F(TransportTest, ListingAndSelecting) {
    FakeDevice first(devicePath(0), 0x0A53, 0x3000);
    FakeDevice unsupported(devicePath(1), 0x0400, 0x1003);
    FakeDevice third(devicePath(2), 0x0A53, 0x3021);
    bool existed = true;
    platform::NamedLockHandle held = platform::CreateNamedLock(devicePath(0), &existed);
    // The list follows the index order, includes the device locked above and leaves out the
    // unsupported one.
    const std::vector<ScannerEntry> listed = ListScanners();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, devicePath(0));
    EXPECT_EQ(listed[0].productId, 0x3000);
    EXPECT_EQ(listed[0].lockName, devicePath(0));
    EXPECT_EQ(listed[1].id, devicePath(2));
    EXPECT_EQ(listed[1].productId, 0x3021);
    for (const Bytes& packet : first.Packets()) EXPECT_EQ(packet, Bytes{'D'});

    SelectScanner(devicePath(0));
    // The third device is free and supported, but a selection allows no fallback to it.
    EXPECT_EQ(OpenScanner(false, nullptr, nullptr, nullptr), kInvalidDevice) << "held";
    UsbStatus why = UsbStatus::Ok;
    // A selected scanner that exists but is locked reports Busy; further down, a selected path
    // with no device behind it reports NoDevice.
    EXPECT_EQ(OpenScanner(true, nullptr, nullptr, nullptr, &why), kInvalidDevice);
    EXPECT_EQ(why, UsbStatus::Busy);
    ScannerEntry described;
    // Describing works while the scanner is held, though opening it does not.
    ASSERT_TRUE(DescribeFirstScanner(&described));
    EXPECT_EQ(described.id, devicePath(0));
    platform::CloseNamedLock(held);
    // The first device is free again by now and has the lower index, so getting 0x3021 can only be
    // due to the selection.
    SelectScanner(devicePath(2));
    uint16_t product = 0;
    DeviceHandle handle = OpenScanner(false, &product, nullptr, nullptr);
    EXPECT_EQ(product, 0x3021);
    CloseDevice(handle);
    SelectScanner(devicePath(7));
    EXPECT_EQ(OpenScanner(true, nullptr, nullptr, nullptr, &why), kInvalidDevice);
    EXPECT_EQ(why, UsbStatus::NoDevice);
    EXPECT_FALSE(DescribeFirstScanner(&described));
    SelectScanner("");
    handle = OpenScanner(false, &product, nullptr, nullptr);
    EXPECT_EQ(product, 0x3000);
    CloseDevice(handle);
}

// Anyone may put a socket in a folder open to others: only a folder of the user's own that
// nobody else may enter is searched.
TEST_F(TransportTest, OnlyAPrivateDeviceFolderIsSearched) {
    FakeDevice device(devicePath(0), 0x0A53, 0x3000);
    const fs::path linked = scratch_.path() / "linked";
    fs::create_symlink(folder(), linked);
    struct Case {
        const char* what;
        fs::perms mode;
        // Set only for the symbolic link. The folder behind it is private in that case, so the
        // link alone must cause the refusal.
        const fs::path* through;  // the folder as named, when not itself
        bool found;
    } cases[] = {
        {"private", fs::perms::owner_all, nullptr, true},
        {"group may enter", fs::perms::owner_all | fs::perms::group_exec, nullptr, false},
        {"others may read", fs::perms::owner_all | fs::perms::others_read, nullptr, false},
        {"group may write", fs::perms::owner_all | fs::perms::group_write, nullptr, false},
        {"through a symbolic link", fs::perms::owner_all, &linked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(folder(), c.mode, fs::perm_options::replace);
        if (c.through) setenv("SLIMDRV_DEVICE_DIR", c.through->c_str(), 1);
        DeviceHandle handle = OpenScanner(false, nullptr, nullptr, nullptr);
        EXPECT_EQ(handle != kInvalidDevice, c.found);
        EXPECT_EQ(ListScanners().size(), c.found ? 1u : 0u);
        // Refused cases pass kInvalidDevice here, which CloseDevice has to accept.
        CloseDevice(handle);
        unsetenv("SLIMDRV_DEVICE_DIR");
    }
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
    // The cases above have already run at this point; only the ownership check is left out without
    // root.
    if (geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
    // The mode stays owner-only, so the owner is the only thing that differs from the case that
    // was found.
    ASSERT_EQ(chown(folder().c_str(), 65534, 65534), 0);
    EXPECT_EQ(OpenScanner(false, nullptr, nullptr, nullptr), kInvalidDevice)
        << "a folder of another user's";
    ASSERT_EQ(chown(folder().c_str(), 0, 0), 0);
}

// A server of another user's is no scanner, in whatever folder its socket lies: nothing but the
// connection reaches it.
TEST_F(TransportTest, APeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "serving as another user needs root";
    int ready[2];
    // The child sends one byte once it is listening, or has failed to. Without this the parent
    // could try to open the scanner before there is a server to connect to.
    ASSERT_EQ(pipe(ready), 0);
    // Empties the stdio buffers so that the child does not inherit pending output.
    fflush(nullptr);
    const pid_t server = fork();
    if (server == 0) {
        // Bound here as root, listening as user 65534: a connection's peer is who listened.
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure was zeroed and one byte is held back, so the path stays terminated.
        strncpy(address.sun_path, devicePath(0).c_str(), sizeof address.sun_path - 1);
        // The order matters. The private folder admits only its owner, so bind comes before the
        // identity is dropped; the group goes first because setgid needs the privilege that setuid
        // gives up; listen comes last so that the peer is seen as user 65534. The chain stops at
        // the first failure and reports 0.
        const char ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                                setgid(65534) == 0 && setuid(65534) == 0 && listen(fd, 8) == 0
                            ? '1'
                            : '0';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        // Keeps the listening socket open until the parent kills the child. The child leaves
        // through _exit, so it never runs the fixture's clean-up or the rest of the tests.
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(ok, '1');
    // The parent is root, so file permissions would not stop the connection; the refusal has to
    // come from checking who the peer is.
    UsbStatus why = UsbStatus::Ok;
    EXPECT_EQ(OpenScanner(false, nullptr, nullptr, nullptr, &why), kInvalidDevice);
    EXPECT_EQ(why, UsbStatus::AccessDenied);
    EXPECT_THAT(LastOpenProblem(), ::testing::HasSubstr("another user"));
    EXPECT_TRUE(ListScanners().empty());
    kill(server, SIGKILL);
    // Reaps the killed child so that no zombie process remains.
    waitpid(server, nullptr, 0);
}

// Accepted names end in a plain decimal index of at most 126. A leading zero, index 127 and an
// ordinary file with a fitting name are all passed over, leaving nothing to open.
TEST_F(TransportTest, OnlyEntriesNamedLikeADeviceIndexAreDevices) {
    FakeDevice leadingZero(devicePath(0) + "0", 0x0A53, 0x3000);  // usbscan00
    FakeDevice tooHigh(devicePath(127), 0x0A53, 0x3000);
    WriteFile(folder() / "usbscan1", "not a socket");
    EXPECT_EQ(OpenScanner(false, nullptr, nullptr, nullptr), kInvalidDevice);
    EXPECT_FALSE(ProbeScanner());
    DeviceInfo info{};
    // A marker value: a failed GetDeviceInfo must leave the caller's structure as it was.
    info.productId = 0x1234;
    EXPECT_FALSE(GetDeviceInfo(&info, nullptr));
    EXPECT_EQ(info.productId, 0x1234);

    // Added while the rejected entries are still there, so its own product id shows that it was
    // the one opened.
    FakeDevice highest(devicePath(126), 0x0A53, 0x3001);
    uint16_t product = 0;
    DeviceHandle handle = OpenScanner(false, &product, nullptr, nullptr);
    EXPECT_EQ(product, 0x3001);
    CloseDevice(handle);
}

// SLIMDRV_DEVICE_DIR wins and is taken as it stands. Otherwise the folder is slimdrv below
// XDG_RUNTIME_DIR, and below TMPDIR when that is unset too.
TEST_F(TransportTest, TheDeviceFolderFollowsTheEnvironment) {
    EXPECT_EQ(DeviceFolder(), folder().string());
    setenv("SLIMDRV_DEVICE_DIR", "/somewhere/else", 1);
    EXPECT_EQ(DeviceFolder(), "/somewhere/else");
    unsetenv("SLIMDRV_DEVICE_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", (scratch_.tmp()).c_str(), 1);
    EXPECT_EQ(DeviceFolder(), (scratch_.tmp() / "slimdrv").string());
}

TEST_F(TransportTest, ADeadDeviceFailsWithinTheTimeOut) {
    // Short enough that the four failing calls below, each waiting once in full, would take 0.8 s
    // and stay well under the 3 s limit.
    SetTransferTimeout(200);
    using Clock = std::chrono::steady_clock;
    for (auto behaviour : {FakeDevice::Behaviour::Silent, FakeDevice::Behaviour::HangUp}) {
        FakeDevice device(devicePath(0), 0x0A53, 0x3000);
        DeviceHandle handle = OpenScanner(false, nullptr, nullptr, nullptr);
        ASSERT_NE(handle, kInvalidDevice);
        // Changed only after the open, because opening needs the device to answer its descriptor
        // request.
        device.SetBehaviour(behaviour);
        auto start = Clock::now();
        uint8_t value = 0;
        EXPECT_FALSE(WriteRegister(handle, 0x07, 0x03));
        EXPECT_FALSE(ReadRegister(handle, 0x02, &value));
        Bytes line(1302);
        EXPECT_FALSE(ReadImageData(handle, line.data(), uint32_t(line.size())));
        // Once it has missed an answer the handle stays failed, even when the device recovers:
        // a late answer must not be taken for the next one.
        device.SetBehaviour(FakeDevice::Behaviour::Answer);
        EXPECT_FALSE(ReadRegister(handle, 0x02, &value));
        // Closing falls within the measured time as well, so it must not hang on a handle that has
        // already failed.
        CloseScanner(handle);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    }
    // A device that never answers its descriptor request is passed over.
    FakeDevice silent(devicePath(0), 0x0A53, 0x3000);
    // The silent device has the lower index, so discovery has to give up on it before it reaches
    // the next one.
    silent.SetBehaviour(FakeDevice::Behaviour::Silent);
    FakeDevice next(devicePath(1), 0x0A53, 0x3002);
    uint16_t product = 0;
    DeviceHandle handle = OpenScanner(false, &product, nullptr, nullptr);
    EXPECT_EQ(product, 0x3002);
    CloseDevice(handle);
}

// Reads and writes must report failure, and both ways of closing must simply return, so callers
// can close whatever an open gave them.
TEST_F(TransportTest, NothingGoesToAnInvalidHandle) {
    uint8_t value = 0;
    EXPECT_FALSE(WriteRegister(kInvalidDevice, 0x07, 0));
    EXPECT_FALSE(ReadRegister(kInvalidDevice, 0x02, &value));
    CloseScanner(kInvalidDevice);
    CloseDevice(kInvalidDevice);
}

}  // namespace
}  // namespace lumo::test
