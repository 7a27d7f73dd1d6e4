// The program's alarm logic without a display: a unit's rules fed with readings, the changes
// they give, the event line they add to the unit's events, the alarm dialog's fields read as
// rules, and the unit's rules in the INI file beside the other sections.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "Emulator.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "alarm/RuleForm.h"
#include "alarm/UnitAlarms.h"
#include "qmx.h"
#include "qmx/alarm_log.h"
#include "qmx/catalog.h"
#include "res/Strings.h"

using namespace qmx;
using alarm::EventKind;
using alarm::State;

namespace {

// Builds a rule from its text for the unit with the given model code on port 5, which later shows
// as COM5 in the log rows. A text that does not read fails the current test with the parser's
// message.
alarm::Rule rule(int modelCode, const std::string& text)
{
    std::string error;
    auto r = alarm::makeRule(text, *modelByCode(modelCode), 5, error);
    EXPECT_TRUE(r) << text << ": " << error;
    // value_or hands back a default Rule after a failed check, so the caller can go on and the
    // optional is never read empty.
    return r.value_or(alarm::Rule{});
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Feeds one-channel readings (value, status), 100 ms apart; the kinds of the changes, in order,
// as "R0 A0 C1": kind and rule index.
std::string run(UnitAlarms& alarms, const std::vector<std::pair<double, int>>& readings)
{
    std::string out;
    // The first time argument starts at 1000 ms and steps 100 ms per reading. The epoch time
    // passed beside it moves by the same step, offset by 1'700'000'000'000 ms.
    int64_t t = 1000;
    for (const auto& [value, status] : readings) {
        // Both channels fed, per the count of 2 given to feed, get the same value and status. The
        // other four slots stay zero.
        double values[6] = {value, value};
        int st[6] = {status, status};
        for (const AlarmNotice& n : alarms.feed(t, 1'700'000'000'000 + t, values, st, 2)) {
            // Any kind other than Raise or Clear, such as an acknowledgement, is written as A.
            const char k = n.event.kind == EventKind::Raise ? 'R' : n.event.kind == EventKind::Clear ? 'C' : 'A';
            // Changes are joined with single spaces, so a run with no changes gives the empty
            // string.
            out += (out.empty() ? "" : " ") + std::string(1, k) + std::to_string(n.index);
        }
        t += 100;
    }
    return out;
}

} // namespace

TEST(ProgramAlarms, ReadingsRaiseAndClearTheUnitsRules)
{
    const double nan = std::nan("");
    // In the hysteresis case, 3.4 raises the rule. 3.2 still lies above 3.3 − 0.2 = 3.1, so the
    // alarm holds, and 3.05 falls below that and clears it.
    struct Case {
        const char* name;
        std::vector<std::string> rules;
        std::vector<std::pair<double, int>> readings;
        // These are the expected changes in run's notation, e.g. "R0 C0" for rule 0 raised and
        // then cleared.
        std::string changes;
    } cases[] = {
        {"crossing up and back", {"CH1 above 3.3"}, {{3.2, 1}, {3.4, 1}, {3.5, 1}, {3.2, 1}}, "R0 C0"},
        {"hysteresis holds it", {"CH1 above 3.3 hysteresis 0.2"}, {{3.4, 1}, {3.2, 1}, {3.05, 1}}, "R0 C0"},
        {"two rules, each its own", {"CH1 above 3.3", "CH1 below 3.0"}, {{3.4, 1}, {2.9, 1}, {3.1, 1}}, "R0 C0 R1 C1"},
        {"NaN and over range say nothing", {"CH1 above 3.3"}, {{nan, 1}, {9.9, 3}, {3.4, 1}}, "R0"},
        {"a rule on a channel the reading lacks is not fed",
         {"CH1 below 3.0", "CH3 above 3.3"},
         {{3.4, 1}, {2.9, 1}},
         "R0"},
    };
    // In the two-rule case, the reading 2.9 clears rule 0 and raises rule 1 at once, and the
    // notices come in rule order: C0 before R1.
    for (const Case& c : cases) {
        // A fresh UnitAlarms for each case keeps one case's alarm states out of the next.
        UnitAlarms alarms;
        std::vector<alarm::Rule> rules;
        for (const auto& t : c.rules)
            rules.push_back(rule(t.starts_with("CH3") ? 112 : 101, t));
        alarms.setRules(rules);
        EXPECT_EQ(run(alarms, c.readings), c.changes) << c.name;
    }
}

TEST(ProgramAlarms, ShowFollowsRaiseAcknowledgeAndClear)
{
    UnitAlarms alarms;
    // With latch, show() goes from None to Blinking on the raise, then to Steady once
    // acknowledged. The later drop to 3.0 then clears it back to None.
    alarms.setRules({rule(101, "CH1 above 3.3 latch")});
    EXPECT_EQ(alarms.show(), AlarmShow::None);
    EXPECT_EQ(run(alarms, {{3.4, 1}}), "R0");
    EXPECT_EQ(alarms.show(), AlarmShow::Blinking);
    // This acknowledges every raised rule at time 5000. Each yields a notice with an Acknowledge
    // event; here there is exactly one.
    const auto ack = alarms.acknowledgeAll(5000, 1'700'000'005'000);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].event.kind, EventKind::Acknowledge);
    EXPECT_EQ(alarms.show(), AlarmShow::Steady);
    EXPECT_EQ(run(alarms, {{3.0, 1}}), "C0"); // acknowledged and gone: cleared
    EXPECT_EQ(alarms.show(), AlarmShow::None);
    // A notification's action for a rule list replaced since does nothing.
    EXPECT_EQ(run(alarms, {{3.4, 1}}), "R0");
    // setRules changes the generation, and the acknowledgement below carries the old one.
    const int before = alarms.generation();
    alarms.setRules({rule(101, "CH1 above 3.3")});
    // The arguments are the generation the notification was made under, rule index 0 and two
    // times. The stale generation makes it return no notices.
    EXPECT_TRUE(alarms.acknowledge(before, 0, 6000, 0).empty());
    // The rule raised before setRules leaves no trace, so show() is back to None.
    EXPECT_EQ(alarms.show(), AlarmShow::None); // new rules start from normal
}

