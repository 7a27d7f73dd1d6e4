/*
 * Supplies the default site, which looks up the main window among the top-level widgets on each
 * call and takes the INI path and the debug window from it. Debug lines go into a queue first and
 * leave it only when the debug function accepts them. The queue keeps the lines in order and drops
 * the oldest once it holds too many.
 */
#include "alarm/AlarmSite.h"

#include <QApplication>

#include "device/MainWindow.h"
#include "diag/DebugWindow.h"

namespace qmx {

namespace {

constexpr std::size_t kWaitingLines = 100;

// Returns the first top-level widget of the main window's type, or nullptr when none exists.
CQmxControlDlg* mainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<CQmxControlDlg*>(w))
            return main;
    return nullptr;
}

AlarmSite defaultSite()
{
    AlarmSite s;
    // The main window is looked up at each call rather than stored, so a window opened or closed
    // later is seen; with none, the path is empty.
    s.iniPath = [] {
        const CQmxControlDlg* main = mainWindow();
        return main ? main->location().appIni : std::string();
    };
    s.debug = [](const QString& line) {
        const CQmxControlDlg* main = mainWindow();
        if (!main || !main->debugWindow())
            return false;
        main->debugWindow()->AppendMessage(line);
        return true;
    };
    return s;
}

// The user interface thread's only.
std::deque<QString>& waiting()
{
    static std::deque<QString> lines;
    return lines;
}

} // namespace

AlarmSite& alarmSite()
{
    // Built once, on the first call; resetAlarmSite overwrites it with a fresh default after tests
    // have replaced its functions.
    static AlarmSite site = defaultSite();
    return site;
}

void resetAlarmSite() { alarmSite() = defaultSite(); }

void flushAlarmDebug()
{
    auto& lines = waiting();
    // Stops at the first line the window refuses and keeps it at the front, so the next flush
    // resumes in order.
    while (!lines.empty() && alarmSite().debug(lines.front()))
        lines.pop_front();
}

void alarmDebug(const QString& line)
{
    auto& lines = waiting();
    lines.push_back(line);
    // The 101st waiting line pushes out the oldest.
    if (lines.size() > kWaitingLines)
        lines.pop_front();
    flushAlarmDebug();
}

} // namespace qmx
