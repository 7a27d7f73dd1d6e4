#pragma once
// Writing a data file's bytes all at once: what write() takes in parts is written on, a signal
// that breaks it off is retried.

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace qmxlib {

// False (errno set) when the file takes no more.
inline bool writeAll(int fd, std::string_view data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace qmxlib
