// What the fuzz targets share: a private scratch folder made once per process (in memory under
// /dev/shm where it can be had, so that writing an input as a file costs no disk), removed when
// the process ends, and writing an input into a file there.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::string& ScratchFolder() {
    // Never destroyed: the removal at exit still needs the name.
    static const std::string& folder = *[] {
        const char* tmp = getenv("TMPDIR");
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
        std::string pattern = base + "/lumo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchFolder(), ec);
        });
        return new std::string(pattern + "/");
    }();
    return folder;
}

// The input as the whole content of path; false when it could not be written.
inline bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = size == 0 || write(fd, data, size) == ssize_t(size);
    close(fd);
    return written;
}

}  // namespace fuzz
