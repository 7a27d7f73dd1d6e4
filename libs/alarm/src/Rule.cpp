// Rule texts and levels in the units of the channels.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "qmx/alarm.h"

namespace qmx::alarm {

namespace {

// One SI prefix and its factor to the base unit.
struct Prefix {
    const char* text;
    double factor;
};

// The micro prefix is accepted three ways, as "u", the micro sign and the Greek mu, all 1e-6.
constexpr Prefix kPrefixes[] = {{"p", 1e-12}, {"n", 1e-9}, {"u", 1e-6}, {"\u00b5", 1e-6}, {"\u03bc", 1e-6},
                                {"m", 1e-3},  {"k", 1e3},  {"M", 1e6},  {"G", 1e9}};
// Units that take an SI prefix; the others ("℃", "%", none) are taken only as they are.
constexpr const char* kPrefixable[] = {"V", "A", "\u03a9", "F", "H", "Hz", "s"};

// An exact, case-sensitive match against kPrefixable: "V" is accepted, "v" and "mV" are not.
bool prefixable(std::string_view unit)
{
    for (const char* u : kPrefixable)
        if (unit == u)
            return true;
    return false;
}

// A unit as a factor of its base unit: "mV" -> 0.001 V; nullopt when it is no prefixed unit.
std::optional<std::pair<double, std::string>> splitUnit(std::string_view unit)
{
    // "°C" becomes the single sign "℃" that channels carry.
    if (unit == "\u00b0C") // the degree sign and C, as a keyboard gives it
        return std::pair{1.0, std::string("\u2103")};
    // A unit that is itself a base, or is one character long, is not split; "mV" gives {0.001,
    // "V"}, "kHz" gives {1000, "Hz"}.
    if (!prefixable(unit) && unit.size() > 1)
        for (const Prefix& p : kPrefixes) {
            const std::string_view pre(p.text);
            if (unit.starts_with(pre) && prefixable(unit.substr(pre.size())))
                return std::pair{p.factor, std::string(unit.substr(pre.size()))};
        }
    // Anything else is its own base with factor 1: "%" gives {1, "%"}.
    return std::pair{1.0, std::string(unit)};
}

// Whether a word is a unit of some channel (with its prefix), so that "250 mV" reads as one level.
bool knownUnit(std::string_view word)
{
    const auto split = splitUnit(word);
    // Accepts a bare or prefixed SI unit, "℃" or "°C", and "%"; any other word is left for the
    // caller.
    return split && (prefixable(split->second) || split->second == "\u2103" || split->second == "%");
}

std::string number(double v)
{
    char buf[40];
    // Nine significant digits: 0.1 prints "0.1" and 1e-12 prints "1e-12".
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

std::string quantity(const Quantity& q) { return q.unit.empty() ? number(q.number) : number(q.number) + " " + q.unit; }

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded; other bytes must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The words of a rule, read one after the other.
class Reader {
public:
    // Words split on spaces and tabs only; runs of them give no empty words.
    explicit Reader(std::string_view text)
    {
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
                ++i;
            const std::size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t')
                ++i;
            if (i > start)
                words_.emplace_back(text.substr(start, i - start));
        }
    }
    bool done() const { return next_ >= words_.size(); }
    // peek and take return an empty view past the last word, which callers read as a missing word.
    std::string_view peek() const { return done() ? std::string_view() : std::string_view(words_[next_]); }
    std::string_view take() { return done() ? std::string_view() : std::string_view(words_[next_++]); }
    bool empty() const { return words_.empty(); }

private:
    std::vector<std::string> words_;
    std::size_t next_ = 0;
};

// A number with an optional unit, glued on ("250mV") or as the next word ("250 mV").
std::optional<Quantity> readQuantity(Reader& in, std::string_view what, std::string& error)
{
    const std::string_view word = in.take();
    if (word.empty()) {
        error = std::string(what) + " is missing";
        return std::nullopt;
    }
    Quantity q;
    // from_chars reads the number at the start of the word; whatever follows it is the glued unit.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), q.number);
    // Rejected: no number, infinity or NaN, or a number followed by '.', ',' or a digit, so "1,5"
    // and "1.2.3" are errors rather than 1 with a unit ",5".
    if (ec != std::errc() || end == word.data() || !std::isfinite(q.number) ||
        (end < word.data() + word.size() && (*end == '.' || *end == ',' || (*end >= '0' && *end <= '9')))) {
        error = "'" + std::string(word) + "' is not a number (" + std::string(what) + ")";
        return std::nullopt;
    }
    q.unit.assign(end, word.data() + word.size());
    // Only a bare number looks at the next word, and takes it only when knownUnit accepts it, so
    // "250 mV" is one level while "250 hold" leaves hold for the option loop.
    if (q.unit.empty() && !in.done() && knownUnit(in.peek()))
        q.unit = std::string(in.take());
    return q;
}

std::optional<double> readSeconds(Reader& in, std::string_view what, std::string& error)
{
    const auto q = readQuantity(in, what, error);
    if (!q)
        return std::nullopt;
    // Converted to seconds: "500ms" gives 0.5, a bare "2" gives 2.
    const auto s = toChannelUnit(*q, "s", error);
    if (s && *s < 0) {
        error = std::string(what) + " cannot be negative";
        return std::nullopt;
    }
    return s;
}

} // namespace

std::optional<double> toChannelUnit(const Quantity& q, std::string_view channelUnit, std::string& error)
{
    // A bare number is taken as already in the channel's unit.
    if (q.unit.empty() || q.unit == channelUnit)
        return q.number;
    const auto given = splitUnit(q.unit);
    const auto own = splitUnit(channelUnit);
    // Same base unit: scaled by the two prefix factors, so 100 nF for a "uF" channel gives 100 *
    // 1e-9 / 1e-6 = 0.1.
    if (given && own && given->second == own->second)
        return q.number * given->first / own->first;
    const std::string base = own ? own->second : std::string(channelUnit);
    error =
        "'" + quantity(q) + "' is not in " + (channelUnit.empty() ? "the channel's unit" : std::string(channelUnit));
    // The hint depends on the channel: no unit, a prefixable base, or a fixed unit such as "℃".
    if (channelUnit.empty())
        error += ": the channel has no unit, write a plain number";
    else if (prefixable(base))
        error += ": write it in " + base + " or with a prefix (m" + base + ", k" + base + " ...)";
    else
        error += ": write it in " + base;
    return std::nullopt;
}

std::optional<RuleText> parseRule(std::string_view text, std::string& error)
{
    Reader in(text);
    if (in.empty()) {
        error = "the rule is empty";
        return std::nullopt;
    }
    RuleText r;
    const std::string_view ch = in.take();
    int channel = 0;
    // "CH3" or "ch3"; the digits must fill the rest of the word and lie in 1 ... kMaxChannels, so
    // "CH7" and "CH2x" fail.
    const bool chOk = ch.size() > 2 && equalsNoCase(ch.substr(0, 2), "ch") &&
                      std::from_chars(ch.data() + 2, ch.data() + ch.size(), channel).ptr == ch.data() + ch.size() &&
                      channel >= 1 && channel <= kMaxChannels;
    if (!chOk) {
        error = "'" + std::string(ch) + "' is not a channel (CH1 ... CH" + std::to_string(kMaxChannels) + ")";
        return std::nullopt;
    }
    r.channel = channel;
    const std::string_view cond = in.take();
    if (equalsNoCase(cond, "above") || equalsNoCase(cond, "below")) {
        r.condition = equalsNoCase(cond, "above") ? Condition::Above : Condition::Below;
        auto level = readQuantity(in, "the level", error);
        if (!level)
            return std::nullopt;
        r.level = *level;
    } else if (equalsNoCase(cond, "outside")) {
        r.condition = Condition::Outside;
        auto low = readQuantity(in, "the low level", error);
        // The high level is read only when the low one succeeded, so error names the first missing
        // or bad value.
        auto high = low ? readQuantity(in, "the high level", error) : std::nullopt;
        if (!high)
            return std::nullopt;
        r.level = *low;
        r.high = *high;
    } else if (equalsNoCase(cond, "nodata")) {
        r.condition = Condition::NoData;
        auto s = readSeconds(in, "the time without data", error);
        if (!s)
            return std::nullopt;
        // readSeconds already refuses negative times; nodata also refuses 0.
        if (*s <= 0) {
            error = "the time without data must be more than 0 s";
            return std::nullopt;
        }
        r.noDataS = *s;
    } else {
        error = cond.empty() ? "the condition is missing after " + std::string(ch) + " (above, below, outside, nodata)"
                             : "'" + std::string(cond) + "' is not a condition (above, below, outside, nodata)";
        return std::nullopt;
    }
    bool seenHyst = false, seenHold = false;
    while (!in.done()) {
        const std::string_view w = in.take();
        const bool hyst = equalsNoCase(w, "hysteresis"), hold = equalsNoCase(w, "hold"),
                   latch = equalsNoCase(w, "latch");
        // Each option may appear once; latch uses r.latch itself as its seen flag.
        if ((hyst && seenHyst) || (hold && seenHold) || (latch && r.latch)) {
            error = "'" + std::string(w) + "' is given twice";
            return std::nullopt;
        }
        // Hysteresis and hold apply only to the level conditions.
        if ((hyst || hold) && r.condition == Condition::NoData) {
            error = "'" + std::string(w) + "' has no meaning for nodata";
            return std::nullopt;
        }
        if (hyst) {
            auto h = readQuantity(in, "the hysteresis", error);
            if (!h)
                return std::nullopt;
            // The sign check is on the number as written, before any unit conversion.
            if (h->number < 0) {
                error = "the hysteresis cannot be negative";
                return std::nullopt;
            }
            r.hysteresis = *h;
            seenHyst = true;
        } else if (hold) {
            auto s = readSeconds(in, "the hold time", error);
            if (!s)
                return std::nullopt;
            r.holdS = *s;
            seenHold = true;
        } else if (latch) {
            r.latch = true;
        } else {
            error = "'" + std::string(w) + "' is not understood (hysteresis, hold, latch)";
            return std::nullopt;
        }
    }
    // The stored text is the normalized form, not the input: "ch1 ABOVE 250mV hold 500ms" becomes
    // "CH1 above 250 mV hold 0.5".
    r.text = ruleText(r);
    return r;
}

std::string ruleText(const RuleText& r)
{
    // Zero hysteresis and zero hold are left out, and times are written as plain seconds, a form
    // parseRule accepts again.
    std::string t = "CH" + std::to_string(r.channel);
    switch (r.condition) {
    case Condition::Above:
        t += " above " + quantity(r.level);
        break;
    case Condition::Below:
        t += " below " + quantity(r.level);
        break;
    case Condition::Outside:
        t += " outside " + quantity(r.level) + " " + quantity(r.high);
        break;
    case Condition::NoData:
        t += " nodata " + number(r.noDataS);
        break;
    }
    if (r.hysteresis.number > 0)
        t += " hysteresis " + quantity(r.hysteresis);
    if (r.holdS > 0)
        t += " hold " + number(r.holdS);
    if (r.latch)
        t += " latch";
    return t;
}

std::optional<Rule> bindRule(const RuleText& text, const ModelInfo& model, int port, std::string& error)
{
    // The channel is checked against the model here, since parseRule only knew kMaxChannels.
    if (text.channel > model.channelCount()) {
        error = std::string(model.name) + " has no CH" + std::to_string(text.channel) + " (it has CH1" +
                (model.channelCount() > 1 ? " ... CH" + std::to_string(model.channelCount()) : std::string()) + ")";
        return std::nullopt;
    }
    Rule r;
    r.modelCode = model.code;
    r.port = port;
    r.channel = text.channel;
    r.condition = text.condition;
    // The channel's unit is the one every level is converted to.
    r.unit = model.channels[static_cast<std::size_t>(text.channel - 1)].unit;
    r.holdS = text.holdS;
    r.noDataS = text.noDataS;
    r.latch = text.latch;
    r.text = text.text;
    // A nodata rule has no levels, so nothing is converted.
    if (text.condition == Condition::NoData)
        return r;
    // Each conversion runs only when the one before succeeded; error keeps the first failure.
    const auto level = toChannelUnit(text.level, r.unit, error);
    const auto high = level ? toChannelUnit(text.high, r.unit, error) : std::nullopt;
    const auto hyst = high ? toChannelUnit(text.hysteresis, r.unit, error) : std::nullopt;
    if (!hyst)
        return std::nullopt;
    r.level = *level;
    r.high = *high;
    r.hysteresis = *hyst;
    // Equal levels are refused as well as reversed ones.
    if (r.condition == Condition::Outside && !(r.level < r.high)) {
        error = "the low level " + quantity(text.level) + " is not below the high level " + quantity(text.high);
        return std::nullopt;
    }
    // Twice the hysteresis must be less than the band's width, or no value is left to clear at:
    // low 1, high 2 and hysteresis 0.5 give 1 >= 1 and are refused.
    if (r.condition == Condition::Outside && 2 * r.hysteresis >= r.high - r.level) {
        error = "the hysteresis " + quantity(text.hysteresis) + " leaves no value between " + quantity(text.level) +
                " and " + quantity(text.high) + " to clear at";
        return std::nullopt;
    }
    return r;
}

std::optional<Rule> makeRule(std::string_view text, const ModelInfo& model, int port, std::string& error)
{
    // error holds the message of whichever step failed.
    const auto parsed = parseRule(text, error);
    return parsed ? bindRule(*parsed, model, port, error) : std::nullopt;
}

const char* stateName(State s)
{
    // Normal, and any value outside the listed cases, gives "normal".
    switch (s) {
    case State::Raised:
        return "raised";
    case State::Acknowledged:
        return "acknowledged";
    case State::Normal:
        break;
    }
    return "normal";
}

const char* eventName(EventKind k)
{
    // Clear, and any value outside the listed cases, gives "clear".
    switch (k) {
    case EventKind::Raise:
        return "raise";
    case EventKind::Acknowledge:
        return "acknowledge";
    case EventKind::Clear:
        break;
    }
    return "clear";
}

} // namespace qmx::alarm
