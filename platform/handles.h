// Handle types shared by the platform services. A window handle names a window of the
// platform's window system; applications pass theirs to TWAIN as an opaque handle. On Windows
// that window system is the system's own, and a handle is its HWND (the type windows.h declares
// with STRICT), so that an application's window and ours mean the same to both.
#pragma once

#ifdef _WIN32
struct HWND__;
#endif

namespace platform {

#ifdef _WIN32
using HWND = ::HWND__*;
#else
struct Window;
using HWND = Window*;
#endif

}  // namespace platform
