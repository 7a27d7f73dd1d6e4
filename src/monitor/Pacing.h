#pragma once
// When the acquisition thread wakes and when it takes a reading. Pure functions of the
// monotonic clock, so that they can be tested without a thread.
//
// Every acquisition thread wakes on the same 10 ms grid and takes its display reading in the
// same slot of each tenth of a second. On a machine with many units the threads then wake
// together: the processor leaves its idle state once per pass for all of them, and the user
// interface thread wakes once per tenth for every unit's reading instead of once per unit.

#include <cstdint>

#include "qmx/Grid.h"

namespace qmx::pacing {

constexpr int kPassMs = 10;          // one pass for the sample stream
constexpr int kReadingEveryMs = 100; // at most one display reading per period

// The next whole multiple of a period after a time.
using qmx::grid::nextMultiple;

// True when a pass at tick @p now takes a reading, the last having been taken at @p lastPoll.
// Never sooner than kReadingEveryMs after the last; then in the first pass of a tenth of a
// second, or, when a busy machine made the pass miss that slot, in the pass after it.
constexpr bool readingDue(uint32_t now, uint32_t lastPoll)
{
    const auto since = static_cast<int32_t>(now - lastPoll);
    if (since < kReadingEveryMs)
        return false;
    return now % kReadingEveryMs < kPassMs || since >= 2 * kReadingEveryMs - kPassMs;
}

// The last poll to start from, so that the first pass takes a reading at once.
constexpr uint32_t firstLastPoll(uint32_t now) { return now - 2 * kReadingEveryMs; }

} // namespace qmx::pacing
