/*
 * Keeps one alarm per rule of a unit behind one mutex. setRules swaps in a fresh list and bumps
 * the generation; feed, tick and the acknowledgements run a step on the alarms under the lock, and
 * collect() tags each event with the rule's index, the current generation and the wall clock.
 * show() and states() read the same list for the window, and the two text functions format a
 * notice for the event list.
 */
#include "alarm/UnitAlarms.h"

#include <cstdio>

#include "res/Strings.h"

namespace qmx {

using alarm::Alarm;
using alarm::Event;
using alarm::EventKind;
using alarm::Rule;
using alarm::State;

void UnitAlarms::setRules(const std::vector<Rule>& rules)
{
    // The alarms are built before the lock is taken, so the acquisition thread waits only for the
    // move; the generation bump makes acknowledgements aimed at the old list do nothing.
    std::vector<Alarm> fresh;
    fresh.reserve(rules.size());
    for (const Rule& r : rules)
        fresh.emplace_back(r);
    std::lock_guard lock(mutex_);
    alarms_ = std::move(fresh);
    ++generation_;
}

std::vector<Rule> UnitAlarms::rules() const
{
    std::lock_guard lock(mutex_);
    std::vector<Rule> out;
    for (const Alarm& a : alarms_)
        out.push_back(a.rule());
    return out;
}

int UnitAlarms::generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

// Reads alarms_ and generation_ without locking, so only a caller that already holds mutex_ may
// use it.
void UnitAlarms::collect(std::size_t i, const std::vector<Event>& events, int64_t epochMs,
                         std::vector<AlarmNotice>& out) const
{
    for (const Event& e : events)
        out.push_back({static_cast<int>(i), generation_, alarms_[i].rule(), e, epochMs});
}

template <class Step>
std::vector<AlarmNotice> UnitAlarms::each(int64_t epochMs, Step step)
{
    std::vector<AlarmNotice> out;
    // The lock stays held across every step, so a reading or tick never sees a list half replaced.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < alarms_.size(); ++i)
        collect(i, step(alarms_[i]), epochMs, out);
    return out;
}

std::vector<AlarmNotice> UnitAlarms::feed(int64_t nowMs, int64_t epochMs, const double* values, const int* status,
                                          int channels)
{
    return each(epochMs, [&](Alarm& a) {
        // Rule channels are 1-based; a rule whose channel lies outside the reading's channels,
        // e.g. channel 5 of a 4-channel reading, gets no events.
        const int c = a.rule().channel - 1;
        return c >= 0 && c < channels ? a.feed(nowMs, values[c], status[c]) : std::vector<Event>();
    });
}

std::vector<AlarmNotice> UnitAlarms::tick(int64_t nowMs, int64_t epochMs)
{
    return each(epochMs, [nowMs](Alarm& a) { return a.tick(nowMs); });
}

std::vector<AlarmNotice> UnitAlarms::acknowledgeAll(int64_t nowMs, int64_t epochMs)
{
    return each(epochMs, [nowMs](Alarm& a) { return a.acknowledge(nowMs); });
}

std::vector<AlarmNotice> UnitAlarms::acknowledge(int generation, int index, int64_t nowMs, int64_t epochMs)
{
    std::vector<AlarmNotice> out;
    std::lock_guard lock(mutex_);
    // A stale generation or an index out of range returns no notices and changes nothing.
    if (generation != generation_ || index < 0 || index >= static_cast<int>(alarms_.size()))
        return out;
    const auto i = static_cast<std::size_t>(index);
    collect(i, alarms_[i].acknowledge(nowMs), epochMs, out);
    return out;
}

AlarmShow UnitAlarms::show() const
{
    std::lock_guard lock(mutex_);
    AlarmShow s = AlarmShow::None;
    // One raised alarm decides at once; otherwise any acknowledged one makes the result steady.
    for (const Alarm& a : alarms_) {
        if (a.state() == State::Raised)
            return AlarmShow::Blinking;
        if (a.state() == State::Acknowledged)
            s = AlarmShow::Steady;
    }
    return s;
}

std::vector<State> UnitAlarms::states() const
{
    std::lock_guard lock(mutex_);
    std::vector<State> out;
    for (const Alarm& a : alarms_)
        out.push_back(a.state());
    return out;
}

std::string eventValueText(const Rule& rule, const Event& event)
{
    // event.value != event.value is true only for NaN.
    if (event.status != alarm::kStatusValid || event.value != event.value)
        return "-";
    char buf[48];
    // e.g. 250 with unit "mV" gives "250mV"; %.5g keeps at most five significant digits.
    std::snprintf(buf, sizeof buf, "%.5g%s", event.value, rule.unit.c_str());
    return buf;
}

std::string programEventText(const Rule& rule, const Event& event)
{
    // Any kind other than Raise or Acknowledge is shown as cleared.
    const char* kind = event.kind == EventKind::Raise         ? str::kAlarmRaised
                       : event.kind == EventKind::Acknowledge ? str::kAlarmAcknowledged
                                                              : str::kAlarmCleared;
    // Short enough for the event list's cell: the condition without hysteresis, hold and latch.
    char condition[96];
    switch (rule.condition) {
    case alarm::Condition::Above:
        std::snprintf(condition, sizeof condition, "above %g", rule.level);
        break;
    case alarm::Condition::Below:
        std::snprintf(condition, sizeof condition, "below %g", rule.level);
        break;
    case alarm::Condition::Outside:
        std::snprintf(condition, sizeof condition, "outside %g %g", rule.level, rule.high);
        break;
    case alarm::Condition::NoData:
        std::snprintf(condition, sizeof condition, "nodata %gs", rule.noDataS);
        break;
    }
    // e.g. a raise on channel 1 of a rule above 3.3 in V with value 3.5 gives the raised text,
    // then " CH1 3.5V above 3.3".
    return std::string(kind) + " CH" + std::to_string(rule.channel) + " " + eventValueText(rule, event) + " " +
           condition;
}

} // namespace qmx
