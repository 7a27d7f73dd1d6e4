// Command texts split into words, and the environment of an alarm's command.
#include <cmath>
#include <cstdio>

#include "qmx/alarm_command.h"

namespace qmx::alarm {

std::optional<std::vector<std::string>> splitWords(std::string_view text, std::string& error)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Unquoted blanks end a word; quoted or escaped ones do not.
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        // A quote pair alone starts a word, so '' yields one empty word.
        inWord = true;
        if (c == '\\') {
            // Outside quotes a backslash takes the next character literally; backslash-newline is
            // dropped, and a trailing backslash adds nothing.
            if (++i < text.size() && text[i] != '\n')
                word += text[i];
        } else if (c == '\'') {
            // Single quotes keep everything up to the next ' as it is, backslashes included.
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) {
                error = "a ' quote is not closed";
                return std::nullopt;
            }
            word.append(text.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // Inside double quotes a backslash escapes only ", \, $, ` and newline; in "a\b"
                // the backslash stays, and backslash-newline is dropped.
                const bool escape = text[i] == '\\' && i + 1 < text.size() &&
                                    std::string_view("\"\\$`\n").find(text[i + 1]) != std::string_view::npos;
                if (escape && text[++i] == '\n')
                    continue;
                word += text[i];
            }
            // The loop ran off the end without finding the closing ".
            if (i >= text.size()) {
                error = "a \" quote is not closed";
                return std::nullopt;
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    if (words.empty()) {
        error = "the command is empty";
        return std::nullopt;
    }
    return words;
}

std::vector<std::string> alarmEnvironment(const Rule& rule, const Event& event)
{
    const ModelInfo* model = modelByCode(rule.modelCode);
    std::string value;
    // The same value rule as the log row: empty when the reading is not valid or not finite.
    if (std::isfinite(event.value) && event.status == kStatusValid) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.9g", event.value);
        value = buf;
    }
    // mergedEnvironment lets these names replace any inherited variables of the same name.
    return {std::string("QMX_ALARM_STATE=") + stateName(event.state),
            "QMX_MODEL=" + std::string(model ? model->name : std::to_string(rule.modelCode)),
            "QMX_PORT=COM" + std::to_string(rule.port),
            "QMX_CHANNEL=CH" + std::to_string(rule.channel),
            "QMX_VALUE=" + value,
            "QMX_UNIT=" + rule.unit,
            "QMX_RULE=" + rule.text};
}

} // namespace qmx::alarm
