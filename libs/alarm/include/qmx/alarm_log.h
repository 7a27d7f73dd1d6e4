#pragma once
// The alarm log: one CSV row per change of state of an alarm, appended to a file (alarms.csv).

#include <cstdint>
#include <cstdio>
#include <string>

#include "qmx/alarm.h"

namespace qmx::alarm {

// "2026-12-13T10:05:01.250+09:00": a wall-clock time (ms since the epoch) in local time with its UTC offset.
std::string isoTime(int64_t epochMs);

// The first line of the log.
inline constexpr const char* kLogHeader = "time,unit,channel,rule,state,value";

// One row, without the line end: time, unit ("QMX-101 COM5"), channel ("CH1"), rule, state, value
// in the channel's unit (empty when there was no valid value).
std::string logRow(int64_t epochMs, const Rule& rule, const Event& event);

class AlarmLog {
public:
    ~AlarmLog();
    // Opens @p path for appending; a new or empty file gets the header first. False (with
    // @p error) when it cannot be opened.
    bool open(const std::string& path, std::string& error);
    // Appends a row and flushes it, so a row is on disk when the event is reported.
    bool write(int64_t epochMs, const Rule& rule, const Event& event);
    bool isOpen() const { return file_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
};

} // namespace qmx::alarm
