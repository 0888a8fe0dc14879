// Shared test fixtures: a private scratch folder that the platform's temporary and configuration
// folders point into, and a staged copy of the data source loaded under a chosen product key.
#pragma once

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "twain/twain.h"

namespace lumo::test {

namespace fs = std::filesystem;

inline fs::path StageDir() { return fs::path(LUMO_STAGE_DIR); }
inline fs::path StagedSource() { return StageDir() / "lib/twain/lumo/LUMOA6.ds"; }

// Installs a test driver variant (tests/drivers) as folder/fileName with the given script
// (the [Driver] keys documented in test_driver.cpp).
inline fs::path InstallTestDriver(const fs::path& folder, const std::string& fileName,
                                  const std::string& script = "",
                                  const std::string& variant = "testdrv") {
    fs::create_directories(folder);
    fs::path path = folder / fileName;
    fs::copy_file(fs::path(LUMO_TEST_DRIVER_DIR) / (variant + ".so"), path,
                  fs::copy_options::overwrite_existing);
    std::ofstream(path.string() + ".script") << "[Driver]\n" << script;
    return path;
}

// The calls a test driver installed at path has received, one per line.
inline std::string DriverCalls(const fs::path& path) {
    std::ifstream in(path.string() + ".calls");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh folder for one test; TMPDIR, XDG_CONFIG_HOME and XDG_RUNTIME_DIR point into it while
// it lives.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "lumo-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        fs::create_directories(path_ / "tmp");
        fs::create_directories(path_ / "config");
        setenv("TMPDIR", (path_ / "tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
        // Scanner locks are named per runtime folder: tests running side by side, each with
        // its own simulated usbscan0, must not find each other's scanner busy.
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
        unsetenv("TMPDIR");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_RUNTIME_DIR");
    }
    const fs::path& path() const { return path_; }
    fs::path tmp() const { return path_ / "tmp"; }
    fs::path config() const { return path_ / "config" / "lumo"; }

private:
    fs::path path_;
};

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The data source module loaded from a file of its own, so that every load starts fresh.
class LoadedSource {
public:
    // Copies the staged source to folder/fileName (or links it there) and loads it.
    LoadedSource(const fs::path& folder, const std::string& fileName, bool asLink = false) {
        fs::create_directories(folder);
        path_ = folder / fileName;
        if (asLink)
            fs::create_symlink(StagedSource(), path_);
        else
            fs::copy_file(StagedSource(), path_, fs::copy_options::overwrite_existing);
        module_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module_) ADD_FAILURE() << dlerror();
        entry_ = module_ ? reinterpret_cast<DSENTRYPROC>(dlsym(module_, "DS_Entry")) : nullptr;
    }
    ~LoadedSource() {
        if (module_) dlclose(module_);
    }
    LoadedSource(const LoadedSource&) = delete;
    LoadedSource& operator=(const LoadedSource&) = delete;

    bool loaded() const { return entry_ != nullptr; }
    const fs::path& path() const { return path_; }

    TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return entry_(&app, dg, dat, msg, data);
    }
    TW_UINT16 Condition() {
        TW_STATUS status{};
        Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    }

    TW_IDENTITY app{};

private:
    fs::path path_;
    void* module_ = nullptr;
    DSENTRYPROC entry_ = nullptr;
};

// Runs body in a child process and reports whether it exited with status 0. Test assertions in
// the child print their failures; the child's result is its exit status.
inline bool RunInChild(const std::function<bool()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process of another user (nobody, 65534; the test runs as root) that makes its attempt on
// this process's scanner, tells what came of it (answer(), empty when it could not become that
// user) and stays alive, holding whatever it got, until the object goes.
class OtherUser {
  public:
    explicit OtherUser(const std::function<std::string()>& attempt) {
        int fds[2];
        if (pipe(fds) != 0) return;
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
            const std::string told = attempt();
            if (write(fds[1], told.data(), told.size()) != ssize_t(told.size())) _exit(1);
            pause();
            _exit(0);
        }
        close(fds[1]);
        char buffer[64];
        const ssize_t n = pid_ > 0 ? read(fds[0], buffer, sizeof buffer) : 0;
        if (n > 0) answer_.assign(buffer, size_t(n));
        close(fds[0]);
    }
    ~OtherUser() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    const std::string& answer() const { return answer_; }

  private:
    pid_t pid_ = -1;
    std::string answer_;
};

// The temporary image files of native and two-sided transfers that are left in folder.
inline std::vector<std::string> TemporaryImages(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind("twain$74", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// Runs a staged tool and captures its standard output.
inline int RunTool(const std::string& commandLine, std::string* output) {
    std::string command = (StageDir() / "bin").string() + "/" + commandLine + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buf[4096];
    output->clear();
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) output->append(buf, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lumo::test
