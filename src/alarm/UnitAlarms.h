#pragma once
// The alarms of one connected unit: its rules fed with the unit's readings. Plain logic: no
// window, no I/O. The acquisition thread feeds it, the user interface thread sets its rules and
// acknowledges; each call returns the changes of state it caused, with the rule that caused them.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qmx/alarm.h"

namespace qmx {

// One change of state of one alarm, by value: it travels to the user interface thread.
struct AlarmNotice {
    int index = 0;      // the rule's place in its unit's list
    int generation = 0; // the rule list it belongs to (a list set later has another)
    alarm::Rule rule;
    alarm::Event event;
    int64_t epochMs = 0; // the wall clock when it happened
};

// What the window shows of a unit's alarms.
enum class AlarmShow { None, Blinking, Steady };

class UnitAlarms {
public:
    // Replaces the rules; their alarms start from normal.
    void setRules(const std::vector<alarm::Rule>& rules);
    std::vector<alarm::Rule> rules() const;
    int generation() const;

    // One reading of the unit (values and status codes per channel) at @p nowMs on a monotonic clock.
    std::vector<AlarmNotice> feed(int64_t nowMs, int64_t epochMs, const double* values, const int* status,
                                  int channels);
    // Time passes: hold times that have run out and units that send no data raise here.
    std::vector<AlarmNotice> tick(int64_t nowMs, int64_t epochMs);
    // The user acknowledges every raised alarm.
    std::vector<AlarmNotice> acknowledgeAll(int64_t nowMs, int64_t epochMs);
    // The user acknowledges one alarm (a notification's action); ignored for a rule list replaced since.
    std::vector<AlarmNotice> acknowledge(int generation, int index, int64_t nowMs, int64_t epochMs);

    // Any raised alarm not yet acknowledged blinks; acknowledged ones stand; else none.
    AlarmShow show() const;
    // The state of each rule, in order.
    std::vector<alarm::State> states() const;

private:
    // Runs @p step on every alarm under the lock and gathers what it caused.
    template <class Step>
    std::vector<AlarmNotice> each(int64_t epochMs, Step step);
    void collect(std::size_t i, const std::vector<alarm::Event>& events, int64_t epochMs,
                 std::vector<AlarmNotice>& out) const;

    mutable std::mutex mutex_; // guards alarms_ and generation_: fed by the acquisition thread, set by the UI
    std::vector<alarm::Alarm> alarms_;
    int generation_ = 0;
};

// The unit's event list line of a change: "アラーム発生 CH1 3.4124V above 3.3", "アラーム解除 ...".
std::string programEventText(const alarm::Rule& rule, const alarm::Event& event);
// The value of an event in the rule's unit ("3.41235V"); "-" when there was no valid value.
std::string eventValueText(const alarm::Rule& rule, const alarm::Event& event);

} // namespace qmx
