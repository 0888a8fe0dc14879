// What each side of the platform gives the shared clock (platform/clock.cpp): the real tick and
// a real pause. Only the clock calls these.
#pragma once

#include <cstdint>

namespace platform::system_clock {

// Milliseconds of a monotonic clock, wrapping like a 32-bit counter.
uint32_t TickCount();
void Pause(uint32_t milliseconds);

}  // namespace platform::system_clock
