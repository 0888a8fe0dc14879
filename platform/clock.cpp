// The tick and sleeping, with the manual clock tests switch to; the real clock comes from the
// operating system's side (platform/system_clock.h).
#include "platform/clock.h"

#include <atomic>

#include "platform/system_clock.h"

namespace platform {
namespace {

// Atomic: a simulator thread may sleep while a test advances the clock.
std::atomic<bool> gManual{false};
std::atomic<uint32_t> gManualTick{0};

}  // namespace

void UseManualClock(bool on) {
    if (on && !gManual) gManualTick = system_clock::TickCount();
    gManual = on;
}

bool IsManualClock() {
    return gManual;
}

void AdvanceClock(uint32_t milliseconds) {
    if (gManual) gManualTick += milliseconds;
}

void Sleep(uint32_t milliseconds) {
    if (gManual) {
        gManualTick += milliseconds;
        return;
    }
    system_clock::Pause(milliseconds);
}

uint32_t GetTickCount() {
    return gManual ? gManualTick.load() : system_clock::TickCount();
}

}  // namespace platform
