/*
 * Checks the platform layer's language identifiers, application names, folders, global memory,
 * clock and text functions, mostly by running tables of inputs against expected results. Several
 * tests change state that the whole process shares, such as the locale variables, TMPDIR and the
 * object behind TheApp(), so the order of steps inside them matters. The folder tests rely on
 * ScratchDir to point the temporary and configuration folders into itself until they change that.
 * One of them forks a child that gives up root, because folder ownership can only be tried out as
 * another user.
 */
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/global_memory.h"
#include "platform/language.h"
#include "platform/text.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

// A Windows language identifier holds the primary language in its low ten bits and the sublanguage
// above them: de_CH is 2 << 10 | 0x07 = 0x0807, de_DE is 1 << 10 | 0x07 = 0x0407. The encoding or
// modifier after the dot or the @ does not count, a language without a country gets a default one
// (fr gives 0x040C), and unknown names fall back to 0x0409.
TEST(Language, LocaleNamesMapToWindowsLanguageIdentifiers) {
    struct Case {
        const char* locale;
        uint16_t langId;
    } cases[] = {
        {"de_CH.UTF-8", 0x0807}, {"es_ES.UTF-8", 0x0C0A}, {"zh_TW.Big5", 0x0404},
        {"zh_CN", 0x0804},       {"zh_HK", 0x0C04},       {"ja_JP.UTF-8", 0x0411},
        {"fr_CA", 0x0C0C},       {"fr", 0x040C},          {"it_CH", 0x0810},
        {"sv_SE", 0x041D},       {"en_GB.UTF-8", 0x0809}, {"es_NI", 0x4C0A},
        {"C", 0x0409},           {"POSIX", 0x0409},       {"", 0x0409},
        {"xx_YY", 0x0409},       {"de_DE@euro", 0x0407},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::LangIdFromLocale(c.locale), c.langId) << c.locale;
}

#ifndef _WIN32  // POSIX files, processes and users
TEST(Language, SystemLanguageFollowsTheLocaleVariablesInOrder) {
    SetEnv("LC_ALL", "");
    SetEnv("LC_MESSAGES", "it_IT.UTF-8");
    SetEnv("LANG", "de_DE.UTF-8");
    // The Italian of LC_MESSAGES wins over the German of LANG.
    EXPECT_EQ(platform::GetSystemDefaultLangID(), 0x0410);
    SetEnv("LC_ALL", "ja_JP.UTF-8");
    // LC_ALL now overrides LC_MESSAGES, which is still set to Italian.
    EXPECT_EQ(platform::GetSystemDefaultLangID(), 0x0411);
    UnsetEnv("LC_ALL");
    UnsetEnv("LC_MESSAGES");
    UnsetEnv("LANG");
    EXPECT_EQ(platform::GetSystemDefaultLangID(), 0x0409);
}
#endif

// The application name is the file name without folder and extension, in its own letter case; the
// help path is the whole path with its extension replaced. The dot in /opt/x.y must not be taken
// for the start of an extension, and backslashes separate folders as slashes do.
TEST(Application, NamesComeFromTheModulePath) {
    struct Case {
        const char* path;
        const char* appName;
        const char* help;
    } cases[] = {
        {"/usr/lib/twain/lumo/OEMK05.DS", "OEMK05", "/usr/lib/twain/lumo/OEMK05.HLP"},
        {"/opt/x.y/lumoa8.ds", "lumoa8", "/opt/x.y/lumoa8.HLP"},
        {"C:\\TWAIN_32\\LUMOA6.DS", "LUMOA6", "C:\\TWAIN_32\\LUMOA6.HLP"},
    };
    for (const Case& c : cases) {
        // Each call replaces the names of the one before, so TheApp() is read only after it.
        platform::InitApplication(c.path);
        EXPECT_STREQ(platform::TheApp().appName, c.appName);
        EXPECT_STREQ(platform::TheApp().helpFilePath, c.help);
        EXPECT_EQ(std::string(platform::TheApp().profileName), std::string(c.appName) + ".INI");
    }
}

