/*
 * Builds the text of data-file rows and their column line: a local ISO time with milliseconds and
 * UTC offset, elapsed seconds, numbers, and each channel's value and status fields. Each function
 * appends to the caller's string. appendRowFields, appendGapFields and appendColumnNames lay out
 * fields in the same order (per channel value then status, then range, then quantity where the
 * model has one), so rows line up under columnLine's names.
 */
#include "Format.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace qmxlib {

void IsoTimeText::append(std::string& out, long long epochMs)
{
    // Rounds down for times before the epoch: -1 ms gives second -1 and ms 999, so the three-digit
    // fraction below always stays in 0..999.
    const long long second = epochMs >= 0 ? epochMs / 1000 : (epochMs - 999) / 1000;
    // localtime_r and strftime run only when the second changes; rows within the same second reuse
    // date_ and offset_.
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
        // The offset is written as hours and minutes of its absolute value: -12600 s gives
        // "-03:30".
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
    // A failed conversion appends nothing, leaving the field empty.
    out.append(text, ec == std::errc() ? static_cast<std::size_t>(end - text) : 0);
}

void appendElapsed(std::string& out, long long ms)
{
    // The sign is written first so the division below works on a non-negative value: -1234 gives
    // "-1.234".
    if (ms < 0) {
        out += '-';
        ms = -ms;
    }
    out += std::to_string(ms / 1000);
    const int rest = static_cast<int>(ms % 1000);
    const char fraction[5] = {'.', static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                              static_cast<char>('0' + rest % 10), 0};
    out += fraction;
}

void appendRowFields(std::string& out, const qmx::proto::Reading& r, const qmx::ModelInfo* model)
{
    for (int c = 0; c < r.channels; ++c) {
        out += ',';
        appendNumber(out, r.values[static_cast<std::size_t>(c)]);
        out += ',';
        out += std::to_string(r.status[static_cast<std::size_t>(c)]);
    }
    out += ',';
    out += std::to_string(r.range);
    if (hasQuantity(model)) {
        out += ',';
        out += qmx::quantityOf(*model, r.range);
    }
}

void appendColumnNames(std::string& out, const qmx::ModelInfo* model, int channels, const std::string& prefix,
                       bool minMax)
{
    for (int c = 1; c <= channels; ++c) {
        // A channel past the model's own count, or any channel with no model, gets an empty unit.
        const char* unit =
            model && c <= model->channelCount() ? model->channels[static_cast<std::size_t>(c - 1)].unit : "";
        // A value without a unit of its own (a count) is "CH1" alone.
        const std::string suffix = *unit ? std::string(" [") + unit + "]" : std::string();
        const std::string name = prefix + "CH" + std::to_string(c);
        out += ',' + name + suffix;
        if (minMax)
            out += ',' + name + " min" + suffix + ',' + name + " max" + suffix;
        out += ',' + prefix + "status" + std::to_string(c);
    }
    out += ',' + prefix + "range";
    if (hasQuantity(model))
        out += ',' + prefix + "quantity";
}

std::string columnLine(const qmx::ModelInfo* model, int channels)
{
    std::string line = "time,elapsed_s";
    appendColumnNames(line, model, channels, std::string());
    line += "\r\n";
    return line;
}

void appendGapFields(std::string& out, int channels)
{
    // Two channels give ",,0,,0,", and the last comma opens the empty range field.
    for (int c = 0; c < channels; ++c)
        out += ",,0";
    out += ',';
}

} // namespace qmxlib
