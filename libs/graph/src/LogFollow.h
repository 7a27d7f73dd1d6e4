#pragma once
// Reading a log that may still grow (a running `qmxctl log`, the program's own logging): what
// was added since the last reading is fed to the importer, and a line not yet ended waits for
// its end. A file that became shorter, or another file now at the path (the old one rotated
// away), is read again from its start. Plain C++ (POSIX files).

#include <cstdint>
#include <string>
#include <vector>

#include "LogImport.h"

namespace graphlib {

class LogFollower {
public:
    enum class Change {
        None,     // nothing new
        Grew,     // rows (or a part of a line) were added
        Restarted // the file was read again from its start
    };

    explicit LogFollower(std::string path);
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // Opens the file and reads it to its end; false, with error(), when it cannot be opened.
    bool open();
    // Reads what was added since the last reading.
    Change poll();
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    // Bytes read so far.
    std::uint64_t offset() const { return offset_; }
    LogImporter& importer() { return importer_; }

private:
    void readToEnd();
    void close();

    std::string path_;
    std::string error_;
    int fd_ = -1;
    std::uint64_t device_ = 0, inode_ = 0; // of the file that is open
    std::uint64_t offset_ = 0;
    LogImporter importer_;
    std::vector<char> block_;
};

} // namespace graphlib
