// The scanner lock: held only while its process lives, private to the runtime session (unless
// named in the global namespace), with the "already existed" answer of a named event.
#include "platform/named_lock.h"

#include <signal.h>

#include "support/test_support.h"

namespace lumo::test {
namespace {

class NamedLockTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    ScratchDir scratch_;
};

TEST_F(NamedLockTest, ASecondCreatorLearnsThatTheLockExisted) {
    bool existed = true;
    platform::NamedLockHandle first = platform::CreateNamedLock("usbscan0", &existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(platform::NamedLockExists("usbscan0"));
    EXPECT_FALSE(platform::NamedLockExists("usbscan1"));

    platform::NamedLockHandle second = platform::CreateNamedLock("usbscan0", &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    platform::CloseNamedLock(second);  // closing the second handle leaves the lock held
    EXPECT_TRUE(platform::NamedLockExists("usbscan0"));

    platform::CloseNamedLock(first);
    EXPECT_FALSE(platform::NamedLockExists("usbscan0"));
    platform::NamedLockHandle again = platform::CreateNamedLock("usbscan0", &existed);
    EXPECT_FALSE(existed);
    platform::CloseNamedLock(again);
    platform::CloseNamedLock(nullptr);
}

TEST_F(NamedLockTest, LocksArePrivateToTheRuntimeSession) {
    bool existed = false;
    platform::NamedLockHandle lock = platform::CreateNamedLock("usbscan3", &existed);
    ASSERT_NE(lock, nullptr);
    setenv("XDG_RUNTIME_DIR", (scratch_.path() / "other").c_str(), 1);
    EXPECT_FALSE(platform::NamedLockExists("usbscan3"));
    setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
    EXPECT_TRUE(platform::NamedLockExists("usbscan3"));
    platform::CloseNamedLock(lock);
    // A name too long for a socket address still makes a lock of its own.
    std::string longName(300, 'x');
    lock = platform::CreateNamedLock(longName, &existed);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(platform::NamedLockExists(longName));
    EXPECT_FALSE(platform::NamedLockExists(longName + "y"));
    platform::CloseNamedLock(lock);
}

TEST_F(NamedLockTest, GlobalNamesAreMachineWide) {
    // Unique to this run: the global namespace is shared with every other process.
    const std::string name = "Global\\lumo-test-" + std::to_string(getpid());
    bool existed = true;
    platform::NamedLockHandle lock = platform::CreateNamedLock(name, &existed);
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(existed);
    setenv("XDG_RUNTIME_DIR", (scratch_.path() / "other").c_str(), 1);
    EXPECT_TRUE(platform::NamedLockExists(name)) << "seen from another session";
    EXPECT_FALSE(platform::NamedLockExists(name.substr(7))) << "the local name is another lock";
    platform::CloseNamedLock(lock);
    EXPECT_FALSE(platform::NamedLockExists(name));
}

TEST_F(NamedLockTest, AKilledHolderFreesTheLock) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid_t holder = fork();
    if (holder == 0) {
        bool existed = false;
        platform::NamedLockHandle lock = platform::CreateNamedLock("usbscan0", &existed);
        char answer = lock && !existed ? '1' : '0';
        if (write(ready[1], &answer, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, '1');
    EXPECT_TRUE(platform::NamedLockExists("usbscan0"));
    bool existed = false;
    platform::NamedLockHandle mine = platform::CreateNamedLock("usbscan0", &existed);
    EXPECT_TRUE(existed);
    platform::CloseNamedLock(mine);

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_FALSE(platform::NamedLockExists("usbscan0"));
    mine = platform::CreateNamedLock("usbscan0", &existed);
    EXPECT_FALSE(existed);
    platform::CloseNamedLock(mine);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
}  // namespace lumo::test
