// Time services: sleeping, a millisecond tick and the local calendar time. Tests can switch the
// tick to a manual clock: it then moves only when advanced, and Sleep advances it instead of
// waiting, so that pauses and window timers run in no time and can be measured exactly.
#pragma once

#include <cstdint>

namespace platform {

void Sleep(uint32_t milliseconds);

// Milliseconds since an arbitrary start, wrapping like a 32-bit counter.
uint32_t GetTickCount();

// Switches the manual clock on (starting at the current tick) or off.
void UseManualClock(bool on);
bool IsManualClock();
// Moves the manual clock forward; does nothing while it is off.
void AdvanceClock(uint32_t milliseconds);

struct SystemTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

SystemTime GetLocalTime();

}  // namespace platform
