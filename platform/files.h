// File services the system takes from the operating system: whole-file reads and replacements
// that never follow a symbolic link, the read-only attribute (mapped to the write permission),
// free disk space, and open files with positioned reads and writes for the image files of scans.
// Tests can make the disk look full (SetDiskLimits) to reach the paths of a failing write.
// Functions named after Win32's carry the suffix U8 (platform/window.h says why).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"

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

// Whether another user could have written what path holds: it exists and is not a regular file
// of ours that only we can write, or it sits in a folder where others can replace it (writable by
// others and not sticky). A missing file in a safe folder holds nothing anybody wrote.
bool OthersCanChange(const std::string& path);

// Bytes available to the user on the file system that holds path; 0 when unknown.
uint64_t GetDiskFreeSpaceU8(const std::string& path);

bool DeleteFileU8(const std::string& path);

// Makes a new, empty file beside path in the same folder (named ".<name>.XXXXXX", with the
// permissions a new file of the user gets), for a file that is written whole and then renamed
// over path. Empty when the folder takes no new file: the caller learns before any work that
// path cannot be written.
std::string CreateFileBeside(const std::string& path);

// Makes a new, empty file of the user's alone (mode 0600) in folder (which ends with '/'), named
// after name with a unique part before its extension ("twain$74.bmp" gives
// "twain$74-XXXXXX.bmp"). It is created exclusively: nothing another process or user left or
// planted in the folder, a symbolic link least of all, is ever opened instead. Empty when the
// folder takes no new file.
std::string CreateUniqueFile(const std::string& folder, const std::string& name);

// Renames from to to, replacing to in one step (both in the same folder).
bool RenameFile(const std::string& from, const std::string& to);

// Why an Open failed, for callers that pass a place to put it.
struct FileException {
    enum Cause : int32_t { none = 0, generic = 1, fileNotFound = 2, accessDenied = 5 };
    int32_t cause = none;
    int32_t osError = 0;  // errno
};

// An open file, read and write. Closed when it goes out of scope.
class File {
  public:
    // Flags of Open, as the class library the system was designed on has them.
    enum OpenFlags : uint32_t {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyWrite = 0x0020,  // accepted and ignored: files are not locked against sharing
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,  // create, emptying an existing file unless modeNoTruncate
        modeNoTruncate = 0x2000,
        // Ours: fail on a symbolic link at path rather than follow it.
        modeNoFollow = 0x100000,
        // Ours: a file that modeCreate makes may be read by everyone and written by its owner
        // alone, as a file shared by the users of a machine is; without it a new file gets the
        // permissions any new file of the user has.
        modeCreateSharedRead = 0x200000,
    };

    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Creates the file, or empties an existing one. Neither follows a symbolic link at path:
    // they fail there.
    bool Create(const std::string& path);
    // Opens an existing file for this caller alone: fails when another holds it open so.
    bool OpenExclusive(const std::string& path);
    // Opens a named file with OpenFlags. Only regular files are opened, so that a name that
    // turns out to be a pipe or a device cannot hang or feed a reader forever.
    bool Open(const std::string& path, uint32_t openFlags, FileException* error = nullptr);
    bool IsOpen() const { return fd_ >= 0; }
    uint64_t GetLength() const;  // 0 when not open
    // When the file was last written, in seconds since 1970-01-01 UTC; -1 when unknown.
    int64_t GetLastWriteTime() const;
    // Whole reads and writes at an offset; false when not every byte moved.
    bool ReadAt(uint64_t offset, void* data, size_t size);
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Sets the length; growing reserves the room without writing it.
    bool SetLength(uint64_t length);
    // Returns once what was written is on the disk.
    bool Flush();
    // True when the file was open and closed cleanly.
    bool Close();

  private:
    intptr_t fd_ = -1;  // a descriptor; on Windows a HANDLE (never negative when valid)
};

// What tells one version of a file from another: which file it is, its size and when it was
// last written and changed. A file that was replaced or written has another stamp, except within
// the few milliseconds that file times may stay the same.
struct FileStamp {
    uint64_t device = 0;
    uint64_t file = 0;
    uint64_t size = 0;
    UnixTime written;
    UnixTime changed;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at path (not through a symbolic link); false when there is none.
bool GetFileStamp(const std::string& path, FileStamp* stamp);

// Test seam: how full the disk looks. writableBytes is how many more bytes File writes may store
// before they fail for lack of space; freeSpace is what GetDiskFreeSpaceU8 answers. A negative
// value means the real disk.
struct DiskLimits {
    int64_t writableBytes = -1;
    int64_t freeSpace = -1;
};
void SetDiskLimits(const DiskLimits& limits);

}  // namespace platform
