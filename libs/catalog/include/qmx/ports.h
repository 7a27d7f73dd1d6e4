#pragma once
// Serial ports of units: COMn names, device paths, and the registry of
// virtual ports. A program that serves a unit on a pseudo-terminal (the
// emulator, or any other) registers it as a file named "COMn" in the ports
// folder, holding key=value lines:
//   device=/dev/pts/7   vendor=1B78   product=0100   owner=<process id>
// Entries whose owner process is gone or whose device is missing are stale.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmx {

struct PortEntry {
    int port = 0;       // n of COMn
    std::string device; // path of the serial device
    uint16_t vendor = 0;
    uint16_t product = 0;
    long owner = 0; // process id of a registered port; 0 for a USB port
};

// $XDG_RUNTIME_DIR/qmxcontrol/ports, or /tmp/qmxcontrol-<uid>/ports.
std::string portsFolder();
// "COM7" -> 7; 0 for anything else.
int portNumberOf(const std::string& name);
// /dev/ttyUSB(n-1).
std::string usbDeviceOf(int port);
// /dev/ttyUSBk -> k+1; 0 when the path is not a ttyUSB device.
int portOfUsbDevice(const std::string& device);

// Whether @p folder and the folder above it are private folders of this user (not links, not
// writable by others): a registry somebody else prepared is never trusted (a warning goes to
// standard error once).
bool folderTrusted(const std::string& folder);
// Creates @p folder and the one above it with mode 0700 where missing; whether it is trusted.
bool makePrivateFolder(const std::string& folder);

// Reads one entry file; nullopt when it is malformed, not a regular file of this user (links,
// FIFOs and devices are never opened for reading), or larger than 4096 bytes.
std::optional<PortEntry> readPortEntry(const std::string& path, int port);
// The usable registered entries of @p folder, sorted by port: a live owner process of this
// user and a terminal device. Stale entries are removed.
std::vector<PortEntry> registeredPorts(const std::string& folder);
// Writes an entry atomically (temporary file and rename). False when it cannot be written.
bool registerPort(const std::string& folder, const PortEntry& entry);
void unregisterPort(const std::string& folder, int port);

// The device of COMn: a live registered entry first, else /dev/ttyUSB(n-1).
std::string deviceOfPort(int port, const std::string& folder);
// The same as an entry: with the process that serves the port (0 for a USB port).
PortEntry portEntryOf(int port, const std::string& folder);

// The processes, other than this one and @p server (the one that serves the port, or 0), that
// hold @p device open, found as fuser finds them: processes of other users are seen by root only.
std::vector<long> otherHolders(const std::string& device, long server);

} // namespace qmx
