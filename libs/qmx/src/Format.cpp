#include "Format.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace qmxlib {

void IsoTimeText::append(std::string& out, long long epochMs)
{
    const long long second = epochMs >= 0 ? epochMs / 1000 : (epochMs - 999) / 1000;
    if (second != second_) {
        const std::time_t secs = static_cast<std::time_t>(second);
        std::tm local{};
        localtime_r(&secs, &local);
        char text[40];
        const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
        date_.assign(text, n);
        // The UTC offset in force (ISO 8601, "+09:00"): local times stay unambiguous across a
        // daylight-saving change and between machines, in the same column.
        const long off = local.tm_gmtoff;
        const long a = off < 0 ? -off : off;
        std::snprintf(text, sizeof text, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
        offset_ = text;
        second_ = second;
    }
    const int ms = static_cast<int>(epochMs - second * 1000);
    out += date_;
    const char fraction[5] = {'.', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                              static_cast<char>('0' + ms % 10), 0};
    out += fraction;
    out += offset_;
}

void appendNumber(std::string& out, double v)
{
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 9);
    out.append(text, ec == std::errc() ? static_cast<std::size_t>(end - text) : 0);
}

void appendRowFields(std::string& out, const qmx::proto::Reading& r)
{
    for (int c = 0; c < r.channels; ++c) {
        out += ',';
        appendNumber(out, r.values[static_cast<std::size_t>(c)]);
        out += ',';
        out += std::to_string(r.status[static_cast<std::size_t>(c)]);
    }
    out += ',';
    out += std::to_string(r.range);
}

void appendGapFields(std::string& out, int channels)
{
    for (int c = 0; c < channels; ++c)
        out += ",,0";
    out += ',';
}

} // namespace qmxlib
