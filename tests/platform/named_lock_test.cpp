// The scanner lock: held only while its process lives, taken on the device's own file (a lock
// file beside a socket device), only by those who may write it, with the "already existed"
// answer of a named event.
#include "platform/named_lock.h"

#include <unistd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "support/test_support.h"

namespace lumo::test {
namespace {

class NamedLockTest : public ::testing::Test {
  protected:
    void SetUp() override { WriteFile(device(), ""); }
    // A device file, as a USB device node is.
    std::string device() const { return (scratch_.path() / "device").generic_string(); }
    ScratchDir scratch_;
};

// Runs body in a child process and returns its exit code.
template <typename Body>
int InChild(Body body) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(NamedLockTest, ASecondCreatorLearnsThatTheLockExisted) {
    bool existed = true;
    platform::NamedLockHandle first = platform::CreateNamedLock(device(), &existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(platform::NamedLockExists(device()));

    // Another handle of the same process is another holder, as another process would be.
    platform::NamedLockHandle second = platform::CreateNamedLock(device(), &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    platform::CloseNamedLock(second);  // closing the second handle leaves the lock held
    EXPECT_TRUE(platform::NamedLockExists(device()));
    EXPECT_EQ(InChild([&] { return platform::NamedLockExists(device()) ? 1 : 0; }), 1);

    platform::CloseNamedLock(first);
    EXPECT_FALSE(platform::NamedLockExists(device()));
    platform::NamedLockHandle again = platform::CreateNamedLock(device(), &existed);
    EXPECT_FALSE(existed);
    platform::CloseNamedLock(again);
    platform::CloseNamedLock(nullptr);
}

TEST_F(NamedLockTest, TheLockIsTakenOnAFileOfTheDevice) {
    // A socket device: a private lock file beside it.
    const std::string socketPath = (scratch_.path() / "usbscan0").generic_string();
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_FALSE(platform::NamedLockExists(socketPath));
    bool existed = true;
    platform::NamedLockHandle lock = platform::CreateNamedLock(socketPath, &existed);
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(existed);
    struct stat st;
    ASSERT_EQ(lstat((socketPath + ".lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(platform::NamedLockExists(socketPath));
    EXPECT_FALSE(platform::NamedLockExists(device())) << "another device";
    platform::CloseNamedLock(lock);
    close(listener);

    // A device that is not there has no lock, and none is made for it.
    const std::string gone = (scratch_.path() / "gone").generic_string();
    EXPECT_EQ(platform::CreateNamedLock(gone, &existed), nullptr);
    EXPECT_FALSE(platform::NamedLockExists(gone));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(platform::CreateNamedLock("", &existed), nullptr);
}

TEST_F(NamedLockTest, AKilledHolderFreesTheLockAndAnInheritedHandleDoesNot) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid_t holder = fork();
    if (holder == 0) {
        bool existed = false;
        platform::NamedLockHandle lock = platform::CreateNamedLock(device(), &existed);
        char answer = lock && !existed ? '1' : '0';
        if (write(ready[1], &answer, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, '1');
    EXPECT_TRUE(platform::NamedLockExists(device()));
    bool existed = false;
    platform::NamedLockHandle mine = platform::CreateNamedLock(device(), &existed);
    EXPECT_TRUE(existed);
    platform::CloseNamedLock(mine);

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_FALSE(platform::NamedLockExists(device()));
    mine = platform::CreateNamedLock(device(), &existed);
    EXPECT_FALSE(existed);
    // A child that closes the handle it inherited leaves its parent's lock held.
    EXPECT_EQ(InChild([&] {
                  platform::CloseNamedLock(mine);
                  return 0;
              }),
              0);
    EXPECT_TRUE(platform::NamedLockExists(device()));
    platform::CloseNamedLock(mine);
    close(ready[0]);
    close(ready[1]);
}

// A user who may not write the device cannot hold its lock (and so cannot make it busy for
// those who may), but sees it held.
TEST_F(NamedLockTest, OnlyThoseWhoMayWriteTheDeviceHoldItsLock) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    chmod(scratch_.path().c_str(), 0755);
    auto asNobody = [&](bool mayWrite) {
        chmod(device().c_str(), mayWrite ? 0666 : 0644);
        return InChild([&] {
            if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
            bool existed = false;
            platform::NamedLockHandle lock = platform::CreateNamedLock(device(), &existed);
            if (!lock) return 0;
            const int result = existed ? 2 : 1;
            platform::CloseNamedLock(lock);
            return result;
        });
    };
    EXPECT_EQ(asNobody(false), 0) << "not held: the device is not the user's to open";
    EXPECT_EQ(asNobody(true), 1);
    bool existed = true;
    platform::NamedLockHandle mine = platform::CreateNamedLock(device(), &existed);
    ASSERT_FALSE(existed);
    EXPECT_EQ(asNobody(true), 2);
    EXPECT_EQ(InChild([&] {
                  if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
                  return platform::NamedLockExists(device()) ? 1 : 0;
              }),
              1);
    platform::CloseNamedLock(mine);
}

}  // namespace
}  // namespace lumo::test
