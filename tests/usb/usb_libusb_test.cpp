// The driver over real USB: libusb-1.0 against the scanner emulated on a umockdev bus, next to
// the same model served as a socket device, so that both transports must give the same packets,
// the same image and the same errors.
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "driver/calibration/calibration.h"
#include "driver/interface/driver_state.h"
#include "contract/io_functions.h"
#include "driver/usb/usb_transport.h"
#include "platform/named_lock.h"
#include "simulator/sim_fixture.h"
#include "support/test_support.h"
#include "usb/emulated_usb_scanner.h"

namespace lumo::test {
namespace {

using namespace slimdrv;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

enum class Path { Socket, Usb };

const char* Name(Path path) {
    return path == Path::Socket ? "socket" : "usb";
}

// A scanner model reached over one path: a socket device in a private runtime folder, or the
// emulated USB device (with no socket device in sight, so the driver finds it on the bus).
class ScannerOver {
  public:
    ScannerOver(Path path, slimsim::Options options, UsbLayout layout = {}) {
        if (path == Path::Socket) {
            socket_ = std::make_unique<slimsim::Simulator>(
                std::string(getenv("XDG_RUNTIME_DIR")) + "/slimdrv", 0, std::move(options));
            std::string error;
            if (!socket_->Start(false, &error)) ADD_FAILURE() << error;
        } else {
            model_ = std::make_unique<slimsim::ScannerModel>(std::move(options));
            usb_ = std::make_unique<EmulatedUsbScanner>(*model_, layout);
        }
    }
    slimsim::ScannerModel& model() { return socket_ ? socket_->model() : *model_; }
    EmulatedUsbScanner* usb() { return usb_.get(); }

  private:
    std::unique_ptr<slimsim::Simulator> socket_;
    std::unique_ptr<slimsim::ScannerModel> model_;
    std::unique_ptr<EmulatedUsbScanner> usb_;
};

class LibusbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!UmockdevPreloaded()) GTEST_SKIP() << "runs under umockdev-wrapper";
        unsetenv("SLIMDRV_DEVICE_DIR");
        SetTransferTimeout(kDefaultTransferTimeoutMs);
        unlink(CalibrationFilePath(State().modulePath).c_str());
    }
    void TearDown() override {
        IO_GetImageBlock(nullptr, 0, nullptr, 0, 0);
        IO_EndScan();
        SetTransferTimeout(kDefaultTransferTimeoutMs);
    }

    // Scans one page through the exports; the rows in scan order, and the last block result.
    std::vector<Bytes> ScanPage(ScanSettings s, int* last) {
        int32_t width = 0, height = 0;
        EXPECT_EQ(IO_StartScanPage(&s, &width, &height), 1);
        const int stride = OutputStride(width, s.scanMode);
        std::vector<Bytes> rows;
        Bytes block(size_t(64) * stride);
        for (;;) {
            const int wanted = std::min(64, height - int(rows.size()));
            const int n = IO_GetImageBlock(block.data(), wanted, &s, width, height);
            *last = n;
            if (n <= 0) break;
            for (int i = n - 1; i >= 0; --i)
                rows.emplace_back(block.begin() + i * stride, block.begin() + (i + 1) * stride);
            if (int(rows.size()) >= height) break;
        }
        return rows;
    }

    ScratchDir scratch_;
};

