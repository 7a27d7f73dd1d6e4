#pragma once
// The rows of a log of several units: one row per tick with a shared time, every channel of every
// unit a column. A unit without a fresh reading in the row leaves its cells empty; a unit that is
// gone (unplugged) leaves its values empty with status 0. With an average of N, a row is the mean
// of the readings of N ticks, with the minimum and maximum beside each value.

#include <string>
#include <vector>

#include "Format.h"
#include "qmx/catalog.h"
#include "qmx/protocol.h"

namespace qmx::datalog {

// One unit of the log, as its header names it.
struct UnitColumns {
    const ModelInfo* model = nullptr;
    std::string port;     // "COM205"
    std::string firmware; // the unit's version text
    int channels = 1;
};

class TickTable {
public:
    // @p average: readings of this many ticks make a row (1: every tick a row of the newest reading).
    TickTable(std::vector<UnitColumns> units, int intervalMs, int average);

    // Adds the `alarms` column at the end of each row (set before header()).
    void withAlarms() { alarms_ = true; }
    // The raised alarm rules of the next row's `alarms` cell ("; " between them).
    void setAlarms(std::string text) { alarmText_ = std::move(text); }
    // The four header lines, the blank line and the column line, with their line ends.
    std::string header() const;
    // A fresh reading of unit @p unit in this tick.
    void add(std::size_t unit, const proto::Reading& r);
    // Unit @p unit was gone (unplugged, not answering) in this tick.
    void gone(std::size_t unit);
    // Ends a tick at wall time @p epochMs and steady @p elapsedMs since the log began. True when
    // the tick completes a row, which is then in @p row (with its line end).
    bool tick(long long epochMs, long long elapsedMs, std::string& row);

private:
    struct Cells {
        int count = 0; // readings taken
        int valid[kMaxChannels]{};
        double sum[kMaxChannels]{};
        double min[kMaxChannels]{};
        double max[kMaxChannels]{};
        proto::Reading last{};
        bool gone = false;
    };
    void appendCells(std::string& out, std::size_t unit) const;

    std::vector<UnitColumns> units_;
    int intervalMs_;
    int average_;
    int ticks_ = 0;
    std::vector<Cells> cells_;
    qmxlib::IsoTimeText time_;
    bool alarms_ = false;
    std::string alarmText_;
};

} // namespace qmx::datalog
