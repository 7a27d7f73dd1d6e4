#pragma once
// Helpers shared by the benchmarks.

#include <QCoreApplication>
#include <QTimer>

#include "ProcessFigures.h"

namespace bench {

using ::processCpuSeconds;

// Runs the event loop for @p seconds. exit(), not quit(): quit() first asks every window to
// close, and monitor windows only hide.
inline void runEventLoopFor(double seconds)
{
    QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

} // namespace bench
