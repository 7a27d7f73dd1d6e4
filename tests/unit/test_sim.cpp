// The virtual units' behaviour, without terminals.
#include <gtest/gtest.h>

#include <set>

#include "SimUnit.h"

using namespace qmx;
using namespace qmx::sim;
namespace proto = qmx::proto;

namespace {

// Feeds frames to a device and decodes what it answers.
struct Probe {
    // Built from the spec string. receive and tick return raw bytes, which decode turns into
    // frames.
    std::unique_ptr<SimDevice> device;
    proto::Decoder decoder;
    // Simulated time in milliseconds, passed to receive and tick. It starts at 1000, and only
    // advance moves it.
    int64_t now = 1000;

    // Parses the spec and builds the device it describes. On a parse failure, the parser's error
    // text goes into the test message.
    explicit Probe(const std::string& spec)
    {
        std::string error;
        const auto o = parseUnitSpec(spec, error);
        EXPECT_TRUE(o) << error;
        device = makeDevice(*o);
    }
    std::vector<proto::Frame> decode(const std::vector<uint8_t>& bytes)
    {
        std::vector<proto::Frame> out;
        // Feeds the bytes through the Probe's decoder and collects each frame it reports.
        decoder.feed(bytes.data(), bytes.size(), [&](const proto::Frame& f) { out.push_back(f); });
        return out;
    }
    std::vector<proto::Frame> send(const std::vector<uint8_t>& frame)
    {
        return decode(device->receive(frame.data(), frame.size(), now));
    }
    std::string sendText(const std::string& text)
    {
        // For the relay's text protocol: bytes go in unframed, and the reply bytes come back as a
        // string.
        const auto reply = device->receive(reinterpret_cast<const uint8_t*>(text.data()), text.size(), now);
        return {reply.begin(), reply.end()};
    }
    std::vector<proto::Frame> advance(int ms)
    {
        std::vector<proto::Frame> out;
        // Ticks once per simulated millisecond, so advance(1000) makes 1000 tick calls and the
        // device sees every instant.
        for (int i = 0; i < ms; ++i) {
            ++now;
            for (auto& f : decode(device->tick(now)))
                out.push_back(f);
        }
        return out;
    }
    std::vector<proto::Reading> readings(int ms)
    {
        std::vector<proto::Reading> out;
        // Frames that are not readings, such as acknowledgements, events and battery frames, are
        // dropped.
        for (const auto& f : advance(ms))
            if (auto r = proto::decodeReading(f))
                out.push_back(*r);
        return out;
    }
    void startStream(int interval)
    {
        // Ident, interval and Start, in that order; the replies are discarded.
        send(proto::encodeEmpty(proto::Type::IdentRequest));
        send(proto::encodeSetInterval(static_cast<uint32_t>(interval)));
        send(proto::encodeEmpty(proto::Type::Start));
    }
};

// Expects exactly one frame and returns its acknowledgement result. at(0) and value() throw when
// there is no frame or it is not an acknowledgement.
proto::AckResult ackOf(const std::vector<proto::Frame>& frames)
{
    EXPECT_EQ(frames.size(), 1u);
    return proto::decodeAck(frames.at(0)).value().result;
}

} // namespace

