// Broker addresses, topics, payloads and the password file of the MQTT publisher.
#include "qmx/publish/Mqtt.h"

#include <grp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace qmx::publish {

namespace {

// An empty string is not all digits, so a port text left empty after a colon is refused.
bool allDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Wildcards and NUL, which no topic name may carry.
bool wildcardIn(const std::string& text, std::string& error, const char* what)
{
    // Returns true when it finds a bad character, the opposite sense of the check functions that
    // call it; those then return false. Only the first offending character is reported.
    for (char c : text) {
        if (c == '+' || c == '#') {
            error = std::string(what) + " '" + text + "' has the wildcard '" + c + "'; a topic name cannot carry it";
            return true;
        }
        if (c == '\0') {
            error = std::string(what) + " has a NUL character";
            return true;
        }
    }
    return false;
}

// Whether @p path is a regular file (its status in @p st); false with the reason, which names the
// file as @p what.
bool regularFile(const std::string& path, const char* what, struct stat& st, std::string& error)
{
    // stat() follows symbolic links, so a link to a regular file passes. @p st is filled for the
    // caller, which reads the mode and owner from it.
    if (::stat(path.c_str(), &st) != 0) {
        error = std::string("cannot read the ") + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = std::string("the ") + what + " " + path + " is not a regular file";
        return false;
    }
    return true;
}

// A file's POSIX access ACL, read straight from its "system.posix_acl_access" attribute: a version
// (2), then entries of a tag, permission bits and a user or group id, little-endian. The layout is
// the kernel's fixed interface to user space; reading it here spares a library for one check.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10, kAclOther = 0x20;
constexpr std::uint16_t kAclRead = 4, kAclWrite = 2;

// One 8-byte entry as stored: 2 bytes of tag, 2 of permission bits and 4 of id.
struct AclEntry {
    std::uint16_t tag = 0;
    std::uint16_t perm = 0;
    std::uint32_t id = 0;
};

// Assembles @p bytes bytes from the last one down, so the bytes 02 00 00 00 give 2.
std::uint32_t littleEndian(const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The ACL's entries; false with the reason when it cannot be read. None where the file has no ACL
// beyond its mode (or the file system has none).
bool readAcl(const std::string& path, std::vector<AclEntry>& entries, std::string& error)
{
    const char* name = "system.posix_acl_access";
    // The buffer has room for the 4-byte header and 32 entries. A larger ACL gives ERANGE, and
    // then its size is asked for and the read repeated.
    std::vector<unsigned char> raw(4 + 8 * 32);
    ssize_t n = ::getxattr(path.c_str(), name, raw.data(), raw.size());
    if (n < 0 && errno == ERANGE) {
        const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
        raw.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        // A reported size of 0 leaves n at 0, which the form check below then refuses.
        n = size > 0 ? ::getxattr(path.c_str(), name, raw.data(), raw.size()) : size;
    }
    if (n < 0) {
        // A missing ACL attribute, or a file system without ACLs, yields no entries, and the
        // caller falls back to the mode bits.
        if (errno == ENODATA || errno == ENOTSUP)
            return true;
        error = "cannot read the ACL of the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    // The value must be the 4-byte version-2 header followed by whole 8-byte entries; any other
    // form is refused.
    if (n < 4 || (n - 4) % 8 != 0 || littleEndian(raw.data(), 4) != kAclVersion) {
        error = "the password file " + path + " has an ACL of a form not known here";
        return false;
    }
    for (ssize_t at = 4; at < n; at += 8) {
        const unsigned char* e = raw.data() + at;
        entries.push_back({static_cast<std::uint16_t>(littleEndian(e, 2)),
                           static_cast<std::uint16_t>(littleEndian(e + 2, 2)), littleEndian(e + 4, 4)});
    }
    return true;
}

// The names of an ACL's users and groups, their numbers where the system has no name for them.
std::string userName(std::uint32_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    // If the lookup fails or finds nothing, the numeric id is used in the message instead.
    std::vector<char> buffer(16384);
    ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    return found ? found->pw_name : std::to_string(uid);
}

std::string groupName(std::uint32_t gid)
{
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    return found ? found->gr_name : std::to_string(gid);
}

// Whom an ACL lets read or write a file that should be its owner's and the calling user's only:
// false with the reason for the first such entry.
bool aclKeepsPrivate(const std::string& path, const std::vector<AclEntry>& entries, uid_t owner, std::string& error)
{
    // Without a mask entry the mask stays 07 and limits nothing.
    std::uint16_t mask = 07;
    for (const AclEntry& e : entries)
        if (e.tag == kAclMask)
            mask = e.perm;
    const uid_t caller = ::geteuid();
    for (const AclEntry& e : entries) {
        std::string who, entry;
        // Named-user entries for the owner or for the effective user are passed over. The owner's
        // own user:: entry and the mask entry also reach continue, since their tags are not listed
        // here.
        if (e.tag == kAclUser && e.id != caller && e.id != owner)
            who = "the user " + userName(e.id), entry = "user:" + userName(e.id) + ":";
        else if (e.tag == kAclGroupObj)
            who = "its group", entry = "group::";
        else if (e.tag == kAclGroup)
            who = "the group " + groupName(e.id), entry = "group:" + groupName(e.id) + ":";
        else if (e.tag == kAclOther)
            who = "others", entry = "other::";
        else
            continue;
        // The mask caps user and group entries but not other. For example, group:: rw- under mask
        // r-- gives r, reported as readable by its group with the entry shown as group::rw-.
        const std::uint16_t allowed = e.tag == kAclOther ? e.perm : static_cast<std::uint16_t>(e.perm & mask);
        if (!(allowed & (kAclRead | kAclWrite)))
            continue;
        // Read access is named when both are granted. The entry's bits are printed unmasked, as
        // stored.
        error = "the password file " + path + " is " + ((allowed & kAclRead) ? "readable" : "writable") + " by " + who +
                " (ACL entry " + entry + ((e.perm & kAclRead) ? "r" : "-") + ((e.perm & kAclWrite) ? "w" : "-") +
                ((e.perm & 1) ? "x" : "-") + "); only its owner and the user that runs this program may read it";
        return false;
    }
    return true;
}

} // namespace

bool parseBrokerUrl(const std::string& url, BrokerAddress& out, std::string& error)
{
    const std::size_t sep = url.find("://");
    if (sep == std::string::npos) {
        error = "'" + url + "' is not a broker address; give mqtt://HOST[:PORT]";
        return false;
    }
    const std::string scheme = url.substr(0, sep);
    if (scheme != "mqtt" && scheme != "mqtts") {
        error = "bad scheme '" + scheme + "' in '" + url + "'; give mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS)";
        return false;
    }
    const bool tls = scheme == "mqtts";
    std::string rest = url.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.find('@') != std::string::npos) {
        error = "'" + url + "' carries a user or password; give them with --user and --password-file";
        return false;
    }
    if (rest.find('/') != std::string::npos || rest.find('?') != std::string::npos) {
        error = "'" + url + "' has a path; give mqtt://HOST[:PORT]";
        return false;
    }
    std::string host, port;
    bool portGiven = false;
    std::size_t colon = std::string::npos;
    // A bracketed IPv6 host may be followed only by ':' and a port. "[::1]x" is refused, and
    // "[::1]" alone takes the default port.
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            error = "'" + url + "' opens an IPv6 address with '[' and never closes it";
            return false;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] != ':') {
            error = "'" + url + "' has '" + rest.substr(close + 1) + "' after the address";
            return false;
        }
        colon = close + 1 < rest.size() ? close + 1 : std::string::npos;
    } else {
        // Without brackets the first colon splits host from port. An IPv6 address written bare
        // therefore leaves a port text holding colons, which fails the digit check.
        colon = rest.find(':');
        host = rest.substr(0, colon);
    }
    if (colon != std::string::npos) {
        portGiven = true;
        port = rest.substr(colon + 1);
    }
    if (host.empty()) {
        error = "'" + url + "' names no host";
        return false;
    }
    int number = tls ? kDefaultMqttsPort : kDefaultMqttPort;
    if (portGiven) {
        // At most five digits keeps stoi in range. "0", "65536" and an empty port after a colon
        // all end as out of range and are refused.
        const bool digits = allDigits(port) && port.size() <= 5;
        number = digits ? std::stoi(port) : 0;
        if (number < 1 || number > 65535) {
            error = "bad port '" + port + "' in '" + url + "'; a port is a number from 1 to 65535";
            return false;
        }
    }
    out.host = host;
    out.port = number;
    out.tls = tls;
    return true;
}

