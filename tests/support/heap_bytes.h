// The bytes a test program's heap holds right now, for tests of what repeated work leaves
// behind: the sanitizers' own count in their builds, glibc's otherwise.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' runtime answers it (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
inline size_t HeapBytes() {
    return __sanitizer_get_current_allocated_bytes();
}
#else
#include <malloc.h>
inline size_t HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
#endif
