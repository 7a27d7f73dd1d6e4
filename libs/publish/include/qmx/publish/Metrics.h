#pragma once
// The units' state as Prometheus metrics: whoever reads the units sets the newest values here
// (from any thread, never waiting long), and render() writes them in the Prometheus text
// exposition format for a scrape. Plain logic: MetricsServer serves it over HTTP.
//
// Families, each with its HELP and TYPE lines:
//   qmx_reading{model,port,channel,unit}                 gauge   the last value of each channel
//   qmx_reading_timestamp_seconds{model,port,channel,unit} gauge when that reading was taken
//   qmx_unit_up{model,port}                              gauge   1 while the unit answers, 0 when lost
//   qmx_readings_total{model,port}                       counter readings taken
//   qmx_frames_bad_total{model,port}                     counter damaged frames the device library saw
//   qmx_mqtt_dropped_total                               counter readings the MQTT publishers dropped
//   qmx_alarm_state{model,port,channel,rule}             gauge   0 normal, 1 raised, 2 acknowledged
// A channel's value is NaN while its last reading carries none (no value, over range, blank, or
// not a finite number): the series goes on, with its timestamp, and a graph shows the gap.
// Channels are named as the unit numbers them, "CH1" ..., as in the MQTT topics. The families of
// MQTT drops and alarms appear once they have been set at all (a run without MQTT or alarm rules
// has none).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "qmx/catalog.h"
#include "qmx/protocol.h"

namespace qmx::publish {

inline constexpr int kDefaultMetricsPort = 9464;

struct MetricsOptions {
    std::string address = "127.0.0.1"; // where the server listens: an IPv4 or IPv6 address, or a host name
    int port = kDefaultMetricsPort;    // 0: any free port (MetricsServer::port() tells which)
    unsigned maxConnections = 32;      // more are closed as they come
    unsigned timeoutSeconds = 5;       // a connection idle this long is closed
};

// "[ADDR:]PORT" as given on a command line: "9464", "127.0.0.1:9464", "0.0.0.0:9464",
// "[::1]:9464", "localhost:9464". Only the address and the port of @p out change. False with the
// reason for a port that is not 1-65535, an empty address, or an IPv6 address without brackets.
bool parseMetricsAddress(const std::string& text, MetricsOptions& out, std::string& error);

// The state of an alarm rule, as qmx_alarm_state shows it.
enum class AlarmMetric { Normal = 0, Raised = 1, Acknowledged = 2 };

class MetricsRegistry {
public:
    // Whether the unit on @p port ("COM7") answers.
    void unitUp(const std::string& model, const std::string& port, bool up);
    // A reading of the unit taken at wall time @p epochMs (ms since 1970): its channels' values
    // become the last ones, and the unit's reading count grows by one.
    void reading(const ModelInfo& model, const std::string& port, long long epochMs, const proto::Reading& r);
    // The damaged frames of the unit so far, as the device library counts them.
    void framesBad(const std::string& model, const std::string& port, unsigned long long total);
    // The readings dropped by the MQTT publishers so far, all units together.
    void mqttDropped(unsigned long long total);
    // The state of alarm rule @p rule (its text) on channel @p channel (from 1) of the unit.
    void alarmState(const std::string& model, const std::string& port, int channel, const std::string& rule,
                    AlarmMetric state);
    // Forgets the unit (closed by the user) with its channels and alarms.
    void removeUnit(const std::string& model, const std::string& port);

    // The metrics in the Prometheus text exposition format (version 0.0.4).
    std::string render() const;
    // The same, appended to @p out (a caller that scrapes often keeps its buffer).
    void renderTo(std::string& out) const;

private:
    struct Channel {
        std::string unit;
        double value = 0;
        bool valid = false;
        long long epochMs = 0;
    };
    struct Unit {
        bool upKnown = false;
        bool up = false;
        unsigned long long readings = 0;
        unsigned long long framesBad = 0;
        std::vector<Channel> channels; // as many as the unit has sent
    };
    using UnitKey = std::pair<std::string, std::string>;                     // model, port
    using AlarmKey = std::tuple<std::string, std::string, int, std::string>; // model, port, channel, rule

    mutable std::mutex mutex_; // guards everything below
    std::map<UnitKey, Unit> units_;
    std::map<AlarmKey, AlarmMetric> alarms_;
    unsigned long long mqttDropped_ = 0;
    bool mqttKnown_ = false;
};

// Appends @p text to @p out as a label value of the text format: backslash, double quote and
// line feed escaped (\\, \", \n).
void appendLabelValue(std::string& out, const std::string& text);

} // namespace qmx::publish
