#include <sys/stat.h>

#include "platform/file.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using platform::File;
using platform::FileException;

TEST(File, ReadsWritesSeeksAndReportsItsLength) {
    ScratchDir scratch;
    const std::string path = (scratch.path() / "f.bin").string();
    File file;
    ASSERT_TRUE(file.Open(path.c_str(), File::modeCreate | File::modeReadWrite));
    ASSERT_TRUE(file.Write("0123456789", 10));
    EXPECT_EQ(file.GetLength(), 10u);
    EXPECT_EQ(file.Seek(4, File::begin), 4);
    char buf[16] = {};
    EXPECT_EQ(file.Read(buf, sizeof buf), 6u);  // short only at the end
    EXPECT_STREQ(buf, "456789");
    EXPECT_EQ(file.Seek(-2, File::end), 8);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(buf, 1), 0u);

    // modeNoTruncate keeps what is there; modeCreate alone empties it.
    ASSERT_TRUE(file.Open(path.c_str(), File::modeCreate | File::modeNoTruncate | File::modeWrite));
    EXPECT_EQ(file.GetLength(), 10u);
    ASSERT_TRUE(file.Open(path.c_str(), File::modeCreate | File::modeWrite));
    EXPECT_EQ(file.GetLength(), 0u);
}

TEST(File, OpensRegularFilesOnlyAndSaysWhyNot) {
    ScratchDir scratch;
    const std::string fifo = (scratch.path() / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        int32_t cause;
    } cases[] = {
        {fifo, FileException::generic},  // would block a reader forever
        {scratch.path().string(), FileException::generic},
        {(scratch.path() / "missing").string(), FileException::fileNotFound},
        {"", FileException::fileNotFound},
    };
    for (const Case& c : cases) {
        File file;
        FileException error;
        EXPECT_FALSE(file.Open(c.path.c_str(), File::modeRead, &error)) << c.path;
        EXPECT_EQ(error.cause, c.cause) << c.path;
        EXPECT_FALSE(file.IsOpen());
    }
}

}  // namespace
}  // namespace lumo::test
