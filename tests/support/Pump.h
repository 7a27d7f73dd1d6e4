#pragma once
// Runs the event loop of a program driven from outside (the fault cases, the benchmarks).

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// Runs the event loop for @p ms, sleeping while there is nothing to do.
inline void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until @p done (asked every @p stepMs), at most @p ms; whether it came.
inline bool pumpUntil(const std::function<bool()>& done, int ms, int stepMs = 10)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        pump(stepMs);
    }
    return true;
}
