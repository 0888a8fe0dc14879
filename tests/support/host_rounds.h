// For tests that run a TWAIN host program against the source: a source folder as hosts find it
// (LUMO_TWAIN_DIR), and the heap's bytes after each of a host's rounds of open, scan and close
// (tests/dsm/source_rounds.cpp, tests/gtk/gtk_host.cpp), judged for what a round leaves behind.
#pragma once

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace lumo::test {

// The card the test driver makes: 64 by 48 pixels of gray at 100 dpi, the card's 40 rows and
// white below them. The folder holds LUMOA8.ds ("Lumo A8 V1.1") and the driver.
constexpr int32_t kHostCardWidth = 64, kHostCardLength = 48, kHostCardRows = 40;
// The folder of TWAIN sources in a tree laid out as the installed one, for LUMO_TWAIN_DIR.
inline fs::path HostTwainDir(const ScratchDir& scratch) { return scratch.path() / "lib" / "twain"; }

// Installs the source and the test driver in that tree. A host that links nothing of ours finds
// our private libraries as the installed source does, through its run path relative to its own
// folder: the tree's private library folder is the stage's.
inline fs::path InstallHostSource(const ScratchDir& scratch, const std::string& moreScript = "") {
    const fs::path folder = HostTwainDir(scratch) / "lumo";
    fs::create_directories(folder);
    const fs::path libraries = scratch.path() / LUMO_PRIVATE_LIB_DIR;
    fs::create_directories(libraries.parent_path());
    fs::create_directory_symlink(StageDir() / LUMO_PRIVATE_LIB_DIR, libraries);
    fs::copy_file(StagedSource(), folder / "LUMOA8.ds");
    InstallTestDriver(folder, "Slimdrv.dll",
                      "PageWidth=" + std::to_string(kHostCardWidth) +
                          "\nPageHeight=" + std::to_string(kHostCardLength) +
                          "\nLines=" + std::to_string(kHostCardRows) + "\n" + moreScript);
    WriteFile(scratch.tmp() / "LUMOA8.INI", "[Untitle_SET]\nscan mode=1\nresolution=100\n");
    return folder;
}

// The environment that makes the heap's bytes tell what a round leaves behind: glibc's
// per-thread caches of freed blocks and GLib's slices count as allocated while they hold them.
inline const char* kExactHeap = "GLIBC_TUNABLES=glibc.malloc.tcache_count=0 G_SLICE=always-malloc";

// Runs a host's command line through the shell; its exit status, and what it printed.
inline int RunHost(const std::string& commandLine, std::string* output) {
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bytes after each round, from the lines "round N: BYTES".
inline std::vector<size_t> RoundBytes(const std::string& output) {
    std::vector<size_t> bytes;
    std::istringstream lines(output);
    std::string line;
    unsigned long round = 0, value = 0;
    while (std::getline(lines, line))
        if (sscanf(line.c_str(), "round %lu: %lu", &round, &value) == 2) bytes.push_back(value);
    return bytes;
}

// Whether the heap's bytes tell what a round leaves behind. Under AddressSanitizer they do not:
// for every destructor a module registers to run at exit, the sanitizer registers one of its own
// that stays when the module is unloaded, so each load of the source adds to the list of exit
// functions whatever the source does. There LeakSanitizer's check when the host exits tells
// instead (the host's exit status).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapTellsLeftovers = false;
#else
constexpr bool kHeapTellsLeftovers = true;
#endif

// What each round adds to the heap: the median of the differences from one round to the next,
// from the second round on (the first sets up what stays for good, such as the output's buffer).
// A leak adds to every round; a cache that grows once, or what a display lets linger into some
// rounds' counts and not others', moves only a few differences, and up as often as down.
inline double GrowthPerRound(const std::vector<size_t>& bytes) {
    std::vector<double> steps;
    for (size_t i = 2; i < bytes.size(); ++i)
        steps.push_back(double(bytes[i]) - double(bytes[i - 1]));
    if (steps.empty()) return 0.0;
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return steps[steps.size() / 2];
}

}  // namespace lumo::test
