#include "qmx/TickTable.h"

#include <algorithm>

namespace qmx::datalog {

TickTable::TickTable(std::vector<UnitColumns> units, int intervalMs, int average)
    : units_(std::move(units)), intervalMs_(intervalMs), average_(std::max(1, average)), cells_(units_.size())
{}

std::string TickTable::header() const
{
    std::string model = "model", port = "port", firmware = "firmware";
    for (const UnitColumns& u : units_) {
        model += ',';
        model += u.model ? u.model->name : "";
        port += ',' + u.port;
        firmware += ',' + u.firmware;
    }
    std::string h = model + "\r\n" + port + "\r\n" + firmware + "\r\n";
    h += "interval_ms," + std::to_string(intervalMs_) + "\r\n\r\ntime,elapsed_s";
    const bool several = units_.size() > 1;
    for (const UnitColumns& u : units_) {
        // In a file of several units each column names its unit: "QMX-106 COM205 CH1 [mA]".
        const std::string prefix = several ? std::string(u.model ? u.model->name : "") + " " + u.port + " " : "";
        qmxlib::appendColumnNames(h, u.model, u.channels, prefix, average_ > 1);
    }
    if (alarms_)
        h += ",alarms";
    h += "\r\n";
    return h;
}

void TickTable::add(std::size_t unit, const proto::Reading& r)
{
    Cells& c = cells_[unit];
    const ModelInfo* model = units_[unit].model;
    // A mean is taken of one quantity only: a mode change starts the row's readings over.
    if (c.count > 0 && qmxlib::hasQuantity(model) &&
        std::string_view(quantityOf(*model, r.range)) != quantityOf(*model, c.last.range))
        c = Cells{};
    for (int ch = 0; ch < r.channels && ch < kMaxChannels; ++ch) {
        if (r.status[static_cast<std::size_t>(ch)] != 1)
            continue;
        const double v = r.values[static_cast<std::size_t>(ch)];
        c.min[ch] = c.valid[ch] ? std::min(c.min[ch], v) : v;
        c.max[ch] = c.valid[ch] ? std::max(c.max[ch], v) : v;
        c.sum[ch] += v;
        ++c.valid[ch];
    }
    c.last = r;
    ++c.count;
}

void TickTable::gone(std::size_t unit) { cells_[unit].gone = true; }

void TickTable::appendCells(std::string& out, std::size_t unit) const
{
    const Cells& c = cells_[unit];
    const UnitColumns& u = units_[unit];
    const bool quantity = qmxlib::hasQuantity(u.model);
    if (c.count == 0) {
        // No reading: empty values; status 0 marks a unit that was gone.
        for (int ch = 0; ch < u.channels; ++ch) {
            out += average_ > 1 ? ",,," : ",";
            out += c.gone ? ",0" : ",";
        }
        out += quantity ? ",," : ",";
        return;
    }
    if (average_ == 1) {
        // The reading as the unit sent it, the same fields as the unit's own log.
        proto::Reading r = c.last;
        r.channels = u.channels;
        qmxlib::appendRowFields(out, r, u.model);
        return;
    }
    for (int ch = 0; ch < u.channels; ++ch) {
        out += ',';
        if (c.valid[ch]) {
            qmxlib::appendNumber(out, c.sum[ch] / c.valid[ch]);
            out += ',';
            qmxlib::appendNumber(out, c.min[ch]);
            out += ',';
            qmxlib::appendNumber(out, c.max[ch]);
            out += ",1";
        } else {
            // No valid value among them: the last one's status says why.
            out += ",,,";
            out += std::to_string(c.last.status[static_cast<std::size_t>(ch)]);
        }
    }
    out += ',';
    out += std::to_string(c.last.range);
    if (quantity) {
        out += ',';
        out += quantityOf(*u.model, c.last.range);
    }
}

bool TickTable::tick(long long epochMs, long long elapsedMs, std::string& row)
{
    if (++ticks_ < average_)
        return false;
    ticks_ = 0;
    row.clear();
    time_.append(row, epochMs);
    row += ',';
    qmxlib::appendElapsed(row, elapsedMs);
    for (std::size_t u = 0; u < units_.size(); ++u)
        appendCells(row, u);
    if (alarms_) // rule texts hold no comma, quote or line end
        row += ',' + alarmText_;
    row += "\r\n";
    std::fill(cells_.begin(), cells_.end(), Cells{});
    return true;
}

} // namespace qmx::datalog
