// Alarm rules: their texts, their levels in the channels' units, their states over series of
// values, their INI sections, their log and the commands they run.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

#include "TempDir.h"
#include "qmx/alarm.h"
#include "qmx/alarm_command.h"
#include "qmx/alarm_ini.h"
#include "qmx/alarm_log.h"

using namespace qmx;
using namespace qmx::alarm;

namespace {

// The pointer is used without a check, so each code a test passes here must be one that
// modelByCode knows.
const ModelInfo& model(int code) { return *modelByCode(code); }

// Fed in the series cases as a reading that has no number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- rule texts

struct ParseCase {
    const char* text;
    const char* expect; // the tidied text, or "!" and a part of the error
};

class RuleParse : public testing::TestWithParam<ParseCase> {};

// A refused text must give no rule and an error holding the text after '!'. An accepted text must
// come back tidied as expected.
TEST_P(RuleParse, ReadsOrRefuses)
{
    const ParseCase& c = GetParam();
    std::string error;
    const auto rule = parseRule(c.text, error);
    if (c.expect[0] == '!') {
        ASSERT_FALSE(rule) << c.text << " read as " << rule->text;
        // c.expect + 1 skips the leading '!'.
        EXPECT_NE(error.find(c.expect + 1), std::string::npos) << error;
    } else {
        ASSERT_TRUE(rule) << error;
        EXPECT_EQ(rule->text, c.expect);
        // Round trip: the tidied text must itself parse and tidy to the same text.
        std::string again;
        const auto back = parseRule(rule->text, again);
        ASSERT_TRUE(back) << again;
        EXPECT_EQ(back->text, rule->text);
    }
}

// The accepted cases show the tidying. Keywords and channel names take one case, and blanks shrink
// to single spaces. A time in ms becomes seconds ('1500 ms' gives 1.5). A unit glued to its number
// gets a space ('250mV' gives '250 mV'), and exponent notation becomes a plain number ('-3.5e-2'
// gives -0.035).
INSTANTIATE_TEST_SUITE_P(
    Texts, RuleParse,
    testing::Values(
        ParseCase{"CH1 above 24.5 hysteresis 0.2 hold 3", "CH1 above 24.5 hysteresis 0.2 hold 3"},
        ParseCase{"  ch2   OUTSIDE 20 25 latch ", "CH2 outside 20 25 latch"},
        ParseCase{"CH1 nodata 10", "CH1 nodata 10"}, ParseCase{"CH1 nodata 1500 ms", "CH1 nodata 1.5"},
        ParseCase{"CH1 below 250 mV hold 500ms", "CH1 below 250 mV hold 0.5"},
        ParseCase{"CH1 above 250mV", "CH1 above 250 mV"}, ParseCase{"CH1 above -3.5e-2", "CH1 above -0.035"},
        ParseCase{"", "!the rule is empty"}, ParseCase{"CH0 above 1", "!'CH0' is not a channel"},
        ParseCase{"CH7 above 1", "!'CH7' is not a channel"}, ParseCase{"temp above 1", "!'temp' is not a channel"},
        ParseCase{"CH1", "!the condition is missing"}, ParseCase{"CH1 abov 24", "!'abov' is not a condition"},
        ParseCase{"CH1 above", "!the level is missing"}, ParseCase{"CH1 above 24,5", "!'24,5' is not a number"},
        ParseCase{"CH1 above abc", "!'abc' is not a number"}, ParseCase{"CH1 above nan", "!'nan' is not a number"},
        ParseCase{"CH1 above inf", "!'inf' is not a number"}, ParseCase{"CH1 outside 20", "!the high level is missing"},
        ParseCase{"CH1 above 1 hold", "!the hold time is missing"},
        ParseCase{"CH1 above 1 hold -2", "!cannot be negative"},
        ParseCase{"CH1 above 1 hold 2 V", "!'2 V' is not in s"},
        ParseCase{"CH1 above 1 hysteresis -1", "!cannot be negative"},
        ParseCase{"CH1 above 1 latch latch", "!'latch' is given twice"},
        ParseCase{"CH1 above 1 loud", "!'loud' is not understood"},
        ParseCase{"CH1 above 1 m\u2103", "!'m\u2103' is not understood"}, ParseCase{"CH1 nodata 0", "!more than 0 s"},
        ParseCase{"CH1 nodata 5 hold 3", "!'hold' has no meaning for nodata"}));

// ---------------------------------------------------------------- levels in the channels' units

struct BindCase {
    int code;
    const char* text;
    double level; // in the channel's unit
    double high;
    double hysteresis;
    const char* error; // nullptr: accepted
};

class RuleBind : public testing::TestWithParam<BindCase> {};

// makeRule binds the text to a model and to port 5. The levels come back converted into the
// channel's own unit, and a unit the channel can't take is refused.
TEST_P(RuleBind, ConvertsOrRefuses)
{
    const BindCase& c = GetParam();
    std::string error;
    const auto rule = makeRule(c.text, model(c.code), 5, error);
    if (c.error) {
        ASSERT_FALSE(rule) << c.text << " took level " << rule->level;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(rule) << error;
    EXPECT_DOUBLE_EQ(rule->level, c.level);
    EXPECT_DOUBLE_EQ(rule->high, c.high);
    EXPECT_DOUBLE_EQ(rule->hysteresis, c.hysteresis);
    EXPECT_EQ(rule->port, 5);
    EXPECT_EQ(rule->modelCode, c.code);
}

// Some worked conversions. On QMX-101, '250 mV' gives 0.25 and '1.5 kV' gives 1500. On QMX-106,
// '0.1 A' gives 100 and '500 uA' gives 0.5. On QMX-104, '500 kΩ' gives 0.5, and on QMX-107 '1 mH'
// gives 1000. ℃ and % take no prefix. On 20..25, hysteresis 2.5 brings both clearing edges to
// 22.5, and that is refused.
INSTANTIATE_TEST_SUITE_P(
    Units, RuleBind,
    testing::Values(
        BindCase{101, "CH1 above 250 mV", 0.25, 0, 0, nullptr}, BindCase{101, "CH1 above 2.5", 2.5, 0, 0, nullptr},
        BindCase{101, "CH1 above 1.5 kV hysteresis 10 V", 1500, 0, 10, nullptr},
        BindCase{101, "CH1 above 250 mA", 0, 0, 0, "'250 mA' is not in V: write it in V or with a prefix"},
        BindCase{101, "CH1 above 3 \u2103", 0, 0, 0, "is not in V"},
        BindCase{106, "CH2 above 0.1 A", 100, 0, 0, nullptr}, BindCase{106, "CH4 below 500 uA", 0.5, 0, 0, nullptr},
        BindCase{106, "CH4 below 500 \u00b5A", 0.5, 0, 0, nullptr},
        BindCase{104, "CH1 below 500 k\u03a9", 0.5, 0, 0, nullptr},
        BindCase{107, "CH1 above 22 nF", 0.022, 0, 0, nullptr}, BindCase{107, "CH2 above 1 mH", 1000, 0, 0, nullptr},
        BindCase{111, "CH2 outside 20 25 hysteresis 0.5", 20, 25, 0.5, nullptr},
        BindCase{111, "CH1 above 30 \u00b0C", 30, 0, 0, nullptr},
        BindCase{111, "CH1 above 30m\u2103", 0, 0, 0, "write it in \u2103"},
        BindCase{111, "CH3 above 30", 0, 0, 0, "QMX-111 has no CH3 (it has CH1 ... CH2)"},
        BindCase{101, "CH2 above 3", 0, 0, 0, "QMX-101 has no CH2 (it has CH1)"},
        BindCase{121, "CH1 above 80 %", 80, 0, 0, nullptr}, BindCase{121, "CH1 above 80m%", 0, 0, 0, "write it in %"},
        BindCase{131, "CH1 above 1 Hz", 0, 0, 0, "the channel has no unit"},
        BindCase{111, "CH1 outside 25 20", 0, 0, 0, "the low level 25 is not below the high level 20"},
        BindCase{111, "CH1 outside 20 20", 0, 0, 0, "is not below"},
        BindCase{111, "CH1 outside 20 25 hysteresis 2.5", 0, 0, 0, "leaves no value between 20 and 25"}));

// ---------------------------------------------------------------- states over series of values

// One thing that happens to an alarm: a value ('f'), time passing ('t') or an acknowledgement ('a').
struct Step {
    // 'f' feeds value and status at ms, 't' only moves the clock to ms, and 'a' acknowledges at
    // ms.
    char what;
    int64_t ms;
    double value = 0;
    // Readings with another status (2, 3 or 4 in the series) neither raise nor clear a level rule,
    // and count as missing for nodata.
    int status = 1;
};

struct SeriesCase {
    const char* name;
    int code;
    const char* rule;
    std::vector<Step> steps;
    const char* events; // "kind@ms=value/state" each, blank separated
};

// Writes events in the form of SeriesCase::events. The value shows only when status is 1 and it is
// not NaN (e.value == e.value is false only for NaN); otherwise it shows 's' and the status.
std::string describe(const std::vector<Event>& events)
{
    std::ostringstream out;
    for (const Event& e : events) {
        // tellp() > 0 puts a blank before every event but the first.
        out << (out.tellp() > 0 ? " " : "") << eventName(e.kind) << "@" << e.timeMs << "=";
        if (e.status == 1 && e.value == e.value)
            out << e.value;
        else
            out << "s" << e.status;
        out << "/" << stateName(e.state);
    }
    return out.str();
}

class AlarmSeries : public testing::TestWithParam<SeriesCase> {};

TEST_P(AlarmSeries, RaisesAndClears)
{
    const SeriesCase& c = GetParam();
    std::string error;
    const auto rule = makeRule(c.rule, model(c.code), 3, error);
    ASSERT_TRUE(rule) << error;
    Alarm alarm(*rule);
    std::vector<Event> all;
    // Events from every step are gathered in order, so the expected text also checks that quiet
    // steps emit nothing.
    for (const Step& s : c.steps) {
        std::vector<Event> got = s.what == 'f'   ? alarm.feed(s.ms, s.value, s.status)
                                 : s.what == 't' ? alarm.tick(s.ms)
                                                 : alarm.acknowledge(s.ms);
        all.insert(all.end(), got.begin(), got.end());
    }
    EXPECT_EQ(describe(all), c.events);
    // The alarm's state at the end must equal the state carried by its last event.
    if (!all.empty()) {
        EXPECT_EQ(alarm.state(), all.back().state);
    }
}

// HoldNeedsTheWholeTime: 24 at 2500 restarts the hold, so the 3 s counted from 3000 end at 6000,
// not at 5900. AboveHysteresis: once raised, 24.31 stays raised because it is above 24.5 − 0.2 =
// 24.3, while 24.3 clears. NoDataCountsFromTheStart: with no reading at all, the 2 s run from the
// first tick at 500 and the alarm raises at 2500 with status 0. LatchWaitsForTheUser: the value
// drops at 100, yet the clear waits for the acknowledgement at 300.
INSTANTIATE_TEST_SUITE_P(
    Rules, AlarmSeries,
    testing::Values(
        SeriesCase{"AboveCrossing",
                   111,
                   "CH1 above 24.5",
                   {{'f', 0, 24}, {'f', 100, 24.5}, {'f', 200, 25}, {'f', 300, 26}, {'f', 400, 24.4}},
                   "raise@200=25/raised clear@400=24.4/normal"},
        SeriesCase{"AboveHysteresis",
                   111,
                   "CH1 above 24.5 hysteresis 0.2",
                   {{'f', 0, 25}, {'f', 100, 24.4}, {'f', 200, 24.31}, {'f', 300, 24.6}, {'f', 400, 24.3}},
                   "raise@0=25/raised clear@400=24.3/normal"},
        SeriesCase{"BelowHysteresis",
                   111,
                   "CH1 below 20 hysteresis 1",
                   {{'f', 0, 21}, {'f', 100, 19.9}, {'f', 200, 20.5}, {'f', 300, 21}, {'f', 400, 19}},
                   "raise@100=19.9/raised clear@300=21/normal raise@400=19/raised"},
        SeriesCase{"OutsideBothSides",
                   111,
                   "CH2 outside 20 25",
                   {{'f', 0, 22}, {'f', 100, 26}, {'f', 200, 24}, {'f', 300, 19}, {'f', 400, 21}},
                   "raise@100=26/raised clear@200=24/normal raise@300=19/raised clear@400=21/normal"},
        SeriesCase{
            "OutsideHysteresis",
            111,
            "CH1 outside 20 25 hysteresis 1",
            {{'f', 0, 25.5}, {'f', 100, 24.5}, {'f', 200, 24}, {'f', 300, 19.5}, {'f', 400, 20.5}, {'f', 500, 21}},
            "raise@0=25.5/raised clear@200=24/normal raise@300=19.5/raised clear@500=21/normal"},
        SeriesCase{"HoldNeedsTheWholeTime",
                   111,
                   "CH1 above 24.5 hold 3",
                   {{'f', 0, 25}, {'f', 2000, 25}, {'f', 2500, 24}, {'f', 3000, 25}, {'f', 5900, 25}, {'f', 6000, 25}},
                   "raise@6000=25/raised"},
        SeriesCase{"HoldRunsOutBetweenReadings",
                   111,
                   "CH1 above 24.5 hold 3",
                   {{'f', 1000, 25}, {'t', 3999}, {'t', 4000}, {'f', 4100, 24}},
                   "raise@4000=25/raised clear@4100=24/normal"},
        SeriesCase{"HoldIsBrokenByAnInvalidValue",
                   111,
                   "CH1 above 24.5 hold 3",
                   {{'f', 0, 25}, {'f', 1000, 99, 3}, {'t', 3000}, {'f', 3100, 25}, {'t', 6100}},
                   "raise@6100=25/raised"},
        SeriesCase{"LatchWaitsForTheUser",
                   111,
                   "CH1 above 24.5 latch",
                   {{'f', 0, 25}, {'f', 100, 24}, {'f', 200, 23}, {'a', 300}},
                   "raise@0=25/raised acknowledge@300=23/acknowledged clear@300=23/normal"},
        SeriesCase{"LatchAcknowledgedWhileHigh",
                   111,
                   "CH1 above 24.5 latch",
                   {{'f', 0, 25}, {'a', 100}, {'f', 200, 26}, {'f', 300, 24}},
                   "raise@0=25/raised acknowledge@100=25/acknowledged clear@300=24/normal"},
        SeriesCase{"LatchConditionBackBeforeAcknowledge",
                   111,
                   "CH1 above 24.5 latch",
                   {{'f', 0, 25}, {'f', 100, 24}, {'f', 200, 25}, {'a', 300}, {'f', 400, 24}},
                   "raise@0=25/raised acknowledge@300=25/acknowledged clear@400=24/normal"},
        SeriesCase{"AcknowledgeWithoutLatch",
                   111,
                   "CH1 above 24.5",
                   {{'a', 0}, {'f', 100, 25}, {'a', 200}, {'a', 250}, {'f', 300, 24}},
                   "raise@100=25/raised acknowledge@200=25/acknowledged clear@300=24/normal"},
        SeriesCase{"NoDataAfterTheTime",
                   111,
                   "CH1 nodata 10",
                   {{'f', 0, 22}, {'t', 9999}, {'t', 10000}, {'t', 12000}, {'f', 13000, 22}},
                   "raise@10000=22/raised clear@13000=22/normal"},
        SeriesCase{"NoDataCountsFromTheStart",
                   111,
                   "CH1 nodata 2",
                   {{'t', 500}, {'t', 2499}, {'t', 2500}},
                   "raise@2500=s0/raised"},
        SeriesCase{"NoDataOverRangeAndBlank",
                   111,
                   "CH1 nodata 2",
                   {{'f', 0, 22}, {'f', 1000, 1e9, 3}, {'f', 1500, 0, 4}, {'f', 2000, 0, 2}, {'f', 2500, 23}},
                   "raise@2000=s2/raised clear@2500=23/normal"},
        SeriesCase{"NoDataNaN",
                   111,
                   "CH1 nodata 1",
                   {{'f', 0, 22}, {'f', 600, kNaN}, {'f', 1000, kNaN}, {'f', 1100, 22}},
                   "raise@1000=s1/raised clear@1100=22/normal"},
        SeriesCase{"NoDataLatched",
                   111,
                   "CH1 nodata 1 latch",
                   {{'f', 0, 22}, {'t', 1000}, {'f', 1200, 22}, {'a', 1300}},
                   "raise@1000=22/raised acknowledge@1300=22/acknowledged clear@1300=22/normal"},
        SeriesCase{"NaNNeitherRaisesNorClears",
                   111,
                   "CH1 above 24.5",
                   {{'f', 0, kNaN}, {'f', 100, 25}, {'f', 200, kNaN}, {'f', 300, 24}},
                   "raise@100=25/raised clear@300=24/normal"},
        SeriesCase{"OverRangeNeitherRaisesNorClears",
                   101,
                   "CH1 above 2",
                   {{'f', 0, 99, 3}, {'f', 100, 2.5}, {'f', 200, -99, 3}, {'f', 300, 0, 2}, {'f', 400, 1}},
                   "raise@100=2.5/raised clear@400=1/normal"},
        SeriesCase{"LevelWithPrefix",
                   101,
                   "CH1 above 250 mV",
                   {{'f', 0, 0.2}, {'f', 100, 0.26}, {'f', 200, 0.249}},
                   "raise@100=0.26/raised clear@200=0.249/normal"}),
    [](const testing::TestParamInfo<SeriesCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- INI sections

TEST(AlarmIni, BadRulesAreSkippedWithTheirSection)
{
    // Of the seven Alarm sections only [Alarm0] and [alarm7] load. The section name matches in any
    // case, and 'QMX-101' and 'COM4' read as 101 and 4. [AlarmX] gives neither a rule nor a
    // message.
    ini::Document doc;
    ASSERT_TRUE(
        doc.parse("[Setting]\nDebMesFlg=0\n"
                  "[Alarm0]\nModel=111\nPort=3\nRule=CH1 above 24.5 hysteresis 0.2 hold 3\nCommand=notify 'hot'\n"
                  "[Alarm1]\nModel=111\nPort=3\nRule=CH5 above 1\n"
                  "[Alarm2]\nModel=QMX-101\nPort=COM4\nRule=CH1 above twelve\n"
                  "[Alarm3]\nModel=111\nPort=3\nRule=CH2 outside 25 20\n"
                  "[Alarm4]\nModel=999\nPort=3\nRule=CH1 above 1\n"
                  "[alarm7]\nModel=QMX-101\nPort=COM4\nRule=CH1 below 250 mV latch\n"
                  "[AlarmX]\nModel=101\n"));
    std::vector<std::string> messages;
    // Bad sections are skipped one by one, so a bad rule never stops the later ones from loading.
    const std::vector<Rule> rules = loadRules(doc, messages);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].text, "CH1 above 24.5 hysteresis 0.2 hold 3");
    EXPECT_EQ(rules[0].command, "notify 'hot'");
    EXPECT_EQ(rules[1].port, 4);
    EXPECT_EQ(rules[1].modelCode, 101);
    EXPECT_DOUBLE_EQ(rules[1].level, 0.25);
    // Each refused section gives one message, in section order, naming the section and the reason.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "[Alarm1] skipped: QMX-111 has no CH5 (it has CH1 ... CH2)");
    EXPECT_EQ(messages[1], "[Alarm2] skipped: 'twelve' is not a number (the level)");
    EXPECT_NE(messages[2].find("[Alarm3] skipped: the low level 25"), std::string::npos) << messages[2];
    EXPECT_EQ(messages[3], "[Alarm4] skipped: '999' is not a model");
}

TEST(AlarmIni, SavingReplacesOnlyTheAlarmSections)
{
    ini::Document doc;
    ASSERT_TRUE(doc.parse("[Setting]\nDebMesFlg=1\n[Alarm0]\nModel=101\nPort=1\nRule=CH1 above 1\n"
                          "[Alarm5]\nModel=101\nPort=1\nRule=CH1 above 2\n[Save0]\nType=0\n"));
    std::string error;
    // Ports 7 and 8 differ from those already in the document, so the loaded values prove that
    // saveRules wrote these two rules.
    auto a = makeRule("CH2 outside 20 25 latch", model(111), 7, error);
    auto b = makeRule("CH1 nodata 10", model(101), 8, error);
    ASSERT_TRUE(a && b) << error;
    a->command = "logger -t qmx \"alarm on\"";
    // The old Alarm sections are replaced, not kept beside the new ones, so [Alarm5] must be gone
    // afterwards while [Setting] and [Save0] keep their values.
    saveRules(doc, {*a, *b});
    std::vector<std::string> messages;
    const std::vector<Rule> back = loadRules(doc, messages);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].text, a->text);
    EXPECT_EQ(back[0].port, 7);
    EXPECT_EQ(back[0].command, a->command);
    EXPECT_EQ(back[1].text, "CH1 nodata 10");
    EXPECT_EQ(ini::getString(doc, "Setting", "DebMesFlg"), "1");
    EXPECT_EQ(ini::getString(doc, "Save0", "Type"), "0");
    EXPECT_EQ(ini::findSection(doc.lines(), "Alarm5"), -1);
}

