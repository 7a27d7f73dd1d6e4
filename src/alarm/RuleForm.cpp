/*
 * Converts between the dialog's fields and alarm rules, and reads and writes one unit's rules in
 * the INI file. Each field is checked by wrapping it in a rule text and passing it through
 * alarm::parseRule, so a field accepts what the rule reader accepts. checkRuleForm builds the text
 * from the checked parts and binds it to the model and port, mapping each failure to a message
 * that names the field. formOfRule goes back from a rule's text to fields. loadUnitRules picks the
 * rules of one model code and port. saveUnitRules replaces only those rules and keeps sections
 * that do not read.
 */
#include "alarm/RuleForm.h"

#include <cstdio>

#include "qmx/alarm_command.h"
#include "qmx/alarm_ini.h"
#include "res/Strings.h"

namespace qmx {

namespace {

using alarm::Condition;
using alarm::Quantity;

// A field that holds one number with an optional unit ("3.3", "250 mV", "250mV"): read through
// the rule reader as the level of a rule, so that fields and rule texts read the same.
std::optional<Quantity> fieldQuantity(const std::string& text)
{
    std::string error;
    // The field may supply only the level. Any parse that also set a hold, a latch or a hysteresis
    // is refused, so extra words typed into a level field are not taken in.
    const auto r = alarm::parseRule("CH1 above " + text, error);
    if (!r || r->holdS != 0 || r->latch || r->hysteresis.number != 0)
        return std::nullopt;
    return r->level;
}

std::optional<double> fieldSeconds(const std::string& text, bool noData)
{
    std::string error;
    // A no-data field follows "nodata"; a hold field follows "above 0 hold". A latch picked up
    // from a hold field is refused.
    const auto r = alarm::parseRule(noData ? "CH1 nodata " + text : "CH1 above 0 hold " + text, error);
    if (!r || (!noData && r->latch))
        return std::nullopt;
    return noData ? r->noDataS : r->holdS;
}

std::string numberText(double v)
{
    char buf[40];
    // %.9g keeps up to nine significant digits and drops trailing zeros, e.g. 0.25 gives "0.25"
    // and 1e-10 gives "1e-10".
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

std::string quantityText(const Quantity& q)
{
    // The unit is set off by a space, so a level read from "250mV" is shown back as "250 mV".
    return q.unit.empty() ? numberText(q.number) : numberText(q.number) + " " + q.unit;
}

std::string badUnit(const std::string& unit)
{
    std::string text = str::kAlarmBadUnit;
    // The first "%1" in the message becomes the channel's unit, or "-" when the unit is empty.
    text.replace(text.find("%1"), 2, unit.empty() ? "-" : unit);
    return text;
}

} // namespace

FormCheck checkRuleForm(const RuleForm& form, const ModelInfo& model, int port)
{
    FormCheck out;
    alarm::RuleText t;
    t.channel = form.channel;
    t.condition = form.condition;
    t.latch = form.latch;
    // A channel out of range gets an empty unit.
    const std::string unit = form.channel >= 1 && form.channel <= model.channelCount()
                                 ? model.channels[static_cast<std::size_t>(form.channel - 1)].unit
                                 : std::string();
    std::string error;
    // Each field is checked by itself first, so that the refusal names the field.
    auto quantity = [&](const std::string& text, const char* bad, Quantity& to) {
        const auto q = fieldQuantity(text);
        if (!q) {
            out.message = bad;
            return false;
        }
        // A unit that the channel's unit does not take is refused with the channel's unit named.
        // The quantity is stored as typed, not as converted.
        if (!alarm::toChannelUnit(*q, unit, error)) {
            out.message = badUnit(unit);
            return false;
        }
        to = *q;
        return true;
    };
    // A no-data rule uses only its seconds; the level fields are ignored.
    if (form.condition == Condition::NoData) {
        const auto s = fieldSeconds(form.noData, true);
        if (!s) {
            out.message = str::kAlarmBadNoData;
            return out;
        }
        t.noDataS = *s;
    } else {
        if (!quantity(form.level, str::kAlarmBadLevel, t.level))
            return out;
        if (form.condition == Condition::Outside && !quantity(form.high, str::kAlarmBadHigh, t.high))
            return out;
        // An empty hysteresis keeps its default value, and a negative one is refused just below.
        if (!form.hysteresis.empty() && !quantity(form.hysteresis, str::kAlarmBadHysteresis, t.hysteresis))
            return out;
        if (t.hysteresis.number < 0) {
            out.message = str::kAlarmBadHysteresis;
            return out;
        }
        // An empty hold keeps the default.
        if (!form.hold.empty()) {
            const auto s = fieldSeconds(form.hold, false);
            if (!s) {
                out.message = str::kAlarmBadHold;
                return out;
            }
            t.holdS = *s;
        }
    }
    // The command is accepted only if it splits into words.
    if (!form.command.empty() && !alarm::splitWords(form.command, error)) {
        out.message = str::kAlarmBadCommand;
        return out;
    }
    // The stored text is rebuilt from the checked parts, not copied from what was typed.
    t.text = alarm::ruleText(t);
    auto rule = alarm::bindRule(t, model, port, error);
    if (!rule) {
        // The fields are good one by one: what is left is how they stand together.
        const bool lowHigh = form.condition == Condition::Outside && error.find("is not below") != std::string::npos;
        out.message = lowHigh ? str::kAlarmLowHigh : str::kAlarmHysteresisWide;
        return out;
    }
    // The command is kept beside the rule text and is not part of it.
    rule->command = form.command;
    out.rule = std::move(rule);
    return out;
}

RuleForm formOfRule(const alarm::Rule& rule)
{
    RuleForm f;
    f.channel = rule.channel;
    f.condition = rule.condition;
    f.latch = rule.latch;
    f.command = rule.command;
    std::string error;
    // The fields are refilled by parsing the rule's text, so levels show in the units they were
    // given in.
    const auto t = alarm::parseRule(rule.text, error);
    // A text that does not parse leaves only channel, condition, latch and command filled.
    if (!t)
        return f;
    if (t->condition == Condition::NoData) {
        f.noData = numberText(t->noDataS);
        return f;
    }
    f.level = quantityText(t->level);
    if (t->condition == Condition::Outside)
        f.high = quantityText(t->high);
    // A zero hysteresis or hold shows as an empty field, as an empty field was read.
    if (t->hysteresis.number > 0)
        f.hysteresis = quantityText(t->hysteresis);
    if (t->holdS > 0)
        f.hold = numberText(t->holdS);
    return f;
}

std::vector<alarm::Rule> loadUnitRules(const std::string& iniPath, int modelCode, int port,
                                       std::vector<std::string>& messages)
{
    ini::Document doc;
    // An unreadable file gives a message and no rules.
    if (!doc.load(iniPath)) {
        messages.push_back(iniPath + ": cannot be read; no alarm rules");
        return {};
    }
    std::vector<alarm::Rule> mine;
    for (alarm::Rule& r : alarm::loadRules(doc, messages))
        if (r.modelCode == modelCode && r.port == port)
            mine.push_back(std::move(r));
    return mine;
}

bool saveUnitRules(const std::string& iniPath, int modelCode, int port, const std::vector<alarm::Rule>& rules)
{
    ini::Document doc;
    // An unreadable file returns false, and nothing is written.
    if (!doc.load(iniPath))
        return false;
    std::vector<std::string> messages;
    std::vector<alarm::Rule> all;
    // Other units' rules stay in their order; this unit's rules then follow in the dialog's order.
    for (alarm::Rule& r : alarm::loadRules(doc, messages))
        if (r.modelCode != modelCode || r.port != port)
            all.push_back(std::move(r));
    all.insert(all.end(), rules.begin(), rules.end());
    // A section that does not read ("[Alarm3] skipped: ...") is the user's text all the same: it
    // is kept as it stands, after the rules, under the next free number.
    std::vector<std::vector<std::string>> unread;
    for (const std::string& m : messages) {
        const std::size_t close = m.find(']');
        // A message of the form "[Name] …" names a section; messages without brackets are passed
        // over.
        const int at = m.starts_with("[") && close != std::string::npos
                           ? ini::findSection(doc.lines(), m.substr(1, close - 1))
                           : -1;
        if (at >= 0)
            unread.emplace_back(doc.lines().begin() + at, doc.lines().begin() + ini::sectionEnd(doc.lines(), at));
    }
    alarm::saveRules(doc, all);
    for (std::size_t i = 0; i < unread.size(); ++i) {
        // Numbering starts at the rule count: with 5 rules and two unread sections, they become
        // [Alarm5] and [Alarm6].
        unread[i][0] = "[Alarm" + std::to_string(all.size() + i) + "]";
        doc.lines().insert(doc.lines().end(), unread[i].begin(), unread[i].end());
    }
    return doc.save(iniPath);
}

} // namespace qmx
