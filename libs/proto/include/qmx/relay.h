#pragma once
// The QMX-801 wireless relay unit's text protocol: ASCII lines ended by "\r\n".
// Commands, the classification of replies by their leading characters, the
// settings reply's payload, and a command sent with its retries. No I/O of its
// own: the port (and the clock) come through RelayLink.

#include <cstdint>
#include <string>
#include <string_view>

namespace qmx::relay {

inline constexpr const char* kStatusRequest = "T\r\n";
inline constexpr const char* kSetType = "C 801 0 %02d\r\n";    // 0 = 66 mode, 1 = 33 mode
inline constexpr const char* kSetChannel = "C 801 1 %02d\r\n"; // 1 ... 82
inline constexpr const char* kRegisterId = "C 801 2 --\r\n";
inline constexpr const char* kFactory = "C 801 3 --\r\n";
inline constexpr const char* kReset = "C 801 4 --\r\n";
inline constexpr int kChannels = 82;

enum class Reply {
    Settings,     // "OK0,QMX-801...": relay unit and measurement unit both in set mode
    Ok,           // "OK0": normal mode, or a command done
    RelayOnlySet, // "E10": only the relay unit is in set mode
    Error,        // "E00", "E01", "E02"
    Other,        // anything else, nothing included
};

// By exact, case-sensitive leading characters: the first 11 against "OK0,QMX-801", else
// the first 3 against "OK0", "E10", "E00", "E01", "E02".
Reply classify(std::string_view reply);

// The settings of both units as a settings reply carries them.
struct RelaySettings {
    char version[5] = {}; // at most 4 characters
    int16_t relayType = 0;
    int16_t relayChannel = 0;
    uint16_t relayId = 0;
    int16_t bodyType = 0;
    int16_t bodyChannel = 0;
    uint16_t bodyId = 0;
};

// Reads the payload after the first 12 characters by position, leniently: missing or
// malformed fields read as 0 (or a shorter version text). Never fails.
RelaySettings parseSettings(std::string_view reply);
// The reply a relay unit in set mode sends for @p s (the emulator's side of parseSettings).
std::string formatSettings(const RelaySettings& s);

// What a command exchange needs of the port and the clock.
class RelayLink {
public:
    virtual ~RelayLink() = default;
    virtual void purge() = 0;                        // discard what was received
    virtual bool write(const std::string& text) = 0; // send, bounded
    virtual int readByte() = 0;                      // 0x100 | byte, or 0 when nothing is there
    virtual void sleepMs(int ms) = 0;
};

// Reads a reply byte by byte until "\n" or no byte is there; waits @p gapMs after each
// byte that is not "\n" before reading the next (0: no wait). At most 256 bytes.
std::string readReply(RelayLink& link, int gapMs);

// One command with at most 3 attempts: purge, write, 500 ms, read (50 ms between bytes);
// success when the reply starts with "OK0", else 20 ms and the next attempt.
bool sendCommand(RelayLink& link, const std::string& text);
// printf-style: sendCommand(link, format(kSetType, 1)).
std::string format(const char* fmt, int value);

// The status request of the identification: "T\r\n", @p waitMs, then the reply read
// with no wait between bytes.
std::string statusRequest(RelayLink& link, int waitMs, bool purgeFirst);

} // namespace qmx::relay
