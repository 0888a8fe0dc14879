// A command line run in the background in a process group of its own, ended with its group
// (the program and whatever it started: dbus-run-session's bus, saned's children for its
// clients) when the test ends, however it ends.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace lumo::test {

struct ProcessGroup {
    explicit ProcessGroup(const std::string& command) {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const std::string line = "exec " + command;
        const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
        posix_spawn(&pid, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attributes);
    }
    ~ProcessGroup() {
        if (pid <= 0) return;
        kill(-pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid = 0;
};

}  // namespace lumo::test
