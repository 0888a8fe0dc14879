// The one place the Windows side includes windows.h from, with what every file of it needs:
// conversions between the UTF-8 of our interfaces and the UTF-16 of the W functions. Paths
// cross our interfaces with '/' (what the portable code splits at, and what Windows accepts
// too); the system gets them with '\', which some of its calls insist on.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// Invalid UTF-8 becomes U+FFFD, as the system's own converter makes it.
inline std::wstring Wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

inline std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr,
                        nullptr);
    return text;
}

// A path of ours as the system wants it, and one of the system's as ours.
inline std::wstring WidePath(std::string_view path) {
    std::wstring wide = Wide(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

inline std::string NarrowPath(std::wstring_view path) {
    std::string text = Narrow(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// 100-nanosecond intervals since 1601-01-01 UTC (a FILETIME) as seconds and nanoseconds since
// 1970-01-01 UTC.
inline constexpr int64_t kFileTimeOf1970 = 116444736000000000LL;

inline int64_t FileTimeTicks(const FILETIME& time) {
    return int64_t((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace platform::win32