TEST(UnitSpec, Parsing)
{
    // Rejected specs cover an unknown model, COM0 and COM256, a port not named COM, a relay prefix
    // on a model that is not a relay or with an unknown inner model, an unknown key, and a key
    // belonging to another model. They also cover status values 1 and 5 on model 101, switch=0,
    // and a spec without a port.
    struct {
        const char* spec;
        bool ok;
        int model, inner, port;
    } cases[] = {
        {"101:COM201", true, 101, 0, 201},
        {"801/101:COM203", true, 801, 101, 203},
        {"106:COM5,battery=low,events=2,delay=20", true, 106, 0, 5},
        {"801:COM9,mode=set", true, 801, 0, 9},
        {"106:COM7,disconnect_ms=700,cut", true, 106, 0, 7},
        {"999:COM1", false, 0, 0, 0},
        {"101:COM0", false, 0, 0, 0},
        {"101:COM256", false, 0, 0, 0},
        {"101:ttyS0", false, 0, 0, 0},
        {"101/102:COM1", false, 0, 0, 0},
        {"801/999:COM1", false, 0, 0, 0},
        {"101:COM1,bogus=1", false, 0, 0, 0},
        {"101:COM1,mode=set", false, 0, 0, 0},
        {"801:COM1,mode=sleepy", false, 0, 0, 0},
        {"104:COM1,status=3,switch=2", true, 104, 0, 1},
        {"107:COM1,status=cycle,switch_ms=500", true, 107, 0, 1},
        {"101:COM1,status=1", false, 0, 0, 0},
        {"101:COM1,status=5", false, 0, 0, 0},
        {"104:COM1,switch=0", false, 0, 0, 0},
        {"101", false, 0, 0, 0},
    };
    // For a good spec, the model, the inner unit (0 without a relay) and the port are compared.
    // Each bad spec must also leave a non-empty error text.
    for (const auto& c : cases) {
        std::string error;
        const auto o = parseUnitSpec(c.spec, error);
        EXPECT_EQ(o.has_value(), c.ok) << c.spec;
        if (o && c.ok) {
            EXPECT_EQ(o->model, c.model) << c.spec;
            EXPECT_EQ(o->inner, c.inner) << c.spec;
            EXPECT_EQ(o->port, c.port) << c.spec;
        } else if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.spec;
        }
    }
}

TEST(SimUnit, IdentifiesAndStreamsAtItsInterval)
{
    // The version option sets the text the ident reply carries beside the model code.
    Probe p("101:COM1,version=Ver9.99");
    EXPECT_TRUE(p.advance(1000).empty()) << "silent until started";
    const auto id = p.send(proto::encodeEmpty(proto::Type::IdentRequest));
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(proto::decodeIdent(id[0])->modelCode, 101);
    EXPECT_EQ(proto::decodeIdent(id[0])->version, "Ver9.99");
    EXPECT_EQ(ackOf(p.send(proto::encodeSetInterval(200))), proto::AckResult::Ok);
    EXPECT_EQ(ackOf(p.send(proto::encodeSetInterval(50))), proto::AckResult::Rejected) << "below the minimum";
    EXPECT_EQ(ackOf(p.send(proto::encodeEmpty(proto::Type::Start))), proto::AckResult::Ok);
    // At 200 ms over 1000 ms, the count is 5 or 6 depending on where the first reading falls after
    // Start.
    const auto readings = p.readings(1000);
    EXPECT_GE(readings.size(), 5u);
    EXPECT_LE(readings.size(), 6u);
    for (const auto& r : readings) {
        EXPECT_EQ(r.channels, 1);
        EXPECT_EQ(r.range, 2) << "3.3 V lies in the 10 V range";
        EXPECT_EQ(r.status[0], proto::kValid);
        EXPECT_NEAR(r.values[0], 3.3, 1.0);
    }
    EXPECT_EQ(ackOf(p.send(proto::encodeEmpty(proto::Type::Stop))), proto::AckResult::Ok);
    // After Stop, another second passes without a single reading.
    EXPECT_TRUE(p.readings(1000).empty());
}

TEST(SimUnit, FixedRangeGoesOverRange)
{
    Probe p("101:COM1");
    p.startStream(100);
    // Fixing range 1 keeps the about 3.3 V value above that range. Readings must show over-range
    // status, and an alarm event with the expected text must appear.
    EXPECT_EQ(ackOf(p.send(proto::encodeSetRange(1))), proto::AckResult::Ok);
    const auto frames = p.advance(300);
    bool overEvent = false;
    int over = 0;
    for (const auto& f : frames) {
        if (auto r = proto::decodeReading(f)) {
            EXPECT_EQ(r->range, 1);
            over += r->status[0] == proto::kOverRange;
        }
        if (auto e = proto::decodeEvent(f))
            overEvent = overEvent || (e->alarm && e->text == "オーバーレンジ");
    }
    EXPECT_GE(over, 2);
    EXPECT_TRUE(overEvent);
    // Model 101 has no range 5.
    EXPECT_EQ(ackOf(p.send(proto::encodeSetRange(5))), proto::AckResult::Rejected);
}

