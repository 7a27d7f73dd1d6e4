// The unit protocol: frames, resynchronisation, messages.
#include <gtest/gtest.h>

#include <random>

#include "qmx/protocol.h"

using namespace qmx::proto;

namespace {

std::vector<Frame> decodeAll(const std::vector<uint8_t>& bytes, Decoder& d, std::size_t chunk = 0)
{
    std::vector<Frame> frames;
    auto sink = [&](const Frame& f) { frames.push_back(f); };
    if (chunk == 0) {
        d.feed(bytes.data(), bytes.size(), sink);
    } else {
        for (std::size_t i = 0; i < bytes.size(); i += chunk)
            d.feed(bytes.data() + i, std::min(chunk, bytes.size() - i), sink);
    }
    return frames;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(Crc16, KnownValue)
{
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16(text, sizeof text), 0x29B1); // CRC-16/CCITT-FALSE check value
}

TEST(Decoder, StreamsSplitAnywhere)
{
    const auto ping = encodeEmpty(Type::Ping);
    const auto range = encodeSetRange(3);
    const auto stream = cat({ping, range, ping});
    for (std::size_t chunk : {0u, 1u, 2u, 3u, 5u, 7u}) {
        Decoder d;
        const auto frames = decodeAll(stream, d, chunk);
        ASSERT_EQ(frames.size(), 3u) << "chunk " << chunk;
        EXPECT_EQ(frames[1].type, Type::SetRange);
        EXPECT_EQ(decodeSetRange(frames[1]), std::optional<uint16_t>(3));
    }
}

TEST(Decoder, ResynchronisesAfterDamage)
{
    const auto good = encodeSetInterval(500);
    auto badCrc = good;
    badCrc.back() ^= 0x55;
    auto overlong = encodeEmpty(Type::Ping);
    overlong[3] = 250; // longer than any frame may be
    const std::vector<uint8_t> cut(good.begin(), good.begin() + 5);
    const std::vector<uint8_t> noise = {0x00, 0xA5, 0x00, 0xFF, 0xA5, 0xA5, 0x13};

    struct {
        const char* name;
        std::vector<uint8_t> stream;
        std::size_t frames;
    } cases[] = {
        {"noise before", cat({noise, good}), 1},
        {"bad crc then good", cat({badCrc, good}), 1},
        {"overlong length then good", cat({overlong, good}), 1},
        {"cut frame then good", cat({cut, good}), 1},
        {"good, noise, good", cat({good, noise, good}), 2},
        {"sync bytes inside a payload", cat({encodeCommand("\xA5\x5A\xA5"), good}), 2},
    };
    for (const auto& c : cases) {
        Decoder d;
        const auto frames = decodeAll(c.stream, d, 1);
        ASSERT_EQ(frames.size(), c.frames) << c.name;
        EXPECT_EQ(frames.back().type, Type::SetInterval) << c.name;
    }
}

TEST(Decoder, NeverHoldsMoreThanOneFrame)
{
    // A header that promises the largest frame, then endless noise: the decoder keeps its fixed buffer.
    Decoder d;
    std::mt19937 rng(7);
    std::vector<uint8_t> junk(100000);
    for (auto& b : junk)
        b = static_cast<uint8_t>(rng());
    const auto frames = decodeAll(cat({{0xA5, 0x5A, 0x20, 200}, junk, encodeEmpty(Type::Pong)}), d, 997);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().type, Type::Pong);
    EXPECT_GT(d.droppedBytes(), 90000u);
}

TEST(Messages, RoundTrip)
{
    Decoder d;
    auto one = [&](const std::vector<uint8_t>& bytes) {
        auto frames = decodeAll(bytes, d);
        EXPECT_EQ(frames.size(), 1u);
        return frames.at(0);
    };
    const auto ident = decodeIdent(one(encodeIdent({106, "Ver2.10"})));
    ASSERT_TRUE(ident);
    EXPECT_EQ(ident->modelCode, 106);
    EXPECT_EQ(ident->version, "Ver2.10");

    Reading r;
    r.sequence = 9;
    r.range = 423;
    r.channels = 6;
    r.status = {1, 2, 3, 4, 1, 3};
    r.values = {1.5, -2.25, 0, 1e-6, 3e6, -0.125};
    const auto back = decodeReading(one(encodeReading(r)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sequence, 9);
    EXPECT_EQ(back->range, 423);
    EXPECT_EQ(back->channels, 6);
    EXPECT_EQ(back->status, r.status);
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(static_cast<float>(back->values[i]), static_cast<float>(r.values[i]));

    Reading wide;
    wide.channels = 1;
    wide.wide = true;
    wide.values[0] = 4294967297.0; // exact only in 64 bits
    EXPECT_EQ(decodeReading(one(encodeReading(wide)))->values[0], 4294967297.0);

    const auto ack = decodeAck(one(encodeAck({Type::SetRange, AckResult::Rejected})));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->request, Type::SetRange);
    EXPECT_EQ(ack->result, AckResult::Rejected);
    const auto ev = decodeEvent(one(encodeEvent({true, "オーバーレンジ"})));
    ASSERT_TRUE(ev);
    EXPECT_TRUE(ev->alarm);
    EXPECT_EQ(ev->text, "オーバーレンジ");
    EXPECT_EQ(decodeBattery(one(encodeBattery(true))), std::optional<bool>(true));
    EXPECT_EQ(decodeSetInterval(one(encodeSetInterval(60000))), std::optional<uint32_t>(60000));
    EXPECT_EQ(decodeCommand(one(encodeCommand("L 10 20"))), std::optional<std::string>("L 10 20"));
}

TEST(Messages, MalformedPayloadsAreRefused)
{
    auto frame = [](Type t, std::vector<uint8_t> p) { return Frame{t, std::move(p)}; };
    EXPECT_FALSE(decodeIdent(frame(Type::Ident, {1})));
    EXPECT_FALSE(decodeReading(frame(Type::Data, {0, 0, 0, 0})));       // no channels
    EXPECT_FALSE(decodeReading(frame(Type::Data, {0, 0, 0, 7, 0})));    // seven channels
    EXPECT_FALSE(decodeReading(frame(Type::Data, {0, 0, 0, 1, 0, 1}))); // short values
    EXPECT_FALSE(decodeAck(frame(Type::Ack, {1, 9})));
    EXPECT_FALSE(decodeSetRange(frame(Type::SetRange, {1})));
    EXPECT_FALSE(decodeBattery(frame(Type::Battery, {})));
    EXPECT_FALSE(decodeSetInterval(frame(Type::Ping, {0, 0, 0, 0}))) << "wrong type";
}

TEST(Messages, FastestModelFitsTheLine)
{
    // QMX-106: four channels every 10 ms at 57600 baud, 10 bits a byte.
    const double bytes = static_cast<double>(readingPayloadSize(4, false) + kOverhead);
    const double load = bytes * 10 * 100 / 57600;
    EXPECT_LE(load, 0.6);
    EXPECT_EQ(encodeReading(Reading{0, 0, 4}).size(), readingPayloadSize(4, false) + kOverhead);
}
