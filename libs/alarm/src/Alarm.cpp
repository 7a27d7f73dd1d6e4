// The running state of a rule.
#include <cmath>
#include <limits>
#include <utility>

#include "qmx/alarm.h"

namespace qmx::alarm {

// lastValue_ starts as NaN, so an event pushed before any feed (a no-data raise from tick) carries
// no value.
Alarm::Alarm(Rule rule) : rule_(std::move(rule)), lastValue_(std::numeric_limits<double>::quiet_NaN()) {}

bool Alarm::raiseCondition(double v) const
{
    switch (rule_.condition) {
    case Condition::Above:
        return v > rule_.level;
    case Condition::Below:
        return v < rule_.level;
    case Condition::Outside:
        return v < rule_.level || v > rule_.high;
    case Condition::NoData:
        break;
    }
    return false;
}

// Hysteresis moves the way back away from the level. For example, "above 24.5 hysteresis 0.2"
// raises above 24.5 but clears only at 24.3 or lower. Values between the two change nothing.
bool Alarm::clearCondition(double v) const
{
    const double h = rule_.hysteresis;
    switch (rule_.condition) {
    case Condition::Above:
        return v <= rule_.level - h;
    case Condition::Below:
        return v >= rule_.level + h;
    case Condition::Outside:
        return v >= rule_.level + h && v <= rule_.high - h;
    case Condition::NoData:
        break;
    }
    return true;
}

// Only the first call, whether feed or tick, sets the start, so a no-data rule counts silence from
// the moment the alarm is first used.
void Alarm::start(int64_t nowMs)
{
    if (started_)
        return;
    started_ = true;
    lastValidMs_ = nowMs;
}

void Alarm::push(EventKind kind, int64_t nowMs, std::vector<Event>& out)
{
    out.push_back(Event{kind, nowMs, lastValue_, lastStatus_, state_});
}

void Alarm::raise(int64_t nowMs, std::vector<Event>& out)
{
    state_ = State::Raised;
    holdSince_.reset();
    conditionGone_ = false;
    push(EventKind::Raise, nowMs, out);
}

void Alarm::clear(int64_t nowMs, std::vector<Event>& out)
{
    state_ = State::Normal;
    conditionGone_ = false;
    push(EventKind::Clear, nowMs, out);
}

std::vector<Event> Alarm::feed(int64_t nowMs, double value, int status)
{
    start(nowMs);
    std::vector<Event> out;
    lastValue_ = value;
    lastStatus_ = status;
    const bool valid = status == kStatusValid && std::isfinite(value);
    if (rule_.condition == Condition::NoData) {
        if (valid) {
            lastValidMs_ = nowMs;
            // An acknowledged alarm, or a raised one without latch, clears on the first valid
            // value. A latched raised alarm only notes that its condition has gone and waits for
            // acknowledge.
            if (state_ == State::Acknowledged || (state_ == State::Raised && !rule_.latch))
                clear(nowMs, out);
            else if (state_ == State::Raised)
                conditionGone_ = true;
        }
        // The no-data rule decides whether to raise in tick, after lastValidMs_ may have moved.
        std::vector<Event> more = tick(nowMs);
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }
    if (!valid) {
        holdSince_.reset();
        return out;
    }
    if (state_ == State::Normal) {
        if (!raiseCondition(value)) {
            holdSince_.reset();
            return out;
        }
        if (!holdSince_)
            holdSince_ = nowMs;
        // For example, with hold 3 s and the condition holding since 1000 ms, the raise comes at
        // the first feed or tick at 4000 ms or later. Hold 0 raises on the first crossing value.
        if (static_cast<double>(nowMs - *holdSince_) >= rule_.holdS * 1000.0)
            raise(nowMs, out);
        return out;
    }
    // In Raised or Acknowledged, only the clear test with its hysteresis can end the alarm.
    if (clearCondition(value)) {
        if (state_ == State::Raised && rule_.latch)
            conditionGone_ = true;
        else
            clear(nowMs, out);
    } else if (raiseCondition(value)) {
        conditionGone_ = false; // back again before anyone acknowledged: the latch holds it anyway
    }
    return out;
}

std::vector<Event> Alarm::tick(int64_t nowMs)
{
    start(nowMs);
    std::vector<Event> out;
    const bool silent = static_cast<double>(nowMs - lastValidMs_) >= rule_.noDataS * 1000.0;
    // A raised or acknowledged alarm never raises again here.
    if (state_ != State::Normal) {
        if (rule_.condition == Condition::NoData && silent)
            conditionGone_ = false; // silent again before anyone acknowledged
        return out;
    }
    if (rule_.condition == Condition::NoData) {
        if (silent)
            raise(nowMs, out);
    } else if (holdSince_ && static_cast<double>(nowMs - *holdSince_) >= rule_.holdS * 1000.0) {
        raise(nowMs, out);
    }
    return out;
}

// A latched alarm whose condition is gone gives an Acknowledge event and then a Clear, in that
// order.
std::vector<Event> Alarm::acknowledge(int64_t nowMs)
{
    std::vector<Event> out;
    if (state_ != State::Raised)
        return out;
    state_ = State::Acknowledged;
    push(EventKind::Acknowledge, nowMs, out);
    if (conditionGone_)
        clear(nowMs, out);
    return out;
}

} // namespace qmx::alarm
