/*
 * Turns messages into frames of sync, type, length, payload and CRC bytes, and reads them back.
 * `encode` builds a frame, and each `encodeX` helper lays out its message's payload before calling
 * it, with integers little-endian. `Decoder::feed` appends bytes to a fixed buffer and calls
 * `tryParse`, which takes whole frames off its front; `resync` drops bytes up to the next
 * candidate sync. Each `decodeX` checks the frame's type and payload size and returns nullopt on
 * any mismatch.
 */
#include "qmx/protocol.h"

#include <cassert>
#include <cstring>

namespace qmx::proto {

uint16_t crc16(const uint8_t* data, std::size_t size, uint16_t crc)
{
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte enters the high bits and eight shifts feed it in most significant bit first,
        // with no final XOR; an empty range returns the starting value unchanged.
        crc ^= static_cast<uint16_t>(data[i]) << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

std::vector<uint8_t> encode(Type type, const uint8_t* payload, std::size_t size)
{
    assert(size <= kMaxPayload);
    if (size > kMaxPayload)
        return {};
    std::vector<uint8_t> out;
    out.reserve(size + kOverhead);
    out.push_back(kSync1);
    out.push_back(kSync2);
    out.push_back(static_cast<uint8_t>(type));
    out.push_back(static_cast<uint8_t>(size));
    out.insert(out.end(), payload, payload + size);
    // The CRC skips the two sync bytes and covers type, length and payload: size + 2 bytes from
    // index 2, the same range `tryParse` checks.
    const uint16_t crc = crc16(out.data() + 2, size + 2);
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

// Drops the first buffered byte and looks for the next sync in what is left.
void Decoder::resync()
{
    // Starting at 1 always drops at least one byte, so a buffer that begins with a sync but failed
    // a check cannot be parsed again forever. When no later 0xA5 is found, start reaches have_ and
    // the buffer empties.
    std::size_t start = 1;
    while (start < have_ && buf_[start] != kSync1)
        ++start;
    droppedBytes_ += start;
    std::memmove(buf_.data(), buf_.data() + start, have_ - start);
    have_ -= start;
}

bool Decoder::tryParse()
{
    for (;;) {
        if (have_ == 0)
            return false;
        // Bytes before a first sync byte, or a first sync not followed by the second, are dropped
        // one `resync` at a time until a candidate start is at the front.
        if (buf_[0] != kSync1) {
            resync();
            continue;
        }
        if (have_ < 2)
            return false;
        if (buf_[1] != kSync2) {
            resync();
            continue;
        }
        if (have_ < 4)
            return false;
        const std::size_t length = buf_[3];
        // A length above 200 can never be a frame, so it is counted and dropped now instead of
        // waiting for more bytes than buf_ can hold; this keeps have_ at most kMaxFrame, which
        // `feed` relies on.
        if (length > kMaxPayload) {
            ++badFrames_;
            resync();
            continue;
        }
        // Example: a length byte of 3 needs 9 buffered bytes before the CRC can be checked.
        const std::size_t total = length + kOverhead;
        if (have_ < total)
            return false;
        const uint16_t crc = crc16(buf_.data() + 2, length + 2);
        const uint16_t got = static_cast<uint16_t>(buf_[total - 2] | (buf_[total - 1] << 8));
        // On a bad CRC `resync` restarts from byte 1, so a real frame that starts inside the
        // damaged bytes is still found.
        if (crc != got) {
            ++badFrames_;
            resync();
            continue;
        }
        frame_.type = static_cast<Type>(buf_[2]);
        frame_.payload.assign(buf_.begin() + 4, buf_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
        // Bytes after the frame move to the front and wait for the next call; `feed` keeps calling
        // until this returns false.
        std::memmove(buf_.data(), buf_.data() + total, have_ - total);
        have_ -= total;
        return true;
    }
}

namespace {

void putU16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x & 0xFF));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void putU32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t getU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

std::vector<uint8_t> text(std::string_view s, std::size_t max)
{
    if (s.size() > max)
        s = s.substr(0, max);
    return {s.begin(), s.end()};
}

} // namespace

std::size_t readingPayloadSize(int channels, bool wide)
{
    // Four header bytes (sequence, range, channel byte), one status byte per four channels rounded
    // up, then 4 or 8 bytes per value. Example: 6 narrow channels give 4 + 2 + 24 = 30 bytes.
    return 4 + static_cast<std::size_t>((channels + 3) / 4) + static_cast<std::size_t>(channels) * (wide ? 8 : 4);
}

std::vector<uint8_t> encodeIdent(const Ident& ident)
{
    std::vector<uint8_t> p;
    putU16(p, ident.modelCode);
    // The version is cut so that it fits after the 2-byte model code within kMaxPayload.
    const auto t = text(ident.version, kMaxPayload - 2);
    p.insert(p.end(), t.begin(), t.end());
    return encode(Type::Ident, p);
}

std::vector<uint8_t> encodeReading(const Reading& r)
{
    // The count is clamped to 1..6, so a reading with 0 channels still sends one value.
    const int n = r.channels < 1 ? 1 : (r.channels > kMaxChannels ? kMaxChannels : r.channels);
    std::vector<uint8_t> p;
    p.reserve(readingPayloadSize(n, r.wide));
    p.push_back(r.sequence);
    putU16(p, r.range);
    // The low three bits carry the count and bit 0x08 the wide flag; `decodeReading` splits them
    // the same way.
    p.push_back(static_cast<uint8_t>(n | (r.wide ? 0x08 : 0)));
    for (int i = 0; i < n; i += 4) {
        uint8_t packed = 0;
        for (int j = 0; j < 4 && i + j < n; ++j) {
            int s = r.status[static_cast<std::size_t>(i + j)];
            // Codes outside 1..4 go out as "no value". Each code minus one fits 2 bits, four per
            // byte, the first channel in the lowest bits. Example: statuses 1 and 3 pack as 0x08.
            s = (s < 1 || s > 4) ? kNoValue : s;
            packed |= static_cast<uint8_t>((s - 1) << (2 * j));
        }
        p.push_back(packed);
    }
    for (int i = 0; i < n; ++i) {
        const double v = r.values[static_cast<std::size_t>(i)];
        if (r.wide) {
            uint8_t b[8];
            // Values are copied in the host's byte order and float layout, unlike the integers,
            // which are written little-endian byte by byte.
            std::memcpy(b, &v, 8);
            p.insert(p.end(), b, b + 8);
        } else {
            // Narrow values lose precision beyond what a float holds.
            const float f = static_cast<float>(v);
            uint8_t b[4];
            std::memcpy(b, &f, 4);
            p.insert(p.end(), b, b + 4);
        }
    }
    return encode(Type::Data, p);
}

std::vector<uint8_t> encodeAck(const Ack& ack)
{
    return encode(Type::Ack, {static_cast<uint8_t>(ack.request), static_cast<uint8_t>(ack.result)});
}

std::vector<uint8_t> encodeEvent(const Event& e)
{
    std::vector<uint8_t> p{static_cast<uint8_t>(e.alarm ? 1 : 0)};
    // The flag byte takes one byte of the payload, leaving 199 for text.
    const auto t = text(e.text, kMaxPayload - 1);
    p.insert(p.end(), t.begin(), t.end());
    return encode(Type::Event, p);
}

std::vector<uint8_t> encodeBattery(bool low) { return encode(Type::Battery, {static_cast<uint8_t>(low ? 1 : 0)}); }

std::vector<uint8_t> encodeSetInterval(uint32_t ms)
{
    std::vector<uint8_t> p;
    putU32(p, ms);
    return encode(Type::SetInterval, p);
}

std::vector<uint8_t> encodeSetRange(uint16_t range)
{
    std::vector<uint8_t> p;
    putU16(p, range);
    return encode(Type::SetRange, p);
}

std::vector<uint8_t> encodeCommand(std::string_view t) { return encode(Type::Command, text(t, kMaxPayload)); }

// A frame with only type and a zero length; a null pointer with size 0 inserts nothing.
std::vector<uint8_t> encodeEmpty(Type type) { return encode(type, nullptr, 0); }

std::optional<Ident> decodeIdent(const Frame& f)
{
    if (f.type != Type::Ident || f.payload.size() < 2)
        return std::nullopt;
    Ident id;
    id.modelCode = getU16(f.payload.data());
    id.version.assign(f.payload.begin() + 2, f.payload.end());
    return id;
}

std::optional<Reading> decodeReading(const Frame& f)
{
    if (f.type != Type::Data || f.payload.size() < 4)
        return std::nullopt;
    Reading r;
    r.sequence = f.payload[0];
    r.range = getU16(f.payload.data() + 1);
    // Three bits allow 0 to 7; 0 and 7 are refused below.
    r.channels = f.payload[3] & 0x07;
    r.wide = (f.payload[3] & 0x08) != 0;
    // The payload size must match exactly, so a frame with missing or extra bytes is refused and
    // the reads below stay inside the payload.
    if (r.channels < 1 || r.channels > kMaxChannels || f.payload.size() != readingPayloadSize(r.channels, r.wide))
        return std::nullopt;
    const uint8_t* p = f.payload.data() + 4;
    for (int i = 0; i < r.channels; ++i)
        r.status[static_cast<std::size_t>(i)] = ((p[i / 4] >> (2 * (i % 4))) & 0x03) + 1;
    p += (r.channels + 3) / 4;
    for (int i = 0; i < r.channels; ++i) {
        if (r.wide) {
            std::memcpy(&r.values[static_cast<std::size_t>(i)], p, 8);
            p += 8;
        } else {
            float v;
            std::memcpy(&v, p, 4);
            r.values[static_cast<std::size_t>(i)] = v;
            p += 4;
        }
    }
    return r;
}

std::optional<Ack> decodeAck(const Frame& f)
{
    // A result byte above 2 is no AckResult and is refused; the request byte is taken as it is.
    if (f.type != Type::Ack || f.payload.size() != 2 || f.payload[1] > 2)
        return std::nullopt;
    return Ack{static_cast<Type>(f.payload[0]), static_cast<AckResult>(f.payload[1])};
}

std::optional<Event> decodeEvent(const Frame& f)
{
    if (f.type != Type::Event || f.payload.empty())
        return std::nullopt;
    // Any nonzero flag byte means alarm; the text may be empty.
    return Event{f.payload[0] != 0, std::string(f.payload.begin() + 1, f.payload.end())};
}

std::optional<bool> decodeBattery(const Frame& f)
{
    if (f.type != Type::Battery || f.payload.size() != 1)
        return std::nullopt;
    return f.payload[0] != 0;
}

std::optional<uint32_t> decodeSetInterval(const Frame& f)
{
    if (f.type != Type::SetInterval || f.payload.size() != 4)
        return std::nullopt;
    return getU32(f.payload.data());
}

std::optional<uint16_t> decodeSetRange(const Frame& f)
{
    if (f.type != Type::SetRange || f.payload.size() != 2)
        return std::nullopt;
    return getU16(f.payload.data());
}

std::optional<std::string> decodeCommand(const Frame& f)
{
    if (f.type != Type::Command)
        return std::nullopt;
    // Any payload length, empty included, is accepted as command text.
    return std::string(f.payload.begin(), f.payload.end());
}

} // namespace qmx::proto