bool checkCaFile(const std::string& path, std::string& error)
{
    struct stat st {};
    if (!regularFile(path, "CA file", st, error))
        return false;
    BIO* in = BIO_new_file(path.c_str(), "r");
    if (!in) {
        error = "cannot read the CA file " + path + ": " + std::strerror(errno);
        ERR_clear_error();
        return false;
    }
    int certificates = 0;
    // Counts the PEM certificates read in turn until a read fails. The file is refused only when
    // not one certificate was read.
    while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
        X509_free(cert);
        ++certificates;
    }
    BIO_free(in);
    // The failed read that ends the loop leaves an entry on OpenSSL's error queue. Clearing it
    // keeps it out of a later, unrelated error report.
    ERR_clear_error();
    if (certificates == 0) {
        error = "the CA file " + path + " holds no certificate (PEM, \"-----BEGIN CERTIFICATE-----\")";
        return false;
    }
    return true;
}

std::string tlsReason(const std::string& logLine)
{
    // A line from the library's TLS errors keeps only the text after its last colon, with leading
    // spaces removed. "OpenSSL Error: x: certificate verify failed" gives "certificate verify
    // failed". Any other line is returned whole, as is one with nothing after its colon.
    if (logLine.rfind("OpenSSL Error", 0) != 0)
        return logLine;
    const std::size_t colon = logLine.rfind(':');
    std::string reason = colon == std::string::npos ? logLine : logLine.substr(colon + 1);
    while (!reason.empty() && reason.front() == ' ')
        reason.erase(0, 1);
    return reason.empty() ? logLine : reason;
}

