// One grid for the threads that wake on a period. A thread that sleeps to the next whole multiple
// of its period on the monotonic clock wakes together with every other thread of that period, or
// of a multiple or a whole fraction of it, in whatever process: the processor leaves its idle
// state once for all of them rather than once for each.
#pragma once

#include <time.h>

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

// Sleeps until @p due on the monotonic clock. A signal's handler ends the sleep early (it is
// not restarted): the caller looks at what the handler set.
inline void sleepUntil(const timespec& due) { ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr); }

} // namespace qmx::grid
