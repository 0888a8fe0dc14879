// Time services: sleeping, a millisecond tick and the local calendar time.
#pragma once

#include <cstdint>

namespace platform {

void Sleep(uint32_t milliseconds);

// Milliseconds since an arbitrary start, wrapping like a 32-bit counter.
uint32_t GetTickCount();

struct SystemTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

SystemTime GetLocalTime();

}  // namespace platform
