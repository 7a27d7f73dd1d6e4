#pragma once
// Alarm rules in the application INI file: one section each, "Alarm0", "Alarm1" ..., with the
// keys Model (model code), Port (COM port number), Rule (the rule text) and Command (optional,
// run on raise and on clear).

#include <string>
#include <vector>

#include "qmx/alarm.h"
#include "qmx/ini.h"

namespace qmx::alarm {

// Reads every "Alarm<n>" section in file order. A bad rule is left out and said in
// @p messages, one line naming its section and the reason; the others still load.
std::vector<Rule> loadRules(const ini::Document& doc, std::vector<std::string>& messages);
// Replaces the "Alarm<n>" sections with @p rules, numbered from 0; other sections stay as they are.
void saveRules(ini::Document& doc, const std::vector<Rule>& rules);

} // namespace qmx::alarm
