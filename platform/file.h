// The file object of the class library the system was designed on: open a named file with access
// and creation flags, read, write, seek, ask its length, close. Only regular files are opened, so
// that a name that turns out to be a pipe or a device cannot hang or feed a reader forever.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Why an open failed, for callers that pass a place to put it.
struct FileException {
    enum Cause : int32_t { none = 0, generic = 1, fileNotFound = 2, accessDenied = 5 };
    int32_t cause = none;
    int32_t osError = 0;  // errno
};

class File {
  public:
    enum OpenFlags : uint32_t {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyWrite = 0x0020,  // accepted and ignored: files are not locked against sharing
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,  // create, truncating an existing file unless modeNoTruncate
        modeNoTruncate = 0x2000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(const char* fileName, uint32_t openFlags, FileException* error = nullptr);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Reads up to count bytes; fewer only at the end of the file or on an error.
    size_t Read(void* buffer, size_t count);
    bool Write(const void* buffer, size_t count);
    int64_t Seek(int64_t offset, SeekPosition from);  // the new position, -1 on failure
    uint64_t GetLength() const;

  private:
    int fd_ = -1;
};

}  // namespace platform
