#include "platform/Waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include "platform/Termination.h"

namespace qmx {

void waitStepKeepingWindowsPainted()
{
    if (QCoreApplication::instance()) {
        const WaitScope scope;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    QThread::msleep(1);
}

void waitKeepingWindowsPainted(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !closingRequested())
        waitStepKeepingWindowsPainted();
}

} // namespace qmx