// ---------------------------------------------------------------- the log

struct TimeCase {
    const char* tz;
    int64_t ms;
    const char* expect;
};

class AlarmLogTime : public testing::TestWithParam<TimeCase> {};

TEST_P(AlarmLogTime, CarriesTheUtcOffset)
{
    const TimeCase& c = GetParam();
    const char* old = std::getenv("TZ");
    // A copy is kept because the text that getenv points at may change with setenv.
    const std::string saved = old ? old : "";
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // isoTime formats in the local zone taken from TZ. TZ is then restored and tzset called again,
    // so later tests see the zone they started with.
    const std::string got = isoTime(c.ms);
    old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(got, c.expect);
}

// Each time carries its zone's offset, half-hour offsets included, and keeps its milliseconds
// ('.007'). In a POSIX TZ the sign is reversed, so 'EST5' gives -05:00 and 'JST-9' gives +09:00.
INSTANTIATE_TEST_SUITE_P(Zones, AlarmLogTime,
                         testing::Values(TimeCase{"JST-9", 0, "1970-01-01T09:00:00.000+09:00"},
                                         TimeCase{"UTC0", 1797159901250, "2026-12-13T11:05:01.250+00:00"},
                                         TimeCase{"EST5", 1797159901250, "2026-12-13T06:05:01.250-05:00"},
                                         TimeCase{"IST-5:30", 1797159901007, "2026-12-13T16:35:01.007+05:30"}));