TEST_F(LibusbTest, OpenFindsTheDeviceItsIdsAndItsRegisters) {
    slimsim::Options options;
    options.productId = 0x3021;
    ScannerOver scanner(Path::Usb, options);
    uint16_t product = 0, vendor = 0;
    std::string lock;
    DeviceHandle device = OpenScanner(true, &product, &vendor, &lock);
    ASSERT_NE(device, kInvalidDevice);
    EXPECT_EQ(product, 0x3021);
    EXPECT_EQ(vendor, 0x0A53);
    EXPECT_EQ(lock, scanner.usb()->DeviceNode()) << "the lock is taken on the device node";
    EXPECT_EQ(scanner.usb()->ClaimedInterface(), 0);
    const uint8_t image[87] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_TRUE(WriteRegisters(device, 0x08, image, sizeof image, true));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(scanner.model().Register(uint8_t(0x08 + i)), i + 1);
    uint8_t value = 0;
    EXPECT_TRUE(ReadRegister(device, 0x0C, &value));
    EXPECT_EQ(value, 5);
    uint8_t block[12] = {};
    EXPECT_TRUE(ReadRegisters(device, 0x08, block, sizeof block, true));
    EXPECT_EQ(block[9], 10);
    CloseScanner(device);
    EXPECT_EQ(scanner.model().Register(0x07), 0x10) << "parked on close";
    EXPECT_EQ(scanner.usb()->ClaimedInterface(), -1) << "released on close";
}

// The same page asks the same of the device over both paths, packet for packet (a USB read
// asks for whole packets, so a read is compared by what came back).
TEST_F(LibusbTest, APageIsTheSameTranscriptOverBothTransports) {
    std::vector<std::vector<std::pair<char, Bytes>>> transcripts;
    // USB first: libusb's one context must find the emulated device at its first enumeration.
    for (Path path : {Path::Usb, Path::Socket}) {
        SCOPED_TRACE(Name(path));
        slimsim::Options options;
        options.sheets.push_back(slimsim::SampleCard());
        ScannerOver scanner(path, options);
        scanner.model().StartTranscript();
        int last = 0;
        EXPECT_GT(ScanPage(PageSettings(2, 300), &last).size(), 500u);
        EXPECT_EQ(IO_FeedPage(), 1);
        std::vector<std::pair<char, Bytes>> packets;
        for (const slimsim::Transfer& t : scanner.model().Transcript()) {
            if (t.kind == 'D') continue;  // USB reads its descriptor from the bus, not the device
            packets.emplace_back(t.kind, t.kind == 'W' ? t.out : t.in);
        }
        transcripts.push_back(std::move(packets));
    }
    ASSERT_GT(transcripts[0].size(), 100u);
    EXPECT_TRUE(transcripts[0] == transcripts[1])
        << transcripts[0].size() << " packets over sockets, " << transcripts[1].size()
        << " over USB";
}

TEST_F(LibusbTest, CalibrateAndScanGiveTheSameImageOverBothTransports) {
    std::vector<std::vector<Bytes>> images;
    for (Path path : {Path::Usb, Path::Socket}) {
        SCOPED_TRACE(Name(path));
        unlink(CalibrationFilePath(State().modulePath).c_str());
        slimsim::Options options;
        options.sheets = {slimsim::WhiteSheet(), slimsim::SampleCard()};
        ScannerOver scanner(path, options);
        ASSERT_EQ(IO_StartScan(), 1);
        ASSERT_EQ(IO_CalibrateScanner(0), 1);
        EXPECT_EQ(IO_IsCalibrationNeeded(), 0);
        EXPECT_EQ(IO_IsPaperOn(), 1) << "the card came in after the white sheet";
        int last = 0;
        images.push_back(ScanPage(PageSettings(1, 300), &last));
        EXPECT_EQ(IO_FeedPage(), 1);
        EXPECT_EQ(IO_EndScan(), 1);
    }
    ASSERT_GT(images[0].size(), 900u);
    EXPECT_TRUE(images[0] == images[1]);
}

struct FaultCase {
    slimsim::Fault fault;
    int expected;  // the last IO_GetImageBlock result
};

class FaultTest : public LibusbTest,
                  public ::testing::WithParamInterface<std::tuple<Path, FaultCase>> {};

