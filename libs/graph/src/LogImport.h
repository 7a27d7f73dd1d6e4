#pragma once
// Reading a saved data log for viewing: the logs that the device library writes (today's
// "time,ch1,status1,..." form and the self-describing "time,elapsed_s,CH1 [mA],..." form) and
// the graph's own CSV export. The file is fed in pieces as it is read, so that a file of any
// size streams through; each value column becomes one channel. Plain C++: the fuzz target
// builds it on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graphlib {

struct LogChannel {
    std::string name; // the column's heading without its unit: "QMX-106 COM205 CH1", "ch1"
    std::string unit; // "mA"; empty when the heading names none
};

// Min and max of a run of samples (NaN-free; `any` false when the run held none).
struct Extent {
    double min = 0, max = 0;
    bool any = false;
};

// A log's rows: their times, one value per channel (NaN where a cell is empty or unusable),
// and a min/max pyramid per channel so that a span of any length is drawn in steps of the
// screen's width, not of the rows in it.
class LogData {
public:
    // Rows per block of the first level, and blocks per block above: a power of two.
    static constexpr int kFanOutBits = 4;
    static constexpr std::size_t kFanOut = std::size_t{1} << kFanOutBits;

    const std::vector<LogChannel>& channels() const { return channels_; }
    LogChannel& channel(std::size_t c) { return channels_[c]; }
    std::size_t rows() const { return times_.size(); }
    // Seconds of each row since the first (the "elapsed_s" column, else the time column's).
    const std::vector<double>& times() const { return times_; }
    const std::vector<double>& values(std::size_t channel) const { return values_[channel]; }
    // The unit's model and port from the lines before the column line ("QMX-106", "COM205"); empty when not given.
    const std::string& model() const { return model_; }
    const std::string& port() const { return port_; }
    // Local time of the first row, seconds since the epoch; NaN when the file gives none.
    double wallStart() const { return wallStart_; }
    // The extent of channel @p channel over rows [begin, end).
    Extent extent(std::size_t channel, std::size_t begin, std::size_t end) const;
    // First row whose time is at or after @p t.
    std::size_t rowAt(double t) const;
    // Bytes held for the rows and the pyramid.
    std::size_t bytes() const;

private:
    friend class LogImporter;
    // Brings the pyramid up to the rows held: the blocks from row @p from onwards are made again
    // (those below it are whole and stay), so that rows appended later cost only their own blocks.
    void updatePyramid(std::size_t from);

    std::vector<LogChannel> channels_;
    std::vector<double> times_;
    std::vector<std::vector<double>> values_;
    // levels_[c][k]: extents of blocks of kFanOut^(k+1) rows.
    std::vector<std::vector<std::vector<Extent>>> levels_;
    double wallStart_ = 0;
    std::string model_, port_;
};

class LogImporter {
public:
    LogImporter();
    // Reads the next piece of the file.
    void feed(std::string_view bytes);
    // Makes the rows read so far ready to be drawn (their pyramid blocks); a line not yet ended
    // waits for its end. For a file that may still grow.
    void commit();
    // Ends the file: a last line without a line break is read too, and the pyramid is built.
    void finish();
    const LogData& data() const { return data_; }
    LogData& data() { return data_; }
    LogData take() { return std::move(data_); }
    // Whether the file had a column line and at least one row that could be read.
    bool usable() const { return headerSeen_ && data_.rows() > 0; }
    // What could not be read, one message a fault with its line number (the first 100; the
    // rest are counted in skippedMessages()).
    const std::vector<std::string>& messages() const { return messages_; }
    std::size_t skippedMessages() const { return skippedMessages_; }
    // A last line not yet ended, as the file stands: its number, and what would be wrong with it
    // if it stayed as it is. Empty when every line is ended (or no column line was seen yet).
    std::vector<std::string> pendingMessages();
    // messages() and then pendingMessages().
    std::vector<std::string> messagesWithPending();

    // Seconds since the epoch of a log's time text ("2026-12-12T14:05:09.123+09:00", "...Z";
    // without an offset: as UTC); false when it is not one.
    static bool parseTime(std::string_view text, double& seconds);

private:
    void line(std::string_view text);
    void header(const std::vector<std::string_view>& cells);
    void row(const std::vector<std::string_view>& cells);
    void report(const std::string& message);

    LogData data_;
    std::string pending_; // a line not yet ended
    std::uint64_t lineNumber_ = 0;
    bool headerSeen_ = false;
    std::size_t columns_ = 0;
    int timeColumn_ = -1;
    int elapsedColumn_ = -1;
    std::vector<int> valueColumns_; // one a channel
    double firstTime_ = 0;
    bool firstTimeSet_ = false;
    std::vector<std::string> messages_;
    std::size_t skippedMessages_ = 0;
    std::vector<std::string_view> cells_;
    std::size_t committedRows_ = 0; // rows that have their pyramid blocks
    bool dry_ = false;              // checking the pending line: nothing is kept
};

} // namespace graphlib
