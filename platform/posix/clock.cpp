#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

// Atomic: a simulator thread may sleep while a test advances the clock.
std::atomic<bool> gManual{false};
std::atomic<uint32_t> gManualTick{0};

uint32_t RealTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

}  // namespace

void UseManualClock(bool on) {
    if (on && !gManual) gManualTick = RealTickCount();
    gManual = on;
}

bool IsManualClock() { return gManual; }

void AdvanceClock(uint32_t milliseconds) {
    if (gManual) gManualTick += milliseconds;
}

void Sleep(uint32_t milliseconds) {
    if (gManual) {
        gManualTick += milliseconds;
        return;
    }
    timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t GetTickCount() { return gManual ? gManualTick.load() : RealTickCount(); }

namespace {

SystemTime Calendar(const struct tm& t, uint16_t milliseconds) {
    return SystemTime{uint16_t(t.tm_year + 1900), uint16_t(t.tm_mon + 1),
                      uint16_t(t.tm_wday),        uint16_t(t.tm_mday),
                      uint16_t(t.tm_hour),        uint16_t(t.tm_min),
                      uint16_t(t.tm_sec),         milliseconds};
}

}  // namespace

SystemTime GetLocalTime() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    localtime_r(&ts.tv_sec, &t);
    return Calendar(t, uint16_t(ts.tv_nsec / 1000000));
}

UnixTime GetUnixTime() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixTime{int64_t(ts.tv_sec), int32_t(ts.tv_nsec)};
}

bool GetUniversalTime(int64_t seconds, SystemTime* time) {
    const time_t t = time_t(seconds);
    struct tm calendar;
    if (!gmtime_r(&t, &calendar) || calendar.tm_year < -1900 || calendar.tm_year > 65535 - 1900)
        return false;
    *time = Calendar(calendar, 0);
    return true;
}

}  // namespace platform
