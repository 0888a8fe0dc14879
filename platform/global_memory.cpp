/*
 * Backs memory handles directly with C heap blocks.
 */
#include "platform/global_memory.h"

#include <cstdlib>

namespace platform {

// A size of 0 becomes 1, so null means failure.
HGLOBAL GlobalAlloc(size_t bytes) { return calloc(1, bytes ? bytes : 1); }

void* GlobalLock(HGLOBAL handle) { return handle; }

void GlobalUnlock(HGLOBAL) {}

void GlobalFree(HGLOBAL handle) { free(handle); }

}  // namespace platform
