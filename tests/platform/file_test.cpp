/*
 * Runs platform::File and the file stamp functions against real files, with a new ScratchDir for
 * each test. Within a test one File object is mostly reopened again and again without a Close
 * between, so a step often depends on the bytes or the open mode that the step before it left
 * behind. The checks cover access and creation flags, the cause reported for a failed open, links,
 * permissions and times.
 */
#include <sys/stat.h>
#include <utime.h>

#include "platform/files.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using platform::File;
using platform::FileException;

TEST(File, OpenFlagsChooseAccessAndCreation) {
    ScratchDir scratch;
    const std::string path = (scratch.path() / "f.bin").generic_string();
    File file;
    EXPECT_FALSE(file.Open(path, File::modeRead));
    ASSERT_TRUE(file.Open(path, File::modeCreate | File::modeReadWrite));
    ASSERT_TRUE(file.WriteAt(0, "0123456789", 10));
    EXPECT_EQ(file.GetLength(), 10u);
    // Eight zeroed bytes leave a terminator behind the six that are read, which EXPECT_STREQ
    // needs.
    char buf[8] = {};
    EXPECT_TRUE(file.ReadAt(4, buf, 6));
    EXPECT_STREQ(buf, "456789");
    // Bytes 8 to 10 are asked for and the last one is 9: a read that can only be met in part
    // counts as failed.
    EXPECT_FALSE(file.ReadAt(8, buf, 3));  // past the end
    ASSERT_TRUE(file.Open(path, File::modeRead | File::shareDenyWrite));
    EXPECT_FALSE(file.WriteAt(0, "x", 1));  // opened for reading only
    file.Close();
    EXPECT_EQ(file.GetLength(), 0u);

    // modeNoTruncate keeps what is there; modeCreate alone empties it.
    ASSERT_TRUE(file.Open(path, File::modeCreate | File::modeNoTruncate | File::modeWrite));
    // The ten bytes written at the start have survived every reopening so far.
    EXPECT_EQ(file.GetLength(), 10u);
    ASSERT_TRUE(file.Open(path, File::modeCreate | File::modeWrite));
    EXPECT_EQ(file.GetLength(), 0u);
}

#ifndef _WIN32  // POSIX files, processes and users
TEST(File, OpensRegularFilesOnlyAndSaysWhyNot) {
    ScratchDir scratch;
    const std::string fifo = (scratch.path() / "pipe").generic_string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        int32_t cause;
    } cases[] = {
        {fifo, FileException::generic},  // would block a reader forever
        {scratch.path().generic_string(), FileException::generic},
        {(scratch.path() / "missing").generic_string(), FileException::fileNotFound},
        {"", FileException::fileNotFound},
    };
    for (const Case& c : cases) {
        // A new File and a new error for each case, so that no cause carries over from the case
        // before.
        File file;
        FileException error;
        EXPECT_FALSE(file.Open(c.path, File::modeRead, &error)) << c.path;
        EXPECT_EQ(error.cause, c.cause) << c.path;
        EXPECT_FALSE(file.IsOpen());
    }
}
#endif

#ifndef _WIN32  // POSIX files, processes and users
TEST(File, NoFollowSharedCreationFlushAndWriteTime) {
    ScratchDir scratch;
    const std::string path = (scratch.path() / "f.bin").generic_string();
    const std::string link = (scratch.path() / "link").generic_string();
    WriteFile(path, "data");
    fs::create_symlink(path, link);
    File file;
    EXPECT_TRUE(file.Open(link, File::modeRead));
    EXPECT_FALSE(file.Open(link, File::modeRead | File::modeNoFollow));
    // modeCreate without modeNoTruncate would empty the target, so the link has to be refused
    // before anything is truncated.
    EXPECT_FALSE(file.Open(link, File::modeReadWrite | File::modeCreate | File::modeNoFollow));
    EXPECT_EQ(ReadFile(path), "data");  // not emptied through the link

    // New files: the user's default permissions, or written by the owner alone when shared.
    const mode_t umaskBefore = umask(0);
    // With the umask at zero the permissions given at creation reach the file unchanged, so they
    // can be compared exactly.
    for (auto [flags, mode] : {std::pair{0u, 0666u}, {File::modeCreateSharedRead, 0644u}}) {
        // The mode is printed in decimal, giving new438 and new420. The names must differ, since
        // creation permissions apply only to a file that does not exist yet.
        const std::string created = (scratch.path() / ("new" + std::to_string(mode))).generic_string();
        ASSERT_TRUE(file.Open(created, File::modeCreate | File::modeWrite | flags));
        struct stat st;
        ASSERT_EQ(stat(created.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
    }
    // The umask belongs to the whole process, so it is put back for the tests that follow.
    umask(umaskBefore);

    ASSERT_TRUE(file.Open(path, File::modeReadWrite | File::modeNoFollow));
    EXPECT_TRUE(file.WriteAt(4, "more", 4));
    EXPECT_TRUE(file.Flush());
    // Access time first, then modification time. They differ so that reading the wrong one would
    // show.
    struct utimbuf times {
        1000, 1234567890
    };
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    EXPECT_EQ(file.GetLastWriteTime(), 1234567890);
    file.Close();
    EXPECT_FALSE(file.Flush());
    EXPECT_EQ(file.GetLastWriteTime(), -1);
}
#endif

#ifndef _WIN32  // POSIX files, processes and users
TEST(File, StampsTellVersionsOfAFileApart) {
    ScratchDir scratch;
    const std::string path = (scratch.path() / "f.ini").generic_string();
    platform::FileStamp first, again, later;
    EXPECT_FALSE(platform::GetFileStamp(path, &first));  // missing
    WriteFile(path, "[a]\n");
    ASSERT_TRUE(platform::GetFileStamp(path, &first));
    ASSERT_TRUE(platform::GetFileStamp(path, &again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(first.size, 4u);
    // Replaced by a file of the same size and time: another file all the same.
    ASSERT_TRUE(platform::ReplaceFileContents(path, "[b]\n"));
    // utime takes whole seconds, so the new file ends with the same second as the first stamp and
    // zero nanoseconds.
    struct utimbuf times {
        first.written.seconds, first.written.seconds
    };
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    ASSERT_TRUE(platform::GetFileStamp(path, &later));
    EXPECT_NE(later, first);
    EXPECT_EQ(later.written, (platform::UnixTime{first.written.seconds, 0}));
    // Neither a link nor a folder has a stamp.
    fs::create_symlink(path, scratch.path() / "link");
    EXPECT_FALSE(platform::GetFileStamp((scratch.path() / "link").generic_string(), &later));
    EXPECT_FALSE(platform::GetFileStamp(scratch.path().generic_string(), &later));
}
#endif

}  // namespace
}  // namespace lumo::test
