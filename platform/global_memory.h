// Movable global memory, the currency of TWAIN handles. On Linux a handle is the address of the
// block itself, as the TWAIN managers there define it: allocation is zero-filled when the caller
// asks for it, locking gives the handle back, unlocking does nothing, and whoever receives the
// block frees it with free(). The GMEM_ flags are guarded against windows.h's macros as
// platform/window.h explains.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using HGLOBAL = void*;

// Allocation flags. A block never moves here, but callers say what they would ask for of real
// movable memory; GMEM_ZEROINIT is the one that changes anything.
#ifndef GMEM_MOVEABLE
inline constexpr uint32_t GMEM_MOVEABLE = 0x0002;
#endif
#ifndef GMEM_ZEROINIT
inline constexpr uint32_t GMEM_ZEROINIT = 0x0040;
#endif
#ifndef GHND
inline constexpr uint32_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
#endif

// Null when the memory cannot be had. Without GMEM_ZEROINIT the contents are undefined: for
// blocks the caller fills whole at once, such as a page of pixels.
HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes);
void* GlobalLock(HGLOBAL handle);
void GlobalUnlock(HGLOBAL handle);
void GlobalFree(HGLOBAL handle);

}  // namespace platform