// A fault in the middle of a page ends it within about one time-out, with the code the data
// source turns into its no-communication message (-1 not responding, -2 device error: a device
// that answers with no data has failed, the page is not over), and
// leaves a device that answers again usable.
TEST_P(FaultTest, EndsThePageInBoundedTimeWithTheRightCode) {
    const auto [path, c] = GetParam();
    slimsim::Options options;
    options.sheets.push_back(slimsim::SampleCard());
    ScannerOver scanner(path, options);
    SetTransferTimeout(400);
    scanner.model().SetFault(c.fault, 400);  // in the middle of the page's lines
    const auto start = Clock::now();
    int last = 0;
    const auto rows = ScanPage(PageSettings(1, 300), &last);
    const auto took = Clock::now() - start;
    EXPECT_EQ(last, c.expected);
    EXPECT_LT(rows.size(), 1000u);
    EXPECT_LT(took, std::chrono::seconds(3)) << "one time-out, not one per transfer";
    scanner.model().SetFault(slimsim::Fault::None);
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
    ASSERT_NE(device, kInvalidDevice) << "a new handle works again (the scanner plugged in again)";
    uint8_t status = 0;
    EXPECT_TRUE(ReadRegister(device, 0x02, &status));
    CloseDevice(device);
}

std::string FaultTestName(const ::testing::TestParamInfo<std::tuple<Path, FaultCase>>& info) {
    static const char* kFaults[] = {"none", "stall", "short", "empty", "disconnect", "hang", "jam"};
    return std::string(Name(std::get<0>(info.param))) + "_" +
           kFaults[int(std::get<1>(info.param).fault)];
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Combine(::testing::Values(Path::Socket, Path::Usb),
                       ::testing::Values(FaultCase{slimsim::Fault::Hang, -1},
                                         FaultCase{slimsim::Fault::Disconnect, -1},
                                         FaultCase{slimsim::Fault::Stall, -2},
                                         FaultCase{slimsim::Fault::EmptyRead, -2})),
    FaultTestName);

TEST_F(LibusbTest, AfterAStallTheHaltIsClearedAndTheNextTransferWorks) {
    ScannerOver scanner(Path::Usb, slimsim::Options{});
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
    ASSERT_NE(device, kInvalidDevice);
    scanner.model().SetFault(slimsim::Fault::Stall);
    EXPECT_FALSE(WriteRegister(device, 0x10, 1));
    EXPECT_EQ(DeviceStatus(device), UsbStatus::Stalled);
    EXPECT_EQ(scanner.usb()->ClearedHalts(), 1u);
    scanner.model().SetFault(slimsim::Fault::None);
    EXPECT_TRUE(WriteRegister(device, 0x10, 2)) << "the same handle goes on";
    EXPECT_EQ(scanner.model().Register(0x10), 2);
    CloseDevice(device);
}

TEST_F(LibusbTest, AHungDeviceIsGivenUpAfterOneTimeOut) {
    ScannerOver scanner(Path::Usb, slimsim::Options{});
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr);
    ASSERT_NE(device, kInvalidDevice);
    SetTransferTimeout(300);
    scanner.model().SetFault(slimsim::Fault::Hang);
    uint8_t value = 0;
    auto start = Clock::now();
    EXPECT_FALSE(ReadRegister(device, 0x02, &value));
    EXPECT_EQ(DeviceStatus(device), UsbStatus::TimedOut);
    scanner.model().SetFault(slimsim::Fault::None);
    const size_t urbs = scanner.usb()->BulkUrbs();
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(ReadRegister(device, 0x02, &value));
    EXPECT_EQ(scanner.usb()->BulkUrbs(), urbs) << "nothing more is sent to a dead device";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    CloseDevice(device);
}

struct LayoutCase {
    const char* name;
    UsbLayout layout;
    bool opens;
};

LayoutCase Layout(const char* name, void (*change)(UsbLayout&), bool opens = true) {
    LayoutCase c{name, UsbLayout{}, opens};
    change(c.layout);
    return c;
}

class DescriptorTest : public LibusbTest, public ::testing::WithParamInterface<LayoutCase> {};

