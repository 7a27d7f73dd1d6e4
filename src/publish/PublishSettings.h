#pragma once
// What the program publishes, and where: the MQTT broker, the topics, the login and the
// Prometheus endpoint, kept in a section of their own in the application INI file. The password
// never goes there: it lies in a file of its own beside the INI file that only the user may read.

#include <optional>
#include <string>

#include "qmx/publish/Metrics.h"

namespace qmx {

inline constexpr const char* kPublishSection = "MqttPublish";

struct PublishSettings {
    bool enabled = false;
    std::string url; // "mqtt://HOST[:PORT]"
    std::string prefix = "qmx";
    std::string site; // empty: the host name
    int qos = 0;      // 0 or 1
    std::string user; // empty: no login
    // The Prometheus endpoint: off unless chosen, and then on the loopback address unless the
    // user gives another.
    bool metrics = false;
    std::string metricsAddress = "127.0.0.1";
    int metricsPort = publish::kDefaultMetricsPort;

    bool operator==(const PublishSettings&) const = default;
};

// The section of @p iniPath; what is missing or out of range reads as the default.
PublishSettings loadPublishSettings(const std::string& iniPath);
// Writes the section and leaves every other one as it stands. False when the file could not be written.
bool savePublishSettings(const std::string& iniPath, const PublishSettings& settings);

// The password file beside the INI file: "QmxControl.ini" -> "QmxControl.mqtt-password".
std::string passwordFilePath(const std::string& iniPath);
// Writes @p password as the file's one line, readable and writable by the user only (mode 0600),
// replacing the file whole; an empty password removes the file. False with the reason.
bool writePasswordFile(const std::string& path, const std::string& password, std::string& error);
// The password of the file; empty when there is no file. Refused, with the reason, when others
// may read or write it, or it is no regular file.
bool loadPasswordFile(const std::string& path, std::string& password, std::string& error);

// The entry of the settings that a refusal names.
enum class PublishField { Url, Prefix, Site, Qos, User, Password, MetricsAddress, MetricsPort };

struct PublishRefusal {
    PublishField field;
    std::string reason;
};

// Checks the settings with @p password as a whole: the broker's address (needed when publishing
// is on), the topic prefix and the site as topic levels, a login whose password has a user, the
// Prometheus address and port, and that every text reads back from the INI file as it was written.
std::optional<PublishRefusal> checkPublishSettings(const PublishSettings& settings, const std::string& password);

// A TCP port as typed: "9464". False with the reason for anything but 1-65535.
bool parsePortText(const std::string& text, int& port, std::string& error);

} // namespace qmx
