// Shared test fixtures: a private scratch folder that the platform's temporary and configuration
// folders point into, and a staged copy of the data source loaded under a chosen product key. They
// build on POSIX and on Windows; what only POSIX has (child processes by fork, other users) is
// for the Linux-only tests.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module.h"
#include "support/run_program.h"
#include "twain/twain.h"

namespace lumo::test {

namespace fs = std::filesystem;

// The process environment, as the C library and (on Windows) the system read it.
inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

inline std::optional<std::string> GetEnv(const char* name) {
    const char* value = getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A new folder with a unique name in parent.
inline fs::path MakeUniqueFolder(const fs::path& parent, const std::string& prefix) {
    std::random_device random;
    for (;;) {
        fs::path path = parent / (prefix + std::to_string(random() % 1000000000u));
        if (fs::create_directory(path)) return path;
    }
}

inline fs::path StageDir() {
    return fs::path(LUMO_STAGE_DIR);
}
inline fs::path StagedSource() {
    return StageDir() / "lib/twain/lumo/LUMOA6.ds";
}

// Installs a test driver variant (tests/drivers) as folder/fileName with the given script
// (the [Driver] keys documented in test_driver.cpp).
inline fs::path InstallTestDriver(const fs::path& folder, const std::string& fileName,
                                  const std::string& script = "",
                                  const std::string& variant = "testdrv") {
    fs::create_directories(folder);
    fs::path path = folder / fileName;
    fs::copy_file(fs::path(LUMO_TEST_DRIVER_DIR) / (variant + ".so"), path,
                  fs::copy_options::overwrite_existing);
    std::ofstream(path.generic_string() + ".script") << "[Driver]\n" << script;
    return path;
}

// The calls a test driver installed at path has received, one per line.
inline std::string DriverCalls(const fs::path& path) {
    std::ifstream in(path.generic_string() + ".calls");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh folder for one test; the platform's temporary and configuration folders (TMPDIR and
// XDG_CONFIG_HOME, on Windows TMP, TEMP and APPDATA) and XDG_RUNTIME_DIR point into it while it
// lives.
class ScratchDir {
  public:
    ScratchDir() {
        path_ = MakeUniqueFolder(fs::temp_directory_path(), "lumo-test-");
        fs::create_directories(path_ / "tmp");
        fs::create_directories(path_ / "config");
#ifdef _WIN32
        Point("TMP", path_ / "tmp");
        Point("TEMP", path_ / "tmp");
        Point("APPDATA", path_ / "config");
#else
        Point("TMPDIR", path_ / "tmp");
        Point("XDG_CONFIG_HOME", path_ / "config");
#endif
        // Scanner locks are named per runtime folder: tests running side by side, each with
        // its own simulated usbscan0, must not find each other's scanner busy.
        Point("XDG_RUNTIME_DIR", path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
        for (const auto& [name, value] : saved_) {
            if (value)
                SetEnv(name, *value);
            else
                UnsetEnv(name);
        }
    }
    const fs::path& path() const {
        return path_;
    }
    fs::path tmp() const {
        return path_ / "tmp";
    }
    fs::path config() const {
        return path_ / "config" / "lumo";
    }

  private:
    void Point(const char* name, const fs::path& folder) {
        saved_.emplace_back(name, GetEnv(name));
        SetEnv(name, folder.generic_string());
    }
    fs::path path_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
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
        module_ = platform::LoadLibraryU8(path_.generic_string().c_str());
        if (!module_) ADD_FAILURE() << platform::LastLoadError();
        entry_ = reinterpret_cast<DSENTRYPROC>(platform::GetProcAddress(module_, "DS_Entry"));
    }
    ~LoadedSource() { platform::FreeLibrary(module_); }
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
    platform::ModuleHandle module_ = nullptr;
    DSENTRYPROC entry_ = nullptr;
};

#ifndef _WIN32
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

#endif

// The temporary image files of native and two-sided transfers that are left in folder.
inline std::vector<std::string> TemporaryImages(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().generic_string().rfind("twain$74", 0) == 0)
            names.push_back(entry.path().filename().generic_string());
    return names;
}

// Runs a staged tool and captures its standard output and its standard error.
inline int RunTool(const std::string& commandLine, std::string* output) {
    char buf[4096];
    output->clear();
#ifdef _WIN32
    // Through the command interpreter, which takes the program with its drive and '\'.
    const std::string command = "\"" +
                                fs::absolute(StageDir() / "bin").make_preferred().generic_string() +
                                "\\" + commandLine + " 2>&1\"";
    FILE* pipe = _popen(command.c_str(), "r");
    if (!pipe) return -1;
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) output->append(buf, n);
    return _pclose(pipe);
#else
    std::string command = (StageDir() / "bin").generic_string() + "/" + commandLine + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) output->append(buf, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// Runs a staged tool with an argument vector, each argument reaching it as given.
inline int RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                   std::string* output) {
#ifdef _WIN32
    const fs::path program = fs::absolute(StageDir() / "bin" / (tool + ".exe")).make_preferred();
#else
    const fs::path program = StageDir() / "bin" / tool;
#endif
    return RunProgram(program.string(), arguments, output);
}

}  // namespace lumo::test