TEST(ProgramAlarms, NoDataRaisesOnTicks)
{
    UnitAlarms alarms;
    // The rule raises when CH1 goes 2 s without a reading.
    alarms.setRules({rule(101, "CH1 nodata 2")});
    EXPECT_EQ(run(alarms, {{3.0, 1}}), "");
    // At 2000 only 1 s has passed since the reading at 1000, so nothing changes.
    EXPECT_TRUE(alarms.tick(2000, 0).empty());
    // At 3200, 2.2 s have passed, beyond the 2 s limit, and the tick alone raises the rule without
    // any reading.
    const auto raised = alarms.tick(3200, 0);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].event.kind, EventKind::Raise);
}

TEST(ProgramAlarms, EventTextsAndLogRows)
{
    const alarm::Rule r = rule(101, "CH1 above 3.3 hold 1");
    alarm::Event e;
    e.kind = EventKind::Raise;
    e.value = 3.41235;
    e.state = State::Raised;
    // The raise text joins the raised string, the channel, the value with four decimals and V
    // (3.41235 becomes 3.4123V), then the condition and level.
    EXPECT_EQ(programEventText(r, e), std::string(str::kAlarmRaised) + " CH1 3.4123V above 3.3");
    e.kind = EventKind::Clear;
    // Status 2 makes the value show as "-" in place of a number.
    e.status = 2;
    EXPECT_EQ(programEventText(r, e), std::string(str::kAlarmCleared) + " CH1 - above 3.3");
    // A level written as 250 mV shows in volts, as 0.25.
    EXPECT_EQ(programEventText(rule(101, "CH1 below 250 mV"), e),
              std::string(str::kAlarmCleared) + " CH1 - below 0.25");
    // A nodata rule shows its seconds with an s suffix, and latch does not appear in the text.
    EXPECT_EQ(programEventText(rule(112, "CH2 nodata 10 latch"), e),
              std::string(str::kAlarmCleared) + " CH2 - nodata 10s");
    // The texts fit the unit's event entry.
    EXPECT_LT(programEventText(rule(113, "CH6 outside -123.5 456.25 hysteresis 0.5 hold 10 latch"), e).size(),
              std::size_t(QMX_EVENT_TEXT_SIZE));

    // The changes of a run as alarms.csv rows: header, then one row each with unit, channel, rule, state, value.
    TempDir dir;
    const std::string path = dir.path() + "/alarms.csv";
    {
        // The log lives only in this block, so it is destroyed before the file is read below.
        alarm::AlarmLog log;
        std::string error;
        ASSERT_TRUE(log.open(path, error)) << error;
        UnitAlarms alarms;
        alarms.setRules({rule(101, "CH1 above 3.3")});
        double v[6] = {3.5};
        int st[6] = {1};
        // 3.5 raises the rule at 1000 ms and 3.1 clears it at 1100 ms, one row each.
        for (const AlarmNotice& n : alarms.feed(1000, 1'700'000'000'000, v, st, 1))
            ASSERT_TRUE(log.write(n.epochMs, n.rule, n.event));
        v[0] = 3.1;
        for (const AlarmNotice& n : alarms.feed(1100, 1'700'000'000'100, v, st, 1))
            ASSERT_TRUE(log.write(n.epochMs, n.rule, n.event));
    }
    // The file is split into lines to check for one header and two rows.
    std::istringstream rows(readFile(path));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(rows, line))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << readFile(path);
    EXPECT_EQ(lines[0], alarm::kLogHeader);
    // Only the part from the unit onward is matched: model name and COM port, channel, rule text,
    // state and value.
    EXPECT_NE(lines[1].find(",QMX-101 COM5,CH1,CH1 above 3.3,raised,3.5"), std::string::npos) << lines[1];
    // The clearing row records the state as normal, with the value 3.1 that cleared it.
    EXPECT_NE(lines[2].find(",QMX-101 COM5,CH1,CH1 above 3.3,normal,3.1"), std::string::npos) << lines[2];
}

