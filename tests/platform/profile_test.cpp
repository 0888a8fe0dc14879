/*
 * Checks the reading and writing of INI files through the profile functions, on real files in a
 * scratch folder. A typical test writes the exact bytes of a file, calls the functions on its
 * path, then compares the returned value or the whole file byte for byte, so that lines which
 * should stay untouched are checked along with the changed one. The fixture supplies the folder
 * and the path. Tests that rely on POSIX timestamps, symbolic links or permission bits are built
 * only outside Windows.
 */
#include "platform/profile.h"

#ifndef _WIN32
#include <fcntl.h>
#endif
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>  // AT_FDCWD
#endif

#include <ctime>
#include <fstream>

#include "support/test_support.h"
#include "platform/files.h"

namespace lumo::test {
namespace {

using platform::GetPrivateProfileIntU8;
using platform::GetPrivateProfileStringU8;
using platform::WritePrivateProfileStringU8;

class ProfileTest : public ::testing::Test {
protected:
    // Must be declared before file, whose initializer already asks it for the temporary folder.
    ScratchDir scratch;
    std::string file = (scratch.tmp() / "test.ini").generic_string();
};

TEST_F(ProfileTest, IntegersParseLikeTheWindowsProfileFunctions) {
    WriteFile(file,
              "[Numbers]\n"
              "plain=42\nsuffix=12abc\nnegative=-5\nplus=+7\nspaced =  9  \n"
              "none=abc\nempty=\nquoted=\"17\"\nwrap=4294967295\n");
    // The default -99 differs from every parsed value, so a fallback can't pass for a number.
    // Parsing stops at the first character that is no digit (12abc gives 12), quotes are taken off
    // first, and a text without leading digits counts as missing. 4294967295 is 2^32 - 1 and wraps
    // to -1 in 32 bits.
    struct Case {
        const char* key;
        int32_t expected;
    } cases[] = {{"plain", 42},  {"suffix", 12}, {"negative", -5}, {"plus", 7},  {"spaced", 9},
                 {"none", -99},  {"empty", -99}, {"quoted", 17},   {"wrap", -1}, {"missing", -99}};
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileIntU8("Numbers", c.key, -99, file.c_str()), c.expected) << c.key;
    // A missing section and, below, a missing file both give the caller's default.
    EXPECT_EQ(GetPrivateProfileIntU8("No Such Section", "plain", 3, file.c_str()), 3);
    EXPECT_EQ(GetPrivateProfileIntU8("Numbers", "plain", 3, (scratch.tmp() / "absent.ini").generic_string().c_str()),
              3);
}

TEST_F(ProfileTest, SectionsAndKeysMatchWithoutRegardToCase) {
    WriteFile(file, "[Scan Settings]\r\nCurrent Setting = Office \r\n");
    EXPECT_EQ(GetPrivateProfileStringU8("SCAN settings", "current SETTING", "x", file.c_str()),
              "Office");
    // The blanks around the equals sign and after the old value are not kept: the line is rebuilt
    // from the old key and the new value.
    WritePrivateProfileStringU8("scan SETTINGS", "CURRENT setting", "Home", file.c_str());
    // The line keeps its original spelling and the file its CRLF line ends.
    EXPECT_EQ(ReadFile(file), "[Scan Settings]\r\nCurrent Setting=Home\r\n");
}

TEST_F(ProfileTest, WritingKeepsCommentsUnknownKeysAndOrder) {
    const std::string original =
        "; settings written by hand\n"
        "[Untitle_SET]\n"
        "resolution=300   ; dpi\n"
        "; a comment inside the section\n"
        "Unknown Key=keep me\n"
        "\n"
        "[Other]\n"
        "a=1\n";
    WriteFile(file, original);
    // Replacing a value replaces the rest of its line, so the trailing "; dpi" goes with the old
    // 300, while comments on lines of their own stay.
    ASSERT_TRUE(WritePrivateProfileStringU8("Untitle_SET", "resolution", "600", file.c_str()));
    // A new key goes after the last filled line of its section, before the blank line that parts
    // it from [Other].
    ASSERT_TRUE(WritePrivateProfileStringU8("Untitle_SET", "Threshold", "128", file.c_str()));
    // A new section goes to the end of the file, with a blank line before it.
    ASSERT_TRUE(WritePrivateProfileStringU8("MAIN", "Language", "1215", file.c_str()));
    EXPECT_EQ(ReadFile(file),
              "; settings written by hand\n"
              "[Untitle_SET]\n"
              "resolution=600\n"
              "; a comment inside the section\n"
              "Unknown Key=keep me\n"
              "Threshold=128\n"
              "\n"
              "[Other]\n"
              "a=1\n"
              "\n"
              "[MAIN]\n"
              "Language=1215\n");
}

TEST_F(ProfileTest, StringsAreCutToTheBufferAndDefaultsApply) {
    WriteFile(file, "[Drivers]\nDriver00=Slimdrv.dll\n");
    // Room for seven characters and the closing NUL. The eleven of "Slimdrv.dll" are cut to
    // "Slimdrv", and the result 7 counts the characters without the NUL.
    char buf[8];
    EXPECT_EQ(platform::GetPrivateProfileStringU8("Drivers", "Driver00", "NODRIVER", buf,
                                                  sizeof buf, file.c_str()),
              7u);
    EXPECT_STREQ(buf, "Slimdrv");
    platform::GetPrivateProfileStringU8("Drivers", "Driver01", "NODRIVER", buf, sizeof buf,
                                        file.c_str());
    // The default is cut by the same rule: the eight letters of NODRIVER lose their last.
    EXPECT_STREQ(buf, "NODRIVE");
}

#ifndef _WIN32  // POSIX files, processes and users
// Profiles are read once and then served from memory while the file stays as it was; a file
// changed behind our back, even in place with the same size, is read anew.
TEST_F(ProfileTest, AChangedFileIsReadAnew) {
    // Sets both the access and the modification time to the given number of seconds ago, so the
    // test picks the file's age instead of sleeping.
    auto age = [&](int seconds) {
        struct timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= seconds;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    WriteFile(file, "[A]\nk=1\n[a]\nk=9\n");
    age(3600);
    EXPECT_EQ(GetPrivateProfileIntU8("A", "k", 0, file.c_str()), 1);
    EXPECT_EQ(GetPrivateProfileIntU8("a", "K", 0, file.c_str()), 1) << "the first section counts";
    {
        std::fstream inPlace(file, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 6 is the digit in "[A]\nk=1": four bytes for the section line, then "k=".
        // Overwriting one byte leaves the size as it was.
        inPlace.seekp(6);
        inPlace << '2';
    }
    // The time moves from an hour to half an hour ago, so here it differs although the size
    // doesn't.
    age(1800);
    EXPECT_EQ(GetPrivateProfileIntU8("A", "k", 0, file.c_str()), 2);
    // Written just now, by us and at once by someone else: each read sees the latest.
    ASSERT_TRUE(WritePrivateProfileStringU8("A", "k", "3", file.c_str()));
    EXPECT_EQ(GetPrivateProfileIntU8("A", "k", 0, file.c_str()), 3);
    {
        std::fstream inPlace(file, std::ios::in | std::ios::out | std::ios::binary);
        inPlace.seekp(6);
        inPlace << '4';
    }
    // This time age() is not called, so the two writes may carry nearly the same time and have the
    // same size; the read must still find the 4.
    EXPECT_EQ(GetPrivateProfileIntU8("A", "k", 0, file.c_str()), 4);
}
#endif

TEST_F(ProfileTest, ReadOnlyFilesAreNeverWritten) {
    WriteFile(file, "[A]\nk=1\n");
    ASSERT_TRUE(platform::SetFileReadOnly(file, true));
    EXPECT_FALSE(WritePrivateProfileStringU8("A", "k", "2", file.c_str()));
    EXPECT_EQ(ReadFile(file), "[A]\nk=1\n");
}

#ifndef _WIN32  // POSIX files, processes and users
TEST_F(ProfileTest, PlantedSymlinksAreNotFollowed) {
    fs::path victim = scratch.path() / "victim.txt";
    WriteFile(victim, "precious\n");
    fs::create_symlink(victim, file);
    EXPECT_EQ(GetPrivateProfileIntU8("A", "k", 5, file.c_str()), 5);
    // The result is left unchecked on purpose of the test's scope: what counts is that the link's
    // target keeps its content.
    WritePrivateProfileStringU8("A", "k", "1", file.c_str());
    EXPECT_EQ(ReadFile(victim), "precious\n");
}
#endif

#ifndef _WIN32  // POSIX files, processes and users
TEST_F(ProfileTest, BareFileNamesLiveInTheConfigurationFolder) {
    ASSERT_TRUE(WritePrivateProfileStringU8("Scan Settings", "OEM", "1", "Viewer.INI"));
    EXPECT_EQ(ReadFile(scratch.config() / "Viewer.INI"), "[Scan Settings]\nOEM=1\n");
    EXPECT_EQ(GetPrivateProfileIntU8("Scan Settings", "OEM", 0, "Viewer.INI"), 1);
    struct stat st;
    ASSERT_EQ(stat(scratch.config().generic_string().c_str(), &st), 0);
    // Only the owner may enter, list or change the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
#endif

TEST_F(ProfileTest, JunkAndVeryLongLinesReadAsMissing) {
    std::string junk = "[A]\n";
    junk += std::string(100000, 'x') + "\n";
    // The bytes include 10, a line feed, so this junk spans more than one line; k=7 after it must
    // still be found in section A.
    for (int i = 0; i < 256; ++i) junk += char(i);
    junk += "\nk=7\n";
    WriteFile(file, junk);
    EXPECT_EQ(GetPrivateProfileIntU8("A", "k", 0, file.c_str()), 7);
    // The long line has no equals sign, so its text is no key and the default 3 comes back.
    EXPECT_EQ(GetPrivateProfileIntU8("A", std::string(100000, 'x').c_str(), 3, file.c_str()), 3);
}

// A NUL byte in a name of the file ends neither the name when reading nor when writing: a value
// written beside such a section or key is read back, and the odd names stay apart.
TEST_F(ProfileTest, NamesWithNulBytesAreWholeNames) {
    // The length 12 is needed because a string built from the literal alone would end at the first
    // NUL.
    WriteFile(file, std::string("[a\0b]\nk\0x=1\n", 12));
    ASSERT_TRUE(WritePrivateProfileStringU8("a", "k", "written", file.c_str()));
    EXPECT_EQ(GetPrivateProfileStringU8("a", "k", "", file.c_str()), "written");
    // The 12 old bytes stay, and 15 are added: a blank line, "[a]" and "k=written", each with its
    // line feed.
    EXPECT_EQ(ReadFile(file), std::string("[a\0b]\nk\0x=1\n\n[a]\nk=written\n", 27));
}

}  // namespace
}  // namespace lumo::test
