#include "platform/Waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

namespace qmx {

void waitStepKeepingWindowsPainted()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(1);
}

void waitKeepingWindowsPainted(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        waitStepKeepingWindowsPainted();
}

} // namespace qmx