// Opening the same path twice must append: the header is written once, then one row per write.
TEST(AlarmLogFile, AppendsRowsUnderOneHeader)
{
    TempDir dir;
    const std::string path = dir.path() + "/alarms.csv";
    std::string error;
    const auto rule = makeRule("CH1 above 250 mV", model(101), 4, error);
    ASSERT_TRUE(rule) << error;
    const Event raise{EventKind::Raise, 0, 0.26, 1, State::Raised};
    // Status 3 with value 99: the row ends at 'normal,' with the value left empty, as checked
    // below.
    const Event clear{EventKind::Clear, 0, 99, 3, State::Normal};
    // Each round opens a new AlarmLog, so the second round finds the file already there.
    for (int round = 0; round < 2; ++round) {
        AlarmLog log;
        ASSERT_TRUE(log.open(path, error)) << error;
        ASSERT_TRUE(log.write(1797159901250, *rule, round == 0 ? raise : clear));
    }
    std::ifstream in(path);
    std::string header, first, second, extra;
    std::getline(in, header);
    std::getline(in, first);
    std::getline(in, second);
    // Exactly three lines; a second header would show up here.
    EXPECT_FALSE(std::getline(in, extra));
    EXPECT_EQ(header, kLogHeader);
    EXPECT_NE(first.find(",QMX-101 COM4,CH1,CH1 above 250 mV,raised,0.26"), std::string::npos) << first;
    EXPECT_TRUE(second.ends_with(",QMX-101 COM4,CH1,CH1 above 250 mV,normal,")) << second;
    AlarmLog bad;
    // A missing folder is not created. open fails and passes on the system's error text.
    EXPECT_FALSE(bad.open(dir.path() + "/no/such/alarms.csv", error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// ---------------------------------------------------------------- commands

struct WordsCase {
    const char* text;
    std::vector<std::string> words; // empty: refused
};

class CommandWords : public testing::TestWithParam<WordsCase> {};

// splitWords follows shell quoting but expands nothing, so $HOME, backquotes, globs, '~' and ';'
// stay as literal text.
TEST_P(CommandWords, SplitAsAShellWould)
{
    const WordsCase& c = GetParam();
    std::string error;
    const auto words = splitWords(c.text, error);
    if (c.words.empty()) {
        EXPECT_FALSE(words) << c.text;
        EXPECT_FALSE(error.empty());
    } else {
        ASSERT_TRUE(words) << error;
        EXPECT_EQ(*words, c.words);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, CommandWords,
                         testing::Values(WordsCase{"notify-send  alarm", {"notify-send", "alarm"}},
                                         WordsCase{"say 'it is hot' now", {"say", "it is hot", "now"}},
                                         WordsCase{"say \"it's $HOME\" `x`", {"say", "it's $HOME", "`x`"}},
                                         WordsCase{"a\\ b \"c\\\"d\\n\" 'e\\f'", {"a b", "c\"d\\n", "e\\f"}},
                                         WordsCase{"x'y'\"z\" ''", {"xyz", ""}},
                                         WordsCase{"*.txt ~ $PATH;ls", {"*.txt", "~", "$PATH;ls"}},
                                         WordsCase{"say 'open", {}}, WordsCase{"say \"open", {}},
                                         WordsCase{"   ", {}}));

// Collects the reports of a runner.
struct Reports {
    std::mutex mutex; // guards list
    std::condition_variable changed;
    std::vector<CommandReport> list;

    // Each report is appended under the mutex and wakes waitFor, which the test thread blocks in.
    CommandRunner::Reporter reporter()
    {
        return [this](const CommandReport& r) {
            std::lock_guard lock(mutex);
            list.push_back(r);
            changed.notify_all();
        };
    }
    // Waits for @p n reports; the limit only keeps a broken runner from hanging the test.
    bool waitFor(std::size_t n)
    {
        std::unique_lock lock(mutex);
        // With a predicate, wait_for returns whether the count was reached before the 60 s ran
        // out.
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return list.size() >= n; });
    }
};

TEST(AlarmCommand, GetsTheAlarmInItsEnvironment)
{
    TempDir dir;
    // The blank in the file name checks that the path reaches the command as one argument.
    const std::string out = dir.path() + "/env out.txt";
    std::string error;
    const auto rule = makeRule("CH2 outside 20 25 hysteresis 0.5", model(111), 9, error);
    ASSERT_TRUE(rule) << error;
    const Event raise{EventKind::Raise, 0, 26.25, 1, State::Raised};
    // sh -c takes the word after the script as $0 ('sh') and the next one as $1, the output path.
    const auto argv = splitWords("sh -c 'env > \"$1\"' sh '" + out + "'", error);
    ASSERT_TRUE(argv) << error;
    ::setenv("QMX_VALUE", "stale", 1);
    Reports reports;
    {
        // Leaving the block destroys the runner only after its one report has come.
        CommandRunner runner(reports.reporter());
        runner.run(*argv, alarmEnvironment(*rule, raise));
        ASSERT_TRUE(reports.waitFor(1));
    }
    ::unsetenv("QMX_VALUE");
    EXPECT_EQ(reports.list[0].end, CommandReport::End::Exited);
    EXPECT_EQ(reports.list[0].code, 0);
    std::ifstream in(out);
    std::string line;
    std::vector<std::string> qmx;
    bool path = false;
    // The alarm's own variables; others of the caller's (a build's QMX_ROOT) pass through as any other.
    const std::vector<std::string> names{"QMX_ALARM_STATE", "QMX_CHANNEL", "QMX_MODEL", "QMX_PORT",
                                         "QMX_RULE",        "QMX_UNIT",    "QMX_VALUE"};
    while (std::getline(in, line)) {
        // Only the alarm's own names are kept, so any other QMX_ variables of the caller don't
        // change the comparison.
        if (std::find(names.begin(), names.end(), line.substr(0, line.find('='))) != names.end())
            qmx.push_back(line);
        path = path || line.starts_with("PATH=");
    }
    // Sorted, so the comparison does not depend on the order env prints them in.
    std::sort(qmx.begin(), qmx.end());
    // For QMX-111 on port 9 the unit is ℃ and the port shows as COM9. The value is the event's
    // 26.25, not the stale one.
    EXPECT_EQ(qmx, (std::vector<std::string>{"QMX_ALARM_STATE=raised", "QMX_CHANNEL=CH2", "QMX_MODEL=QMX-111",
                                             "QMX_PORT=COM9", "QMX_RULE=CH2 outside 20 25 hysteresis 0.5",
                                             "QMX_UNIT=\u2103", "QMX_VALUE=26.25"}));
    EXPECT_TRUE(path); // the rest of the environment is passed on
}

TEST(AlarmCommand, AHangingCommandIsKilledAndReported)
{
    TempDir dir;
    const std::string pidFile = dir.path() + "/child";
    Reports reports;
    {
        // A 300 ms limit, so the hanging shell is killed early in the test.
        CommandRunner runner(reports.reporter(), std::chrono::milliseconds(300));
        // The shell starts a child of its own: the whole group goes.
        runner.run({"sh", "-c", "sleep 300 & echo $! > \"$0\"; wait", pidFile}, {});
        runner.run({"true"}, {});
        runner.run({"qmx-no-such-command-here"}, {});
        // Three reports, one per command, in whatever order the commands end; they are looked up
        // by program name below.
        ASSERT_TRUE(reports.waitFor(3));
    }
    std::map<std::string, CommandReport> by;
    for (const CommandReport& r : reports.list)
        by[r.program] = r;
    EXPECT_EQ(by["true"].end, CommandReport::End::Exited);
    EXPECT_EQ(by["qmx-no-such-command-here"].end, CommandReport::End::NotStarted);
    // text() is handed the duration to show, so the message reads 10 s rather than the runner's
    // 300 ms.
    EXPECT_EQ(by["qmx-no-such-command-here"].text(std::chrono::seconds(10)),
              "'qmx-no-such-command-here' could not be started: No such file or directory");
    ASSERT_EQ(by["sh"].end, CommandReport::End::Killed);
    EXPECT_EQ(by["sh"].text(std::chrono::seconds(10)), "'sh' hung and was killed after 10 s");
    std::ifstream in(pidFile);
    int child = 0;
    ASSERT_TRUE(in >> child);
    // The child was killed with its shell; init reaps it soon after.
    bool gone = false;
    // Polls for up to 2000 × 10 ms = 20 s. A failing kill(pid, 0) means the pid is gone, and state
    // 'Z' in /proc/<pid>/stat also counts as ended.
    for (int i = 0; i < 2000 && !gone; ++i) {
        gone = ::kill(child, 0) != 0;
        if (!gone) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string pid, comm, state;
            // The third field of /proc/<pid>/stat is the state. Reading it fails once the process
            // has been reaped.
            gone = !(stat >> pid >> comm >> state) || state == "Z";
        }
        if (!gone)
            ::usleep(10000);
    }
    EXPECT_TRUE(gone) << "the command's child " << child << " still runs";
    // Leaves no stray sleep behind when the check fails.
    if (!gone)
        ::kill(child, SIGKILL);
}

} // namespace