#ifndef _WIN32  // POSIX files, processes and users
TEST(Folders, PrivateFoldersAreCreatedAndCheckedSafely) {
    ScratchDir scratch;
    EXPECT_EQ(platform::GetTempFolder(), scratch.tmp().generic_string() + "/");
    std::string config = platform::GetConfigFolder();
    EXPECT_EQ(config, scratch.config().generic_string() + "/");
    struct stat st;
    // lstat looks at the entry itself, so a link in its place would not pass with its target's
    // permissions.
    ASSERT_EQ(lstat(scratch.config().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A symbolic link planted where the configuration folder goes is refused.
    fs::remove(scratch.config());
    // The target is a real folder, so only the link can be the reason for the refusal.
    fs::create_directories(scratch.path() / "elsewhere");
    fs::create_symlink(scratch.path() / "elsewhere", scratch.config());
    EXPECT_EQ(platform::GetConfigFolder(), "");

    // A missing TMPDIR is made, private; one whose parent is missing too is not.
    const fs::path made = scratch.path() / "made";
    SetEnv("TMPDIR", made.generic_string());
    EXPECT_EQ(platform::GetTempFolder(), made.generic_string() + "/");
    ASSERT_EQ(lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    SetEnv("TMPDIR", (scratch.path() / "no/such/folder").generic_string());
    EXPECT_EQ(platform::GetTempFolder(), "");
    // Not even the outermost missing folder was made on the way to the failure.
    EXPECT_FALSE(fs::exists(scratch.path() / "no"));

    // Without TMPDIR the temporary folder is a private one of the user, never /tmp itself.
    UnsetEnv("TMPDIR");
    std::string temp = platform::GetTempFolder();
    EXPECT_NE(temp, "/tmp/");
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    // No permission bit for the group or for others may be set.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, getuid());
}
#endif

#ifndef _WIN32  // POSIX files, processes and users
// Another user holds the name of the user's private folder under /tmp: the process makes a fresh
// private folder of its own beside it, keeps using it, puts nothing in the current folder, and
// removes the folder when it ends. Needs root, to be one user (65533) and to give the name to
// another (65534).
TEST(Folders, AnotherUsersFolderAtTheNameGivesAFreshOneForTheProcess) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can hand /tmp/lumo-<uid> to another user";
    constexpr uid_t kUser = 65533, kOther = 65534;
    const std::string taken = "/tmp/lumo-" + std::to_string(kUser);
    // Lists the folders whose path starts with "/tmp/lumo-65533-". It serves to clear leftovers
    // before the child runs and to show afterwards that the child left none.
    auto fresh = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator("/tmp"))
            if (entry.path().generic_string().rfind(taken + "-", 0) == 0) found.push_back(entry.path());
        return found;
    };
    ScratchDir scratch;
    const fs::path here = scratch.path() / "here";
    fs::create_directories(here);
    ASSERT_EQ(chown(here.c_str(), kUser, kUser), 0);
    // Search permission alone lets the other user reach "here" by its path without being able to
    // list the scratch folder.
    fs::permissions(scratch.path(), fs::perms::others_exec, fs::perm_options::add);
    fs::remove_all(taken);
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(chown(taken.c_str(), kOther, kOther), 0);
    for (const fs::path& folder : fresh()) fs::remove_all(folder);

    // The child ends with exit(), which writes out the buffers it inherited; text still waiting
    // here would appear twice.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // Exit code 2 tells a failed set-up from a failed check.
        if (setgid(kUser) != 0 || setuid(kUser) != 0 || chdir(here.c_str()) != 0) _exit(2);
        UnsetEnv("TMPDIR");
        const std::string temp = platform::GetTempFolder();
        struct stat st {};
        bool ok = temp.rfind(taken + "-", 0) == 0 && temp.back() == '/' &&
                  lstat(temp.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == kUser &&
                  (st.st_mode & 0777) == 0700;
        // A second call must return the folder already made, not make another.
        ok = ok && platform::GetTempFolder() == temp;
        // Where /var/lib/lumo exists the machine's data may live there, so the comparison holds
        // only without it.
        if (!fs::exists("/var/lib/lumo")) ok = ok && platform::GetMachineDataFolder() == temp;
        // The file made here is never deleted by the child, so the removal at exit has to cope
        // with a folder that is not empty.
        ok = ok && !platform::CreateUniqueFile(temp, "twain$74.bmp").empty() && fs::is_empty(here);
        if (!ok) fprintf(stderr, "temporary folder: \"%s\"\n", temp.c_str());
        exit(ok ? 0 : 1);  // a normal end, which removes the process's folder
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_THAT(fresh(), ::testing::IsEmpty());
    struct stat st {};
    ASSERT_EQ(lstat(taken.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);  // left to its owner
    // Failed EXPECT checks do not return, so this clean-up still runs after them.
    fs::remove_all(taken);
    for (const fs::path& folder : fresh()) fs::remove_all(folder);
}
#endif

#ifndef _WIN32  // POSIX files, processes and users
// Left out on Windows, whose own movable handles are not addresses. Here the handle must be the
// very start of a heap block, since the receiver passes it straight to free().
TEST(GlobalMemory, BlocksAreZeroFilledWhenAskedAndTheHandleIsTheAddress) {
    platform::HGLOBAL h = platform::GlobalAlloc(platform::GHND, 64);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<unsigned char*>(platform::GlobalLock(h));
    EXPECT_EQ(static_cast<void*>(p), h);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
    platform::GlobalUnlock(h);
    free(h);  // what an application does with a block it received

    // A block the caller fills itself, and an empty one, are still blocks of their own.
    for (size_t bytes : {size_t(0), size_t(4096)}) {
        // Without the zero-fill flag nothing is promised about the contents, so only the address
        // is checked before the block is filled.
        platform::HGLOBAL plain = platform::GlobalAlloc(platform::GMEM_MOVEABLE, bytes);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(platform::GlobalLock(plain), plain);
        memset(plain, 0xA5, bytes);
        free(plain);
    }
}
#endif

#ifndef _WIN32  // POSIX files, processes and users
TEST(Folders, ListingSeesThroughLinksAndLeavesOutWhatCannotBeLookedAt) {
    ScratchDir scratch;
    const fs::path dir = scratch.path() / "list";
    fs::create_directories(dir / "sub");
    WriteFile(dir / "file.ds", "x");
    fs::create_symlink(dir / "file.ds", dir / "link.ds");
    fs::create_symlink(dir / "sub", dir / "linked-sub");
    fs::create_symlink(dir / "missing", dir / "dangling");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Keyed by name, so the order in which the folder is listed does not matter.
    std::map<std::string, std::pair<bool, bool>> seen;  // name: folder, regular file
    for (const platform::FolderEntry& e : platform::ListFolder(dir.generic_string()))
        seen[e.name] = {e.isFolder, e.isFile};
    // A link is reported as what it points to. The pipe is listed but is neither folder nor
    // regular file, and "dangling" is absent because its target does not exist.
    const std::map<std::string, std::pair<bool, bool>> expected = {
        {"sub", {true, false}},        {"file.ds", {false, true}}, {"link.ds", {false, true}},
        {"linked-sub", {true, false}}, {"pipe", {false, false}},
    };
    EXPECT_EQ(seen, expected);
    // A path that is missing or is no folder gives the same empty list as an empty folder would.
    EXPECT_TRUE(platform::ListFolder((dir / "missing").generic_string()).empty());
    EXPECT_TRUE(platform::ListFolder((dir / "file.ds").generic_string()).empty());
}
#endif

// The fields run year, month, weekday, day, hour, minute, second, milliseconds, with Sunday as
// weekday 0: the first moment of 1970 was a Thursday, hence the 4. One second earlier must step
// back into 1969, and the last case is the final second of the year 9999.
TEST(Clock, UniversalCalendarOfMoments) {
    struct Case {
        int64_t seconds;
        platform::SystemTime time;
    } cases[] = {
        {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {-1, {1969, 12, 3, 31, 23, 59, 59, 0}},
        {951827696, {2000, 2, 2, 29, 12, 34, 56, 0}},  // a leap day
        {253402300799, {9999, 12, 5, 31, 23, 59, 59, 0}},
    };
    for (const Case& c : cases) {
        platform::SystemTime t{};
        ASSERT_TRUE(platform::GetUniversalTime(c.seconds, &t)) << c.seconds;
        // Compares all fields at once, including the weekday and milliseconds that the message
        // does not print.
        EXPECT_EQ(memcmp(&t, &c.time, sizeof t), 0)
            << c.seconds << ": " << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":"
            << t.minute << ":" << t.second;
    }
    // Beyond what the calendar holds: refused, and the time is left as it was.
    for (int64_t seconds : {int64_t(1) << 41, -(int64_t(1) << 41), INT64_MAX}) {
        // Filled with recognisable values beforehand, so that a write by the refused call would
        // show in the year.
        platform::SystemTime t{1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_FALSE(platform::GetUniversalTime(seconds, &t)) << seconds;
        EXPECT_EQ(t.year, 1);
    }
    const platform::UnixTime now = platform::GetUnixTime();
    // The two clocks are read one after the other and a second may begin in between.
    EXPECT_LE(std::abs(now.seconds - int64_t(time(nullptr))), 1);
    // As an unsigned number a negative value becomes huge, so one comparison checks both ends of
    // the range.
    EXPECT_LT(uint32_t(now.nanoseconds), 1000000000u);
}

// The order is that of the bytes once ASCII letters are folded, and a text that is the beginning
// of another sorts first. '[' (0x5B) and '{' (0x7B) differ by just the bit that separates upper
// from lower case, so folding by that bit alone would wrongly make them equal. With a count of 7
// the comparison stops before " V1".
TEST(Text, NamesCompareWithoutLetterCaseAndTextsConvertToCodePages) {
    struct Case {
        const char* a;
        const char* b;
        size_t count;
        int sign;
    } cases[] = {
        {"LUMOA8", "lumoa8", SIZE_MAX, 0},
        {"ZentaPro", "ZENTAPRO", SIZE_MAX, 0},
        {"abc", "abd", SIZE_MAX, -1},
        {"abc", "ab", SIZE_MAX, 1},
        {"ab", "ABC", SIZE_MAX, -1},
        {"Lumo A6", "lumo a6 V1", 7, 0},
        {"a[", "A{", SIZE_MAX, -1},
        {"\xc3\x84", "\xc3\xa4", SIZE_MAX, -1},  // only ASCII
        {"x", "y", 0, 0},
    };
    for (const Case& c : cases) {
        const int r = platform::CompareNoCase(c.a, c.b, c.count);
        // Only the sign is part of the contract, so any result is reduced to -1, 0 or 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
        // EqualNoCase takes no count, so it can agree only with the cases that compare whole
        // texts.
        if (c.count == SIZE_MAX) {
            EXPECT_EQ(platform::EqualNoCase(c.a, c.b), c.sign == 0);
        }
    }

    std::string out;
    // The two UTF-8 bytes of the second letter become the single byte 0xF6, so five bytes turn
    // into four.
    EXPECT_TRUE(platform::Utf8ToCodePage("H\xc3\xb6he", 1252, &out));
    EXPECT_EQ(out, "H\xf6he");
    EXPECT_TRUE(platform::Utf8ToCodePage("\xe5\x8f\x96\xe6\xb6\x88", 950, &out));
    EXPECT_EQ(out, "\xa8\xfa\xae\xf8");
    // Code page 950 could hold this same character above; 1252 cannot, and the call fails instead
    // of putting in a substitute.
    EXPECT_FALSE(platform::Utf8ToCodePage("\xe5\x8f\x96", 1252, &out));  // not in the code page
    EXPECT_FALSE(platform::Utf8ToCodePage("abc", 4242, &out));           // no such code page
}

}  // namespace
}  // namespace lumo::test
