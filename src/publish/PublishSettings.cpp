/*
 * Reads, writes and checks the publishing settings of one INI section, and keeps the MQTT password
 * in a separate file beside the INI file. loadPublishSettings and savePublishSettings map each
 * field to one key of kPublishSection. checkPublishSettings is the gate before saving: it tests
 * the fields in a fixed order and stops at the first refusal. The password goes through
 * passwordFilePath, writePasswordFile and loadPasswordFile, never through the INI file.
 */
#include "publish/PublishSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/iniacs.h"
#include "qmx/publish/Mqtt.h"

namespace qmx {

namespace {

// Size of the text reading buffer; a kept text must leave room for its terminator, so at most 259
// bytes.
constexpr std::size_t kTextBuffer = 260;
constexpr int kPortMax = 65535;

std::string textOr(iniacs& ini, const char* key, const std::string& def)
{
    return ini.GetText(kPublishSection, key, kTextBuffer).value_or(def);
}

bool systemError(const std::string& what, const std::string& path, std::string& error)
{
    error = what + " " + path + ": " + std::strerror(errno);
    return false;
}

// A text the INI file gives back as written: no ";" after its first character, no blank at its
// end, and short enough for the reading buffer.
bool keptByIni(const std::string& text, const char* what, std::string& error)
{
    // An empty text passes the round-trip test at once; any other text must come back unchanged
    // from cleanProfileText.
    if (text.empty() || cleanProfileText(text) == text) {
        if (text.size() < kTextBuffer)
            return true;
        // For example, a 260-byte URL is refused as "longer than 259 bytes".
        error = std::string(what) + " is longer than " + std::to_string(kTextBuffer - 1) + " bytes";
        return false;
    }
    error = std::string(what) + " '" + text + "' cannot be kept in the settings file (a ';' or a blank at its end)";
    return false;
}

bool badPort(const std::string& text, std::string& error)
{
    error = "bad port '" + text + "'; give a number 1-65535";
    return false;
}

} // namespace

PublishSettings loadPublishSettings(const std::string& iniPath)
{
    PublishSettings s;
    iniacs ini;
    ini.SetFile(iniPath, 0);
    // Only exactly 1 turns publishing on; 0, a missing key or any other number reads as off.
    s.enabled = ini.GetInt(kPublishSection, "Enabled") == 1;
    s.url = textOr(ini, "Url", s.url);
    s.prefix = textOr(ini, "TopicPrefix", s.prefix);
    s.site = textOr(ini, "Site", s.site);
    // Any value but 1 reads as QoS 0.
    s.qos = ini.GetInt(kPublishSection, "Qos") == 1 ? 1 : 0;
    s.user = textOr(ini, "User", s.user);
    s.metrics = ini.GetInt(kPublishSection, "Metrics") == 1;
    s.metricsAddress = textOr(ini, "MetricsAddress", s.metricsAddress);
    // An out-of-range or missing port leaves the default from PublishSettings in place.
    if (const int port = ini.GetInt(kPublishSection, "MetricsPort"); port >= 1 && port <= kPortMax)
        s.metricsPort = port;
    return s;
}

bool savePublishSettings(const std::string& iniPath, const PublishSettings& s)
{
    iniacs ini;
    ini.SetFile(iniPath, 0);
    ini.WriteInt(kPublishSection, "Enabled", s.enabled ? 1 : 0);
    ini.WriteText(kPublishSection, "Url", s.url);
    ini.WriteText(kPublishSection, "TopicPrefix", s.prefix);
    ini.WriteText(kPublishSection, "Site", s.site);
    ini.WriteInt(kPublishSection, "Qos", s.qos);
    ini.WriteText(kPublishSection, "User", s.user);
    ini.WriteInt(kPublishSection, "Metrics", s.metrics ? 1 : 0);
    ini.WriteText(kPublishSection, "MetricsAddress", s.metricsAddress);
    ini.WriteInt(kPublishSection, "MetricsPort", s.metricsPort);
    // The result of flush is the only failure reported; the individual writes are not checked.
    return ini.flush();
}

std::string passwordFilePath(const std::string& iniPath)
{
    std::string base = iniPath;
    const std::size_t slash = base.find_last_of('/');
    const std::size_t dot = base.find_last_of('.');
    // Only a dot after the last slash starts an extension: "/home/u/QmxControl.ini" gives
    // "/home/u/QmxControl.mqtt-password", while "/etc.d/qmx" gives "/etc.d/qmx.mqtt-password".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base.resize(dot);
    return base + ".mqtt-password";
}

bool writePasswordFile(const std::string& path, const std::string& password, std::string& error)
{
    if (password.empty()) {
        // A missing file already means "no password", so ENOENT counts as success.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return systemError("cannot remove the password file", path, error);
        return true;
    }
    // Written beside it and renamed over it: the file is never seen half written, and it is
    // made with its final mode, never readable by others for a moment.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL together with the unlink just before makes sure a fresh file is created. O_NOFOLLOW
    // refuses a symbolic link at the temporary name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError("cannot write the password file", temporary, error);
    const std::string line = password + "\n";
    // The explicit fchmod sets the mode to exactly 0600, whatever the umask did to the creation
    // mode. fsync makes the contents durable before the rename.
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    // The errno is saved before close, which could overwrite it.
    const int savedErrno = errno;
    ::close(fd);
    // After a failed rename, errno still holds the rename's reason. The error text is built before
    // the temporary file is removed.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        if (!written)
            errno = savedErrno;
        systemError("cannot write the password file", path, error);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool loadPasswordFile(const std::string& path, std::string& password, std::string& error)
{
    password.clear();
    struct stat st {};
    // lstat does not follow a link. Only an absent path means no password; every other case,
    // including other lstat failures, goes to readPasswordFile for its checks.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    return publish::readPasswordFile(path, password, error);
}

bool parsePortText(const std::string& text, int& port, std::string& error)
{
    int value = 0;
    // At most five digits, so the value cannot exceed 99999 and cannot overflow an int.
    bool ok = !text.empty() && text.size() <= 5;
    for (char c : text) {
        ok = ok && c >= '0' && c <= '9';
        // The value is still accumulated after a non-digit, but ok stays false. For example,
        // "9464" gives 9464, while "70000" is refused by the range test.
        value = value * 10 + (c - '0');
    }
    if (!ok || value < 1 || value > kPortMax)
        return badPort(text, error);
    port = value;
    return true;
}

std::optional<PublishRefusal> checkPublishSettings(const PublishSettings& s, const std::string& password)
{
    std::string error;
    // The lambda captures error by reference, so each refusal carries the message that its failing
    // check has just written.
    auto refuse = [&error](PublishField field) { return PublishRefusal{field, error}; };
    // An empty URL is accepted only while publishing is off.
    if (s.enabled || !s.url.empty()) {
        publish::BrokerAddress broker;
        if (!publish::parseBrokerUrl(s.url, broker, error) || !keptByIni(s.url, "the address", error))
            return refuse(PublishField::Url);
    }
    if (!publish::checkTopicPrefix(s.prefix, error) || !keptByIni(s.prefix, "the topic prefix", error))
        return refuse(PublishField::Prefix);
    // An empty site is allowed and skips the topic-level check.
    if (!s.site.empty() && (!publish::checkTopicLevel(s.site, error) || !keptByIni(s.site, "the site", error)))
        return refuse(PublishField::Site);
    if (s.qos != 0 && s.qos != 1) {
        error = "bad QoS " + std::to_string(s.qos) + "; 0 or 1";
        return refuse(PublishField::Qos);
    }
    if (!keptByIni(s.user, "the user name", error))
        return refuse(PublishField::User);
    if (!password.empty() && s.user.empty()) {
        error = "a password goes with a user name";
        return refuse(PublishField::Password);
    }
    // A password must stay one line, because writePasswordFile stores it as the file's single
    // line.
    if (password.find_first_of("\r\n") != std::string::npos || password.find('\0') != std::string::npos) {
        error = "a password is one line of text";
        return refuse(PublishField::Password);
    }
    if (s.metrics) {
        if (s.metricsAddress.empty() || s.metricsAddress.find_first_of(" \t/") != std::string::npos) {
            error = "bad address '" + s.metricsAddress + "'; give an IP address or a host name";
            return refuse(PublishField::MetricsAddress);
        }
        if (!keptByIni(s.metricsAddress, "the address", error))
            return refuse(PublishField::MetricsAddress);
    }
    // The port is checked even when metrics are off, so the saved value stays in range.
    if (s.metricsPort < 1 || s.metricsPort > kPortMax) {
        badPort(std::to_string(s.metricsPort), error);
        return refuse(PublishField::MetricsPort);
    }
    return std::nullopt;
}

} // namespace qmx
