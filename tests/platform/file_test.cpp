#include <sys/stat.h>

#include "platform/files.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

using platform::File;
using platform::FileException;

TEST(File, OpenFlagsChooseAccessAndCreation) {
    ScratchDir scratch;
    const std::string path = (scratch.path() / "f.bin").string();
    File file;
    EXPECT_FALSE(file.Open(path, File::modeRead));
    ASSERT_TRUE(file.Open(path, File::modeCreate | File::modeReadWrite));
    ASSERT_TRUE(file.WriteAt(0, "0123456789", 10));
    EXPECT_EQ(file.GetLength(), 10u);
    char buf[8] = {};
    EXPECT_TRUE(file.ReadAt(4, buf, 6));
    EXPECT_STREQ(buf, "456789");
    EXPECT_FALSE(file.ReadAt(8, buf, 3));  // past the end
    ASSERT_TRUE(file.Open(path, File::modeRead | File::shareDenyWrite));
    EXPECT_FALSE(file.WriteAt(0, "x", 1));  // opened for reading only
    file.Close();
    EXPECT_EQ(file.GetLength(), 0u);

    // modeNoTruncate keeps what is there; modeCreate alone empties it.
    ASSERT_TRUE(file.Open(path, File::modeCreate | File::modeNoTruncate | File::modeWrite));
    EXPECT_EQ(file.GetLength(), 10u);
    ASSERT_TRUE(file.Open(path, File::modeCreate | File::modeWrite));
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
        EXPECT_FALSE(file.Open(c.path, File::modeRead, &error)) << c.path;
        EXPECT_EQ(error.cause, c.cause) << c.path;
        EXPECT_FALSE(file.IsOpen());
    }
}

}  // namespace
}  // namespace lumo::test
