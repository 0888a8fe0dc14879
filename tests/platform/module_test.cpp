// The platform's library loading: every file name is a module of its own, with its own state and
// its own module path, whether the names are symbolic links, hard links or copies of one file and
// whatever order they are loaded in; the same name again is the same module; each one unloads
// with its last release and leaves nothing open behind.
#include "platform/module.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>

#include "support/test_support.h"

namespace lumo::test {
namespace {

enum class Naming { SymbolicLinks, HardLinks, Copies };

size_t OpenFiles() {
    return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

bool Resident(const fs::path& path) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module) dlclose(module);
    return module != nullptr;
}

TEST(LoadLibrary, EveryFileNameIsAModuleOfItsOwn) {
    for (Naming naming : {Naming::SymbolicLinks, Naming::HardLinks, Naming::Copies}) {
        ScratchDir scratch;
        const fs::path dir = scratch.path() / "drivers";
        // The file itself and two more names for it, as a driver is installed; each name answers
        // the scanner check from its own script.
        const fs::path file = InstallTestDriver(dir, "SLIMDRV.dll", "HasScanner=13\n");
        const fs::path links[] = {dir / "Slimdrv.dll", dir / "OemD06.dll"};
        for (const fs::path& link : links) {
            if (naming == Naming::SymbolicLinks) fs::create_symlink(file.filename(), link);
            if (naming == Naming::HardLinks) fs::create_hard_link(file, link);
            if (naming == Naming::Copies) fs::copy_file(file, link);
        }
        WriteFile(links[0].generic_string() + ".script", "[Driver]\nHasScanner=33\n");
        WriteFile(links[1].generic_string() + ".script", "[Driver]\nHasScanner=6\n");
        const std::map<fs::path, int32_t> answers = {{file, 13}, {links[0], 33}, {links[1], 6}};

        std::vector<fs::path> order = {file, links[0], links[1]};
        do {
            SCOPED_TRACE(testing::Message() << int(naming) << ": " << order[0].filename() << ", "
                                            << order[1].filename() << ", " << order[2].filename());
            const size_t openFiles = OpenFiles();
            for (const fs::path& name : order) fs::remove(name.generic_string() + ".calls");
            std::map<fs::path, platform::ModuleHandle> modules;
            for (const fs::path& name : order) {
                modules[name] = platform::LoadLibraryU8(name.c_str());
                ASSERT_TRUE(modules[name]) << platform::LastLoadError();
            }
            EXPECT_NE(modules[file], modules[links[0]]);
            EXPECT_NE(modules[file], modules[links[1]]);
            EXPECT_NE(modules[links[0]], modules[links[1]]);
            for (const fs::path& name : order) {
                // The same name again: the same module, still loaded after one release.
                platform::ModuleHandle again = platform::LoadLibraryU8(name.c_str());
                EXPECT_EQ(again, modules[name]);
                platform::FreeLibrary(again);
                auto hasScanner = reinterpret_cast<int32_t (*)()>(
                    platform::GetProcAddress(modules[name], "IO_HasScanner"));
                ASSERT_TRUE(hasScanner);
                EXPECT_EQ(hasScanner(), answers.at(name)) << name;
            }
            for (const fs::path& name : order) platform::FreeLibrary(modules[name]);
            // Each module wrote its calls beside the name it was loaded under, and unloaded.
            for (const fs::path& name : order) {
                EXPECT_EQ(DriverCalls(name), "IO_HasScanner\nunload\n") << name;
                EXPECT_FALSE(Resident(name)) << name;
            }
            EXPECT_EQ(OpenFiles(), openFiles);
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST(LoadLibrary, AFileThatIsNoLibraryFailsWithItsReason) {
    ScratchDir scratch;
    const fs::path bogus = scratch.path() / "bogus.dll";
    WriteFile(bogus, "not a library");
    EXPECT_EQ(platform::LoadLibraryU8(bogus.c_str()), nullptr);
    EXPECT_NE(platform::LastLoadError().find("bogus.dll"), std::string::npos)
        << platform::LastLoadError();
    EXPECT_EQ(platform::LoadLibraryU8((scratch.path() / "missing.dll").c_str()), nullptr);
    EXPECT_NE(platform::LastLoadError().find("missing.dll"), std::string::npos);
}

TEST(FindLoadedExport, FindsOnlyWhatIsLoadedAndLoadsNothing) {
    ScratchDir scratch;
    const fs::path driver = InstallTestDriver(scratch.path(), "SLIMDRV.dll", "");
    // Not loaded: nothing is found, and asking loads nothing.
    EXPECT_EQ(platform::FindLoadedExport(driver.c_str(), "IO_HasScanner"), nullptr);
    EXPECT_FALSE(Resident(driver));

    // Loaded locally: found under its name, not in the process's shared scope.
    void* local = dlopen(driver.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(local) << dlerror();
    void* entry = dlsym(local, "IO_HasScanner");
    EXPECT_EQ(platform::FindLoadedExport(driver.c_str(), "IO_HasScanner"), entry);
    EXPECT_EQ(platform::FindLoadedExport(driver.c_str(), "IO_NoSuchExport"), nullptr);
    EXPECT_EQ(platform::FindLoadedExport(nullptr, "IO_HasScanner"), nullptr);
    dlclose(local);
    EXPECT_FALSE(Resident(driver));  // no reference was kept

    // Loaded globally: found without a name too (which binds the caller to it for good, as any
    // look-up in the shared scope does).
    void* global = dlopen(driver.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_TRUE(global) << dlerror();
    EXPECT_EQ(platform::FindLoadedExport(nullptr, "IO_HasScanner"), dlsym(global, "IO_HasScanner"));
    dlclose(global);
}

}  // namespace
}  // namespace lumo::test
