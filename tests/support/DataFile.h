#pragma once
// The one reader of the data files (the device library's logs and `qmxctl log`) for the C++
// tests, as datafile.awk is for the scripts. A file is its header lines ("key,value") up to a
// blank line, the column line, then one row per reading, each ended by CR LF. Every column is
// found by its header, never by its place, so that added columns ("elapsed_s", "quantity",
// "alarms") and the unit's name before the headers of a file of several units read alike:
//   time                          the reading's time (ISO 8601 to the millisecond, with its UTC offset)
//   elapsed_s                     seconds since the log began
//   ch1 ... / CH1 [mA] ...        the values ("QMX-106 COM205 CH1 [mA]" in a file of several units)
//   status1 ...                   their status
//   range                         the range
// A row's time is read as the viewer reads it (the graph library's log importer).

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "LogImport.h"

class DataFile {
public:
    struct Row {
        std::vector<std::string> cells;
        bool whole = false; // every column, a time, and ended by CR LF
    };

    static DataFile read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }

    static DataFile parse(std::string_view text)
    {
        DataFile f;
        enum { Head, Columns, Rows } part = Head;
        while (!text.empty()) {
            const auto end = text.find('\n');
            const bool ended = end != std::string_view::npos && end > 0 && text[end - 1] == '\r';
            std::string_view line = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            f.linesEnded_ = f.linesEnded_ && ended;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            const std::vector<std::string> cells = split(line);
            if (cells.front() == "time")
                ++f.columnLines_;
            if (part == Head) {
                if (line.empty())
                    part = Columns;
                else if (cells.size() >= 2)
                    f.head_[cells[0]] = std::string(line.substr(line.find(',') + 1));
            } else if (part == Columns) {
                part = Rows;
                f.columns_ = cells;
                f.findColumns();
            } else {
                Row row{cells, f.header() && ended && cells.size() == f.columns_.size() &&
                                   std::regex_match(cells[static_cast<std::size_t>(f.time_)], timeText())};
                f.torn_ += !row.whole;
                f.rows_.push_back(std::move(row));
            }
        }
        return f;
    }

    // The header lines (with a model and a port), the blank line and a column line with the time,
    // the range and every channel's value and status.
    bool header() const
    {
        bool ok = time_ >= 0 && range_ >= 0 && !values_.empty() && head_.count("model") && head_.count("port");
        for (std::size_t c = 0; c < values_.size(); ++c)
            ok = ok && values_[c] >= 0 && status_[c] >= 0;
        return ok;
    }
    // A header line's value ("model" -> "QMX-112"); empty when the file lacks it.
    std::string head(const std::string& key) const
    {
        const auto it = head_.find(key);
        return it == head_.end() ? std::string() : it->second;
    }
    const std::vector<std::string>& columns() const { return columns_; }
    int channels() const { return static_cast<int>(values_.size()); }
    // Lines that name the columns: one in a file that was written whole.
    int columnLines() const { return columnLines_; }
    // Every line, the header's too, ended by CR LF.
    bool linesEnded() const { return linesEnded_; }
    // Every line after the column line, torn ones too.
    const std::vector<Row>& rows() const { return rows_; }
    std::size_t torn() const { return torn_; }

    // A whole row's cells, by their headers (channels count from 1).
    const std::string& time(const Row& r) const { return cell(r, time_); }
    const std::string& elapsed(const Row& r) const { return cell(r, elapsed_); }
    const std::string& value(const Row& r, int channel) const { return cell(r, at(values_, channel)); }
    const std::string& status(const Row& r, int channel) const { return cell(r, at(status_, channel)); }
    const std::string& range(const Row& r) const { return cell(r, range_); }
    // A gap: the unit was gone, and the row has no value at all.
    bool gap(const Row& r) const
    {
        for (int c = 1; c <= channels(); ++c)
            if (!value(r, c).empty())
                return false;
        return true;
    }
    // A cell's number; NaN when it is empty or not a number.
    static double number(const std::string& text)
    {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        return text.empty() || *end != '\0' ? std::nan("") : v;
    }
    // A row's time in milliseconds since the epoch; -1 when it is not a time.
    long long timeMs(const Row& r) const
    {
        double seconds = 0;
        if (!graphlib::LogImporter::parseTime(time(r), seconds))
            return -1;
        return std::llround(seconds * 1000);
    }

private:
    static std::vector<std::string> split(std::string_view line)
    {
        std::vector<std::string> cells;
        for (std::size_t start = 0;;) {
            const auto comma = line.find(',', start);
            cells.emplace_back(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
            if (comma == std::string_view::npos)
                return cells;
            start = comma + 1;
        }
    }
    static const std::regex& timeText()
    {
        static const std::regex t(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z))");
        return t;
    }
    static int at(const std::vector<int>& columns, int channel)
    {
        return channel >= 1 && channel <= static_cast<int>(columns.size())
                   ? columns[static_cast<std::size_t>(channel - 1)]
                   : -1;
    }
    const std::string& cell(const Row& r, int column) const
    {
        static const std::string none;
        return column >= 0 && static_cast<std::size_t>(column) < r.cells.size()
                   ? r.cells[static_cast<std::size_t>(column)]
                   : none;
    }
    void findColumns()
    {
        // After an optional "<model> <port> ": "CH1", "CH1 [mA]", "ch1" (older files); "status1"; "range".
        static const std::regex value(R"((?:^| )[Cc][Hh](\d+)(?: \[[^\]]*\])?$)");
        static const std::regex status(R"((?:^| )status(\d+)$)");
        static const std::regex range(R"((?:^| )range$)");
        const auto place = [](std::vector<int>& columns, const std::string& n, int column) {
            const auto channel = static_cast<std::size_t>(std::stoi(n));
            if (columns.size() < channel)
                columns.resize(channel, -1);
            columns[channel - 1] = column;
        };
        for (int i = 0; i < static_cast<int>(columns_.size()); ++i) {
            const std::string& name = columns_[static_cast<std::size_t>(i)];
            std::smatch m;
            if (name == "time")
                time_ = i;
            else if (name == "elapsed_s")
                elapsed_ = i;
            else if (std::regex_search(name, m, value))
                place(values_, m[1], i);
            else if (std::regex_search(name, m, status))
                place(status_, m[1], i);
            else if (std::regex_search(name, range))
                range_ = i;
        }
        status_.resize(values_.size(), -1);
    }

    std::map<std::string, std::string> head_;
    std::vector<std::string> columns_;
    int time_ = -1, elapsed_ = -1, range_ = -1;
    std::vector<int> values_, status_; // the columns of each channel's value and status
    std::vector<Row> rows_;
    std::size_t torn_ = 0;
    int columnLines_ = 0;
    bool linesEnded_ = true;
};
