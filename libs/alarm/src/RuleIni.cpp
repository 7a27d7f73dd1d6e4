// Alarm rules in the application INI file.
#include <charconv>

#include "qmx/alarm_ini.h"
#include "qmx/ports.h"

namespace qmx::alarm {

namespace {

// "Alarm12" -> true: a section of ours.
bool isAlarmSection(std::string_view name)
{
    // Case-insensitive "alarm" followed by at least one digit and nothing else: "ALARM12" is
    // accepted, "Alarm" and "Alarm1a" are not.
    if (name.size() <= 5 || !ini::equalsNoCase(name.substr(0, 5), "alarm"))
        return false;
    for (char c : name.substr(5))
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The section name of a line "[name]", or empty.
std::string_view sectionOf(std::string_view line)
{
    line = ini::trimBlanks(line);
    if (line.size() < 2 || line.front() != '[')
        return {};
    const std::size_t close = line.find(']');
    // Blanks inside the brackets are trimmed: "[ Alarm3 ]" gives "Alarm3"; a line without ']'
    // gives an empty name.
    return close == std::string_view::npos ? std::string_view() : ini::trimBlanks(line.substr(1, close - 1));
}

std::vector<std::string> alarmSections(const ini::Document& doc)
{
    std::vector<std::string> names;
    // Sections come in file order; a name that appears twice is listed twice.
    for (const std::string& line : doc.lines()) {
        const std::string_view name = sectionOf(line);
        if (isAlarmSection(name))
            names.emplace_back(name);
    }
    return names;
}

const ModelInfo* modelOf(const std::string& text)
{
    int code = 0;
    // "QMX-101", "qmx-101" and "101" all give model code 101; trailing text gives nullptr.
    const std::string digits = text.starts_with("QMX-") || text.starts_with("qmx-") ? text.substr(4) : text;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    return ec == std::errc() && end == digits.data() + digits.size() ? modelByCode(code) : nullptr;
}

int portOf(const std::string& text)
{
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // A plain number must lie in 1 ... 255; other text goes through portNumberOf, so "COM7" gives
    // 7 and unknown text 0.
    if (ec == std::errc() && end == text.data() + text.size())
        return port >= 1 && port <= 255 ? port : 0;
    return portNumberOf(text);
}

std::optional<Rule> loadRule(const ini::Document& doc, const std::string& section, std::string& error)
{
    const std::string model = ini::getString(doc, section, "Model").value_or("");
    const std::string port = ini::getString(doc, section, "Port").value_or("");
    const auto text = ini::getString(doc, section, "Rule");
    const ModelInfo* info = modelOf(model);
    const int portNumber = portOf(port);
    // Checks run model, then port, then rule, and only the first failure is reported; the empty
    // test below relies on error being empty on entry.
    if (!info)
        error = model.empty() ? "Model is missing" : "'" + model + "' is not a model";
    else if (portNumber == 0)
        error = port.empty() ? "Port is missing" : "'" + port + "' is not a port (COM1 ... COM255)";
    else if (!text)
        error = "Rule is missing";
    if (!error.empty())
        return std::nullopt;
    auto rule = makeRule(*text, *info, portNumber, error);
    // Command is optional and read only for a rule that was made.
    if (rule)
        rule->command = ini::getString(doc, section, "Command").value_or("");
    return rule;
}

} // namespace

std::vector<Rule> loadRules(const ini::Document& doc, std::vector<std::string>& messages)
{
    std::vector<Rule> rules;
    for (const std::string& section : alarmSections(doc)) {
        // A fresh error per section, which loadRule's empty-error test needs.
        std::string error;
        if (auto rule = loadRule(doc, section, error))
            rules.push_back(std::move(*rule));
        else
            messages.push_back("[" + section + "] skipped: " + error);
    }
    return rules;
}

void saveRules(ini::Document& doc, const std::vector<Rule>& rules)
{
    // Every alarm section is erased first; each is looked up again by name because earlier
    // erasures move the line indexes.
    for (const std::string& section : alarmSections(doc)) {
        const int at = ini::findSection(doc.lines(), section);
        if (at < 0)
            continue;
        auto& lines = doc.lines();
        lines.erase(lines.begin() + at, lines.begin() + ini::sectionEnd(lines, at));
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const Rule& r = rules[i];
        // Rules are renumbered from Alarm0 in vector order, whatever sections they were loaded
        // from.
        const std::string section = "Alarm" + std::to_string(i);
        // Model and port are saved as bare numbers, forms that modelOf and portOf read back.
        ini::writeString(doc, section, "Model", std::to_string(r.modelCode));
        ini::writeString(doc, section, "Port", std::to_string(r.port));
        ini::writeString(doc, section, "Rule", r.text);
        if (!r.command.empty())
            ini::writeString(doc, section, "Command", r.command);
    }
}

} // namespace qmx::alarm