TEST(ProgramAlarms, DialogFieldsAreReadOrRefused)
{
    // RuleForm fields go by position: channel, condition, level, high, hysteresis, hold, no-data
    // seconds, latch and command, as the cases show.
    struct Case {
        const char* name;
        int model;
        RuleForm form;
        // An empty rule text marks a case that must be refused.
        std::string rule;    // the rule's text when taken
        const char* refusal; // the message when refused
    } cases[] = {
        {"above", 101, {1, alarm::Condition::Above, "3.3", "", "0.1", "2"}, "CH1 above 3.3 hysteresis 0.1 hold 2", ""},
        {"a prefixed level", 101, {1, alarm::Condition::Below, "250 mV"}, "CH1 below 250 mV", ""},
        {"outside with latch",
         112,
         {3, alarm::Condition::Outside, "20", "25", "", "", "", true},
         "CH3 outside 20 25 latch",
         ""},
        {"no data", 101, {1, alarm::Condition::NoData, "", "", "", "", "5"}, "CH1 nodata 5", ""},
        {"text in the level", 101, {1, alarm::Condition::Above, "abc"}, "", str::kAlarmBadLevel},
        {"an empty level", 101, {1, alarm::Condition::Above, ""}, "", str::kAlarmBadLevel},
        {"words glued to the level", 101, {1, alarm::Condition::Above, "3 hold 2"}, "", str::kAlarmBadLevel},
        {"bad high", 112, {1, alarm::Condition::Outside, "20", "x"}, "", str::kAlarmBadHigh},
        {"another unit", 101, {1, alarm::Condition::Above, "3 A"}, "", "単位が不正です。"},
        {"low above high", 112, {1, alarm::Condition::Outside, "25", "20"}, "", str::kAlarmLowHigh},
        {"negative hysteresis", 101, {1, alarm::Condition::Above, "3", "", "-1"}, "", str::kAlarmBadHysteresis},
        {"hysteresis wider than the band",
         112,
         {1, alarm::Condition::Outside, "20", "21", "1"},
         "",
         str::kAlarmHysteresisWide},
        {"bad hold", 101, {1, alarm::Condition::Above, "3", "", "", "-2"}, "", str::kAlarmBadHold},
        {"no data of 0 s", 101, {1, alarm::Condition::NoData, "", "", "", "", "0"}, "", str::kAlarmBadNoData},
        {"open quote in the command",
         101,
         {1, alarm::Condition::Above, "3", "", "", "", "", false, "say 'hi"},
         "",
         str::kAlarmBadCommand},
    };
    for (const Case& c : cases) {
        // The fields are checked against the model with port 7. A refused form comes back with no
        // rule and a message.
        const FormCheck check = checkRuleForm(c.form, *modelByCode(c.model), 7);
        if (c.rule.empty()) {
            EXPECT_FALSE(check.rule) << c.name;
            // starts_with lets the message carry more detail after the expected text.
            EXPECT_TRUE(check.message.starts_with(c.refusal)) << c.name << ": " << check.message;
        } else {
            ASSERT_TRUE(check.rule) << c.name << ": " << check.message;
            EXPECT_EQ(check.rule->text, c.rule) << c.name;
            // The fields of the rule read back to the same rule.
            EXPECT_EQ(checkRuleForm(formOfRule(*check.rule), *modelByCode(c.model), 7).rule->text, c.rule) << c.name;
        }
    }
}

