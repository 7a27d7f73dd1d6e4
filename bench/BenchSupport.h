#pragma once
// Helpers shared by the benchmarks.

#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>

namespace bench {

// CPU time of this process so far, user and system, in seconds.
inline double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for @p seconds. exit(), not quit(): quit() first asks every window to
// close, and monitor windows only hide.
inline void runEventLoopFor(double seconds)
{
    QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

} // namespace bench
