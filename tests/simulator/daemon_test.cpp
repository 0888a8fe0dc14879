// The slimscan-sim daemon: serves until killed, answers the driver's transport as the configured
// device, and takes control commands while it runs.
#include <unistd.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "driver/usb/tcp_socket.h"
#include "platform/files.h"
#include "simulator/sim_fixture.h"

namespace lumo::test {
namespace {

// Runs the simulator as a separate process and checks it from both sides. Start forks, executes
// the tool in the fixture's private folder and waits for its device entry; after that the tests
// reach it through the driver's transport, while Control runs the same tool again to pass a
// command to the running one. pid_ holds the child until it is reaped: a test that stops the
// daemon itself sets it back to -1, so TearDown leaves it alone.
class DaemonTest : public SimulatorTest {
  protected:
    void TearDown() override {
        Close();
        // Without this check -1 could reach kill, which then signals every process the user may
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        SimulatorTest::TearDown();
    }

    // Starts the staged daemon and waits for its device (the socket, or the given entry);
    // its standard output goes to output().
    void Start(std::vector<std::string> args, const std::string& device = "usbscan0") {
        std::string tool = (StageDir() / "bin/slimscan-sim").string();
        args.insert(args.begin(), {tool, "--dir", folder()});
        // Flushed before the fork, or text still buffered here would be inherited by the child and
        // could be written twice.
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (!freopen(output().c_str(), "w", stdout)) _exit(126);
            execv(tool.c_str(), argv.data());
            // _exit ends the child without running the exit handlers it inherited. The parent sees
            // a failed start only as a device entry that never appears.
            _exit(127);
        }
        for (int i = 0; i < 500 && !fs::exists(folder() + "/" + device); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(folder() + "/" + device));
    }
    std::string output() const { return (scratch_.path() / "daemon.out").string(); }

    // The inner quotes keep a command of several words one argument. status receives the client's
    // exit code, which is not 0 when the command is refused.
    std::string Control(const std::string& command, int* status = nullptr) {
        std::string output;
        int rc =
            RunTool("slimscan-sim --dir '" + folder() + "' --control '" + command + "'", &output);
        if (status) *status = rc;
        return output;
    }

    pid_t pid_ = -1;
};

TEST_F(DaemonTest, ServesTheConfiguredDeviceUntilKilled) {
    // One id in hex and one in decimal: both forms are taken, and 12336 is 0x3030.
    Start({"--sheet", "card", "--variant", "1", "--vendor-id", "0x0A53", "--product-id", "12336"});
    uint16_t product = 0;
    slimdrv::DeviceHandle handle = slimdrv::OpenScanner(false, &product, nullptr, nullptr);
    ASSERT_NE(handle, slimdrv::kInvalidDevice);
    EXPECT_EQ(product, 12336);
    uint8_t status = 0;
    EXPECT_TRUE(slimdrv::ReadRegister(handle, 0x02, &status));
    EXPECT_EQ(status & 0x19, 0x09);  // variant 1, paper at the sensor
    slimdrv::CloseDevice(handle);

    // SIGTERM, unlike SIGKILL, lets the daemon take its entry away and exit with 0.
    kill(pid_, SIGTERM);
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    EXPECT_FALSE(fs::exists(folder() + "/usbscan0"));
    EXPECT_FALSE(slimdrv::ProbeScanner());
}

// Over TCP the daemon announces itself in the entry file, shows where it listens but never its
// keys, takes control commands as ever, and takes the entry away when it stops.
TEST_F(DaemonTest, ServesOverTcp) {
    // Port 0 lets the system pick a free port; the one chosen is read from the entry file.
    Start({"--tcp", "127.0.0.1:0", "--product-id", "0x3001"}, "usbscan0.tcp");
    EXPECT_FALSE(fs::exists(folder() + "/usbscan0"));
    std::string text;
    slimdrv::tcp::Entry entry;
    ASSERT_TRUE(platform::ReadWholeFile(folder() + "/usbscan0.tcp", &text));
    ASSERT_TRUE(slimdrv::tcp::ParseEntry(text, &entry));
    uint16_t product = 0;
    slimdrv::DeviceHandle handle = slimdrv::OpenScanner(false, &product, nullptr, nullptr);
    ASSERT_NE(handle, slimdrv::kInvalidDevice);
    EXPECT_EQ(product, 0x3001);
    EXPECT_EQ(Control("hold 2").rfind("ok", 0), 0u);
    uint8_t status = 0;
    EXPECT_TRUE(slimdrv::ReadRegister(handle, 0x02, &status));
    EXPECT_EQ(status & 0x40, 0x40);
    slimdrv::CloseDevice(handle);

    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    EXPECT_FALSE(fs::exists(folder() + "/usbscan0.tcp"));
    std::string shown;
    ASSERT_TRUE(platform::ReadWholeFile(output(), &shown));
    EXPECT_NE(shown.find("127.0.0.1:" + std::to_string(entry.port)), std::string::npos) << shown;
    const std::string keys = text.substr(text.rfind(' ') + 1, 64);
    // Looks for the keys in pieces of 8 characters, so that a part printed alone can be found too:
    // 64 characters give pieces at 0, 8 and so on to 56.
    for (size_t at = 0; at + 8 <= keys.size(); at += 8)
        EXPECT_EQ(shown.find(keys.substr(at, 8)), std::string::npos) << shown;
}

TEST_F(DaemonTest, ControlCommandsReachTheRunningDevice) {
    Start({"--sheet", "white"});
    ASSERT_TRUE(Open());
    int rc = -1;
    // rfind with position 0 matches only at the start, so this tests a prefix.
    EXPECT_EQ(Control("hold 1", &rc).rfind("ok sheet=white", 0), 0u);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Status() & 0x20, 0x20);
    Control("release 1");
    Control("remove");
    EXPECT_EQ(Status() & 0x21, 0);