// Endpoints other than the usual ones, an interrupt endpoint before the bulk pair, an
// unconfigured device, and one that pads its answers to whole packets all work; a device without
// a bulk IN endpoint is not a scanner, and says so.
TEST_P(DescriptorTest, OpensWhatCarriesTheScannersPipes) {
    const LayoutCase& c = GetParam();
    slimsim::ScannerModel model(slimsim::Options{});
    EmulatedUsbScanner usb(model, c.layout);
    UsbStatus why = UsbStatus::Ok;
    DeviceHandle device = OpenScanner(false, nullptr, nullptr, nullptr, &why);
    if (!c.opens) {
        EXPECT_EQ(device, kInvalidDevice);
        EXPECT_EQ(why, UsbStatus::Unusable);
        return;
    }
    ASSERT_NE(device, kInvalidDevice) << UsbStatusText(why);
    EXPECT_TRUE(WriteRegister(device, 0x11, 0x42));
    uint8_t value = 0;
    EXPECT_TRUE(ReadRegister(device, 0x11, &value));
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(usb.SetConfigurations(), c.layout.configuration == 0 ? 1u : 0u)
        << "a configuration is set only when none is";
    CloseDevice(device);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DescriptorTest,
    ::testing::Values(
        Layout("OtherEndpointNumbers",
               [](UsbLayout& l) {
                   l.bulkOut = 0x05;
                   l.bulkIn = 0x86;
                   l.maxPacket = 64;
               }),
        Layout("InterruptEndpointFirst", [](UsbLayout& l) { l.interruptFirst = true; }),
        Layout("Unconfigured", [](UsbLayout& l) { l.configuration = 0; }),
        Layout("AnswersPaddedToWholePackets", [](UsbLayout& l) { l.padToPacket = true; }),
        Layout(
            "NoBulkIn", [](UsbLayout& l) { l.withBulkIn = false; }, false)),
    [](const auto& info) { return std::string(info.param.name); });

// Runs body in a child process (as user nobody when asked and possible) and returns its exit code.
template <typename Body>
int InChild(bool asNobody, Body body) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// The testbed's files readable for another user, as /sys and /dev/bus/usb are; and the sockets
// through which umockdev hands a device node's requests to this process open to all, as the
// node's own mode, not the socket's, decides who may use the device.
void OpenTestbedToOthers() {
    const char* root = getenv("UMOCKDEV_DIR");
    ASSERT_NE(root, nullptr);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory()) chmod(entry.path().c_str(), 0755);
        if (entry.is_socket()) chmod(entry.path().c_str(), 0666);
    }
    chmod(root, 0755);
}

// The lock is taken on the device node (an open-file-description lock, which works on the file
// umockdev puts there as on a real node): every process that may read the node sees the scanner
// held, and only one that may write it, as opening the scanner needs, can hold it.
TEST_F(LibusbTest, TheLockLiesOnTheDeviceNode) {
    ScannerOver scanner(Path::Usb, slimsim::Options{});
    const std::string node = std::string(getenv("UMOCKDEV_DIR")) + scanner.usb()->DeviceNode();
    ASSERT_EQ(IO_StartScan(), 1);
    EXPECT_EQ(InChild(false, [] { return -IO_StartScan(); }), 1) << "busy, not missing";
    if (geteuid() == 0) {
        OpenTestbedToOthers();
        ASSERT_EQ(chmod(node.c_str(), 0644), 0);
        EXPECT_EQ(InChild(true, [] { return -IO_StartScan(); }), 1)
            << "another user sees the scanner held";
    }
    EXPECT_EQ(IO_EndScan(), 1);
    EXPECT_EQ(InChild(false, [] { return IO_StartScan(); }), 1) << "free again";
    if (geteuid() != 0) return;
    // A user without access to the scanner cannot take its lock to block its users.
    const OtherUser intruder([&] {
        const char started = char(IO_StartScan());
        bool existed = false;
        return std::string{started, char(platform::CreateNamedLock(scanner.usb()->DeviceNode(),
                                                                   &existed) != nullptr)};
    });
    ASSERT_EQ(intruder.answer().size(), 2u);
    EXPECT_EQ(intruder.answer()[0], -2) << "no scanner that user may open";
    EXPECT_EQ(intruder.answer()[1], 0) << "and no lock on it";
    EXPECT_EQ(IO_StartScan(), 1) << "not busy for those who may use it";
}

