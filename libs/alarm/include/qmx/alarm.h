#pragma once
// Alarm rules: one rule watches one channel of one unit (model, port, channel) and raises when
// its value goes above or below a level, leaves a band, or when the unit sends no valid value
// for a while. Plain logic fed with readings and a clock; no threads, no I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qmx/catalog.h"

namespace qmx::alarm {

enum class Condition { Above, Below, Outside, NoData };

// A level as written in a rule: a number and the unit written after it ("250 mV"; unit empty:
// the channel's own unit).
struct Quantity {
    double number = 0;
    std::string unit;
};

// A rule as its text gives it, before it is tied to a model ("CH1 above 24.5 hysteresis 0.2 hold 3").
struct RuleText {
    int channel = 1; // 1-based
    Condition condition = Condition::Above;
    Quantity level;      // above, below; the low level of outside
    Quantity high;       // outside
    Quantity hysteresis; // in the channel's unit
    double holdS = 0;    // above, below, outside
    double noDataS = 0;  // no data
    bool latch = false;
    std::string text; // the text the rule was read from, tidied ("CH1 above 24.5 hold 3")
};

// Reads a rule text; nullopt with @p error saying what is wrong.
std::optional<RuleText> parseRule(std::string_view text, std::string& error);
// The canonical text of a rule (what parseRule reads back to the same rule).
std::string ruleText(const RuleText& rule);

// A rule tied to a unit, its levels in the catalogue's unit of its channel.
struct Rule {
    int modelCode = 0;
    int port = 0;
    int channel = 1; // 1-based
    Condition condition = Condition::Above;
    double level = 0; // above, below; the low level of outside
    double high = 0;  // outside
    double hysteresis = 0;
    double holdS = 0;
    double noDataS = 0;
    bool latch = false;
    std::string unit;    // the channel's unit ("V", "℃" ...)
    std::string text;    // the rule's text
    std::string command; // run on raise and on clear; empty: none
};

// Ties a rule text to a model on a port: checks the channel and converts the levels to the
// channel's unit. nullopt with @p error when the channel does not exist, a unit is not the
// channel's, low is not below high or the hysteresis leaves no way back.
std::optional<Rule> bindRule(const RuleText& text, const ModelInfo& model, int port, std::string& error);
// parseRule and bindRule in one.
std::optional<Rule> makeRule(std::string_view text, const ModelInfo& model, int port, std::string& error);

// A value in @p unit ("mV", "kΩ", "" for the channel's own) converted to @p channelUnit ("V", "MΩ", "mA" ...).
// Only the channel's unit with an SI prefix is taken; nullopt with @p error otherwise.
std::optional<double> toChannelUnit(const Quantity& q, std::string_view channelUnit, std::string& error);

enum class State { Normal, Raised, Acknowledged };
enum class EventKind { Raise, Acknowledge, Clear };

struct Event {
    EventKind kind = EventKind::Raise;
    int64_t timeMs = 0;          // the clock the alarm is fed with
    double value = 0;            // the value that caused it (NaN: none)
    int status = 1;              // its status code: 1 valid, 2 no value, 3 over range, 4 blank
    State state = State::Normal; // the state the event leads to
};

const char* stateName(State s);     // "normal", "raised", "acknowledged"
const char* eventName(EventKind k); // "raise", "acknowledge", "clear"

// Status codes of a reading's values.
inline constexpr int kStatusValid = 1;

// The running state of one rule. Fed with the values of its channel and with the time; each
// call returns the events it caused, in order.
//
// A value counts only when its status is valid and it is a number. Any other value (no value,
// over range, blank, NaN) neither raises nor clears a level rule and breaks its hold: the
// condition is not known to last. The no-data rule is the one that watches for those.
class Alarm {
public:
    explicit Alarm(Rule rule);

    const Rule& rule() const { return rule_; }
    State state() const { return state_; }

    // One value of the rule's channel at @p nowMs (a monotonic clock in ms).
    std::vector<Event> feed(int64_t nowMs, double value, int status);
    // Time passes without a reading: the no-data rule and a hold that has run out raise here.
    std::vector<Event> tick(int64_t nowMs);
    // The user acknowledges a raised alarm. A latched alarm whose condition is gone clears with it.
    std::vector<Event> acknowledge(int64_t nowMs);

private:
    bool raiseCondition(double v) const;
    bool clearCondition(double v) const;
    void start(int64_t nowMs);
    void raise(int64_t nowMs, std::vector<Event>& out);
    void clear(int64_t nowMs, std::vector<Event>& out);
    void push(EventKind kind, int64_t nowMs, std::vector<Event>& out);

    Rule rule_;
    State state_ = State::Normal;
    bool started_ = false;
    int64_t lastValidMs_ = 0;          // the last valid value, or the start
    std::optional<int64_t> holdSince_; // the condition holds since then (not raised yet)
    bool conditionGone_ = false;       // a latched alarm whose condition has cleared
    double lastValue_;
    int lastStatus_ = 0;
};

} // namespace qmx::alarm
