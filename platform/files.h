// File services the system takes from the operating system: whole-file reads and replacements
// that never follow a symbolic link, the read-only attribute (mapped to the write permission)
// and free disk space.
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

}  // namespace platform
