/*
 * Supplies ticks and pauses in milliseconds, and wall-clock time as calendar fields or Unix
 * seconds. Ticks come from the monotonic clock, so setting the system's time does not move them.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

#include "platform/system_clock.h"

namespace platform {

uint32_t system_clock::TickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The sum is made in 64 bits and then cut to 32, so the count wraps to 0 after about 49.7
    // days.
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void system_clock::Pause(uint32_t milliseconds) {
    timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept rest back to ts, so a signal does not shorten the pause.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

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
    // Keeps the year within 0 to 65535, which Calendar's uint16_t can hold; on failure *time is
    // untouched.
    if (!gmtime_r(&t, &calendar) || calendar.tm_year < -1900 || calendar.tm_year > 65535 - 1900)
        return false;
    *time = Calendar(calendar, 0);
    return true;
}

}  // namespace platform
