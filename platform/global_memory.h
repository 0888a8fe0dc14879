// Movable global memory, the currency of TWAIN handles. On Linux a handle is the address of the
// block itself, as the TWAIN managers there define it: allocation is zero-filled, locking gives
// the handle back, unlocking does nothing, and whoever receives the block frees it with free().
#pragma once

#include <cstddef>

namespace platform {

using HGLOBAL = void*;

HGLOBAL GlobalAlloc(size_t bytes);  // null when the memory cannot be had
void* GlobalLock(HGLOBAL handle);
void GlobalUnlock(HGLOBAL handle);
void GlobalFree(HGLOBAL handle);

}  // namespace platform
