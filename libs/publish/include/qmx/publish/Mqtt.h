#pragma once
// What a reading becomes on an MQTT broker, without the broker: the broker's address, the topics,
// the JSON payload and the password file. Every function that can refuse its input says why.

#include <limits>
#include <string>
#include <vector>

#include "Format.h"
#include "qmx/catalog.h"
#include "qmx/protocol.h"

namespace qmx::publish {

inline constexpr int kDefaultMqttPort = 1883;
inline constexpr int kDefaultMqttsPort = 8883;

struct BrokerAddress {
    std::string host;
    int port = kDefaultMqttPort;
    bool tls = false; // "mqtts://"
};

// "mqtt://HOST[:PORT]" (an IPv6 address in brackets: "mqtt://[::1]:1884"), a trailing "/" allowed;
// "mqtts://HOST[:PORT]" the same over TLS, on port 8883 unless given.
// False with the reason in @p error for another scheme, a port that is not 1-65535, no host, a
// user or password in the address, or a path.
bool parseBrokerUrl(const std::string& url, BrokerAddress& out, std::string& error);

// A file of trusted CA certificates (PEM): a regular file that holds at least one certificate.
// False with the reason.
bool checkCaFile(const std::string& path, std::string& error);

// The reason in a line that libmosquitto logs about a TLS failure, without OpenSSL's codes:
// "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed" -> "certificate
// verify failed"; a line of another form as it is.
std::string tlsReason(const std::string& logLine);

// A topic prefix ("qmx", "lab/qmx"): not empty, no "+" or "#" (wildcards), no "$" at its start,
// no empty level ("a//b", "/a", "a/"), no NUL. False with the reason.
bool checkTopicPrefix(const std::string& prefix, std::string& error);
// One level of a topic (the site's name): not empty, none of "+", "#", "/" and NUL.
bool checkTopicLevel(const std::string& level, std::string& error);

// Where a unit's readings go: "<prefix>/<site>/<model>/<port>".
struct UnitTopic {
    std::string prefix = "qmx";
    std::string site; // the host name, unless given
    std::string model;
    std::string port; // "COM7"
    std::string base() const { return prefix + '/' + site + '/' + model + '/' + port; }
    // A channel's topic, with the unit's channel numbers from 1: ".../CH1".
    std::string channel(int number) const { return base() + "/CH" + std::to_string(number); }
    // The retained "online" / "offline" of the unit.
    std::string status() const { return base() + "/status"; }
    // The retained state of an alarm rule on channel @p number: ".../CH1/alarm" for the first rule
    // on the channel (@p index 1), ".../CH1/alarm/2", ".../CH1/alarm/3" ... for the rules after it,
    // in the order they were given. One message a rule, so that each keeps its own state.
    std::string alarm(int number, int index = 1) const
    {
        return channel(number) + "/alarm" + (index > 1 ? "/" + std::to_string(index) : std::string());
    }
};

// An alarm rule's state as it goes to the broker.
struct AlarmState {
    long long epochMs = 0;                                   // when it came to it
    std::string state = "normal";                            // "normal", "raised", "acknowledged"
    std::string rule;                                        // the rule's text
    double value = std::numeric_limits<double>::quiet_NaN(); // the value that caused it; NaN: none
    std::string event;                                       // "raise", "acknowledge", "clear"; empty: none yet
};

// Home Assistant's MQTT discovery: a retained message a channel, on
// "<discovery prefix>/sensor/<unique id>/config", that makes the channel a sensor of its own, of a
// device that is the unit, available while the unit's status topic says "online".
inline constexpr const char* kHaDiscoveryPrefix = "homeassistant";
inline constexpr const char* kManufacturer = "Nortavisk";
struct Message {
    std::string topic;
    std::string payload;
};
// The unique id of a channel (from 1): its topic's levels joined by "_", every character but
// letters, digits, "_" and "-" made "_" ("qmx_lab1_QMX-101_COM7_CH1"), as a topic level must be.
std::string haUniqueId(const UnitTopic& unit, int channel);
// The discovery messages of a unit's channels, one a channel, in order.
std::vector<Message> haDiscovery(const ModelInfo& model, const UnitTopic& unit,
                                 const std::string& discoveryPrefix = kHaDiscoveryPrefix);

inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";

// The status code of a reading's value as a payload says it: "ok", "no value", "over range",
// "blank"; "unknown" for any other code.
const char* statusText(int status);

// What the range number of a reading means for the model: the quantity where the model's mode
// changes it ("C [uF]"), the range's full scale ("10 V"), "auto" for automatic ranging; empty
// where the model has no such text for the number.
std::string rangeText(const ModelInfo& model, int range);

// Makes the JSON payloads of readings; keeps the date text of the current second (one per thread).
class PayloadWriter {
public:
    // The payload of channel @p index (from 0) of a reading taken at @p epochMs:
    // {"time":"2026-12-13T19:05:09.123+09:00","value":1.5,"unit":"V","status":"ok","range":2,"range_text":"10 V"}
    // The value is null unless its status is "ok" (or not a finite number).
    std::string channel(const ModelInfo& model, const proto::Reading& r, int index, long long epochMs);
    // The same, appended to @p out.
    void appendChannel(std::string& out, const ModelInfo& model, const proto::Reading& r, int index, long long epochMs);
    // The payload of an alarm's state:
    // {"time":"2026-12-13T19:05:09.123+09:00","state":"raised","rule":"CH1 above 3.3","value":3.41,"event":"raise"}
    // The value is null when there is none (or it is not a finite number), the event null before the first.
    std::string alarm(const AlarmState& s);

private:
    qmxlib::IsoTimeText time_;
};

// Appends @p text to @p out as a JSON string (quoted and escaped).
void appendJsonString(std::string& out, const std::string& text);

// Reads a password from the first line of @p path. Refused, with the reason, when the file is not
// a regular file, when others may read or write it, or when it is empty. Where the file has a POSIX
// ACL (systemd's credentials: root's file, with an entry for the service's user), "others" are the
// owning group, named groups, the rest of the world and named users but the calling one; the
// ACL's mask limits the entries it applies to. Without an ACL, the group and world mode bits.
bool readPasswordFile(const std::string& path, std::string& password, std::string& error);

} // namespace qmx::publish
