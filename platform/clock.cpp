// The tick and sleeping, with the manual clock tests switch to; the real clock comes from the
// operating system's side (platform/system_clock.h).
#include "platform/clock.h"

#include <atomic>

#include "platform/process_wide.h"
#include "platform/system_clock.h"

namespace platform {
namespace {

// Atomic: a simulator thread may sleep while a test advances the clock.
struct ManualClock {
    std::atomic<bool> on{false};
    std::atomic<uint32_t> tick{0};
};

// One clock for the program, the data source and the driver.
ManualClock& Manual() {
    return ProcessWide<ManualClock>("ManualClock");
}

}  // namespace

void UseManualClock(bool on) {
    ManualClock& m = Manual();
    if (on && !m.on) m.tick = system_clock::TickCount();
    m.on = on;
}

bool IsManualClock() {
    return Manual().on;
}

void AdvanceClock(uint32_t milliseconds) {
    ManualClock& m = Manual();
    if (m.on) m.tick += milliseconds;
}

void Sleep(uint32_t milliseconds) {
    ManualClock& m = Manual();
    if (m.on) {
        m.tick += milliseconds;
        return;
    }
    system_clock::Pause(milliseconds);
}

uint32_t GetTickCount() {
    ManualClock& m = Manual();
    return m.on ? m.tick.load() : system_clock::TickCount();
}

}  // namespace platform