TEST(SimUnit, ChannelModelsAndOptions)
{
    struct {
        const char* spec;
        int channels;
        double low, high; // every value of channel 1 lies within
    } cases[] = {
        {"106:COM1", 4, 100, 140}, {"111:COM1", 2, 20, 27},   {"112:COM1", 4, 20, 27},
        {"113:COM1", 6, 20, 27},   {"121:COM1", 2, 50, 60},   {"103:COM1", 1, 4500, 4900},
        {"104:COM1", 1, 4.5, 6},   {"105:COM1", 1, 800, 900}, {"107:COM1", 2, 3e-4, 0.32},
    };
    for (const auto& c : cases) {
        Probe p(c.spec);
        p.startStream(100);
        const auto readings = p.readings(500);
        ASSERT_FALSE(readings.empty()) << c.spec;
        for (const auto& r : readings) {
            EXPECT_EQ(r.channels, c.channels) << c.spec;
            EXPECT_GE(r.values[0], c.low) << c.spec;
            EXPECT_LE(r.values[0], c.high) << c.spec;
        }
    }
    // battery=low makes the unit send a battery frame reporting low, and overrange forces every
    // reading's status to over-range.
    Probe battery("102:COM1,battery=low,overrange");
    battery.startStream(100);
    bool low = false;
    for (const auto& f : battery.advance(300)) {
        low = low || proto::decodeBattery(f).value_or(false);
        if (auto r = proto::decodeReading(f)) {
            EXPECT_EQ(r->status[0], proto::kOverRange);
        }
    }
    EXPECT_TRUE(low);
    Probe silent("101:COM1,silent");
    // The silent option makes the unit answer nothing, not even an ident request.
    EXPECT_TRUE(silent.send(proto::encodeEmpty(proto::Type::IdentRequest)).empty());
}

TEST(SimUnit, StatusOnRequestAndTheUnitsOwnSwitch)
{
    // Status codes on request, each in turn with status=cycle.
    Probe fixed("103:COM1,status=2");
    // status=2 pins channel 1's status to kNoValue in every reading.
    fixed.startStream(100);
    for (const auto& r : fixed.readings(300))
        EXPECT_EQ(r.status[0], proto::kNoValue);
    Probe cycle("101:COM1,status=cycle");
    // With status=cycle the status changes over time. 8500 ms at 500 ms per reading gives about 17
    // readings, enough to meet all four codes 1 to 4.
    cycle.startStream(500);
    std::set<int> seen;
    for (const auto& r : cycle.readings(8500))
        seen.insert(r.status[0]);
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4}));
    // The QMX-107 measures on one channel per mode and leaves the other blank; its switch turns the mode.
    Probe lc("107:COM1,switch_ms=1000");
    lc.startStream(100);
    std::set<int> ranges;
    for (const auto& r : lc.readings(2500)) {
        ranges.insert(r.range);
        // Range 1 measures on channel 0 and range 2 on channel 1; the other channel must be blank.
        const int live = r.range == 1 ? 0 : 1;
        EXPECT_EQ(r.status[live], proto::kValid);
        EXPECT_EQ(r.status[1 - live], proto::kBlank);
        EXPECT_GT(r.values[live], 0.0);
    }
    // 2500 ms with a switch every 1000 ms must show both modes.
    EXPECT_EQ(ranges, (std::set<int>{1, 2}));
    // The QMX-102's 10 A input is a range of its own, never chosen by automatic ranging.
    Probe amps("102:COM1");
    amps.startStream(100);
    for (const auto& r : amps.readings(300))
        EXPECT_LE(r.range, 3);
    // Range 4 is the 10 A input, which is accepted only when asked for. Readings then stay on
    // range 4, near 1.25.
    EXPECT_EQ(ackOf(amps.send(proto::encodeSetRange(4))), proto::AckResult::Ok);
    for (const auto& r : amps.readings(300)) {
        EXPECT_EQ(r.range, 4);
        EXPECT_NEAR(r.values[0], 1.25, 0.3);
    }
    EXPECT_EQ(ackOf(amps.send(proto::encodeSetRange(5))), proto::AckResult::Rejected);
}

