// File services the system takes from the operating system: whole-file reads and replacements
// that never follow a symbolic link, the read-only attribute (mapped to the write permission),
// free disk space, and open files with positioned reads and writes for the image files of scans.
// Tests can make the disk look full (SetDiskLimits) to reach the paths of a failing write.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

bool FileExists(const std::string& path);

// Reads a regular file (not through a symbolic link) into content.
bool ReadWholeFile(const std::string& path, std::string* content);

// Writes content to a new file beside path and renames it over path, so that a reader never sees
// half a file and a symbolic link planted at path is replaced rather than followed.
bool ReplaceFileContents(const std::string& path, const std::string& content);

// The read-only attribute: set when nobody may write the file.
bool IsFileReadOnly(const std::string& path);
bool SetFileReadOnly(const std::string& path, bool readOnly);

// Bytes available to the user on the file system that holds path; 0 when unknown.
uint64_t GetDiskFreeSpace(const std::string& path);

bool DeleteFile(const std::string& path);

// An open file, read and write. Closed when it goes out of scope.
class File {
public:
    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Creates the file, or empties an existing one.
    bool Create(const std::string& path);
    // Opens an existing file for this caller alone: fails when another holds it open so.
    bool OpenExclusive(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // Whole reads and writes at an offset; false when not every byte moved.
    bool ReadAt(uint64_t offset, void* data, size_t size);
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Sets the length; growing reserves the room without writing it.
    bool SetLength(uint64_t length);
    // True when the file was open and closed cleanly.
    bool Close();

private:
    int fd_ = -1;
};

// Test seam: how full the disk looks. writableBytes is how many more bytes File writes may store
// before they fail for lack of space; freeSpace is what GetDiskFreeSpace answers. A negative
// value means the real disk.
struct DiskLimits {
    int64_t writableBytes = -1;
    int64_t freeSpace = -1;
};
void SetDiskLimits(const DiskLimits& limits);

}  // namespace platform
