// Handle types shared by the platform services. A window handle names a window of the
// platform's window system; applications pass theirs to TWAIN as an opaque handle.
#pragma once

namespace platform {

struct Window;
using HWND = Window*;

}  // namespace platform
