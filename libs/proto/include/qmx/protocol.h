#pragma once
// The QMX unit protocol: binary frames over the serial line (docs/protocol.md).
//
//   A5 5A | type | length | payload (length bytes, at most kMaxPayload) | CRC-16 (LE)
//
// The CRC is CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF) over type,
// length and payload. The decoder resynchronises after noise, a cut frame, an
// overlong length or a bad CRC, and never holds more than one frame's bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::proto {

inline constexpr uint8_t kSync1 = 0xA5;
inline constexpr uint8_t kSync2 = 0x5A;
inline constexpr std::size_t kMaxPayload = 200;
inline constexpr std::size_t kOverhead = 6; // sync, type, length, CRC
inline constexpr std::size_t kMaxFrame = kMaxPayload + kOverhead;
inline constexpr int kMaxChannels = 6;

// Frame types: host to unit below 0x80, unit to host from 0x80.
enum class Type : uint8_t {
    IdentRequest = 0x01,
    SetInterval = 0x02,
    SetRange = 0x03,
    Command = 0x04,
    Start = 0x05,
    Stop = 0x06,
    Ping = 0x07,
    Ident = 0x81,
    Ack = 0x82,
    Pong = 0x87,
    Data = 0xA0,
    Event = 0xA1,
    Battery = 0xA2,
};

// Results carried by an Ack.
enum class AckResult : uint8_t { Ok = 0, Rejected = 1, Unknown = 2 };

// Status codes of a value: 1 valid, 2 no value, 3 over range, 4 blank.
enum Status : int { kValid = 1, kNoValue = 2, kOverRange = 3, kBlank = 4 };

struct Frame {
    Type type{};
    std::vector<uint8_t> payload;
};

uint16_t crc16(const uint8_t* data, std::size_t size, uint16_t crc = 0xFFFF);

// Encodes a frame; an oversized payload is a programming error (asserted) and yields an empty result.
std::vector<uint8_t> encode(Type type, const uint8_t* payload, std::size_t size);
inline std::vector<uint8_t> encode(Type type, const std::vector<uint8_t>& payload)
{
    return encode(type, payload.data(), payload.size());
}

class Decoder {
public:
    // Feeds bytes; every whole, intact frame goes to @p out.
    template <class Sink>
    void feed(const uint8_t* data, std::size_t size, Sink&& out)
    {
        for (std::size_t i = 0; i < size; ++i) {
            // After a parse the buffer holds less than one frame, so there is room for the byte.
            buf_[have_++] = data[i];
            while (tryParse())
                out(static_cast<const Frame&>(frame_));
        }
    }
    // Bytes dropped while hunting for a frame, and frames dropped for a bad CRC or length.
    uint64_t droppedBytes() const { return droppedBytes_; }
    uint64_t badFrames() const { return badFrames_; }
    void reset() { have_ = 0; }

private:
    bool tryParse();
    void resync();

    std::array<uint8_t, kMaxFrame> buf_{};
    std::size_t have_ = 0;
    Frame frame_;
    uint64_t droppedBytes_ = 0;
    uint64_t badFrames_ = 0;
};

// ---- Messages ----

struct Ident {
    uint16_t modelCode = 0;
    std::string version;
};

struct Reading {
    uint8_t sequence = 0;
    uint16_t range = 0;
    int channels = 0;
    bool wide = false; // values travel as 64-bit floating point
    std::array<int, kMaxChannels> status{};
    std::array<double, kMaxChannels> values{};
};

struct Ack {
    Type request{};
    AckResult result = AckResult::Ok;
};

struct Event {
    bool alarm = false;
    std::string text;
};

std::vector<uint8_t> encodeIdent(const Ident& ident);
std::vector<uint8_t> encodeReading(const Reading& reading);
std::vector<uint8_t> encodeAck(const Ack& ack);
std::vector<uint8_t> encodeEvent(const Event& event);
std::vector<uint8_t> encodeBattery(bool low);
std::vector<uint8_t> encodeSetInterval(uint32_t ms);
std::vector<uint8_t> encodeSetRange(uint16_t range);
std::vector<uint8_t> encodeCommand(std::string_view text);
std::vector<uint8_t> encodeEmpty(Type type);

std::optional<Ident> decodeIdent(const Frame& f);
std::optional<Reading> decodeReading(const Frame& f);
std::optional<Ack> decodeAck(const Frame& f);
std::optional<Event> decodeEvent(const Frame& f);
std::optional<bool> decodeBattery(const Frame& f);
std::optional<uint32_t> decodeSetInterval(const Frame& f);
std::optional<uint16_t> decodeSetRange(const Frame& f);
std::optional<std::string> decodeCommand(const Frame& f);

// Payload size of a reading with @p channels values.
std::size_t readingPayloadSize(int channels, bool wide);

} // namespace qmx::proto
