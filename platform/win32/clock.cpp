/*
 * Turns the performance counter, the local time and the precise system time into the platform's
 * tick, calendar and Unix time types.
 */
#include "platform/clock.h"

#include "platform/system_clock.h"
#include "platform/win32/windows_api.h"

namespace platform {

uint32_t system_clock::TickCount() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t ticks = uint64_t(now.QuadPart), perSecond = uint64_t(frequency.QuadPart);
    // Whole seconds and the rest are scaled apart, as ticks * 1000 could overflow. At 10000000
    // ticks a second, 25000000 ticks give 2 * 1000 + 5000000 * 1000 / 10000000 = 2500.
    return uint32_t(ticks / perSecond * 1000u + ticks % perSecond * 1000u / perSecond);
}

void system_clock::Pause(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

namespace {

SystemTime Calendar(const SYSTEMTIME& t) {
    return SystemTime{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                      t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

}  // namespace

SystemTime GetLocalTime() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    return Calendar(t);
}

UnixTime GetUnixTime() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const int64_t ticks = win32::FileTimeTicks(now) - win32::kFileTimeOf1970;
    // A tick is 100 nanoseconds, hence the factor on the remainder.
    return UnixTime{ticks / 10000000, int32_t(ticks % 10000000) * 100};
}

bool GetUniversalTime(int64_t seconds, SystemTime* time) {
    // FILETIME counts from 1601 and its calendar ends in the year 30827.
    constexpr int64_t kFirst = -win32::kFileTimeOf1970 / 10000000, kLast = 910670515199LL;
    // Must come before the multiplication: within these bounds it cannot overflow and the sum is
    // not negative.
    if (seconds < kFirst || seconds > kLast) return false;
    const uint64_t ticks = uint64_t(seconds * 10000000 + win32::kFileTimeOf1970);
    FILETIME file{DWORD(ticks), DWORD(ticks >> 32)};
    SYSTEMTIME t;
    if (!FileTimeToSystemTime(&file, &t)) return false;
    *time = Calendar(t);
    time->milliseconds = 0;
    return true;
}

}  // namespace platform