TEST(ProgramAlarms, UnitRulesInTheIniFileLeaveTheRestAlone)
{
    TempDir dir;
    // The INI holds other sections, a rule for another unit (model 112 on port 9), a rule on a
    // channel model 101 lacks, and one good rule with a command.
    const std::string ini = dir.path() + "/QmxControl.ini";
    {
        std::ofstream out(ini);
        out << "[Option]\nSaveFolder=/data/\n[Monitor0]\nType=0\nCom=5\n"
               "[Alarm0]\nModel=112\nPort=9\nRule=CH2 above 30\n"
               "[Alarm1]\nModel=101\nPort=5\nRule=CH9 above 1\n" // no CH9 on a QMX-101: skipped
               "[Alarm2]\nModel=101\nPort=5\nRule=CH1 above 3.3\nCommand=notify-send hi\n";
    }
    std::vector<std::string> messages;
    // Only sections for model 101 on port 5 are loaded. The unreadable one is skipped with a
    // message naming its section.
    auto mine = loadUnitRules(ini, 101, 5, messages);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].text, "CH1 above 3.3");
    EXPECT_EQ(mine[0].command, "notify-send hi");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Alarm1"), std::string::npos) << messages[0];

    mine.push_back(rule(101, "CH1 below 3.0 latch"));
    // Saving writes back this unit's rules, including the one just added.
    ASSERT_TRUE(saveUnitRules(ini, 101, 5, mine));
    const std::string after = readFile(ini);
    // The sections ahead of the alarms come out unchanged, character for character.
    EXPECT_NE(after.find("[Option]\nSaveFolder=/data/\n[Monitor0]\nType=0\nCom=5\n"), std::string::npos) << after;
    messages.clear();
    const auto again = loadUnitRules(ini, 101, 5, messages);
    ASSERT_EQ(again.size(), 2u);
    // The added rule reads back in the parser's form, with "3.0" written as "3".
    EXPECT_EQ(again[1].text, "CH1 below 3 latch");
    EXPECT_EQ(loadUnitRules(ini, 112, 9, messages).size(), 1u); // the other unit's rule stays
    // The rule that does not read stays too, as the user wrote it, to be mended.
    EXPECT_NE(after.find("[Alarm3]\nModel=101\nPort=5\nRule=CH9 above 1\n"), std::string::npos) << after;
    // The two loads together leave two messages, the first naming the renumbered section.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("[Alarm3]"), std::string::npos) << messages[0];
}

TEST(ProgramAlarms, ProgramEventsReachTheUnitsEvents)
{
    // The emulator serves one model-101 unit on COM241, and QmxStart returns the port number as
    // its handle.
    Emulator sim({"101:COM241"});
    ASSERT_EQ(sim.error(), "");
    const int h = QmxStart(241, 57600, 100);
    ASSERT_EQ(h, 241);
    // This waits until the unit reports a type before events are added.
    ASSERT_TRUE(waitFor([&] { return QmxGetType(h) > 0; }));
    QmxErrMesBlock block;
    QmxErrMesClear(&block);
    // Before a block is handed over, the event waits in the library and comes with the block.
    ASSERT_EQ(QmxAddProgramEvent(h, 1, "アラーム発生 CH1 3.4V above 3.3"), 0);
    ASSERT_EQ(QmxErrMesSet(h, &block), 0);
    // This event is added after the block is handed over, while the earlier one was held until
    // then; both must show up in the block.
    ASSERT_EQ(QmxAddProgramEvent(h, 0, "アラーム解除 CH1 3.2V above 3.3"), 0);
    QmxErrMesBlock copy{};
    ASSERT_EQ(QmxErrMesRead(&block, &copy, 0), 0);
    // newest must be at least 1 so that newest - 1 is a valid index for the earlier event.
    ASSERT_GE(copy.newest, 1);
    EXPECT_STREQ(copy.content[copy.newest], "アラーム解除 CH1 3.2V above 3.3");
    EXPECT_EQ(copy.alarm[copy.newest], 0);
    EXPECT_STREQ(copy.content[copy.newest - 1], "アラーム発生 CH1 3.4V above 3.3");
    // The second argument of QmxAddProgramEvent lands in alarm: 1 for the raise text, 0 for the
    // clear.
    EXPECT_EQ(copy.alarm[copy.newest - 1], 1);
    EXPECT_EQ(QmxAddProgramEvent(h, 0, nullptr), QMX_ERR_ARGUMENT);
    // Passing nullptr detaches the block, which lives on this function's stack, before the unit
    // stops.
    QmxErrMesSet(h, nullptr);
    QmxStop(h);
    // After QmxStop the handle no longer names a unit, so the call fails with QMX_ERR_HANDLE.
    EXPECT_EQ(QmxAddProgramEvent(h, 0, "x"), QMX_ERR_HANDLE);
}
