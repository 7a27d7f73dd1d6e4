/*
 * Turns CSV log text, fed in pieces of any size, into rows of times and per-channel values, and
 * keeps a min/max pyramid per channel so that extents over long spans stay cheap. feed cuts the
 * bytes into lines and carries an unended tail in pending_. line splits each line into cells and
 * sends lines before the column heading to model/port capture or header(), and later lines to
 * row(). commit and finish rebuild pyramid blocks only from committedRows_ onward. pendingMessages
 * runs the unended line with dry_ set, so it reports problems but stores nothing.
 */
#include "LogImport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace graphlib {

namespace {

// Only this many messages are stored; each later one only raises skippedMessages_.
constexpr std::size_t kMaxMessages = 100;
// pending_ stops growing at this size, and the rest of a longer line is dropped up to its line
// break.
constexpr std::size_t kMaxLine = 1 << 20; // a longer "line" is not text

// Strips spaces and tabs at both ends and a trailing carriage return, so CRLF files read the same
// as LF ones.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The heading's last word: "QMX-106 COM205 status1" -> "status1".
std::string_view lastWord(std::string_view s)
{
    const auto space = s.rfind(' ');
    return space == std::string_view::npos ? s : s.substr(space + 1);
}

// substr clamps to the size of s, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool parseNumber(std::string_view text, double& value)
{
    text = trimmed(text);
    // from_chars rejects a leading '+', so it is dropped here and "+1.5" reads as 1.5.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole trimmed text must be used: "1.5 mA" fails because parsing stops at the space, and
    // empty text fails too.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Reads exactly n decimal digits starting at position at; false if they run past the end or one is
// not a digit, so digits("2026-01", 0, 4, y) gives 2026.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out)
{
    if (at + n > s.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(int y, int m, int d)
{
    // The year is counted from March so that a leap day falls at its end; era is a 400-year cycle
    // of 146097 days, floored for negative years.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked check for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4*146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Shows at most 40 bytes of a cell in a message, with control bytes replaced by '?' and an
// ellipsis when it was cut.
std::string quoted(std::string_view s)
{
    std::string out;
    for (char c : s.substr(0, 40))
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return "\"" + out + (s.size() > 40 ? "…\"" : "\"");
}

} // namespace

bool LogImporter::parseTime(std::string_view s, double& seconds)
{
    s = trimmed(s);
    int y, mo, d, h, mi, sec;
    // The size check comes before any fixed index from s[4] on, so every position read is inside
    // the text.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
        return false;
    // Each field is checked only against its own range, not against the month's length; a seconds
    // value of 60 is accepted.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60)
        return false;
    std::size_t at = 19;
    double fraction = 0;
    // Fraction digits add up as decimal places: ".123" adds 0.1 + 0.02 + 0.003; a dot followed by
    // no digit fails.
    if (at < s.size() && s[at] == '.') {
        double scale = 0.1;
        ++at;
        const std::size_t start = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            fraction += (s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start)
            return false;
    }
    int offset = 0;
    if (at < s.size()) {
        if (s[at] == 'Z') {
            ++at;
        } else if (s[at] == '+' || s[at] == '-') {
            int oh, om;
            // The offset must be two digits, a colon and two digits, so "+0900" fails.
            if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om))
                return false;
            // "+09:00" gives 32400 s; subtracting it below turns local time into UTC, so
            // "1970-01-01T09:00:00+09:00" yields 0.
            offset = (oh * 60 + om) * 60 * (s[at] == '-' ? -1 : 1);
            at += 6;
        }
    }
    if (at != s.size())
        return false;
    seconds = static_cast<double>(daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offset) + fraction;
    return true;
}

// A log without a readable time of day keeps NaN here; row() sets it from the first row that has
// one.
LogImporter::LogImporter() { data_.wallStart_ = std::numeric_limits<double>::quiet_NaN(); }

// Each stored message is prefixed with the current lineNumber_.
void LogImporter::report(const std::string& message)
{
    if (messages_.size() < kMaxMessages)
        messages_.push_back("行 " + std::to_string(lineNumber_) + ": " + message);
    else
        ++skippedMessages_;
}

// Bytes may end anywhere in a line: a complete line is read straight from the input when nothing
// is pending, otherwise the pending part is completed first; a tail without '\n' waits in pending_
// for the next call.
void LogImporter::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        if (end == std::string_view::npos) {
            if (pending_.size() < kMaxLine)
                pending_.append(bytes.substr(0, kMaxLine - pending_.size()));
            return;
        }
        // Reading the line in place avoids copying it into pending_.
        if (pending_.empty()) {
            line(bytes.substr(0, end));
        } else {
            if (pending_.size() < kMaxLine)
                pending_.append(bytes.substr(0, std::min(end, kMaxLine - pending_.size())));
            line(pending_);
            pending_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
}

void LogImporter::finish()
{
    if (!pending_.empty()) {
        line(pending_); // the last line, without its line break (a file still being written)
        pending_.clear();
    }
    // A log without a column line gets one message, numbered as the line after the last.
    if (!headerSeen_) {
        ++lineNumber_;
        report("列の見出しの行 (time,...) がありません");
    }
    commit();
}

std::vector<std::string> LogImporter::messagesWithPending()
{
    std::vector<std::string> all = messages_;
    for (std::string& m : pendingMessages())
        all.push_back(std::move(m));
    return all;
}

// updatePyramid redoes work from the block that holds the first uncommitted row, so a partly
// filled last block is rebuilt on each commit.
void LogImporter::commit()
{
    data_.updatePyramid(committedRows_);
    committedRows_ = data_.rows();
}

std::vector<std::string> LogImporter::pendingMessages()
{
    std::vector<std::string> out;
    if (pending_.empty() || !headerSeen_)
        return out;
    // The line read as it is, keeping nothing but what it reports.
    std::vector<std::string> kept = std::move(messages_);
    const std::size_t skipped = skippedMessages_;
    const std::uint64_t number = lineNumber_;
    messages_.clear();
    dry_ = true;
    line(pending_);
    dry_ = false;
    // line() has raised lineNumber_ by one, so it now numbers the unended line.
    out.push_back("行 " + std::to_string(lineNumber_) + ": 行が途中で終わっています。続きが書かれたら読みます");
    out.insert(out.end(), messages_.begin(), messages_.end());
    messages_ = std::move(kept);
    skippedMessages_ = skipped;
    lineNumber_ = number;
    return out;
}

void LogImporter::line(std::string_view text)
{
    ++lineNumber_;
    // A NUL byte means the line is not text; it is reported and dropped.
    if (text.find('\0') != std::string_view::npos) {
        report("文字でないデータがあります");
        return;
    }
    // Blank lines are skipped, but they are still counted in lineNumber_.
    if (trimmed(text).empty())
        return;
    // cells_ holds views into text that are valid only during this call; header and row copy
    // whatever they keep.
    cells_.clear();
    std::size_t start = 0;
    // Splits at every comma with no quoting: "a,,b" gives three cells with an empty middle one,
    // and a trailing comma adds an empty last cell.
    for (;;) {
        const auto comma = text.find(',', start);
        cells_.push_back(
            trimmed(text.substr(start, comma == std::string_view::npos ? text.size() - start : comma - start)));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // Before the heading, only a first cell "time" (after a leading byte order mark) starts the
    // table; two-cell "model" and "port" lines are kept, at most 64 bytes each; any other line is
    // ignored without a message.
    if (!headerSeen_) {
        std::string_view first = cells_.front();
        if (startsWith(first, "\xEF\xBB\xBF")) // a byte order mark
            first.remove_prefix(3);
        if (first == "time") {
            // The view without the mark is stored so that header() matches "time".
            cells_.front() = first;
            header(cells_);
        } else if (cells_.size() == 2 && first == "model") {
            data_.model_ = std::string(cells_[1].substr(0, 64));
        } else if (cells_.size() == 2 && first == "port") {
            data_.port_ = std::string(cells_[1].substr(0, 64));
        }
        return; // the lines before it describe the unit
    }
    row(cells_);
}

// Columns named "time" and "elapsed_s" are remembered; status, range, quantity and alarm columns
// and empty headings are skipped; every other column becomes a channel, and values_ gets one
// vector for each.
void LogImporter::header(const std::vector<std::string_view>& cells)
{
    headerSeen_ = true;
    columns_ = cells.size();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string_view cell = cells[i];
        const std::string_view word = lastWord(cell);
        if (cell == "time")
            timeColumn_ = static_cast<int>(i);
        else if (cell == "elapsed_s")
            elapsedColumn_ = static_cast<int>(i);
        else if (startsWith(word, "status") || word == "range" || word == "quantity" || word == "alarms" ||
                 cell.empty())
            continue;
        else {
            LogChannel channel;
            // A heading that ends in "[unit]" is split at its last '[': "CH1 [mA]" gives name
            // "CH1" and unit "mA".
            const auto open = cell.rfind('[');
            if (open != std::string_view::npos && cell.back() == ']') {
                channel.unit = std::string(cell.substr(open + 1, cell.size() - open - 2));
                channel.name = std::string(trimmed(cell.substr(0, open)));
            } else {
                channel.name = std::string(cell);
            }
            data_.channels_.push_back(std::move(channel));
            valueColumns_.push_back(static_cast<int>(i));
        }
    }
    data_.values_.resize(data_.channels_.size());
    if (data_.channels_.empty())
        report("値の列がありません");
}

void LogImporter::row(const std::vector<std::string_view>& cells)
{
    // A row with a different cell count is skipped whole, so every values_ vector stays as long as
    // times_.
    if (cells.size() != columns_) {
        report("列が " + std::to_string(cells.size()) + " 個あります (見出しは " + std::to_string(columns_) +
               " 個)。この行は読み飛ばします");
        return;
    }
    double t = 0;
    // A finite elapsed value is used as the row's time directly.
    const bool hasElapsed =
        elapsedColumn_ >= 0 && parseNumber(cells[static_cast<std::size_t>(elapsedColumn_)], t) && std::isfinite(t);
    // With the monotonic column, the time of day is read only for the first row: it places the file.
    double wall = std::numeric_limits<double>::quiet_NaN();
    const bool hasWall = timeColumn_ >= 0 && (!hasElapsed || data_.times_.empty()) &&
                         parseTime(cells[static_cast<std::size_t>(timeColumn_)], wall);
    if (hasElapsed) {
        // Right across a change of the clock.
    } else if (hasWall) {
        if (!firstTimeSet_ && !dry_) {
            firstTime_ = wall;
            firstTimeSet_ = true;
        }
        // Without an elapsed value, t counts seconds from the first row's time: the first row
        // gives 0 and one 1.5 s later gives 1.5; during a dry run before any first time was set, t
        // is 0.
        t = wall - (firstTimeSet_ ? firstTime_ : wall);
    } else {
        report("時刻 " + quoted(timeColumn_ >= 0 ? cells[static_cast<std::size_t>(timeColumn_)] : "") +
               " を読めません。この行は読み飛ばします");
        return;
    }
    // Equal times pass but earlier ones do not, which keeps times_ sorted for rowAt's binary
    // search.
    if (!data_.times_.empty() && t < data_.times_.back()) {
        report("時刻が前の行より前です。この行は読み飛ばします");
        return;
    }
    // wallStart_ is the first row's wall time minus its t: an elapsed value of 12.0 at 10:00:12
    // puts the start at 10:00:00.
    if (data_.times_.empty() && hasWall && !dry_)
        data_.wallStart_ = wall - t;
    if (!dry_)
        data_.times_.push_back(t);
    // Each channel gets exactly one value per kept row: an empty cell becomes NaN silently, an
    // unusable one becomes NaN with a message.
    for (std::size_t c = 0; c < valueColumns_.size(); ++c) {
        const std::string_view cell = cells[static_cast<std::size_t>(valueColumns_[c])];
        double v = std::numeric_limits<double>::quiet_NaN();
        if (!cell.empty()) {
            double parsed = 0;
            if (!parseNumber(cell, parsed))
                report(data_.channels_[c].name + " の値 " + quoted(cell) + " は数ではありません");
            else if (!std::isfinite(parsed))
                report(data_.channels_[c].name + " の値 " + quoted(cell) + " は有限の数ではありません");
            else
                v = parsed;
        }
        if (!dry_)
            data_.values_[c].push_back(v);
    }
}

namespace {

// The extent of a run of samples, or of the extents of the blocks below.
Extent extentOf(const double* v, std::size_t n)
{
    // NaN samples are skipped; min and max start from the first real sample.
    Extent e;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(v[i])) {
            e.min = e.any ? std::min(e.min, v[i]) : v[i];
            e.max = e.any ? std::max(e.max, v[i]) : v[i];
            e.any = true;
        }
    return e;
}

// Child blocks without samples are skipped, so a block made only of NaN rows stays any == false.
Extent extentOf(const Extent* x, std::size_t n)
{
    Extent e;
    for (std::size_t i = 0; i < n; ++i)
        if (x[i].any) {
            e.min = e.any ? std::min(e.min, x[i].min) : x[i].min;
            e.max = e.any ? std::max(e.max, x[i].max) : x[i].max;
            e.any = true;
        }
    return e;
}

} // namespace

// Level 0 holds extents of 16-row blocks and each level above combines 16 blocks of the one below.
// At every level only the blocks from index first on are redone, with first shifted right by 4
// each time; from = 40 redoes level-0 blocks 2 onward (rows 32 on) and level-1 block 0.
void LogData::updatePyramid(std::size_t from)
{
    levels_.resize(values_.size());
    for (std::size_t c = 0; c < values_.size(); ++c) {
        auto& levels = levels_[c];
        const auto& v = values_[c];
        if (levels.empty())
            levels.emplace_back();
        // The first level from the rows, each next one from the one below, up to a single block.
        std::size_t first = from >> kFanOutBits;
        // The block count rounds up: 40 rows give 3 blocks, the last covering rows 32 to 39.
        levels[0].resize((v.size() + kFanOut - 1) >> kFanOutBits);
        for (std::size_t b = first; b < levels[0].size(); ++b)
            levels[0][b] = extentOf(v.data() + b * kFanOut, std::min(kFanOut, v.size() - b * kFanOut));
        // Levels are added until one holds at most a single block; with no rows level 0 is empty
        // and no level is added.
        for (std::size_t k = 0; levels[k].size() > 1; ++k) {
            first >>= kFanOutBits;
            if (levels.size() == k + 1)
                levels.emplace_back();
            const auto& below = levels[k];
            auto& up = levels[k + 1];
            up.resize((below.size() + kFanOut - 1) >> kFanOutBits);
            for (std::size_t b = first; b < up.size(); ++b)
                up[b] = extentOf(below.data() + b * kFanOut, std::min(kFanOut, below.size() - b * kFanOut));
        }
    }
}

// At each position i it takes the largest aligned block that fits before end, else the single row.
// For begin 5 and end 300: rows 5 to 15 singly, 16-row blocks from 16 to 287 (256 is aligned for
// 256 rows but 512 > 300), then rows 288 to 299 singly.
Extent LogData::extent(std::size_t channel, std::size_t begin, std::size_t end) const
{
    Extent e;
    if (channel >= values_.size())
        return e;
    // end is clamped to the rows held; a begin at or past end returns an Extent with any == false.
    end = std::min(end, values_[channel].size());
    auto take = [&e](double lo, double hi) {
        e.min = e.any ? std::min(e.min, lo) : lo;
        e.max = e.any ? std::max(e.max, hi) : hi;
        e.any = true;
    };
    const auto& v = values_[channel];
    const auto& levels = levels_[channel];
    // Rows up to the first block boundary, whole blocks of the highest level that fits, rows after.
    std::size_t i = begin;
    std::size_t block = kFanOut;
    int level = -1;
    while (i < end) {
        // The largest block that starts at i and ends by end.
        block = 1;
        level = -1;
        std::size_t size = kFanOut;
        for (int k = 0; k < static_cast<int>(levels.size()); ++k, size *= kFanOut) {
            if ((i & (size - 1)) != 0 || i + size > end) // sizes are powers of two: no division
                break;
            block = size;
            level = k;
        }
        if (level < 0) {
            if (!std::isnan(v[i]))
                take(v[i], v[i]);
        } else if (const Extent& x = levels[static_cast<std::size_t>(level)][i >> (kFanOutBits * (level + 1))]; x.any) {
            take(x.min, x.max);
        }
        i += block;
    }
    return e;
}

// Binary search over the sorted times; returns rows() when t is after the last row.
std::size_t LogData::rowAt(double t) const
{
    return static_cast<std::size_t>(std::lower_bound(times_.begin(), times_.end(), t) - times_.begin());
}

// Counts capacities, so reserved but unused space is included; names and strings are not.
std::size_t LogData::bytes() const
{
    std::size_t n = times_.capacity() * sizeof(double);
    for (const auto& v : values_)
        n += v.capacity() * sizeof(double);
    for (const auto& levels : levels_)
        for (const auto& level : levels)
            n += level.capacity() * sizeof(Extent);
    return n;
}

} // namespace graphlib