TEST(SimUnit, CounterModesAndCommands)
{
    // Model 131 is the counter. As the cases below show, its range numbers group modes by
    // hundreds: 0 to 2 pulse counter, 100 to 102 encoder and up/down counter, 200 to 202
    // frequency, 300 and 400 time bases.
    Probe p("131:COM1");
    p.startStream(100);
    auto r = p.readings(300);
    ASSERT_GE(r.size(), 2u);
    // Counter readings come in the wide form, and the pulse count must grow from one reading to
    // the next.
    EXPECT_TRUE(r[0].wide);
    EXPECT_GT(r[1].values[0], r[0].values[0]) << "the pulse count rises";
    // Every range number the panel sends is taken, and only those.
    for (int range : {0, 1, 2, 100, 101, 102, 200, 201, 202, 300, 305, 400, 417, 423})
        EXPECT_EQ(ackOf(p.send(proto::encodeSetRange(range))), proto::AckResult::Ok) << range;
    for (int range : {3, 103, 203, 306, 424, 500, 523})
        EXPECT_EQ(ackOf(p.send(proto::encodeSetRange(range))), proto::AckResult::Rejected) << range;
    // Frequency in 0.1 Hz, with the AUTO gate reported in the range number.
    EXPECT_EQ(ackOf(p.send(proto::encodeSetRange(200))), proto::AckResult::Ok);
    r = p.readings(300);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().range, 201) << "AUTO gate: 100 ms for a 1 MHz signal";
    // 1e7 in units of 0.1 Hz is the 1 MHz signal the gate message names.
    EXPECT_NEAR(r.back().values[0], 1e7, 1e5);
    EXPECT_EQ(ackOf(p.send(proto::encodeCommand("A 0"))), proto::AckResult::Ok); // AC coupling
    r = p.readings(300);
    // In AC coupling the signal switches to the slow one, 1e4 in 0.1 Hz units.
    EXPECT_NEAR(r.back().values[0], 1e4, 1e2) << "AC: the slow signal";
    EXPECT_EQ(r.back().range, 202) << "AUTO gate: 1 s for a slow signal";
    // Time base with AUTO prescale: the prescaler in use is reported.
    EXPECT_EQ(ackOf(p.send(proto::encodeSetRange(409))), proto::AckResult::Ok);
    r = p.readings(300);
    // 409 asks for AUTO prescale, and the reading reports the prescaler in use as 410 or 411.
    EXPECT_TRUE(r.back().range == 410 || r.back().range == 411) << r.back().range;
    // Limits: an event when the count passes OVER.
    EXPECT_EQ(ackOf(p.send(proto::encodeSetRange(0))), proto::AckResult::Ok);
    EXPECT_EQ(ackOf(p.send(proto::encodeCommand("L 100 20"))), proto::AckResult::Rejected) << "UNDER not below OVER";
    // With OVER at 300 and the pulse count rising, 6000 ms at 100 ms per reading is long enough
    // for an OVER alarm event.
    EXPECT_EQ(ackOf(p.send(proto::encodeCommand("L -5 300"))), proto::AckResult::Ok);
    bool over = false;
    for (const auto& f : p.advance(6000))
        if (auto e = proto::decodeEvent(f))
            over = over || (e->alarm && e->text == "OVER");
    EXPECT_TRUE(over);
    // Equal limits, 0 and 0, are accepted although 100 over 20 was not.
    EXPECT_EQ(ackOf(p.send(proto::encodeCommand("L 0 0"))), proto::AckResult::Ok);
    // A command letter the counter does not know is rejected.
    EXPECT_EQ(ackOf(p.send(proto::encodeCommand("X"))), proto::AckResult::Rejected);
    Probe volt("101:COM1");
    // A voltage unit rejects the counter's coupling command.
    EXPECT_EQ(ackOf(volt.send(proto::encodeCommand("A 1"))), proto::AckResult::Rejected);
}

TEST(SimUnit, CounterModeChangeSetsCouplingBackToDc)
{
    // "A 0" (AC) in one mode, then another range: a new mode is on DC again, the same mode keeps AC.
    const struct {
        int from, to;
        bool acAfter;
    } cases[] = {
        {0, 2, true},      // pulse counter, another edge
        {200, 202, true},  // frequency, another gate time
        {0, 200, false},   // pulse counter -> frequency
        {200, 0, false},   // frequency -> pulse counter
        {100, 102, false}, // encoder -> up/down counter, the same range hundred
        {102, 101, false}, // and back
        {300, 400, false}, // single-phase -> two-phase time base
    };
    // A fresh unit for each case keeps the coupling left by one case out of the next. dynamic_cast
    // reaches the SimUnit accessors that the device interface does not expose.
    for (const auto& c : cases) {
        Probe p("131:COM1");
        auto* unit = dynamic_cast<SimUnit*>(p.device.get());
        ASSERT_TRUE(unit);
        ASSERT_EQ(ackOf(p.send(proto::encodeSetRange(c.from))), proto::AckResult::Ok);
        ASSERT_EQ(ackOf(p.send(proto::encodeCommand("A 0"))), proto::AckResult::Ok);
        ASSERT_TRUE(unit->acCoupling()) << "A 0 is AC";
        ASSERT_EQ(ackOf(p.send(proto::encodeSetRange(c.to))), proto::AckResult::Ok);
        // AC survives only when the range stays in the same mode. 100 and 102 share a hundred but
        // are different modes, so AC is lost.
        EXPECT_EQ(unit->acCoupling(), c.acAfter) << c.from << " -> " << c.to;
        ASSERT_EQ(ackOf(p.send(proto::encodeCommand("A 1"))), proto::AckResult::Ok);
        EXPECT_FALSE(unit->acCoupling()) << "A 1 is DC";
    }
}

