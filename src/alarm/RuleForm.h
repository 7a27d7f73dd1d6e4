#pragma once
// The fields of the alarm dialog as plain data: a rule read from them (or the message that
// refuses them) and the fields of a rule; and the rules of one unit in the application INI file.

#include <optional>
#include <string>
#include <vector>

#include "qmx/alarm.h"
#include "qmx/catalog.h"

namespace qmx {

struct RuleForm {
    int channel = 1; // 1-based
    alarm::Condition condition = alarm::Condition::Above;
    std::string level;      // above, below; the low level of outside ("3.3", "250 mV")
    std::string high;       // outside
    std::string hysteresis; // empty: none
    std::string hold;       // seconds; empty: none
    std::string noData;     // seconds, nodata
    bool latch = false;
    std::string command; // empty: none
};

struct FormCheck {
    std::optional<alarm::Rule> rule;
    std::string message; // UTF-8, the refusal to show; empty when the rule is good
};

// Reads the fields as a rule of channel form.channel on @p model at @p port.
FormCheck checkRuleForm(const RuleForm& form, const ModelInfo& model, int port);
// The fields that show @p rule.
RuleForm formOfRule(const alarm::Rule& rule);

// The rules of the unit (model, port) in the INI file; a bad rule is skipped and said in
// @p messages with its section.
std::vector<alarm::Rule> loadUnitRules(const std::string& iniPath, int modelCode, int port,
                                       std::vector<std::string>& messages);
// Replaces the rules of the unit (model, port) in the INI file; the other units' rules and every
// other section stay. False when the file cannot be read or written.
bool saveUnitRules(const std::string& iniPath, int modelCode, int port, const std::vector<alarm::Rule>& rules);

} // namespace qmx
