// The units' metrics and their Prometheus text.
#include "qmx/publish/Metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Format.h"

namespace qmx::publish {

namespace {

// A sample value of the text format: "NaN", "+Inf", "-Inf", or the shortest text that reads back
// as the same double.
void appendSampleValue(std::string& out, double v)
{
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
        return;
    }
    // Thirty-two characters hold the shortest round-trip form of any double. If to_chars still
    // failed, no digits would be appended after the label set.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    out.append(text, ec == std::errc() ? static_cast<std::size_t>(end - text) : 0);
}

// Writes the two comment lines that open a metric family, for example "# TYPE qmx_unit_up gauge"
// after its HELP line. All of that family's samples must follow before the next family begins.
void appendFamily(std::string& out, const char* name, const char* type, const char* help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// name{model="...",port="..." — the caller adds its labels and closes the brace.
void appendUnitSample(std::string& out, const char* name, const std::string& model, const std::string& port)
{
    out += name;
    out += "{model=";
    appendLabelValue(out, model);
    out += ",port=";
    appendLabelValue(out, port);
}

// Adds one more label after model and port, so it always starts with a comma. The value goes
// through appendLabelValue's escaping.
void appendLabel(std::string& out, const char* name, const std::string& value)
{
    out += ',';
    out += name;
    out += '=';
    appendLabelValue(out, value);
}

std::string channelName(int number) { return "CH" + std::to_string(number); }

// Accepts only one to five decimal digits, so the running value stays at most 99999 and cannot
// overflow int. "0" and "70000" parse but fail the range check. Signs and spaces are refused.
bool parsePort(const std::string& text, int& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535;
}

} // namespace

bool parseMetricsAddress(const std::string& text, MetricsOptions& out, std::string& error)
{
    std::string address = out.address;
    std::string portText = text;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "bad metrics address '" + text + "'; give [ADDR:]PORT, an IPv6 address as [::1]:PORT";
            return false;
        }
        address = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        address = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (address.find(':') != std::string::npos) {
            error = "bad metrics address '" + text + "'; an IPv6 address goes in brackets: [::1]:PORT";
            return false;
        }
    }
    // Reached for ":9100", and also for a bare port when @p out held no address.
    if (address.empty()) {
        error = "bad metrics address '" + text + "'; the address before ':' is empty";
        return false;
    }
    int port = 0;
    if (!parsePort(portText, port)) {
        error = "bad metrics port '" + portText + "' in '" + text + "'; give a port of 1-65535";
        return false;
    }
    out.address = address;
    out.port = port;
    return true;
}

// Escapes backslash, double quote and newline inside the quotes. A quote becomes \" and a
// backslash \\, and every other byte is copied as is.
void appendLabelValue(std::string& out, const std::string& text)
{
    out += '"';
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    out += '"';
}

// operator[] creates the unit's entry on first mention. upKnown lets the render leave qmx_unit_up
// out for units whose state was never reported.
void MetricsRegistry::unitUp(const std::string& model, const std::string& port, bool up)
{
    std::lock_guard lock(mutex_);
    Unit& u = units_[{model, port}];
    u.upKnown = true;
    u.up = up;
}

// Keeps only the latest value of each channel, stamped with @p epochMs, and counts every call in
// readings. The channel vector only grows, so a reading with fewer channels leaves the later ones
// with their earlier values and times.
void MetricsRegistry::reading(const ModelInfo& model, const std::string& port, long long epochMs,
                              const proto::Reading& r)
{
    // Values beyond the model's channels are none of its channels.
    const int channels = std::min({r.channels, static_cast<int>(r.values.size()), model.channelCount()});
    std::lock_guard lock(mutex_);
    Unit& u = units_[{model.name, port}];
    ++u.readings;
    if (u.channels.size() < static_cast<std::size_t>(channels))
        u.channels.resize(static_cast<std::size_t>(channels));
    for (int i = 0; i < channels; ++i) {
        const auto c = static_cast<std::size_t>(i);
        Channel& ch = u.channels[c];
        ch.unit = model.channels[c].unit;
        ch.value = r.values[c];
        // A value counts only with status 1 and a finite number; otherwise it is rendered as NaN.
        // This is the same rule under which the MQTT payload writes null.
        ch.valid = r.status[c] == 1 && std::isfinite(r.values[c]);
        ch.epochMs = epochMs;
    }
}

// Stores the caller's running total as given rather than adding to it. mqttDropped() does the
// same.
void MetricsRegistry::framesBad(const std::string& model, const std::string& port, unsigned long long total)
{
    std::lock_guard lock(mutex_);
    units_[{model, port}].framesBad = total;
}

void MetricsRegistry::mqttDropped(unsigned long long total)
{
    std::lock_guard lock(mutex_);
    mqttDropped_ = total;
    // Until the first call, the qmx_mqtt_dropped_total family is left out of the output entirely.
    mqttKnown_ = true;
}

