/*
 * Follows a log file that keeps growing. Opening reads the whole file through a LogImporter in 4
 * MB blocks. Each poll compares the path's stat with the open descriptor: a new device or inode,
 * or a size below the bytes read, reopens and imports from the start (Restarted), while a larger
 * size reads only the new bytes (Grew). A failed open keeps the rows already read and records the
 * error text.
 */
#include "LogFollow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace graphlib {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 22; // read a file in blocks of 4 MB

} // namespace

LogFollower::LogFollower(std::string path) : path_(std::move(path)) {}

LogFollower::~LogFollower() { close(); }

void LogFollower::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool LogFollower::open()
{
    // The rows read so far stay until the file is open again.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
    // A directory can be opened read-only, so it is rejected here with EISDIR.
    if (!opened || S_ISDIR(st.st_mode)) {
        error_ = std::strerror(opened ? EISDIR : errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // The old descriptor goes only after the new one proved usable, so a failed reopen keeps the
    // earlier rows.
    close();
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    offset_ = 0;
    importer_ = LogImporter();
    error_.clear();
    readToEnd();
    return true;
}

void LogFollower::readToEnd()
{
    block_.resize(kBlock);
    for (;;) {
        const ssize_t n = ::read(fd_, block_.data(), block_.size());
        // A read cut short by a signal is retried; end of file or an error ends the loop with what
        // was fed kept.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        importer_.feed(std::string_view(block_.data(), static_cast<std::size_t>(n)));
        offset_ += static_cast<std::uint64_t>(n);
    }
    importer_.commit();
}

LogFollower::Change LogFollower::poll()
{
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0)
        return Change::None; // gone for a moment while the file is rotated: the rows read stay
    // Example: with offset_ 1000 and a size of 400, the file was truncated, so it is read again
    // from byte 0.
    if (fd_ < 0 || now.st_dev != device_ || now.st_ino != inode_ || static_cast<std::uint64_t>(now.st_size) < offset_)
        return open() ? Change::Restarted : Change::None;
    if (static_cast<std::uint64_t>(now.st_size) == offset_)
        return Change::None;
    readToEnd();
    return Change::Grew;
}

} // namespace graphlib
