// Sleeps on the monotonic grid as the acquisition threads and the tick logger do, and says how:
//   "absolute=<what one absolute clock_nanosleep() answered> passes=<n> slept_ms=<wall> cpu_ms=<CPU>"
// Usage: grid_sleep_probe [PASSES]  (20 by default, 10 ms each)
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "qmx/Grid.h"

namespace {

double ms(const timespec& t) { return t.tv_sec * 1e3 + t.tv_nsec / 1e6; }

} // namespace

int main(int argc, char** argv)
{
    const int passes = argc > 1 ? std::atoi(argv[1]) : 20;
    // What the clock answers to an absolute sleep 1 ms ahead, as it is (an interposer may refuse it).
    const timespec soon = qmx::grid::nextMultipleMs(1);
    const int absolute = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &soon, nullptr);
    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < passes; ++i)
        while (!qmx::grid::sleepUntil(qmx::grid::nextMultipleMs(10))) {
        }
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
                       usage.ru_stime.tv_usec / 1e3;
    std::printf("absolute=%d passes=%d slept_ms=%.1f cpu_ms=%.1f\n", absolute, passes, ms(end) - ms(start), cpu);
    return 0;
}
