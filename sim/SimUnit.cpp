/*
 * Simulates the measuring units and a relay unit. parseUnitSpec() turns a text such as
 * MODEL:COMn,key=value into UnitOptions, and makeDevice() builds a SimUnit from them, or a
 * SimRelay wrapping a SimUnit for the model behind the relay. A SimUnit decodes the host's frames
 * in receive() and answers each one in handle(); tick() streams readings that reading() builds
 * from the kShapes rows, at the unit's interval, followed by event frames for over range, counter
 * limits, range changes and test events. The relay answers text lines itself and passes all other
 * bytes to its inner unit only in normal mode.
 */
#include "SimUnit.h"

#include "qmx/ports.h"
#include "qmx/relay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <sstream>

namespace qmx::sim {

namespace {

// Readings this late are still sent (a busy host); later than this, the unit was stopped.
constexpr int64_t kCatchUpMs = 250;

// The whole text must be a number in @p base from 0 to 100000000, so the result always fits an
// int: "12" gives 12, while "12x", "-3" and "" fail.
bool parseInt(const std::string& s, int& out, int base = 10)
{
    if (s.empty() || s.size() > 10)
        return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, base);
    // A nonzero end character means text follows the number.
    if (*end != '\0' || v < 0 || v > 100000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

int defaultRange(const ModelInfo& m)
{
    // Automatic ranging where the model has it, else its first range (or none).
    return m.autoRange() || m.ranges.empty() ? 0 : 1;
}

// What a value of a model looks like: the first row for the model, the range in use
// (0: any) and the channel (-1: any) gives it.
struct Shape {
    int code;
    int range;
    int channel;
    // signal() adds perChannel times the channel number, wave times the sine, the drift when
    // perChannel is nonzero, and noise times one noise sample.
    double base;
    double perChannel; // added per channel number
    double wave;       // amplitude of a slow sine (a decade exponent for a sweep)
    double noise;
    bool sweep; // base * 10^(wave * sine): a value that crosses units of measure
};

// clang-format off
constexpr Shape kShapes[] = {
    {101, 0, -1, 3.3, 0, 0.8, 0.0005, false},
    {102, 4, -1, 1.25, 0, 0.2, 0.001, false}, // the 10 A input
    {102, 0, -1, 0.025, 0, 0.006, 0.00001, false},
    {103, 0, -1, 4700.0, 0, 150.0, 0.5, false},
    {104, 2, -1, 12.4, 0, 0.3, 0.01, false},
    {104, 0, -1, 5.2, 0, 0.3, 0.01, false},
    {105, 2, -1, 1520.0, 0, 20.0, 0.5, false},
    {105, 0, -1, 850.0, 0, 20.0, 0.5, false},
    {106, 0, 0, 120.5, 0, 5.0, 0.3, false},
    {106, 0, 1, -35.2, 0, 5.0, 0.3, false},
    {106, 0, 2, 8.1, 0, 5.0, 0.3, false},
    {106, 0, 3, 250.0, 0, 5.0, 0.3, false},
    {107, 0, 0, 0.01, 0, 1.5, 0, true},   // capacitance, uF: about 300 pF ... 0.3 uF
    {107, 0, 1, 1000.0, 0, 1.5, 0, true}, // inductance, uH: about 30 uH ... 30 mH
    {111, 0, -1, 23.5, 10.0, 0.8, 0.05, false},
    {112, 0, -1, 23.5, 10.0, 0.8, 0.05, false},
    {113, 0, -1, 23.5, 10.0, 0.8, 0.05, false},
    {121, 0, 0, 55.0, 0, 3.0, 0.1, false},
    {121, 0, 1, 21.3, 0, 0.5, 0.05, false},
};
// clang-format on

std::string defaultVersion(int code)
{
    char text[32];
    // Example: code 105 gives "Ver1.05", and only the last two digits of the code are used.
    std::snprintf(text, sizeof text, "Ver1.%02d", code % 100);
    return text;
}

} // namespace

// Splits at the first colon, then the rest at its first comma: "801/105:COM3,mode=set,retry=2"
// gives the relay 801 with 105 behind it, the port text "COM3" and the options "mode=set,retry=2".
std::optional<UnitOptions> parseUnitSpec(const std::string& spec, std::string& error)
{
    UnitOptions o;
    const auto colon = spec.find(':');
    if (colon == std::string::npos) {
        error = "expected MODEL:COMn in '" + spec + "'";
        return std::nullopt;
    }
    std::string model = spec.substr(0, colon);
    std::string rest = spec.substr(colon + 1);
    std::string options;
    if (const auto comma = rest.find(','); comma != std::string::npos) {
        options = rest.substr(comma + 1);
        rest = rest.substr(0, comma);
    }
    if (const auto slash = model.find('/'); slash != std::string::npos) {
        // The model behind the slash must be a known model; the text before the slash is checked
        // below.
        if (!parseInt(model.substr(slash + 1), o.inner) || !modelByCode(o.inner)) {
            error = "unknown model behind the relay in '" + spec + "'";
            return std::nullopt;
        }
        model = model.substr(0, slash);
    }
    // The relay code passes without modelByCode(), which the relay is not looked up in.
    if (!parseInt(model, o.model) || (o.model != kRelayCode && !modelByCode(o.model))) {
        error = "unknown model '" + model + "' (known: 101 102 103 104 105 106 107 111 112 113 121 131 801)";
        return std::nullopt;
    }
    // inner is only set when the spec has a slash.
    if (o.inner && o.model != kRelayCode) {
        error = "only a relay unit (801) has a unit behind it: '" + spec + "'";
        return std::nullopt;
    }
    o.port = portNumberOf(rest);
    if (o.port == 0) {
        error = "expected a port COM1 ... COM255 in '" + spec + "'";
        return std::nullopt;
    }
    std::istringstream in(options);
    std::string item;
    // Items are separated by commas; empty items are skipped, and a key without "=" takes the
    // value "1", so "cut" means cut=1.
    while (std::getline(in, item, ',')) {
        if (item.empty())
            continue;
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "1" : item.substr(eq + 1);
        int n = 0;
        bool ok = true;
        // Each key sets one option, and the comma expressions assign first and then yield true.
        // Keys in seconds are stored in milliseconds: disconnect=5 gives 5000. status takes 2 to 4
        // or "cycle", switch must be above 0, and the keys mode, short, retry and fail count only
        // for model 801; for other models they fall to the last branch and are refused.
        if (key == "version")
            o.version = value.substr(0, 32);
        else if (key == "disconnect")
            ok = parseInt(value, n) && (o.disconnectAfterMs = n * 1000, true);
        else if (key == "disconnect_ms")
            ok = parseInt(value, o.disconnectAfterMs);
        else if (key == "cut")
            o.cutFrame = value != "0";
        else if (key == "garbage")
            ok = parseInt(value, o.garbagePerSecond);
        else if (key == "delay")
            ok = parseInt(value, o.replyDelayMs);
        else if (key == "silent")
            o.silent = value != "0";
        else if (key == "battery")
            o.batteryLow = value == "low" || value == "1";
        else if (key == "overrange")
            o.overRange = value != "0";
        else if (key == "events")
            ok = parseInt(value, n) && (o.eventEveryMs = n * 1000, true);
        else if (key == "events_ms")
            ok = parseInt(value, o.eventEveryMs);
        else if (key == "status")
            ok = value == "cycle" ? (o.status = kStatusCycle, true)
                                  : parseInt(value, o.status) && o.status >= 2 && o.status <= 4;
        else if (key == "switch")
            ok = parseInt(value, n) && n > 0 && (o.switchEveryMs = n * 1000, true);
        else if (key == "switch_ms")
            ok = parseInt(value, o.switchEveryMs) && o.switchEveryMs > 0;
        else if (key == "mode" && o.model == kRelayCode) {
            // The value is stored even when refused, but a refused item ends the parse with an
            // error.
            ok = value == "normal" || value == "set" || value == "relayset" || value == "e00" || value == "e01" ||
                 value == "e02" || value == "mute";
            o.relayMode = value;
        } else if (key == "short" && o.model == kRelayCode) {
            o.relayShort = value != "0";
        } else if (key == "retry" && o.model == kRelayCode) {
            // retry is how many times each new command fails before it is carried out.
            ok = parseInt(value, o.relayRetries) && o.relayRetries <= 10;
        } else if (key == "fail" && o.model == kRelayCode) {
            // fail is the command number, 0 to 4, that SimRelay::command() refuses.
            ok = parseInt(value, o.relayFailStep) && o.relayFailStep <= 4;
        } else if (key == "seed")
            ok = parseInt(value, n) && (o.seed = static_cast<uint32_t>(n), true);
        else
            ok = false;
        // The first bad item ends the parse; options set before it are discarded with o.
        if (!ok) {
            error = "bad option '" + item + "' in '" + spec + "'";
            return std::nullopt;
        }
    }
    return o;
}

// ---- SimUnit ----

std::vector<std::string> SimUnit::commands() const
{
    // Hands out a copy under commandsMutex_, which handle() also takes when it appends, so a
    // reader in another thread never sees a list being changed.
    std::lock_guard lock(commandsMutex_);
    return commands_;
}

// The noise seed is the option seed plus the model code, so units of different models differ while
// every run with the same seed repeats.
SimUnit::SimUnit(const ModelInfo& model, const UnitOptions& options)
    : model_(model), options_(options), interval_(model.intervalDefault), rangeSelection_(defaultRange(model)),
      rng_(options.seed + static_cast<uint32_t>(model.code))
{
    // Without a version option the unit reports one made from its model code.
    if (options_.version.empty())
        options_.version = defaultVersion(model.code);
}

// Gives the first range, counting from 1, whose full scale holds the magnitude, and the top
// automatic range when none does, which reading() then marks over range. Example: full scales 0.5,
// 5 and 50 with magnitude 3 give range 2.
int SimUnit::autoRange(double magnitude) const
{
    // Auto ranging uses the ranges of the main input (the QMX-102's 10 A input is never chosen).
    const int count = model_.autoRangeTop;
    for (int r = 1; r <= count; ++r)
        if (magnitude <= model_.ranges[static_cast<std::size_t>(r - 1)].fullScale)
            return r;
    return count;
}

double SimUnit::signal(int channel, double t)
{
    // One cycle every 20 s, and the channel number shifts each channel's phase by that many
    // radians.
    const double wave = std::sin(2 * std::numbers::pi * t / 20.0 + channel);
    // A slow drift of plus or minus 0.02 with one cycle every 300 s.
    const double drift = 0.02 * std::sin(2 * std::numbers::pi * t / 300.0);
    // One noise sample per call, drawn even for sweep rows and for models without a row.
    const double n = noise_(rng_);
    const int range = rangeSelection_;
    // The first matching row wins, so a row for one range must come before the row of the same
    // model for any range, as the rows with range 2 and 4 do.
    for (const Shape& sh : kShapes) {
        if (sh.code != model_.code || (sh.range != 0 && sh.range != range) ||
            (sh.channel >= 0 && sh.channel != channel))
            continue;
        // Example: wave 1.5 moves the value between about base / 31.6 and base * 31.6.
        if (sh.sweep)
            return sh.base * std::pow(10.0, sh.wave * wave);
        return sh.base + sh.perChannel * channel + sh.wave * wave + drift * (sh.perChannel != 0) + sh.noise * n;
    }
    // A model with no row reads 0.
    return 0.0;
}

proto::Reading SimUnit::reading(int64_t nowMs)
{
    // Time counts from the first reading or the first bytes received, whichever comes first.
    if (start_ < 0)
        start_ = nowMs;
    const double t = static_cast<double>(nowMs - start_) / 1000.0;
    proto::Reading r;
    r.sequence = sequence_++;
    r.channels = model_.channelCount();
    r.status.fill(proto::kValid);
    // A counter has one wide value, and none of the range, blanking or forced-status steps below
    // apply to it.
    if (model_.panel == PanelKind::Counter) {
        r.wide = true;
        counterReading(r, t);
        return r;
    }
    for (int c = 0; c < r.channels; ++c)
        r.values[static_cast<std::size_t>(c)] = signal(c, t);
    // Selection 0 on a model with automatic ranging means the range is chosen from the first
    // channel's value.
    int range = rangeSelection_;
    if (!model_.ranges.empty()) {
        if (model_.autoRange() && rangeSelection_ == 0)
            range = autoRange(std::fabs(r.values[0]));
        // Only the first channel is compared with the full scale of the range in use.
        if (range >= 1 && range <= static_cast<int>(model_.ranges.size()) &&
            std::fabs(r.values[0]) > model_.ranges[static_cast<std::size_t>(range - 1)].fullScale)
            r.status[0] = proto::kOverRange;
    }
    // For each channel: blank outside its live range, then the overrange option, then the forced
    // status, each overriding the one before.
    for (int c = 0; c < r.channels; ++c) {
        const auto i = static_cast<std::size_t>(c);
        const int live = model_.channels[i].liveRange;
        // A channel with a liveRange other than 0 shows a value only in that range.
        if (live != 0 && live != range) {
            r.values[i] = 0.0;
            r.status[i] = proto::kBlank;
        }
        if (options_.overRange)
            r.status[i] = proto::kOverRange;
        // Zero means nothing is forced, so the status already set stays.
        if (const int forced = forcedStatus(t))
            r.status[i] = static_cast<uint8_t>(forced);
    }
    // A negative range is reported as 0.
    r.range = static_cast<uint16_t>(range < 0 ? 0 : range);
    return r;
}

// Example: 305 and 423 are accepted, 306, 103 and 500 are not.
static bool counterRangeValid(int range)
{
    // What the counter panel sends: 0-2 (edges), 100-102 (encoder x4, x2, up/down),
    // 200-202 (gate AUTO, 100 ms, 1 s), 300-305 and 400-423 (pulse or phase x 3 + prescaler).
    const int base = range / 100, rest = range % 100;
    switch (base) {
    case 0:
    case 1:
    case 2:
        return rest <= 2;
    case 3:
        return rest <= 5;
    case 4:
        return rest <= 23;
    default:
        return false;
    }
}

// The counter mode a range number selects: 0 pulse, 1 encoder, 2 up/down, 3 frequency,
// 4 single-phase and 5 two-phase time base.
static int counterModeOf(int range)
{
    const int base = range / 100;
    // Example: 0 to 2 give 0, 100 and 101 give 1, 102 gives 2, 200 to 202 give 3, 3xx gives 4, 4xx
    // gives 5.
    return range == 102 ? 2 : base >= 2 ? base + 1 : base;
}

void SimUnit::counterReading(proto::Reading& r, double t)
{
    // The hundreds pick the kind of measurement and the rest picks the gate or prescaler.
    const int base = rangeSelection_ / 100, rest = rangeSelection_ % 100;
    int reported = rangeSelection_;
    double value = 0;
    if (base == 2) {
        // Frequency in 0.1 Hz: about 1 kHz with AC coupling (the DC part is gone), 1 MHz with DC.
        const double hz = (acCoupling_ ? 1.0e3 : 1.0e6) * (1.0 + 0.001 * std::sin(t));
        // The value is in tenths of a hertz: about 1000 Hz gives about 10000.
        value = std::round(hz * 10.0);
        if (rest == 0)
            reported = base * 100 + (hz >= 1.0e5 ? 1 : 2); // AUTO: 100 ms for fast signals, 1 s for slow
    } else if (base == 3 || base == 4) {
        // A period in ns sweeping from about 0.5 us to 3 s; the 1/64 prescaler reports hundreds of ns.
        const double ns = 500.0 * std::pow(10.0, 3.4 * (1.0 + std::sin(t / 4.0)));
        // The rest modulo 3 is the prescaler: 1 and 2 are fixed, 0 is automatic and gives 2 above
        // one second.
        int prescale = rest % 3;
        if (prescale == 0)
            prescale = ns > 1.0e9 ? 2 : 1; // AUTO
        // The automatic choice is reported as the prescaler actually used: range 403 with a period
        // of 2 s reports 405, and 300 with 1 ms reports 301.
        reported = base * 100 + rest - rest % 3 + (rest % 3 == 0 ? prescale : rest % 3);
        // With prescaler 2 the period is sent in hundreds of ns, else in ns.
        value = std::round(prescale == 2 ? ns / 100.0 : ns);
    } else {
        // Counting: up, or up and down for the up/down counter (range 102).
        count_ += rangeSelection_ == 102 ? (std::sin(t) > 0 ? 3 : -3) : 7;
        value = count_;
        // The limits, when set: an event when the count leaves or re-enters [UNDER, OVER].
        const int zone = !limitsOn_ ? 0 : count_ > limitOver_ ? 1 : count_ < limitUnder_ ? -1 : 0;
        // An event is made only when the zone changes, so a count that stays above OVER gives one
        // event; tick() sends it after the reading.
        if (zone != limitZone_) {
            pendingEvent_ = zone > 0 ? "OVER" : zone < 0 ? "UNDER" : "範囲内";
            // Leaving the range is an alarm, coming back into it is not.
            pendingAlarm_ = zone != 0;
            limitZone_ = zone;
        }
    }
    r.values[0] = value;
    r.range = static_cast<uint16_t>(reported);
}

int SimUnit::forcedStatus(double tSeconds) const
{
    // A status of 2 to 4 is forced for the whole session.
    if (options_.status >= 2)
        return options_.status;
    // Example: at t = 5 s this gives 1 + 2 % 4 = 3, and at t = 9 s it gives 1 again.
    if (options_.status == kStatusCycle) // valid, no value, over range, blank: two seconds each
        return 1 + static_cast<int>(tSeconds / 2.0) % 4;
    // Zero: no status is forced.
    return 0;
}

void SimUnit::handle(const proto::Frame& f, std::vector<uint8_t>& out)
{
    auto append = [&out](const std::vector<uint8_t>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    auto ack = [&](proto::AckResult result) { append(proto::encodeAck({f.type, result})); };
    switch (f.type) {
    case proto::Type::IdentRequest:
        // Answered with the model code and version even before Start.
        identified_ = true;
        append(proto::encodeIdent({static_cast<uint16_t>(model_.code), options_.version}));
        break;
    case proto::Type::SetInterval: {
        const auto ms = proto::decodeSetInterval(f);
        // An interval outside the model's minimum and kIntervalMax is refused and the old one
        // stays.
        if (ms && static_cast<int>(*ms) >= model_.intervalMin && *ms <= static_cast<uint32_t>(kIntervalMax)) {
            interval_ = static_cast<int>(*ms);
            ack(proto::AckResult::Ok);
        } else {
            ack(proto::AckResult::Rejected);
        }
        break;
    }
    case proto::Type::SetRange: {
        const auto range = proto::decodeSetRange(f);
        // Range 0 is accepted only where the model allows it; beyond rangeNumberMax it is refused.
        bool ok =
            range && static_cast<int>(*range) <= model_.rangeNumberMax && (*range != 0 || model_.rangeZeroAccepted);
        if (ok && model_.panel == PanelKind::Counter)
            ok = counterRangeValid(*range);
        // Compared with the selection before it changes, so a new range in the same mode keeps the
        // coupling.
        if (ok && model_.panel == PanelKind::Counter && counterModeOf(*range) != counterModeOf(rangeSelection_))
            acCoupling_ = false; // another mode starts on DC coupling
        if (ok)
            rangeSelection_ = *range;
        ack(ok ? proto::AckResult::Ok : proto::AckResult::Rejected);
        break;
    }
    case proto::Type::Command: {
        const auto text = proto::decodeCommand(f);
        {
            std::lock_guard lock(commandsMutex_);
            // Every command is recorded, an undecodable one as an empty text, whether or not it is
            // then accepted.
            commands_.push_back(text.value_or(""));
        }
        int a = 0, b = 0;
        // Only a counter takes commands; every other model answers Rejected.
        bool ok = model_.panel == PanelKind::Counter && text;
        if (ok && (*text == "A 1" || *text == "A 0")) {
            // "A 0" switches AC coupling on and "A 1" switches it off.
            acCoupling_ = *text == "A 0";
        } else if (ok && std::sscanf(text->c_str(), "L %d %d", &a, &b) == 2 && (a < b || (a == 0 && b == 0))) {
            // Example: "L -5 100" sets UNDER -5 and OVER 100, "L 0 0" switches the limits off, and
            // "L 5 5" is refused.
            limitsOn_ = !(a == 0 && b == 0);
            limitUnder_ = a;
            limitOver_ = b;
        } else {
            ok = false;
        }
        ack(ok ? proto::AckResult::Ok : proto::AckResult::Rejected);
        break;
    }
    case proto::Type::Start:
        // Readings continue from the existing schedule; nextSample_ is not reset here.
        streaming_ = true;
        if (model_.panel == PanelKind::Counter) {
            // A session starts on the counter's defaults, as a new panel shows them.
            acCoupling_ = false;
            limitsOn_ = false;
            // The zone goes back to inside as well, so the first reading out of range makes an
            // event.
            limitUnder_ = limitOver_ = limitZone_ = 0;
        }
        ack(proto::AckResult::Ok);
        break;
    case proto::Type::Stop:
        streaming_ = false;
        ack(proto::AckResult::Ok);
        break;
    case proto::Type::Ping:
        // A ping gets a pong frame instead of an acknowledgement.
        append(proto::encodeEmpty(proto::Type::Pong));
        break;
    default:
        // Unknown frame types are still acknowledged, with the result Unknown.
        ack(proto::AckResult::Unknown);
        break;
    }
}

std::vector<uint8_t> SimUnit::receive(const uint8_t* data, std::size_t size, int64_t nowMs)
{
    std::vector<uint8_t> out;
    if (start_ < 0)
        start_ = nowMs;
    // Each frame completed by these bytes is handled in turn, and its answers are appended in the
    // same order.
    decoder_.feed(data, size, [&](const proto::Frame& f) { handle(f, out); });
    // A silent unit still handles frames and changes its state, but sends nothing.
    return options_.silent ? std::vector<uint8_t>{} : out;
}

std::vector<uint8_t> SimUnit::tick(int64_t nowMs)
{
    std::vector<uint8_t> out;
    // Nothing is streamed before Start or after Stop.
    if (options_.silent || !streaming_)
        return out;
    auto append = [&out](const std::vector<uint8_t>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    // The battery frame goes out once, on the first tick that streams.
    if (options_.batteryLow && !batteryReported_) {
        batteryReported_ = true;
        append(proto::encodeBattery(true));
    }
    if (options_.switchEveryMs > 0 && nowMs >= nextSwitch_) {
        // Somebody turns the unit's own switch: range 1 <-> 2.
        if (nextSwitch_ != 0)
            rangeSelection_ = rangeSelection_ == 1 ? 2 : 1;
        nextSwitch_ = nowMs + options_.switchEveryMs;
    }
    if (nowMs >= nextSample_) {
        // A unit keeps its own pace: readings a busy host let fall due are all sent, one after
        // another. After a stall (the emulator stopped), it goes on from now without a burst.
        nextSample_ = nowMs - nextSample_ < kCatchUpMs ? nextSample_ + interval_ : nowMs;
        const proto::Reading r = reading(nowMs);
        append(proto::encodeReading(r));
        if (onReading_)
            onReading_(r);
        // Only the first channel's status makes over range events, and only when it changes.
        const bool over = r.status[0] == proto::kOverRange;
        if (over != overRangeReported_) {
            overRangeReported_ = over;
            append(proto::encodeEvent({over, over ? "オーバーレンジ" : "測定範囲内に復帰"}));
        }
        if (!pendingEvent_.empty()) {
            append(proto::encodeEvent({pendingAlarm_, pendingEvent_}));
            pendingEvent_.clear();
        }
        // Skipped for counters and while lastReportedRange_ is negative, which is before any
        // reading has been recorded.
        if (r.range != lastReportedRange_ && lastReportedRange_ >= 0 && model_.panel != PanelKind::Counter)
            append(proto::encodeEvent({false, "レンジ切替 " + std::to_string(r.range)}));
        lastReportedRange_ = r.range;
    }
    if (options_.eventEveryMs > 0 && nowMs >= nextEvent_) {
        // While nextEvent_ is 0 the pass only schedules; later events alternate their alarm flag
        // with the parity of the reading count.
        if (nextEvent_ != 0)
            append(proto::encodeEvent({(sequence_ & 1) != 0, "テストイベント"}));
        nextEvent_ = nowMs + options_.eventEveryMs;
    }
    return out;
}

int64_t SimUnit::nextTickMs(int64_t nowMs) const
{
    // INT64_MAX lets SimHost wait on other units or on its own limit.
    if (options_.silent || !streaming_)
        return INT64_MAX;
    // A pending battery frame is due now, so the host's poll does not sleep.
    if (options_.batteryLow && !batteryReported_)
        return nowMs;
    int64_t due = nextSample_;
    if (options_.switchEveryMs > 0)
        due = std::min(due, nextSwitch_);
    if (options_.eventEveryMs > 0)
        due = std::min(due, nextEvent_);
    return due;
}

// ---- SimRelay ----

SimRelay::SimRelay(std::unique_ptr<SimDevice> inner, const UnitOptions& options)
    : inner_(std::move(inner)), shortPayload_(options.relayShort), retries_(options.relayRetries),
      failStep_(options.relayFailStep), mode_(options.relayMode),
      version_(options.version.empty() ? std::string("1.00") : options.version.substr(0, 4))
{
    // Only a relay started with mode=set is in set mode; the reset command ends it.
    setMode_ = mode_ == "set";
}

// The answer to "T": the settings in set mode, fixed texts in the other modes, and nothing at all
// when mute.
std::string SimRelay::statusReply() const
{
    if (mode_ == "set") {
        relay::RelaySettings s;
        std::snprintf(s.version, sizeof s.version, "%.4s", version_.c_str());
        s.relayType = static_cast<int16_t>(frequencyType_);
        s.relayChannel = static_cast<int16_t>(channel_);
        s.relayId = static_cast<uint16_t>(receiveId_);
        s.bodyType = static_cast<int16_t>(bodyFrequencyType_);
        s.bodyChannel = static_cast<int16_t>(bodyChannel_);
        s.bodyId = static_cast<uint16_t>(bodyReceiveId_);
        std::string reply = relay::formatSettings(s);
        // Keeps the first 21 characters and ends the line there.
        if (shortPayload_) // a payload cut after the relay unit's channel
            reply = reply.substr(0, 12 + 9) + "\r\n";
        return reply;
    }
    if (mode_ == "relayset")
        return "E10\r\n";
    // Example: mode e01 answers "E01\r\n".
    if (mode_ == "e00" || mode_ == "e01" || mode_ == "e02")
        return "E0" + mode_.substr(2) + "\r\n";
    if (mode_ == "mute")
        return {};
    return "OK0\r\n";
}

std::vector<std::string> SimRelay::lines() const
{
    std::lock_guard lock(linesMutex_);
    return lines_;
}

std::string SimRelay::handleLine(const std::string& line)
{
    {
        std::lock_guard lock(linesMutex_);
        lines_.push_back(line);
    }
    // A mute relay records each line but answers none.
    if (mode_ == "mute")
        return {};
    // "T" is never counted as a command, so it neither fails nor resets the retries.
    if (line == "T")
        return statusReply();
    // A command that fails a number of times first, as over a weak radio link.
    if (line != lastCommand_) {
        lastCommand_ = line;
        failuresOfLast_ = 0;
    }
    // Example: with retry=2 the same command fails twice with E00 and the third time reaches
    // command(); a success clears lastCommand_, so repeating it later fails twice again.
    if (failuresOfLast_ < retries_) {
        ++failuresOfLast_;
        return "E00\r\n";
    }
    const std::string reply = command(line);
    // rfind at position 0 tests whether the reply starts with OK0.
    if (reply.rfind("OK0", 0) == 0)
        lastCommand_.clear();
    return reply;
}

std::string SimRelay::command(const std::string& line)
{
    int what = -1;
    char arg[8] = {};
    // Accepted only as "C 801 number argument" with an argument of at most 7 characters, in set
    // mode, and not for the number of the failing step.
    if (std::sscanf(line.c_str(), "C 801 %d %7s", &what, arg) != 2 || mode_ != "set" || what == failStep_)
        return "E00\r\n";
    int value = 0;
    // Commands 2, 3 and 4 ignore the argument.
    const bool numeric = std::sscanf(arg, "%d", &value) == 1;
    switch (what) {
    case 0:
        if (!numeric || value < 0 || value > 1)
            return "E00\r\n";
        frequencyType_ = value;
        bodyFrequencyType_ = value;
        return "OK0\r\n";
    case 1:
        // The channel must lie between 1 and relay::kChannels.
        if (!numeric || value < 1 || value > relay::kChannels)
            return "E00\r\n";
        channel_ = value;
        bodyChannel_ = value;
        return "OK0\r\n";
    case 2:
        // A new id is made from the old one, kept within 16 bits, and the body gets the same id.
        bodyReceiveId_ = receiveId_ = (receiveId_ * 31 + 7) & 0xFFFF;
        return "OK0\r\n";
    case 3:
        // Fixed settings, the same for the relay and the body.
        frequencyType_ = 0;
        bodyFrequencyType_ = 0;
        channel_ = 5;
        bodyChannel_ = 5;
        receiveId_ = bodyReceiveId_ = 0x1A2B;
        return "OK0\r\n";
    case 4:
        // The reset ends the set mode: the pair talks by radio from now on.
        mode_ = "normal";
        setMode_ = false;
        return "OK0\r\n";
    default:
        return "E00\r\n";
    }
}

std::vector<uint8_t> SimRelay::receive(const uint8_t* data, std::size_t size, int64_t nowMs)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> frames;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        // Outside a line, a T or C byte opens a text line; every other byte goes to the frame
        // path.
        if (!inLine_ && (b == 'T' || b == 'C')) {
            inLine_ = true;
            line_.clear();
        }
        if (inLine_) {
            if (b == '\n') {
                inLine_ = false;
                // Lines may end in CR LF or in a bare LF.
                if (!line_.empty() && line_.back() == '\r')
                    line_.pop_back();
                const std::string reply = handleLine(line_);
                out.insert(out.end(), reply.begin(), reply.end());
            } else if (line_.size() < 64) {
                line_.push_back(static_cast<char>(b));
            } else {
                // The line is dropped, and the bytes after it go to the frame path until the next
                // T or C.
                inLine_ = false; // an overlong line is noise
            }
            continue;
        }
        frames.push_back(b);
    }
    // Frame bytes reach the inner unit only in normal mode; in the other modes they are dropped.
    if (inner_ && mode_ == "normal" && !frames.empty()) {
        const auto reply = inner_->receive(frames.data(), frames.size(), nowMs);
        out.insert(out.end(), reply.begin(), reply.end());
    }
    return out;
}

std::vector<uint8_t> SimRelay::tick(int64_t nowMs)
{
    // Outside normal mode nothing is streamed.
    if (inner_ && mode_ == "normal")
        return inner_->tick(nowMs);
    return {};
}

int64_t SimRelay::nextTickMs(int64_t nowMs) const
{
    // INT64_MAX when nothing can be due, so the relay never shortens the host's wait on its own.
    return inner_ && mode_ == "normal" ? inner_->nextTickMs(nowMs) : INT64_MAX;
}

std::unique_ptr<SimDevice> makeDevice(const UnitOptions& options)
{
    // A relay without a model behind it answers text lines only.
    if (options.model == kRelayCode) {
        std::unique_ptr<SimDevice> inner;
        if (options.inner) {
            // The inner unit takes every option of the relay, but its own model, and with the
            // version cleared it reports the default for its code.
            UnitOptions innerOptions = options;
            innerOptions.model = options.inner;
            innerOptions.version.clear();
            inner = std::make_unique<SimUnit>(*modelByCode(options.inner), innerOptions);
        }
        return std::make_unique<SimRelay>(std::move(inner), options);
    }
    // parseUnitSpec() has already checked that the model is known; with an unknown code,
    // modelByCode() would give nothing to dereference here.
    return std::make_unique<SimUnit>(*modelByCode(options.model), options);
}

} // namespace qmx::sim
