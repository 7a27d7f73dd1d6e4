#pragma once
// Opening a unit's serial device for this program alone, shared by the device library and the
// relay unit's port access.

#include <optional>
#include <string>

namespace qmx {

// The lock file by which other serial programs mark a port in use: "LCK..<name>" in the lock
// folder, <name> the device's path below /dev/ with "/" as "_" (/dev/ttyUSB0: LCK..ttyUSB0).
struct PortLock {
    std::string path;
    std::string owner; // the user who owns the file (a name, else the number)
    long pid = 0;      // the process it names; 0 when it names none
    bool live = false; // that process still runs
};
inline constexpr const char* kLockFolder = "/var/lock";
// The lock file of @p device in @p folder, or nullopt when there is none.
std::optional<PortLock> portLockOf(const std::string& device, const std::string& folder = kLockFolder);

struct SerialOpening {
    int fd = -1;       // the open device; -1 when it was not opened
    bool busy = false; // not opened because another program holds the port
    // Not opened: why, in one line that names the holder (process, user, lock file) when it is
    // known. Opened: a note about a stale lock file that was left alone, or empty.
    std::string why;
};

// Opens @p device for reading and writing, non-blocking, 8 data bits, no parity, one stop bit,
// no flow control, raw, DTR and RTS off, at @p baud. Never while another process holds it open
// (other than @p server, the process that serves a registered port) or while the process that a
// lock file names still runs. The port's own locks keep others out while it is open: flock()
// (against root as well) and TIOCEXCL (against other openers). A lock file whose process has
// ended is in nobody's way: it is left alone, whoever owns it.
SerialOpening openSerialPort(const std::string& device, unsigned baud, long server);

// Closes a port that openSerialPort() opened. Its exclusive mode is taken off first: it belongs
// to the terminal, not to the descriptor, and would otherwise outlive the close wherever the
// other end stays open (an emulated port), keeping every later opener but root out.
void closeSerialPort(int fd);

} // namespace qmx