// Listing and the hardware check of a scanner another process holds take the descriptor from
// the bus's device list: no open, no claim, not a single transfer. The id is the bus and port;
// selecting it pins the scan to that scanner.
TEST_F(LibusbTest, AHeldScannerIsListedAndCheckedWithoutATransfer) {
    ScannerOver scanner(Path::Usb, slimsim::Options{});
    char id[32];
    snprintf(id, sizeof id, "usb:%03d:%d", EmulatedUsbScanner::Bus(), EmulatedUsbScanner::Port());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        const char started = char(IO_StartScan());
        if (write(ready[1], &started, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char started = 0;
    ASSERT_EQ(read(ready[0], &started, 1), 1);
    ASSERT_EQ(started, 1);
    const size_t urbs = scanner.usb()->BulkUrbs();
    char list[64] = {};
    EXPECT_EQ(IO_ListScanners(list, sizeof list), 1);
    EXPECT_STREQ(list, id);
    char text[5][16];
    int16_t productId = 0, vendorId = 0, variant = -1;
    EXPECT_EQ(IO_HardwareCheck(text[0], text[1], text[2], text[3], text[4], &productId, &vendorId,
                               &variant),
              1);
    EXPECT_EQ(uint16_t(productId), 0x3000);
    EXPECT_EQ(variant, 0);
    EXPECT_EQ(IO_GetPaperState(), kIoPaperBusy);
    EXPECT_EQ(IO_IsButtonPressed(kIoMainButton), 0);
    EXPECT_EQ(scanner.usb()->BulkUrbs(), urbs);
    EXPECT_EQ(scanner.usb()->ClaimedInterface(), -1);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);

    EXPECT_EQ(IO_SelectScanner(id), 1);
    EXPECT_EQ(IO_SelectScanner("usb:001:9.9"), 0);
    EXPECT_EQ(IO_StartScan(), -2) << "pinned to a scanner that is not there";
    EXPECT_EQ(IO_SelectScanner(id), 1);
    EXPECT_EQ(IO_StartScan(), 1);
    EXPECT_EQ(IO_GetPaperState(), kIoPaperAbsent);
    IO_EndScan();
    IO_SelectScanner(nullptr);
}

// A process without the right to bypass file permissions: root's included.
void DropFileAccessOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header, data);
}

TEST_F(LibusbTest, PermissionDeniedSaysWhichDeviceAndWhatGrantsAccess) {
    ScannerOver scanner(Path::Usb, slimsim::Options{});
    const std::string node = std::string(getenv("UMOCKDEV_DIR")) + scanner.usb()->DeviceNode();
    ASSERT_EQ(chmod(node.c_str(), 0), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int code = InChild(false, [&] {
        DropFileAccessOverride();
        const int started = IO_StartScan();
        // What a caller of the driver's exports gets, to show the user.
        char text[1024];
        const int32_t length = IO_GetOpenProblem(text, sizeof text);
        if (length <= 0 || text != LastOpenProblem()) return 98;
        if (write(pipeFds[1], text, size_t(length)) != ssize_t(length)) return 99;
        return -started;
    });
    close(pipeFds[1]);
    char text[1024] = {};
    EXPECT_GT(read(pipeFds[0], text, sizeof text - 1), 0);
    close(pipeFds[0]);
    chmod(node.c_str(), 0644);
    EXPECT_EQ(code, 2) << "no scanner that can be used";
    EXPECT_THAT(text, ::testing::HasSubstr("permission denied"));
    EXPECT_THAT(text, ::testing::HasSubstr(scanner.usb()->DeviceNode()));
    EXPECT_THAT(text, ::testing::HasSubstr("udev rule"));
}

}  // namespace
}  // namespace lumo::test
