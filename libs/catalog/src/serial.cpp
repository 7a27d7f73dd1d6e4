/*
 * Opens a serial device only after two checks that no other program uses it: a /proc scan for
 * processes holding the device and the LCK.. lock file in the lock folder. Once opened, the
 * descriptor must be a terminal and take flock() and TIOCEXCL, and is then set to raw 8N1 at the
 * requested speed. Every outcome comes back in SerialOpening with a one-line reason instead of an
 * error code; closeSerialPort() drops TIOCEXCL before closing.
 */
#include "qmx/serial.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

#include "qmx/ports.h"

namespace qmx {

namespace {

// Four speeds are recognised; any other baud falls to B57600, so 4800 gives B57600.
speed_t speedOf(unsigned baud)
{
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 115200:
        return B115200;
    default:
        return B57600;
    }
}

// The numeric uid when the password database has no entry for it.
std::string userName(uid_t uid)
{
    if (const passwd* pw = ::getpwuid(uid))
        return pw->pw_name;
    return std::to_string(uid);
}

// The user that runs process @p pid, or empty when it cannot be seen.
std::string userOfProcess(long pid)
{
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
        return {};
    return userName(st.st_uid);
}

// EPERM means the process exists but may not be signalled by this one, so it still counts as
// running; pids of 0 or below are excluded because kill() would address a process group.
bool processRuns(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// VMIN and VTIME at 0 make read() return at once with whatever has arrived.
void configure(int fd, unsigned baud)
{
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        // CLOCAL ignores the modem-control lines and CREAD enables the receiver.
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ICRNL | INLCR | IGNCR | ISTRIP);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, speedOf(baud));
        cfsetospeed(&t, speedOf(baud));
        tcsetattr(fd, TCSANOW, &t); // a refused setting is not fatal
    }
    // DTR and RTS held off; a pseudo-terminal has neither.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);
    // Drops input that arrived before these settings took effect.
    tcflush(fd, TCIFLUSH);
}

std::string describe(const PortLock& lock) { return "lock file " + lock.path + " of user " + lock.owner; }

} // namespace

std::optional<PortLock> portLockOf(const std::string& device, const std::string& folder)
{
    // Below /dev/ the whole rest of the path is used; elsewhere only the last component.
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device.substr(device.rfind('/') + 1);
    for (char& c : name)
        if (c == '/')
            c = '_';
    PortLock lock;
    lock.path = folder + "/LCK.." + name;
    struct stat st {};
    // A missing name or lock path, or anything there that is not a regular file, yields nullopt.
    if (name.empty() || ::lstat(lock.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    lock.owner = userName(st.st_uid);
    // The process number first, in text ("   1234\n", or Qt's "1234\nprogram\nhost\n").
    std::ifstream in(lock.path);
    long pid = 0;
    // No leading number, or a non-positive one, leaves pid 0, which processRuns() reports as not
    // live.
    if (in >> pid && pid > 0)
        lock.pid = pid;
    lock.live = processRuns(lock.pid);
    return lock;
}

SerialOpening openSerialPort(const std::string& device, unsigned baud, long server)
{
    SerialOpening r;
    auto refuse = [&](bool busy, const std::string& why) {
        r.busy = busy;
        r.why = device + " " + why;
        return r;
    };
    // Only the first holder found is named in the reason.
    if (const std::vector<long> holders = otherHolders(device, server); !holders.empty()) {
        const std::string user = userOfProcess(holders.front());
        return refuse(true, "is in use by process " + std::to_string(holders.front()) +
                                (user.empty() ? std::string() : " of user " + user));
    }
    const std::optional<PortLock> lock = portLockOf(device);
    // A lock file naming this process or the server does not block; a stale one is noted after
    // opening.
    if (lock && lock->live && lock->pid != ::getpid() && lock->pid != server)
        return refuse(true, "is in use by process " + std::to_string(lock->pid) + " (" + describe(*lock) + ")");
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // EBUSY is the open() error on a terminal that another program has put in exclusive mode.
        if (error == EBUSY)
            return refuse(true, "is in use by another program, which opened it exclusively");
        return refuse(false, std::string("cannot be opened: ") + std::strerror(error));
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return refuse(false, "is not a serial port");
    }
    // LOCK_NB makes a second flock() holder fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return refuse(true, "is in use by another program, which locked it");
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(false, std::string("cannot be opened: ") + std::strerror(error));
    }
    configure(fd, baud);
    r.fd = fd;
    // The stale lock file is neither removed nor replaced; r.why carries the note while fd marks
    // success.
    if (lock && !lock->live)
        r.why = device + ": stale " + describe(*lock) + " left alone (" +
                (lock->pid > 0 ? "process " + std::to_string(lock->pid) + " has ended" : "it names no process") + ")";
    return r;
}

void closeSerialPort(int fd)
{
    // A negative descriptor, as from a refused opening, is ignored.
    if (fd < 0)
        return;
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

} // namespace qmx
