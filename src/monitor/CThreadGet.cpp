/*
 * Runs one unit's acquisition thread. Prepare stores the unit and starts the thread held at a
 * start gate, and Release sets the start range and interval and opens the gate. Run then polls
 * readings, passes sample blocks to the publisher and graph, and settles changes. ChangeInterval,
 * RequestRange and RequestCommand share changePending_ with Run: each sends only while it is clear
 * and then sets it, and Run clears it 100 ms later by posting kSheetChangeSettled. intervalMutex_
 * orders the start interval against the user's.
 */
#include "monitor/CThreadGet.h"

#include "alarm/AlarmHook.h"
#include "graph.h"
#include "monitor/Pacing.h"
#include "platform/Ticks.h"
#include "publish/ProgramPublisher.h"
#include "qmx.h"
#include "qmx/PostEvent.h"
#include "qmx/catalog.h"

namespace qmx {

namespace {

// A change counts as settled once this many ms have passed since markChange stamped it; Run checks
// this on each pass.
constexpr int kSettleMs = 100;
// Entries read from the unit's data buffer per pass; this also sizes Run's samples and second
// arrays.
constexpr int kBufferEntries = 1024;

} // namespace

void CThreadGet::Prepare(int handle, int graphSource, QObject* target, const std::string& graphName,
                         const ModelInfo* model)
{
    handle_ = handle;
    graphName_ = graphName;
    // With no model the graph is not fed.
    graphFeeding_ = model && model->feedsGraph;
    // The catalogue's count until the unit's own readings say otherwise: never a guess that
    // would give a one-channel unit phantom graph channels.
    channels_.store(model ? model->channelCount() : 1);
    // These are reset before the thread starts, so a reused object begins with no pending change,
    // its start interval still to be sent, its gate closed and not closing.
    changePending_.store(0);
    intervalConfirmed_.store(0);
    startGate_.store(1);
    closing_.store(0);
    Start(graphSource, target, 0);
}

void CThreadGet::Release(int initialRange, int interval)
{
    initialRange_.store(initialRange);
    interval_.store(interval);
    // The gate opens last: Run reads initialRange_ and interval_ only after it sees startGate_ at
    // 0.
    startGate_.store(0);
}

bool CThreadGet::markChange()
{
    // Only the user interface thread sets the flag, and only while it is clear.
    if (changePending_.load() != 0)
        return false;
    // The stamp is stored before the flag, so Run never pairs a set flag with an old stamp.
    changeStamp_.store(tickCount());
    changePending_.store(1);
    return true;
}

int CThreadGet::ChangeInterval(int interval)
{
    if (changePending_.load() != 0)
        return 0;
    {
        // Holding the lock keeps sendStartInterval from telling the unit the start interval
        // between this send and intervalConfirmed_ being set.
        std::lock_guard lock(intervalMutex_);
        QmxSetInterval(handle_, interval, 1);
        if (graphFeeding_)
            GraphSetParameter(parameter(), handle_, graphName_.c_str(), interval, channels_.load());
        toldInterval_ = interval;
        intervalConfirmed_.store(1); // the user's interval supersedes the start one
    }
    markChange();
    return 1;
}

bool CThreadGet::RequestRange(int range)
{
    if (changePending_.load() != 0)
        return false;
    QmxSetRange(handle_, range, 1);
    return markChange();
}

bool CThreadGet::RequestCommand(const std::string& text)
{
    if (changePending_.load() != 0)
        return false;
    QmxSetCommand(handle_, text.c_str());
    return markChange();
}

void CThreadGet::sendStartInterval(int interval, bool atStart)
{
    if (intervalConfirmed_.load())
        return;
    std::lock_guard lock(intervalMutex_);
    // Checked again under the lock, because ChangeInterval may have set it after the first check.
    if (intervalConfirmed_.load())
        return;
    toldInterval_ = interval;
    // The first send's result is ignored. A later send confirms the interval only when the library
    // returns 0, so it is repeated on each graphed block until one succeeds.
    if (QmxSetInterval(handle_, interval, 0) == 0 && !atStart)
        intervalConfirmed_.store(1);
}

int CThreadGet::Run()
{
    QObject* const receiver = target();
    bool firstBlock = true;
    bool lostReported = false;
    // A stop that comes before Release ends the thread without sending anything to the unit.
    while (startGate_.load() != 0) {
        if (stopRequested())
            return 1;
        sleepMs(1);
    }
    if (initialRange_.load() >= 0)
        QmxSetRange(handle_, initialRange_.load(), 0);
    const int interval = interval_.load();
    sendStartInterval(interval, true);
    uint32_t lastPoll = pacing::firstLastPoll(tickCount());
    static thread_local double samples[kBufferEntries];
    static thread_local int second[kBufferEntries];
    int count = channels_.load(); // the count of the latest reading; the catalogue's before the first
    while (!stopRequested()) {
        // Posted again on every pass while closing_ stays set.
        if (closing_.load())
            postMessage(receiver, kMsgSheet, kSheetClosing, 0);
        if (const uint32_t now = tickCount(); pacing::readingDue(now, lastPoll)) {
            lastPoll = now;
            ReadingRecord r;
            r.channels = 6;
            const int got = QmxGetDataRange(handle_, r.values, r.status, &r.channels, &r.range);
            if (got == 0) {
                count = r.channels;
                publishRange(handle_, r.range);
                postReading(receiver, kMsgSheet, r);
                alarmhook::feedReading(handle_, r); // the unit's alarms: evaluated here, shown by the window
            } else if (got == QMX_ERR_LOST && !lostReported) {
                lostReported = true;
                postMessage(receiver, kMsgSheet, kSheetUnitLost, 0);
            }
        }
        // Wrap-safe: with a stamp of 0xFFFFFFF0 and a tick of 0x50, the difference is 0x60, which
        // is 96 ms and not yet settled.
        if (changePending_.load() && static_cast<int32_t>(tickCount() - changeStamp_.load()) >= kSettleMs) {
            changePending_.store(0);
            postMessage(receiver, kMsgSheet, kSheetChangeSettled, 0);
        }
        const int n = QmxGetDataBuffer(handle_, samples, second, kBufferEntries);
        if (n > 0) {
            const int c = static_cast<int16_t>(count);
            publishSamples(handle_, samples, second, n, c);
            // The first block retries the start interval, gives the graph the interval and channel
            // count, and stores that count.
            if (firstBlock) {
                firstBlock = false;
                sendStartInterval(interval, false);
                if (graphFeeding_) {
                    // The interval the unit runs at: the user's, when "SET" came first.
                    std::lock_guard lock(intervalMutex_);
                    GraphSetParameter(parameter(), handle_, graphName_.c_str(), toldInterval_, c);
                }
                channels_.store(c);
            }
            // Once closing, the graph gets no more data.
            if (graphFeeding_ && !closing_.load()) {
                GraphPutData(parameter(), samples, n, c);
                sendStartInterval(interval, false);
            }
        }
        sleepToNextMultipleMs(pacing::kPassMs);
    }
    return 1;
}

} // namespace qmx
