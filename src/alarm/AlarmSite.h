#pragma once
// What the alarms of the program need from where they run: the application INI file and the
// debug window. By default both come from the main window; tests set their own.

#include <QString>

#include <deque>
#include <functional>
#include <string>

namespace qmx {

struct AlarmSite {
    std::function<std::string()> iniPath;
    // Shows a line in the debug window, or false when there is none open now.
    std::function<bool(const QString& line)> debug;
};

// The site in force.
AlarmSite& alarmSite();
void resetAlarmSite();
// Says @p line in the debug window; lines said while it is closed wait there until it opens.
void alarmDebug(const QString& line);
// Shows the waiting lines once the debug window is open.
void flushAlarmDebug();

} // namespace qmx
