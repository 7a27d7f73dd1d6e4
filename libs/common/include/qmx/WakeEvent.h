#pragma once
// Wakes a thread asleep in poll(): an eventfd that other threads signal. The sleeper polls fd()
// for POLLIN and clears it once awake.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace qmx {

class WakeEvent {
public:
    WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeEvent()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    int fd() const { return fd_; }
    void signal() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
    }
    void clear() const
    {
        uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
    }

private:
    const int fd_;
};

} // namespace qmx
