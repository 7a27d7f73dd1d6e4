/*
 * Wraps one serial port descriptor for short, non-waiting exchanges with the relay unit. open
 * resolves the COM number through the ports folder and takes the port exclusively, and close
 * releases the descriptor together with its lock. The destructor closes, so the port lives only as
 * long as the object. SerialRelayLink passes purge, write and readByte through to a borrowed
 * SerialPort, and its waits keep windows painting.
 */
#include "relay/SerialPort.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Waits.h"
#include "qmx/ports.h"
#include "qmx/serial.h"

namespace qmx {

SerialPort::SerialPort(int port, uint32_t baud) : baud_(baud) { open(port); }

SerialPort::~SerialPort() { close(); }

bool SerialPort::open(int port)
{
    if (port < 1 || port > 255)
        return false;
    // Any descriptor already held is released first, so a reopen never leaks the old one or its
    // lock.
    close();
    const PortEntry entry = portEntryOf(port, portsFolder());
    // The device path is recorded even when the open then fails.
    device_ = entry.device;
    // Never shared with another program; the same exclusion as the device library's.
    const SerialOpening opening = openSerialPort(device_, baud_, entry.owner);
    if (opening.fd < 0)
        return false;
    fd_ = opening.fd;
    return true;
}

int SerialPort::read(char* buffer, int count)
{
    // Clearing the first byte makes every zero return leave an empty string, but the buffer must
    // hold count + 1 bytes.
    if (buffer && count >= 0)
        buffer[0] = '\0';
    if (fd_ < 0 || !buffer || count <= 0)
        return 0;
    const ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(count));
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int SerialPort::readByte()
{
    char b[2];
    // For example, a NUL byte gives 0x100, while no byte at all gives 0.
    return read(b, 1) == 1 ? 0x100 | static_cast<unsigned char>(b[0]) : 0;
}

int SerialPort::write(const void* bytes, int count)
{
    if (fd_ < 0 || !bytes || count < 0)
        return 0;
    const auto* p = static_cast<const char*>(bytes);
    using Clock = std::chrono::steady_clock;
    // The deadline grows with the length: 5 bytes allow 6000 ms. A count of 0 returns 1 at once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(1000 + 1000LL * count);
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, p + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        // Waits until the port can take more bytes, but no longer than the time left before the
        // deadline.
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(left));
    }
    return 1;
}

int SerialPort::writeString(const char* text) { return text ? write(text, static_cast<int>(std::strlen(text))) : 0; }

void SerialPort::purge()
{
    if (fd_ >= 0)
        tcflush(fd_, TCIFLUSH);
}

void SerialPort::close()
{
    if (fd_ >= 0) {
        closeSerialPort(fd_); // the advisory lock goes with the descriptor
        fd_ = -1;
    }
}

void SerialRelayLink::sleepMs(int ms) { waitKeepingWindowsPainted(ms); }

} // namespace qmx
