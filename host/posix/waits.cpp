#include "host/posix/waits.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "host/message_wait.h"

namespace host_posix {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;
// A due time is given in units of 100 ns; this many of them still fit in
// nanoseconds.
constexpr std::int64_t kMostDueUnits = INT64_MAX / 100;

// The monotonic clock: a change of the time of day moves no due time and no
// limit.
timespec Now() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec Later(timespec from, std::int64_t nanoseconds) {
    from.tv_sec += static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    from.tv_nsec += static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    if (from.tv_nsec >= kNanosecondsPerSecond) {
        ++from.tv_sec;
        from.tv_nsec -= kNanosecondsPerSecond;
    }
    return from;
}

bool NotBefore(const timespec& time, const timespec& other) {
    return time.tv_sec > other.tv_sec || (time.tv_sec == other.tv_sec && time.tv_nsec >= other.tv_nsec);
}

bool IsSet(const HostObject& timer, const timespec& now) {
    return timer.armed && NotBefore(now, timer.due);
}

// Sleeps until the clock reads until. A sleep to a time on the clock, not for
// a span, goes on for just what is left after a signal's handler returns.
void SleepUntil(const timespec& until) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

HostObject* TimerOf(HANDLE handle) {
    return ObjectOf(handle, ObjectKind::Timer);
}

}  // namespace

DWORD WaitForTimer(const HostObject& timer, DWORD milliseconds) {
    const timespec now = Now();
    if (IsSet(timer, now)) return WAIT_OBJECT_0;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    if (milliseconds == INFINITE && !timer.armed) {
        // Nothing can set the timer while its thread waits: the wait lasts
        // as long as the process, as it does on Windows for a timer never set.
        for (;;) (void)pause();
    }
    timespec until = timer.due;
    if (milliseconds != INFINITE) {
        const timespec limit = Later(now, std::int64_t{milliseconds} * kNanosecondsPerMillisecond);
        if (!timer.armed || NotBefore(timer.due, limit)) until = limit;
    }
    SleepUntil(until);
    return IsSet(timer, Now()) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

bool TimerIsSet(HANDLE timer) {
    const HostObject* record = TimerOf(timer);
    return record != nullptr && IsSet(*record, Now());
}

}  // namespace host_posix

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES lpTimerAttributes, BOOL bManualReset, LPCWSTR lpTimerName) {
    if (lpTimerAttributes != nullptr || bManualReset == FALSE || lpTimerName != nullptr) return nullptr;
    return host_posix::NewHandle(host_posix::ObjectKind::Timer);
}

BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                      PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID lpArgToCompletionRoutine, BOOL fResume) {
    host_posix::HostObject* timer = host_posix::TimerOf(hTimer);
    if (timer == nullptr || lpDueTime == nullptr || lPeriod != 0 || pfnCompletionRoutine != nullptr ||
        lpArgToCompletionRoutine != nullptr || fResume != FALSE)
        return FALSE;
    const std::int64_t units = lpDueTime->QuadPart;
    if (units > 0 || units < -host_posix::kMostDueUnits) return FALSE;
    timer->due = host_posix::Later(host_posix::Now(), -units * 100);
    timer->armed = true;
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE hTimer) {
    host_posix::HostObject* timer = host_posix::TimerOf(hTimer);
    if (timer == nullptr) return FALSE;
    if (!host_posix::IsSet(*timer, host_posix::Now())) timer->armed = false;
    return TRUE;
}

// No thread of this host owns a window: the plain wait is all there is.
DWORD WaitForObjectDispatchingMessages(HANDLE object, DWORD milliseconds) {
    return WaitForSingleObject(object, milliseconds);
}
