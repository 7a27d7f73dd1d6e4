#include "CsvLogger.h"
#include "WholeWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qmxlib {

bool CsvLogger::start(const std::string& path, const std::string& header, std::string& reason)
{
    stop();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!begin(path, header, reason)) {
        // The file is ours (O_EXCL) and holds no row: it goes, so that a retry may use the name.
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool CsvLogger::resume(const std::string& path, const std::string& firstRow, std::string& reason)
{
    stop();
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
        errno = EINVAL;
    }
    if (fd_ < 0) {
        reason = std::strerror(errno);
        return false;
    }
    return begin(path, firstRow, reason);
}

bool CsvLogger::begin(const std::string& path, const std::string& text, std::string& reason)
{
    path_ = path;
    if (!writeAll(text) || ::fsync(fd_) != 0) {
        reason = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        running_ = true;
        queue_.clear();
    }
    thread_ = std::thread(&CsvLogger::run, this);
    return true;
}

void CsvLogger::push(std::string_view row)
{
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_)
        return;
    queue_ += row;
    queue_ += "\r\n";
}

bool CsvLogger::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

void CsvLogger::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0) {
        ::fsync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    std::lock_guard lock(mutex_);
    running_ = false;
}

bool CsvLogger::writeAll(const std::string& data) { return qmxlib::writeAll(fd_, data); }

void CsvLogger::run()
{
    using clock = std::chrono::steady_clock;
    constexpr auto kEvery = std::chrono::seconds(1);
    auto due = clock::now() + kEvery;
    std::string batch; // two buffers trade places, so neither is allocated again
    for (;;) {
        bool last = false;
        batch.clear();
        {
            // Woken by stop() only: rows are taken once a second, written and synced together, so
            // that they are on the disk within about a second of being queued.
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, due, [this] { return stopping_; });
            batch.swap(queue_);
            last = stopping_;
        }
        due = clock::now() + kEvery;
        const off_t before = batch.empty() ? 0 : ::lseek(fd_, 0, SEEK_END);
        bool ok = batch.empty() || writeAll(batch);
        if (!ok && before >= 0) {
            const int error = errno;
            // A row is whole or absent: cut what a failed write left of the batch.
            [[maybe_unused]] const int cut = ::ftruncate(fd_, before);
            errno = error;
        }
        if (ok && !batch.empty()) {
            // The rows' data and the file's size reach the disk (not its times: fdatasync).
            ok = ::fdatasync(fd_) == 0;
            // A file whose folder was removed (or that was replaced) takes writes that nobody will
            // ever read: that is a failure too, not silent loss.
            struct stat open {
            }, named{};
            if (ok && (::fstat(fd_, &open) != 0 || ::stat(path_.c_str(), &named) != 0 || open.st_ino != named.st_ino ||
                       open.st_dev != named.st_dev)) {
                ok = false;
                errno = ENOENT;
            }
        }
        if (!ok) {
            const std::string reason = std::strerror(errno);
            {
                std::lock_guard lock(mutex_);
                running_ = false;
                stopping_ = true;
                queue_.clear();
            }
            if (onFailure_)
                onFailure_(path_, reason);
            return;
        }
        if (last)
            return;
    }
}

} // namespace qmxlib