    // Bad sheets and commands are refused with a reason.
    std::string out = Control("insert no-such-file.png", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_NE(out.find("error"), std::string::npos);
    EXPECT_NE(Control("fault sometimes", &rc).find("error"), std::string::npos);
    EXPECT_NE(rc, 0);

    Control("fault stall");
    EXPECT_FALSE(Write(0x10, 1));
    // Replaces the stall: one more transfer succeeds, the next fails, and the device cannot be
    // opened until the fault is cleared.
    Control("fault disconnect after 1");
    EXPECT_TRUE(Write(0x10, 1));
    EXPECT_FALSE(Write(0x10, 2));
    EXPECT_FALSE(Open());
    Control("fault none");
    EXPECT_TRUE(Open());
    Close();
    EXPECT_EQ(Control("ids 0x0400 4098", &rc).rfind("ok", 0), 0u);
    uint16_t vendor = 0, product = 0;
    // Opened apart from the fixture's device_, so it has to be closed here.
    slimdrv::DeviceHandle handle = slimdrv::OpenScanner(false, &product, &vendor, nullptr);
    EXPECT_EQ(vendor, 0x0400);
    EXPECT_EQ(product, 0x1002);
    slimdrv::CloseDevice(handle);
    EXPECT_NE(Control("ids 0x0400", &rc).find("error"), std::string::npos);
    ASSERT_TRUE(Open());
    EXPECT_NE(Control("status").find("fault=none"), std::string::npos);
}

TEST_F(DaemonTest, BadCommandLinesAreRefused) {
    std::string out;
    // Some values sit just past a limit: 0x10000 does not fit 16 bits, and 65536 is one more than
    // the highest port.
    const char* lines[] = {
        "slimscan-sim",
        "slimscan-sim --dir",
        "slimscan-sim --dir /x --variant 2",
        "slimscan-sim --dir /x --vendor-id 0x10000",
        "slimscan-sim --dir /x --product-id 12ab",
        "slimscan-sim --dir /x --device 127",
        "slimscan-sim --dir /x --bogus 1",
        // Never reachable from the network.
        "slimscan-sim --dir /x --tcp 0.0.0.0:0",
        "slimscan-sim --dir /x --tcp 192.168.1.20:5000",
        "slimscan-sim --dir /x --tcp localhost:0",
        "slimscan-sim --dir /x --tcp 127.0.0.1",
        "slimscan-sim --dir /x --tcp 127.0.0.1:65536",
    };
    // 2 marks a command line that is refused, against 1 below for a well-formed one that fails
    // when run.
    for (const char* line : lines) EXPECT_EQ(RunTool(line, &out), 2) << line;
    EXPECT_EQ(RunTool("slimscan-sim --dir '" + folder() + "' --sheet missing.bmp", &out), 1);
    EXPECT_NE(out.find("missing.bmp"), std::string::npos);
    EXPECT_EQ(RunTool("slimscan-sim --help", &out), 0);
    EXPECT_NE(out.find("--control"), std::string::npos);
    // No daemon: the control client says so.
    EXPECT_EQ(RunTool("slimscan-sim --dir '" + folder() + "' --control status", &out), 1);
}

}  // namespace
}  // namespace lumo::test
