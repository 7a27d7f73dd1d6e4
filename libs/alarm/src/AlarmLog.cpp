// The alarm log.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "qmx/alarm_log.h"

namespace qmx::alarm {

namespace {

// A CSV field, quoted when it holds a comma, a quote or a line end.
std::string field(const std::string& text)
{
    // Plain text passes unchanged; otherwise every quote is doubled and the whole is wrapped in
    // quotes, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string isoTime(int64_t epochMs)
{
    // Floor division to whole seconds, so a negative time still leaves 0 ... 999 ms: -1 ms gives
    // -1 s with ms 999, not 0 s with -1.
    const std::time_t seconds = static_cast<std::time_t>(epochMs >= 0 ? epochMs / 1000 : (epochMs - 999) / 1000);
    const int ms = static_cast<int>(epochMs - static_cast<int64_t>(seconds) * 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff is seconds east of UTC, turned into minutes: 19800 gives 330, printed as "+05:30".
    const long offset = local.tm_gmtoff / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms,
                  offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return buf;
}

std::string logRow(int64_t epochMs, const Rule& rule, const Event& event)
{
    // The unit column falls back to the bare model code when the catalogue has no such model.
    const ModelInfo* model = modelByCode(rule.modelCode);
    const std::string unit =
        std::string(model ? model->name : std::to_string(rule.modelCode).c_str()) + " COM" + std::to_string(rule.port);
    std::string value;
    // The value column stays empty for a reading that is not valid or not finite, so the row keeps
    // its column count.
    if (event.status == kStatusValid && std::isfinite(event.value)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.9g", event.value);
        value = buf;
    }
    return isoTime(epochMs) + "," + field(unit) + ",CH" + std::to_string(rule.channel) + "," + field(rule.text) + "," +
           stateName(event.state) + "," + value;
}

AlarmLog::~AlarmLog()
{
    if (file_)
        std::fclose(file_);
}

bool AlarmLog::open(const std::string& path, std::string& error)
{
    if (file_)
        std::fclose(file_);
    // Append mode keeps earlier rows; a failed open leaves file_ null, so write then returns
    // false.
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Only a new or empty file gets the header line, so reopening an existing log never repeats
    // it.
    if (std::fseek(file_, 0, SEEK_END) == 0 && std::ftell(file_) == 0) {
        std::fputs(kLogHeader, file_);
        std::fputc('\n', file_);
        std::fflush(file_);
    }
    return true;
}

bool AlarmLog::write(int64_t epochMs, const Rule& rule, const Event& event)
{
    if (!file_)
        return false;
    const std::string row = logRow(epochMs, rule, event) + "\n";
    // Each row is flushed at once; false when either the write or the flush fails.
    return std::fputs(row.c_str(), file_) >= 0 && std::fflush(file_) == 0;
}

} // namespace qmx::alarm