bool checkTopicPrefix(const std::string& prefix, std::string& error)
{
    if (prefix.empty()) {
        error = "the topic prefix is empty";
        return false;
    }
    if (wildcardIn(prefix, error, "the topic prefix"))
        return false;
    // This runs after the wildcard test, so "$SYS/#" is reported for its '#'.
    if (prefix.front() == '$') {
        error = "the topic prefix '" + prefix + "' begins with '$', which brokers keep for themselves";
        return false;
    }
    // Refuses empty levels at either end or in the middle: "/plant", "plant/" and "a//b".
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos) {
        error = "the topic prefix '" + prefix + "' has an empty level";
        return false;
    }
    return true;
}

bool checkTopicLevel(const std::string& level, std::string& error)
{
    if (level.empty()) {
        error = "the site name is empty";
        return false;
    }
    if (wildcardIn(level, error, "the site name"))
        return false;
    // The site name becomes exactly one topic level, so a slash, which would add a level, is
    // refused.
    if (level.find('/') != std::string::npos) {
        error = "the site name '" + level + "' has a '/'; it is one level of the topic";
        return false;
    }
    return true;
}

const char* statusText(int status)
{
    // Status 1 is the only status under which a channel payload carries a number. Codes 2 to 4 get
    // their names, and any other code gives "unknown".
    switch (status) {
    case 1:
        return "ok";
    case 2:
        return "no value";
    case 3:
        return "over range";
    case 4:
        return "blank";
    default:
        return "unknown";
    }
}

std::string rangeText(const ModelInfo& model, int range)
{
    // A quantity name for the range wins. Next, range 0 on an auto-ranging model reads "auto".
    // Then ranges 1 to ranges.size() index the model's table, so range 2 with full scale 20 and
    // unit "V" gives "20 V". Otherwise the text is empty.
    if (const char* quantity = quantityOf(model, range); quantity && *quantity)
        return quantity;
    if (range == 0 && model.autoRange())
        return "auto";
    if (range >= 1 && range <= static_cast<int>(model.ranges.size())) {
        const RangeInfo& r = model.ranges[static_cast<std::size_t>(range - 1)];
        char text[64];
        std::snprintf(text, sizeof text, "%g %s", r.fullScale, r.unit);
        return text;
    }
    return {};
}

void appendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string PayloadWriter::channel(const ModelInfo& model, const proto::Reading& r, int index, long long epochMs)
{
    std::string out;
    appendChannel(out, model, r, index, epochMs);
    return out;
}

void PayloadWriter::appendChannel(std::string& out, const ModelInfo& model, const proto::Reading& r, int index,
                                  long long epochMs)
{
    const auto i = static_cast<std::size_t>(index);
    out += "{\"time\":\"";
    time_.append(out, epochMs);
    out += "\",\"value\":";
    const double v = r.values[i];
    // A value is written only with status 1 and a finite number; otherwise it is JSON null,
    // matching the metrics' valid flag.
    if (r.status[i] == 1 && std::isfinite(v))
        qmxlib::appendNumber(out, v);
    else
        out += "null";
    out += ",\"unit\":";
    // The unit comes from the model only for indexes within its channels; past them it is written
    // as an empty string.
    appendJsonString(out, index < model.channelCount() ? model.channels[i].unit : "");
    out += ",\"status\":";
    appendJsonString(out, statusText(r.status[i]));
    out += ",\"range\":";
    char number[16];
    // to_chars writes the integer range without locale or terminator, and 16 characters hold any
    // int.
    out.append(number, std::to_chars(number, number + sizeof number, r.range).ptr);
    out += ",\"range_text\":";
    appendJsonString(out, rangeText(model, r.range));
    out += '}';
}

