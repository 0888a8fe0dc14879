/*
 * Puts global memory on the C heap; a handle is the block's own address, so locking pins nothing.
 */
#include "platform/global_memory.h"

#include <cstdlib>

namespace platform {

HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes) {
    if (bytes == 0) bytes = 1;
    return (flags & GMEM_ZEROINIT) ? calloc(1, bytes) : malloc(bytes);
}

void* GlobalLock(HGLOBAL handle) { return handle; }

void GlobalUnlock(HGLOBAL) {}

void GlobalFree(HGLOBAL handle) { free(handle); }

}  // namespace platform
