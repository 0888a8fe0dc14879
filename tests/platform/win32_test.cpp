// What the Windows side of the platform does differently from the POSIX one: handles are the
// system's movable memory, folders come from the environment Windows gives a user, locks are
// named events, modules are the system loader's, and files answer with Windows' reasons.
#include <windows.h>

#include <ctime>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/global_memory.h"
#include "platform/module.h"
#include "platform/named_lock.h"
#include "support/test_support.h"

namespace lumo::test {
namespace {

// An application locks, sizes and frees what it received with the system's own functions.
TEST(Win32GlobalMemory, HandlesAreTheSystemsMovableMemory) {
    // Zero is the edge case: it too must give a handle that locks to a non-null pointer.
    for (size_t bytes : {size_t(0), size_t(64), size_t(1) << 20}) {
        platform::HGLOBAL handle = platform::GlobalAlloc(GHND, bytes);
        ASSERT_NE(handle, nullptr);
        // The leading :: picks the system's function instead of the platform's, so the handle has
        // to be one the system knows.
        auto* p = static_cast<unsigned char*>(::GlobalLock(handle));
        ASSERT_NE(p, nullptr);
        // The system may round a block up, so the size is only bounded from below.
        EXPECT_GE(::GlobalSize(handle), bytes);
        // GHND asks for movable memory filled with zeros.
        for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(p[i], 0) << i;
        ::GlobalUnlock(handle);
        // GlobalFree answers null on success and the handle itself on failure.
        EXPECT_EQ(::GlobalFree(handle), nullptr);
    }
}

TEST(Win32Folders, TemporaryAndConfigurationFoldersFollowTheUsersEnvironment) {
    ScratchDir scratch;
    // Folder names are expected absolute, with forward slashes and one at the end, so that a file
    // name can be appended directly.
    const std::string tmp = fs::absolute(scratch.tmp()).generic_string() + "/";
    EXPECT_EQ(platform::GetTempFolder(), tmp);
    const std::string config = platform::GetConfigFolder();
    EXPECT_EQ(config, fs::absolute(scratch.config()).generic_string() + "/");
    EXPECT_TRUE(fs::is_directory(scratch.config()));
    WriteFile(scratch.config() / "a.ini", "x");
    fs::create_directory(scratch.config() / "sub");
    // Maps a name to its folder and file flags. Comparing whole maps ignores the order of the
    // listing but fails on an extra entry such as "." or "..".
    std::map<std::string, std::pair<bool, bool>> seen;
    for (const platform::FolderEntry& e : platform::ListFolder(config))
        seen[e.name] = {e.isFolder, e.isFile};
    EXPECT_EQ(seen, (std::map<std::string, std::pair<bool, bool>>{{"a.ini", {false, true}},
                                                                  {"sub", {true, false}}}));
}

TEST(Win32NamedLock, TheEventExistsWhileItsHolderHasIt) {
    // The process id keeps test runs that overlap from meeting on the same system-wide name.
    const std::string name = "//./usbscan" + std::to_string(GetCurrentProcessId());
    // Starts as the opposite of the expected answer, so the call has to write it; before the
    // second call it is false for the same reason.
    bool existed = true;
    platform::NamedLockHandle first = platform::CreateNamedLock(name, &existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(platform::NamedLockExists(name));
    platform::NamedLockHandle second = platform::CreateNamedLock(name, &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    // Closing one of two handles leaves the name in existence; it goes with the last.
    platform::CloseNamedLock(second);
    EXPECT_TRUE(platform::NamedLockExists(name));
    platform::CloseNamedLock(first);
    EXPECT_FALSE(platform::NamedLockExists(name));
}

TEST(Win32Modules, LibrariesLoadByPathAndSayWhyNot) {
    const std::string own = platform::GetOwnModulePath();
    EXPECT_EQ(own.substr(own.rfind('/') + 1), "platform_tests.exe");
    EXPECT_EQ(own.find('\\'), std::string::npos);

    ScratchDir scratch;
    const std::string driver = InstallTestDriver(scratch.path(), "TESTDRV.dll").generic_string();
    platform::ModuleHandle module = platform::LoadLibraryU8(driver.c_str());
    ASSERT_NE(module, nullptr) << platform::LastLoadError();
    void* entry = platform::GetProcAddress(module, "IO_HasScanner");
    EXPECT_NE(entry, nullptr);
    // The lookup must reach the copy already loaded, hence the comparison with the very address
    // GetProcAddress gave.
    EXPECT_EQ(platform::FindLoadedExport("TESTDRV.dll", "IO_HasScanner"), entry);
    // Null in place of a module name doesn't limit the search to one module.
    EXPECT_EQ(platform::FindLoadedExport(nullptr, "IO_HasScanner"), entry);
    platform::FreeLibrary(module);
    // The handle was the only reference to the library, so freeing it unloads the library and its
    // export can't be found any more.
    EXPECT_EQ(platform::FindLoadedExport("TESTDRV.dll", "IO_HasScanner"), nullptr);

    EXPECT_EQ(platform::LoadLibraryU8((scratch.path() / "NONE.dll").generic_string().c_str()),
              nullptr);
    EXPECT_NE(platform::LastLoadError().find("NONE.dll"), std::string::npos);
    // The first three names carry a parent folder, a subfolder or a drive and so point outside a
    // plain file name; the last is plain but names no file.
    for (const char* name : {"../TESTDRV.dll", "sub\\TESTDRV.dll", "C:TESTDRV.dll", "NONE.dll"})
        EXPECT_EQ(platform::LoadLibraryFromOwnFolder(name), nullptr) << name;
}

TEST(Win32Files, MissingFilesFullDisksAndTheReadOnlyAttribute) {
    ScratchDir scratch;
    const std::string path = (scratch.path() / "f.bin").generic_string();
    platform::File file;
    platform::FileException error;
    EXPECT_FALSE(file.Open(path, platform::File::modeRead, &error));
    EXPECT_EQ(error.cause, platform::FileException::fileNotFound);

    ASSERT_TRUE(file.Open(path, platform::File::modeCreate | platform::File::modeReadWrite));
    // The minute of tolerance allows for coarse file times and a slow machine.
    EXPECT_NEAR(double(file.GetLastWriteTime()), double(time(nullptr)), 60);
    // With the first limit at 4, "abcd" at offset 0 just fits and one more byte at offset 4 is
    // refused, so a full disk is tried without filling one.
    platform::SetDiskLimits({4, -1});
    EXPECT_TRUE(file.WriteAt(0, "abcd", 4));
    EXPECT_FALSE(file.WriteAt(4, "e", 1));
    // The limits are not tied to this file object, so they are put back before the steps that
    // follow.
    platform::SetDiskLimits({});
    // Cuts the four bytes to two; the size is read from the file system once the file is closed.
    EXPECT_TRUE(file.SetLength(2));
    EXPECT_TRUE(file.Flush());
    file.Close();
    EXPECT_EQ(fs::file_size(path), 2u);

    // (Wine lets root write a read-only file: only the attribute is checked here.)
    ASSERT_TRUE(platform::SetFileReadOnly(path, true));
    EXPECT_TRUE(platform::IsFileReadOnly(path));
    // Cleared again before the contents are replaced below.
    ASSERT_TRUE(platform::SetFileReadOnly(path, false));
    EXPECT_FALSE(platform::IsFileReadOnly(path));
    EXPECT_TRUE(platform::ReplaceFileContents(path, "new"));
    std::string content;
    EXPECT_TRUE(platform::ReadWholeFile(path, &content));
    EXPECT_EQ(content, "new");
}

}  // namespace
}  // namespace lumo::test