TEST(SimUnit, CounterSessionStartsOnItsDefaults)
{
    // A new session (the host's Start) finds the counter on DC with its limits off, whatever the
    // last session left: what a new panel shows.
    Probe p("131:COM1");
    // The accessors let the test read coupling and limits directly, so the reset is seen without
    // reading any frames.
    auto* unit = dynamic_cast<SimUnit*>(p.device.get());
    ASSERT_TRUE(unit);
    p.startStream(100);
    ASSERT_EQ(ackOf(p.send(proto::encodeCommand("A 0"))), proto::AckResult::Ok);
    ASSERT_EQ(ackOf(p.send(proto::encodeCommand("L 10 20"))), proto::AckResult::Ok);
    ASSERT_TRUE(unit->acCoupling());
    ASSERT_TRUE(unit->limitsOn());
    ASSERT_EQ(ackOf(p.send(proto::encodeEmpty(proto::Type::Stop))), proto::AckResult::Ok);
    ASSERT_EQ(ackOf(p.send(proto::encodeEmpty(proto::Type::Start))), proto::AckResult::Ok);
    EXPECT_FALSE(unit->acCoupling());
    EXPECT_FALSE(unit->limitsOn());
}

TEST(SimRelay, TextProtocolAndPassThrough)
{
    // Replies to T for each relay setup: with a unit behind it, in relayset and e01 modes, and in
    // set mode, which also lists the model and the version given in the spec.
    struct {
        const char* spec;
        const char* reply;
    } status[] = {
        {"801/101:COM1", "OK0\r\n"},
        {"801:COM1,mode=relayset", "E10\r\n"},
        {"801:COM1,mode=e01", "E01\r\n"},
        {"801:COM1,mode=set,version=2.05", "OK0,QMX-801, 2.05,0051A2B,0051A2B\r\n"},
    };
    for (const auto& s : status) {
        Probe p(s.spec);
        EXPECT_EQ(p.sendText("T\r\n"), s.reply) << s.spec;
    }

    // In set mode, C commands configure the relay: channel 82 is taken, 83 is refused with E00,
    // and T then shows "182" at offset 18.
    Probe set("801/101:COM1,mode=set");
    EXPECT_EQ(set.sendText("C 801 0 01\r\n"), "OK0\r\n");
    EXPECT_EQ(set.sendText("C 801 1 82\r\n"), "OK0\r\n");
    EXPECT_EQ(set.sendText("C 801 1 83\r\n"), "E00\r\n") << "no channel 83";
    EXPECT_EQ(set.sendText("T\r\n").substr(18, 3), "182") << "type 1, channel 82";
    // While in set mode, binary frames get no answer.
    EXPECT_TRUE(set.send(proto::encodeEmpty(proto::Type::IdentRequest)).empty()) << "no link in set mode";
    EXPECT_EQ(set.sendText("C 801 4 --\r\n"), "OK0\r\n");
    EXPECT_EQ(set.sendText("T\r\n"), "OK0\r\n") << "reset returns to normal mode";

    // In normal mode, frames pass through to unit 101 behind the relay, and C commands are
    // refused.
    Probe normal("801/101:COM1");
    const auto id = normal.send(proto::encodeEmpty(proto::Type::IdentRequest));
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(proto::decodeIdent(id[0])->modelCode, 101) << "the unit behind the relay answers";
    EXPECT_EQ(normal.sendText("C 801 0 01\r\n"), "E00\r\n") << "settings only in set mode";
}
