/*
 * Builds the relay unit's text commands and reads its replies over an abstract RelayLink.
 * `classify` and `parseSettings` read reply text by fixed leading characters and positions, and
 * `formatSettings` writes the same layout `parseSettings` reads. `readReply` gathers one line from
 * the link; `sendCommand` and `statusRequest` wrap it in purge, write and the waits fixed below.
 */
#include "qmx/relay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qmx::relay {

namespace {

constexpr std::size_t kMaxReply = 256;
constexpr int kAttempts = 3;
constexpr int kReplyWaitMs = 500;
constexpr int kByteGapMs = 50;
constexpr int kRetryGapMs = 20;

bool startsWith(std::string_view text, std::string_view head)
{
    // A reply shorter than the head is compared whole, so it never matches.
    return text.substr(0, head.size()) == head;
}

// Characters [from, from + n) of the payload; empty past its end.
std::string field(std::string_view payload, std::size_t from, std::size_t n)
{
    if (from >= payload.size())
        return {};
    return std::string(payload.substr(from, n));
}

// `atoi` and `strtol` return 0 for empty or non-numeric text, which is how a missing field reads
// as 0.
int16_t decimal(const std::string& text) { return static_cast<int16_t>(std::atoi(text.c_str())); }
uint16_t hex(const std::string& text) { return static_cast<uint16_t>(std::strtol(text.c_str(), nullptr, 16)); }

} // namespace

Reply classify(std::string_view reply)
{
    // The settings prefix must be tested first, since every settings reply also starts with "OK0".
    if (startsWith(reply, "OK0,QMX-801"))
        return Reply::Settings;
    if (startsWith(reply, "OK0"))
        return Reply::Ok;
    if (startsWith(reply, "E10"))
        return Reply::RelayOnlySet;
    if (startsWith(reply, "E00") || startsWith(reply, "E01") || startsWith(reply, "E02"))
        return Reply::Error;
    return Reply::Other;
}

RelaySettings parseSettings(std::string_view reply)
{
    RelaySettings s;
    // The 12 skipped characters are "OK0,QMX-801,". In the payload, index 0 is a space, 1-4 the
    // version, 6 the relay type, 7-8 its channel, 9-12 its hex id, 14-20 the same for the
    // measurement unit. A reply of 12 characters or fewer leaves every field at 0.
    const std::string_view payload = reply.size() > 12 ? reply.substr(12) : std::string_view();
    const std::string version = field(payload, 1, 4);
    // At most 4 characters are copied; the fifth stays '\0' from initialisation, so the version is
    // always terminated.
    std::strncpy(s.version, version.c_str(), sizeof s.version - 1);
    // The version text stops at the line end or any control character.
    for (char& c : s.version)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '\0';
    s.relayType = decimal(field(payload, 6, 1));
    s.relayChannel = decimal(field(payload, 7, 2));
    s.relayId = hex(field(payload, 9, 4));
    s.bodyType = decimal(field(payload, 14, 1));
    s.bodyChannel = decimal(field(payload, 15, 2));
    s.bodyId = hex(field(payload, 17, 4));
    return s;
}

std::string formatSettings(const RelaySettings& s)
{
    char payload[64];
    // The % 10 and % 100 keep type and channel to the one and two digits `parseSettings` reads by
    // position; %-4.4s pads or cuts the version to exactly 4 characters.
    std::snprintf(payload, sizeof payload, " %-4.4s,%d%02d%04X,%d%02d%04X", s.version, s.relayType % 10,
                  s.relayChannel % 100, s.relayId, s.bodyType % 10, s.bodyChannel % 100, s.bodyId);
    return std::string("OK0,QMX-801,") + payload + "\r\n";
}

std::string readReply(RelayLink& link, int gapMs)
{
    std::string reply;
    while (reply.size() < kMaxReply) {
        const int b = link.readByte();
        // The 0x100 bit tells a received zero byte apart from the 0 that means nothing is there,
        // which ends the reply.
        if (!(b & 0x100))
            break;
        reply.push_back(static_cast<char>(b & 0xFF));
        // The "\n" is kept in the returned text.
        if ((b & 0xFF) == '\n')
            break;
        if (gapMs > 0)
            link.sleepMs(gapMs);
    }
    return reply;
}

bool sendCommand(RelayLink& link, const std::string& text)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        link.purge();
        link.write(text);
        link.sleepMs(kReplyWaitMs);
        // A settings reply also starts with "OK0" and so counts as success.
        if (startsWith(readReply(link, kByteGapMs), "OK0"))
            return true;
        link.sleepMs(kRetryGapMs);
    }
    return false;
}

std::string format(const char* fmt, int value)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

std::string statusRequest(RelayLink& link, int waitMs, bool purgeFirst)
{
    if (purgeFirst)
        link.purge();
    link.write(kStatusRequest);
    link.sleepMs(waitMs);
    // With no wait between bytes, the reply holds only what arrived within waitMs.
    return readReply(link, 0);
}

} // namespace qmx::relay