void MetricsRegistry::alarmState(const std::string& model, const std::string& port, int channel,
                                 const std::string& rule, AlarmMetric state)
{
    std::lock_guard lock(mutex_);
    // Keeps one gauge per model, port, channel and rule. A new state for the same four replaces
    // the old one.
    alarms_[{model, port, channel, rule}] = state;
}

// Removes the unit and every alarm state filed under its model and port, so neither appears in
// later scrapes. erase(it) returns the next iterator, which keeps the loop valid while it erases.
void MetricsRegistry::removeUnit(const std::string& model, const std::string& port)
{
    std::lock_guard lock(mutex_);
    units_.erase({model, port});
    for (auto it = alarms_.begin(); it != alarms_.end();) {
        if (std::get<0>(it->first) == model && std::get<1>(it->first) == port)
            it = alarms_.erase(it);
        else
            ++it;
    }
}

std::string MetricsRegistry::render() const
{
    std::string out;
    renderTo(out);
    return out;
}

void MetricsRegistry::renderTo(std::string& out) const
{
    // The lock is held for the whole render, so one scrape sees one consistent state. The reserve
    // estimates about 1 KiB per unit and 160 bytes per alarm, and the string grows past it as
    // needed.
    std::lock_guard lock(mutex_);
    out.reserve(out.size() + 512 + units_.size() * 1024 + alarms_.size() * 160);

    // The channels of every unit, once for the values and once for their times.
    const auto channelSamples = [&](const char* name, bool times) {
        for (const auto& [key, u] : units_) {
            for (std::size_t c = 0; c < u.channels.size(); ++c) {
                const Channel& ch = u.channels[c];
                // Skips the zero-filled channels that resize() added and that never received a
                // value, so no sample claims a reading that was not taken.
                if (ch.epochMs == 0)
                    continue;
                appendUnitSample(out, name, key.first, key.second);
                appendLabel(out, "channel", channelName(static_cast<int>(c) + 1));
                appendLabel(out, "unit", ch.unit);
                out += "} ";
                if (times)
                    qmxlib::appendElapsed(out, ch.epochMs);
                else
                    appendSampleValue(out, ch.valid ? ch.value : std::nan(""));
                out += '\n';
            }
        }
    };
    // Each family gets its HELP and TYPE once, followed by all its samples, so the channel loop
    // runs twice. A value line reads qmx_reading{model="M",port="P",channel="CH1",unit="V"} 1.5.
    appendFamily(out, "qmx_reading", "gauge", "The last value of a unit's channel (NaN while it carries none).");
    channelSamples("qmx_reading", false);
    appendFamily(out, "qmx_reading_timestamp_seconds", "gauge", "When the last reading of a channel was taken.");
    channelSamples("qmx_reading_timestamp_seconds", true);

    appendFamily(out, "qmx_unit_up", "gauge", "1 while the unit answers, 0 while it is lost.");
    for (const auto& [key, u] : units_) {
        if (!u.upKnown)
            continue;
        appendUnitSample(out, "qmx_unit_up", key.first, key.second);
        out += u.up ? "} 1\n" : "} 0\n";
    }
    // Prints one counter family across all units, reading the field through the member pointer.
    // Unlike qmx_unit_up it includes every unit, so a unit with no readings yet shows 0.
    const auto unitCounter = [&](const char* name, const char* help, unsigned long long Unit::*field) {
        appendFamily(out, name, "counter", help);
        for (const auto& [key, u] : units_) {
            appendUnitSample(out, name, key.first, key.second);
            out += "} ";
            out += std::to_string(u.*field);
            out += '\n';
        }
    };
    unitCounter("qmx_readings_total", "Readings taken from the unit.", &Unit::readings);
    unitCounter("qmx_frames_bad_total", "Damaged frames received from the unit.", &Unit::framesBad);

    if (mqttKnown_) {
        appendFamily(out, "qmx_mqtt_dropped_total", "counter",
                     "Readings dropped by the MQTT publishers (broker slow or gone).");
        out += "qmx_mqtt_dropped_total ";
        out += std::to_string(mqttDropped_);
        out += '\n';
    }
    // The alarm family is written only when some state exists, so no header appears without
    // samples.
    if (!alarms_.empty()) {
        appendFamily(out, "qmx_alarm_state", "gauge", "State of an alarm rule: 0 normal, 1 raised, 2 acknowledged.");
        for (const auto& [key, state] : alarms_) {
            appendUnitSample(out, "qmx_alarm_state", std::get<0>(key), std::get<1>(key));
            appendLabel(out, "channel", channelName(std::get<2>(key)));
            appendLabel(out, "rule", std::get<3>(key));
            out += "} ";
            // The state is printed as its enum's integer value.
            out += std::to_string(static_cast<int>(state));
            out += '\n';
        }
    }
}

} // namespace qmx::publish
