#pragma once
// The acquisition thread of one connected unit: polls the newest reading at
// most every 100 ms and hands it to the panel by value, feeds the sample
// stream to the graph every 10 ms, settles range and interval changes, and
// relays the monitor window's closing. It only posts messages.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "monitor/CThreadLp.h"

namespace qmx {

struct ModelInfo;

// Codes of the thread's message (kMsgSheet) to its panel.
inline constexpr int kSheetReading = 0;
inline constexpr int kSheetChangeSettled = 1;
inline constexpr int kSheetClosing = 2;
inline constexpr int kSheetUnitLost = 3; // the unit's port has gone: no more readings

class CThreadGet : public CThreadLp {
public:
    ~CThreadGet() override { StopAndWait(); }

    // Stores the unit and starts the thread, which waits at its start gate.
    // @p model gives the channel count handed to the graph and whether the unit feeds it at all.
    void Prepare(int handle, int graphSource, QObject* target, const std::string& graphName, const ModelInfo* model);
    // Sets what the thread sends when it starts, and opens the gate.
    void Release(int initialRange, int interval);
    // "SET": sends the interval unless a change is pending. Returns 1 when sent, 0 when dropped.
    int ChangeInterval(int interval);
    // A panel's range request: sent unless a change is pending. Returns true when sent.
    bool RequestRange(int range);
    // A panel's text command: sent unless a change is pending. Returns true when sent.
    bool RequestCommand(const std::string& text);

    void setClosing() { closing_.store(1); }
    bool changePending() const { return changePending_.load() != 0; }
    bool graphFeeding() const { return graphFeeding_; }
    // The channel count handed to the graph: the catalogue's until the unit's readings tell.
    int graphChannels() const { return channels_.load(); }
    int handle() const { return handle_; }

protected:
    int Run() override;

private:
    bool markChange();
    // Sends the interval the thread started with, unless the unit has confirmed it or the user
    // has changed it since (@p atStart: the first send, whose result is not examined).
    void sendStartInterval(int interval, bool atStart);

    int handle_ = -1;
    std::string graphName_;
    bool graphFeeding_ = true;
    std::atomic<int> channels_{1};
    std::atomic<int> startGate_{1};
    std::atomic<int> initialRange_{-1};
    std::atomic<int> interval_{500};
    std::atomic<int> changePending_{0};
    std::atomic<uint32_t> changeStamp_{0};
    std::atomic<int> closing_{0};
    // Guards the order in which the unit and the graph are told the interval, by the thread
    // (its start interval) and by the user's "SET": the start interval is never told after the
    // user's, which would silently undo it. Also guards toldInterval_.
    std::mutex intervalMutex_;
    int toldInterval_ = 0;                  // the interval the unit was last told
    std::atomic<int> intervalConfirmed_{0}; // 1: the start interval needs no more sending
};

} // namespace qmx