std::string PayloadWriter::alarm(const AlarmState& s)
{
    std::string out = "{\"time\":\"";
    time_.append(out, s.epochMs);
    out += "\",\"state\":";
    appendJsonString(out, s.state);
    out += ",\"rule\":";
    appendJsonString(out, s.rule);
    out += ",\"value\":";
    // Non-finite values and an empty event both become JSON null, so the payload stays valid JSON.
    if (std::isfinite(s.value))
        qmxlib::appendNumber(out, s.value);
    else
        out += "null";
    out += ",\"event\":";
    if (s.event.empty())
        out += "null";
    else
        appendJsonString(out, s.event);
    out += '}';
    return out;
}

namespace {

// A topic's levels joined by "_", any character but letters, digits and "-" made "_".
std::string idOf(std::string topic)
{
    // Every byte other than ASCII letters, digits and '-' becomes '_', including the level
    // separator, so "a/b.c" gives "a_b_c". Different topics can therefore map to the same id.
    for (char& c : topic) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!keep)
            c = '_';
    }
    return topic;
}

} // namespace

std::string haUniqueId(const UnitTopic& unit, int channel) { return idOf(unit.channel(channel)); }

std::vector<Message> haDiscovery(const ModelInfo& model, const UnitTopic& unit, const std::string& discoveryPrefix)
{
    std::vector<Message> out;
    // All channels share one device identifier built from the unit's base topic, so they group
    // under one device.
    const std::string device = idOf(unit.base());
    // Builds one discovery message per model channel, numbered from 1. Its topic is the discovery
    // prefix, then /sensor/, that channel's id and /config.
    for (int c = 1; c <= model.channelCount(); ++c) {
        const std::string id = haUniqueId(unit, c);
        const char* unitText = model.channels[static_cast<std::size_t>(c - 1)].unit;
        std::string p = "{\"name\":";
        appendJsonString(p, "CH" + std::to_string(c));
        p += ",\"unique_id\":";
        appendJsonString(p, id);
        p += ",\"state_topic\":";
        appendJsonString(p, unit.channel(c));
        p += ",\"value_template\":\"{{ value_json.value }}\"";
        // A channel without a unit gets no unit_of_measurement key at all.
        if (unitText && *unitText) {
            p += ",\"unit_of_measurement\":";
            appendJsonString(p, unitText);
        }
        // Availability follows the unit's status topic, so the channels show as unavailable
        // whenever it reads kOffline.
        p += ",\"state_class\":\"measurement\",\"availability_topic\":";
        appendJsonString(p, unit.status());
        p += ",\"payload_available\":";
        appendJsonString(p, kOnline);
        p += ",\"payload_not_available\":";
        appendJsonString(p, kOffline);
        p += ",\"device\":{\"identifiers\":[";
        appendJsonString(p, device);
        p += "],\"name\":";
        appendJsonString(p, unit.model + " " + unit.port + " (" + unit.site + ")");
        p += ",\"model\":";
        appendJsonString(p, model.name);
        p += ",\"manufacturer\":";
        appendJsonString(p, kManufacturer);
        p += "}}";
        out.push_back({discoveryPrefix + "/sensor/" + id + "/config", std::move(p)});
    }
    return out;
}

// Refuses the file, before reading its content, unless it is a regular file that only its owner
// may read or write; under an ACL the effective user may too. It then takes the first line as the
// password.
bool readPasswordFile(const std::string& path, std::string& password, std::string& error)
{
    struct stat st {};
    if (!regularFile(path, "password file", st, error))
        return false;
    std::vector<AclEntry> acl;
    if (!readAcl(path, acl, error))
        return false;
    const unsigned mode = st.st_mode & 07777;
    if (!acl.empty()) {
        // The group bits of the mode are the ACL's mask here: the entries say who may read it.
        if (!aclKeepsPrivate(path, acl, st.st_uid, error))
            return false;
    } else if (mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) {
        // Without an ACL the mode alone decides. 0640 is refused as readable by others and 0620 as
        // writable, while the owner's bits and the execute bits are not examined.
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        error = "the password file " + path + " is " + ((mode & (S_IRGRP | S_IROTH)) ? "readable" : "writable") +
                " by others (mode " + octal + "); make it the owner's only: chmod 600 " + path;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    // Only the first line is read, and a trailing CR is removed, so "secret\r\n" gives "secret".
    // An empty first line is an error even if later lines hold text.
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty()) {
        error = "the password file " + path + " is empty";
        return false;
    }
    password = line;
    return true;
}

} // namespace qmx::publish
