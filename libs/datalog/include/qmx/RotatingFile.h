#pragma once
// A data file written in whole rows that can go on in a new file: after so many bytes or seconds
// (the new file is named by its start time), or when logrotate has moved it away (reopen()). Every
// file begins with the header; each row lands in exactly one file, whole. Rows are gathered,
// written and synced to the disk together, about once a second.

#include <string>

namespace qmx::datalog {

class RotatingFile {
public:
    struct Limits {
        long long bytes = 0;   // a new file once a file holds this many bytes; 0: never
        long long seconds = 0; // a new file once a file is this old; 0: never
    };

    RotatingFile(std::string path, std::string header, Limits limits);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Creates the first file at the path (never over an existing one). False with @p reason.
    bool open(long long epochMs, long long steadyMs, std::string& reason);
    // Queues a row (with its line end), in a new file first where a limit is reached.
    bool write(const std::string& row, long long epochMs, long long steadyMs, std::string& reason);
    // Writes the queued rows; they are whole in the file or absent.
    bool flush(long long steadyMs, std::string& reason);
    // Goes on at the path: after logrotate moved the file, a new one there (or into the empty file
    // logrotate created); the same file when it was not moved.
    bool reopen(long long epochMs, long long steadyMs, std::string& reason);
    // Writes what is queued and closes the file.
    bool close(std::string& reason);
    // The file written now.
    const std::string& current() const { return current_; }

private:
    bool openNamed(long long epochMs, long long steadyMs, std::string& reason);
    bool begin(int fd, const std::string& name, long long steadyMs, std::string& reason);
    bool writeAll(const std::string& data);
    void closeFd();

    const std::string path_;
    const std::string header_;
    const Limits limits_;
    std::string current_;
    int fd_ = -1;
    std::string queue_;       // whole rows not yet written
    long long bytes_ = 0;     // bytes in the file, the queue counted
    long long rows_ = 0;      // rows in the file, the queue counted
    long long openedMs_ = 0;  // steady time the file began
    long long writtenMs_ = 0; // steady time of the last write
    long long syncedMs_ = 0;  // steady time of the last sync
    bool dirty_ = false;      // written since the last sync
};

} // namespace qmx::datalog
