// Text services. Every text of the system is UTF-8; what needs an 8-bit form in a Windows code
// page gets it here, from the operating system's converter. Names (file names, product keys,
// window classes, profile sections and keys) are compared without regard to the letter case of
// ASCII letters, as the C locale and Windows' own names do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The text in the Windows code page (1252, 932, 936, 950, ...), into out. False when the code
// page is unknown here or cannot hold a character of the text.
bool Utf8ToCodePage(std::string_view utf8, uint32_t codePage, std::string* out);

// Compares at most count characters as strncmp does, with ASCII letters of either case equal.
inline int CompareNoCase(const char* a, const char* b, size_t count = SIZE_MAX) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : int(uint8_t(c)); };
    for (size_t i = 0; i < count; ++i) {
        const int x = lower(a[i]), y = lower(b[i]);
        if (x != y || x == 0) return x - y;
    }
    return 0;
}

inline bool EqualNoCase(const char* a, const char* b) {
    return CompareNoCase(a, b) == 0;
}

}  // namespace platform
