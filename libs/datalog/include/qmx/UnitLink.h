#pragma once
// One unit of a long-running logger, through the device library: its newest reading each tick,
// and, where the logger wants it, its return after an unplug. A unit that is gone is started again
// on its port once a second; it counts as back only when the same model answers there.

#include <string>
#include <vector>

#include "qmx.h"
#include "qmx/catalog.h"
#include "qmx/protocol.h"

namespace qmx::datalog {

class UnitLink {
public:
    enum class Event {
        None,
        Lost,       // the unit went away or stopped answering (text: why)
        Back,       // the same model answers on the port again
        OtherModel, // another model answers on the port (text: which); it is left alone
    };

    // Takes over a started unit (QmxStart() and QmxGetType() done) and stops it at the end.
    UnitLink(int port, int handle, const ModelInfo& model, int intervalMs);
    ~UnitLink();
    UnitLink(const UnitLink&) = delete;
    UnitLink& operator=(const UnitLink&) = delete;

    // One tick at steady time @p nowMs: the readings that came since the last tick, oldest first,
    // appended to @p fresh. They are taken from the library's sample buffer, so that a fast unit is
    // read in batches and no reading is skipped; each carries the newest range number. @p event and
    // @p text say what became of the unit. With @p reconnect false a lost unit stays gone.
    void poll(long long nowMs, bool reconnect, std::vector<proto::Reading>& fresh, Event& event, std::string& text);
    bool up() const { return state_ == State::Up; }
    // Drops the readings that came so far: the next poll hands over those that come from now on.
    void skipWaiting();

private:
    enum class State { Up, Gone, Starting };
    void drop();
    // Takes the buffered samples and the range; false when the unit is gone.
    bool take(long long nowMs, std::vector<proto::Reading>& fresh);

    const int port_;
    const ModelInfo& model_;
    const int interval_;
    int handle_;
    State state_ = State::Up;
    long long nextTryMs_ = 0;  // Gone: when to start the unit again
    long long deadlineMs_ = 0; // Starting: when to give up waiting for its model
    QmxErrMesBlock block_{};
    int range_ = 0;
    long long rangeAskedMs_ = -1000000; // the newest reading is asked for no more often than every
                                        // 50 ms: the library then reads a fast unit in batches
    std::vector<double> values_;
    std::vector<int> status_;
};

} // namespace qmx::datalog
