// TWAIN handles on Windows are movable global memory: what the application receives it locks,
// unlocks and frees with the system's own functions.
#include "platform/win32/windows_api.h"

#include "platform/global_memory.h"

namespace platform {

HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes) {
    return ::GlobalAlloc(GMEM_MOVEABLE | (flags & GMEM_ZEROINIT), bytes ? bytes : 1);
}

void* GlobalLock(HGLOBAL handle) {
    return handle ? ::GlobalLock(handle) : nullptr;
}

void GlobalUnlock(HGLOBAL handle) {
    if (handle) ::GlobalUnlock(handle);
}

void GlobalFree(HGLOBAL handle) {
    if (handle) ::GlobalFree(handle);
}

}  // namespace platform
