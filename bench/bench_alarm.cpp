// Alarm rules: CPU time per reading of ten rules on a four-channel unit (a QMX-106 at 10 ms),
// and the time from the reading that crosses to the raise (hold 0), inside the rules.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <vector>

#include "qmx/alarm.h"

namespace {

// Returns the calling thread's CPU time in microseconds, so only the work done on this thread
// counts; 2 s and 500000 ns give 2000500 µs.
double threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qmx::alarm;
    // A non-numeric, zero or negative argument makes atoi return 0 or less, which std::max raises
    // to 1.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20; // simulated time of the unit
    const qmx::ModelInfo& model = *qmx::modelByCode(106);
    const char* texts[] = {"CH1 above 12 hysteresis 0.5",
                           "CH2 below 2 hold 1",
                           "CH3 outside 4 16 hysteresis 1",
                           "CH4 nodata 5",
                           "CH1 below 1 latch",
                           "CH2 above 18 hold 0.5 latch",
                           "CH3 above 10",
                           "CH4 outside 5 15",
                           "CH1 nodata 2 latch",
                           "CH4 above 0.01 A"};
    std::vector<Alarm> alarms;
    for (const char* t : texts) {
        std::string error;
        // Every rule must parse against the model, and one failure ends the run with status 1
        // before anything is timed.
        auto rule = makeRule(t, model, 5, error);
        if (!rule) {
            std::fprintf(stderr, "bench_alarm: %s: %s\n", t, error.c_str());
            return 1;
        }
        alarms.emplace_back(*rule);
    }
    // One reading per 10 ms of simulated time, so 20 seconds give 2000 readings.
    const int readings = seconds * 100;
    std::size_t events = 0;
    std::vector<double> raiseUs;
    const double cpuStart = threadCpuUs();
    for (int n = 0; n < readings; ++n) {
        const int64_t ms = static_cast<int64_t>(n) * 10;
        double values[4];
        int status[4];
        for (int c = 0; c < 4; ++c) {
            // Each channel is a sine with a 20 s period between 2 and 18, shifted by its index in
            // radians, so thresholds such as 12 and 16 are crossed in both directions.
            values[c] = 10 + 8 * std::sin(2 * std::numbers::pi * static_cast<double>(ms) / 20000.0 + c);
            // (n / 700) % 5 == 4 holds for readings 2800 to 3499 of every 3500, which is 7 s in
            // each 35 s.
            status[c] = (n / 700) % 5 == 4 ? 3 : 1; // now and then over range
        }
        for (Alarm& a : alarms) {
            // Rule channels are numbered from 1.
            const int c = a.rule().channel - 1;
            const auto before = std::chrono::steady_clock::now();
            const std::vector<Event> got = a.feed(ms, values[c], status[c]);
            // The time is kept only when the first event is a raise on a rule with no hold and a
            // condition other than NoData, so it covers the crossing reading alone.
            if (!got.empty() && got.front().kind == EventKind::Raise && a.rule().holdS == 0 &&
                a.rule().condition != Condition::NoData)
                raiseUs.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
            events += got.size();
            // tick runs after every feed as well, and its events are counted but not timed.
            events += a.tick(ms).size();
        }
    }
    const double cpuUs = threadCpuUs() - cpuStart;
    std::sort(raiseUs.begin(), raiseUs.end());
    // With 250 timed raises the index is min(249, 247) = 247, and with a single raise it is 0.
    const double p99 = raiseUs.empty() ? 0 : raiseUs[std::min(raiseUs.size() - 1, raiseUs.size() * 99 / 100)];
    std::fprintf(stderr, "bench_alarm: %d readings, %zu events, %zu raises timed\n", readings, events, raiseUs.size());
    if (events == 0 || raiseUs.empty()) {
        std::printf("alarm.cpu_us_per_reading: not run (the rules raised nothing)\n");
        std::printf("alarm.raise_in_rules_ms_p99: not run (the rules raised nothing)\n");
        return 1;
    }
    std::printf("alarm.cpu_us_per_reading: %.3f\n", cpuUs / readings);
    std::printf("alarm.raise_in_rules_ms_p99: %.4f\n", p99 / 1000.0);
    return 0;
}
