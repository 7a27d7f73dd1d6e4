/*
 * Writes rows to one open file at a time, and moves on to a new, time-named file when a limit is
 * reached or when the file was moved away. write() queues rows and counts their bytes and rows as
 * if they were already written. flush() writes the queue in one piece, cuts it out again on
 * failure, and syncs at most once per kSyncEveryMs. Every file is created with O_EXCL and begins
 * with a header that begin() writes and syncs. fd_ below zero means the file is closed, and
 * write(), flush() and reopen() then fail.
 */
#include "qmx/RotatingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "WholeWrite.h"

namespace qmx::datalog {

namespace {

// Rows wait in the queue until this long after the last write, or until the queue reaches
// kQueueMax bytes.
constexpr long long kWriteEveryMs = 1000;
constexpr long long kSyncEveryMs = 1000;
constexpr std::size_t kQueueMax = 64 * 1024;

// "data.csv" at local time 2026-12-13 09:15:00 -> "data_20261213-091500.csv"; "_002", "_003" ... after it
// for the later files of the same second, so that the names sort in the order the files began ('_' sorts
// after '.', and a file a tick at the fastest makes at most 100 a second).
std::string timedName(const std::string& path, long long epochMs, int attempt)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot starts the extension only when it comes after the last slash and is not the first
    // character of the name, so "logs/.hidden" and "logs.d/run" get the stamp at the end.
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExt ? path.substr(0, dot) : path;
    const std::string ext = hasExt ? path.substr(dot) : std::string();
    const std::time_t secs = static_cast<std::time_t>(epochMs / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Attempt 1 adds nothing to the name; attempt 2 gives "run_<stamp>_002.csv".
    char later[16] = "";
    if (attempt > 1)
        std::snprintf(later, sizeof later, "_%03d", attempt);
    return stem + "_" + stamp + later + ext;
}

} // namespace

RotatingFile::RotatingFile(std::string path, std::string header, Limits limits)
    : path_(std::move(path)), header_(std::move(header)), limits_(limits)
{}

RotatingFile::~RotatingFile()
{
    std::string ignored;
    close(ignored);
}

bool RotatingFile::writeAll(const std::string& data) { return qmxlib::writeAll(fd_, data); }

void RotatingFile::closeFd()
{
    if (fd_ < 0)
        return;
    ::fdatasync(fd_);
    ::close(fd_);
    fd_ = -1;
}

bool RotatingFile::begin(int fd, const std::string& name, long long steadyMs, std::string& reason)
{
    fd_ = fd;
    current_ = name;
    // The header is written and synced at once, so a file on disk begins with it before any row.
    // On failure fd_ is -1 again and the object stays closed.
    if (!writeAll(header_) || ::fdatasync(fd_) != 0) {
        reason = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // bytes_ starts at the header size, so Limits::bytes counts the header too.
    bytes_ = static_cast<long long>(header_.size());
    rows_ = 0;
    openedMs_ = writtenMs_ = syncedMs_ = steadyMs;
    dirty_ = false;
    return true;
}

bool RotatingFile::open(long long /*epochMs*/, long long steadyMs, std::string& reason)
{
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!begin(fd, path_, steadyMs, reason)) {
        ::unlink(path_.c_str()); // ours, without a row
        return false;
    }
    return true;
}

bool RotatingFile::openNamed(long long epochMs, long long steadyMs, std::string& reason)
{
    // Only EEXIST moves on to the next suffix; any other error ends the search, with errno as the
    // reason.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string name = timedName(path_, epochMs, attempt);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0)
            return begin(fd, name, steadyMs, reason);
        if (errno != EEXIST)
            break;
    }
    reason = std::strerror(errno);
    return false;
}

bool RotatingFile::flush(long long steadyMs, std::string& reason)
{
    if (fd_ < 0) {
        reason = "the file is closed";
        return false;
    }
    if (!queue_.empty()) {
        // The end offset taken before the write lets a partial write be truncated away, which
        // leaves the file ending on a row boundary.
        const off_t before = ::lseek(fd_, 0, SEEK_END);
        if (!writeAll(queue_)) {
            reason = std::strerror(errno);
            // A row is whole or absent: cut what the failed write left.
            if (before >= 0) [[maybe_unused]]
                const int cut = ::ftruncate(fd_, before);
            bytes_ -= static_cast<long long>(queue_.size());
            queue_.clear();
            return false;
        }
        queue_.clear();
        dirty_ = true;
    }
    // writtenMs_ moves even when the queue is empty, so the next time-driven flush comes a full
    // interval later.
    writtenMs_ = steadyMs;
    if (dirty_ && steadyMs - syncedMs_ >= kSyncEveryMs) {
        if (::fdatasync(fd_) != 0) {
            reason = std::strerror(errno);
            return false;
        }
        syncedMs_ = steadyMs;
        dirty_ = false;
    }
    return true;
}

bool RotatingFile::write(const std::string& row, long long epochMs, long long steadyMs, std::string& reason)
{
    if (fd_ < 0) {
        reason = "the file is closed";
        return false;
    }
    // A file holds at least one row, so that a limit below the header's size still makes progress.
    const bool full = limits_.bytes > 0 && bytes_ + static_cast<long long>(row.size()) > limits_.bytes;
    const bool old = limits_.seconds > 0 && steadyMs - openedMs_ >= limits_.seconds * 1000;
    // Example: with Limits::bytes 1000, bytes_ 980 and a 30-byte row, the total is 1010 > 1000.
    // The queue goes into the old file, that file closes, and this row starts a timed file.
    if (rows_ > 0 && (full || old)) {
        if (!flush(steadyMs, reason))
            return false;
        closeFd();
        if (!openNamed(epochMs, steadyMs, reason))
            return false;
    }
    queue_ += row;
    bytes_ += static_cast<long long>(row.size());
    ++rows_;
    if (steadyMs - writtenMs_ >= kWriteEveryMs || queue_.size() >= kQueueMax)
        return flush(steadyMs, reason);
    return true;
}

bool RotatingFile::reopen(long long epochMs, long long steadyMs, std::string& reason)
{
    if (fd_ < 0) {
        reason = "the file is closed";
        return false;
    }
    struct stat open {
    }, named{};
    // The same inode and device at the path means the file was not moved. If either stat fails,
    // the file is handled as moved.
    if (::fstat(fd_, &open) == 0 && ::stat(path_.c_str(), &named) == 0 && open.st_ino == named.st_ino &&
        open.st_dev == named.st_dev)
        return flush(steadyMs, reason); // not moved: the same file goes on
    if (!flush(steadyMs, reason))
        return false;
    closeFd();
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        // logrotate's "create" leaves an empty file: it is taken. A file with rows of its own is not.
        fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        struct stat st {};
        // A failed fstat, or a file that already holds content, sends the log to a timed name
        // instead of appending after rows it did not write.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_size != 0)) {
            ::close(fd);
            return openNamed(epochMs, steadyMs, reason);
        }
    }
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    return begin(fd, path_, steadyMs, reason);
}

bool RotatingFile::close(std::string& reason)
{
    if (fd_ < 0)
        return true;
    // Passing a time one sync interval past the last sync forces the fdatasync whenever anything
    // is unsynced.
    const bool ok = flush(syncedMs_ + kSyncEveryMs, reason);
    closeFd();
    return ok;
}

} // namespace qmx::datalog
