// Time services: sleeping, a millisecond tick, the system time and calendar dates. Tests can switch
// the tick to a manual clock: it then moves only when advanced, and Sleep advances it instead of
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

// A moment as seconds since 1970-01-01 UTC and nanoseconds within the second.
struct UnixTime {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
    bool operator==(const UnixTime&) const = default;
};

// The system time (the calendar clock, not the tick, and never the manual clock).
UnixTime GetUnixTime();

// The UTC calendar date and time of a moment given in seconds since 1970-01-01 UTC (milliseconds
// 0). False, leaving *time as it was, for a moment whose year the calendar cannot hold.
bool GetUniversalTime(int64_t seconds, SystemTime* time);

}  // namespace platform
