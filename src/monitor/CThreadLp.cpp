/*
 * Runs a CThreadLp's Run on a std::thread. Start launches it, entry sets ended_ once Run returns,
 * and StopAndWait asks for a stop, polls ended_ and joins. CThreadWait posts kMsgWait steps for a
 * duration, then waits for its stop.
 */
#include "monitor/CThreadLp.h"

#include <cerrno>
#include <chrono>
#include <ctime>

#include "monitor/Pacing.h"
#include "platform/Ticks.h"
#include "qmx/PostEvent.h"

namespace qmx {

CThreadLp::~CThreadLp() { StopAndWait(); }

bool CThreadLp::Start(int parameter, QObject* target, int /*priority*/)
{
    // An ended thread is joined before a new one starts; while one is still running, Start fails.
    if (thread_.joinable()) {
        if (!ended())
            return false;
        thread_.join();
    }
    parameter_ = parameter;
    target_ = target;
    stopRequest_.store(0);
    ended_.store(0);
    thread_ = std::thread(&CThreadLp::entry, this);
    return true;
}

void CThreadLp::entry()
{
    Run();
    ended_.store(1);
}

void CThreadLp::StopAndWait()
{
    // Polls every 1 ms until Run returns. An already-ended thread is only joined.
    if (!ended()) {
        requestStop();
        while (!ended())
            sleepMs(1);
    }
    if (thread_.joinable())
        thread_.join();
}

void CThreadLp::sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void CThreadLp::sleepToNextMultipleMs(int ms)
{
    const timespec due = qmx::grid::nextMultipleMs(ms);
    // Retried until sleepUntil reports that the due time was reached.
    while (!qmx::grid::sleepUntil(due)) {
    }
}

int CThreadWait::Run()
{
    const uint32_t start = tickCount();
    uint32_t lastStep = start;
    // An owner that stops the wait early (the program is closing) is not kept waiting.
    while (ticksSince(start) < duration_ && !stopRequested()) {
        if (ticksSince(lastStep) >= stepPeriod_) {
            lastStep = tickCount();
            postMessage(target(), kMsgWait, 0, 0);
        }
        sleepMs(1);
    }
    // Also posted after an early stop.
    postMessage(target(), kMsgWait, 1, 0);
    while (!stopRequested())
        sleepMs(1);
    return 1;
}

} // namespace qmx
