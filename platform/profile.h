// Private profile (INI) files with the semantics of the Windows profile functions: sections and
// keys match without regard to letter case, values lose surrounding blanks and quotes, integers
// are read as an optional sign and leading digits. Writing changes only the line of the key (or
// adds it at the end of its section, or adds the section), so hand-written files keep their
// comments, unknown keys and order. A file name without a folder lives in the per-user
// configuration folder, which stands in for the Windows directory. Files are never followed
// through symbolic links, and a read-only file is never written, as on Windows. The functions
// carry the suffix U8 of the platform's UTF-8 forms of Win32 functions (platform/window.h).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

int32_t GetPrivateProfileIntU8(const char* section, const char* key, int32_t defaultValue,
                               const char* fileName);

// Copies the value (or the default) into buffer, cut to size - 1 characters and terminated;
// returns the number of characters copied.
uint32_t GetPrivateProfileStringU8(const char* section, const char* key, const char* defaultValue,
                                   char* buffer, uint32_t size, const char* fileName);

std::string GetPrivateProfileStringU8(const char* section, const char* key,
                                      const char* defaultValue, const char* fileName);

bool WritePrivateProfileStringU8(const char* section, const char* key, const char* value,
                                 const char* fileName);

// The integer rule of the profile functions, on its own: optional blanks, an optional sign,
// leading decimal digits (wrapping like a 32-bit register), the rest ignored. False when there
// are no digits.
bool ParseProfileInt(const std::string& text, int32_t* value);

// Where a profile file name lands: a name with a folder as given, a bare name in the
// configuration folder; empty (no file: reads find nothing, writes fail) when there is none.
std::string ResolveProfilePath(const char* fileName);

}  // namespace platform
