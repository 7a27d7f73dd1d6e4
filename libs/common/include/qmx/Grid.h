// One grid for the threads that wake on a period. A thread that sleeps to the next whole multiple
// of its period on the monotonic clock wakes together with every other thread of that period, or
// of a multiple or a whole fraction of it, in whatever process: the processor leaves its idle
// state once for all of them rather than once for each.
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace qmx::grid {

// The next whole multiple of @p period after @p now (any unit).
constexpr int64_t nextMultiple(int64_t now, int64_t period) { return (now / period + 1) * period; }

// The monotonic time of the next whole multiple of @p periodMs milliseconds.
inline timespec nextMultipleMs(int periodMs)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t at = nextMultiple(static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec,
                                    static_cast<int64_t>(periodMs) * 1000000);
    return timespec{static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
}

// Sleeps until @p due on the monotonic clock: true when it came, false when a signal's handler
// ended the sleep early (it is not restarted: the caller looks at what the handler set).
// A clock_nanosleep() that refuses the absolute time (libfaketime, for one, shifts it by its
// offset into an invalid time) must not make a loop of sleeps spin: what is left is slept
// relative instead.
inline bool sleepUntil(const timespec& due)
{
    const int refused = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    if (refused == 0 || refused == EINTR)
        return refused == 0;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t left = (static_cast<int64_t>(due.tv_sec) - now.tv_sec) * 1000000000 + (due.tv_nsec - now.tv_nsec);
    if (left <= 0)
        return true;
    const timespec rest{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    return ::nanosleep(&rest, nullptr) == 0;
}

} // namespace qmx::grid
