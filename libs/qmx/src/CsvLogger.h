#pragma once
// The data file of one unit: rows are queued by the I/O thread and written by
// a writer thread of their own, in whole rows, written and synced once a
// second. A failed write ends logging and is reported once.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qmxlib {

class CsvLogger {
public:
    using FailureHandler = std::function<void(const std::string& path, const std::string& reason)>;

    explicit CsvLogger(FailureHandler onFailure) : onFailure_(std::move(onFailure)) {}
    ~CsvLogger() { stop(); }
    CsvLogger(const CsvLogger&) = delete;
    CsvLogger& operator=(const CsvLogger&) = delete;

    // Creates the file (never over an existing one) and writes @p header. False with @p reason on failure.
    bool start(const std::string& path, const std::string& header, std::string& reason);
    // Opens the existing file @p path to go on after its last row, and writes @p firstRow (a
    // whole row with its line end) there. False with @p reason when it is missing or not writable.
    bool resume(const std::string& path, const std::string& firstRow, std::string& reason);
    // Queues one row (without its line end). Dropped once logging has failed or stopped.
    void push(std::string_view row);
    // Writes what is queued, syncs and closes.
    void stop();
    bool running() const;
    const std::string& path() const { return path_; }

private:
    // Writes @p text to the file just opened; on failure closes it and gives the reason.
    bool begin(const std::string& path, const std::string& text, std::string& reason);
    void run();
    bool writeAll(const std::string& data);

    FailureHandler onFailure_;
    std::string path_;
    int fd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string queue_; // whole rows with their line ends, not yet written
    bool stopping_ = false;
    bool running_ = false;
    std::thread thread_;
};

} // namespace qmxlib
