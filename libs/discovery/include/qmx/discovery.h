#pragma once
// Finding the attached units: USB serial ports of the units' bridge chip
// (vendor 1B78), where COMn is /dev/ttyUSB(n-1), and the registered virtual
// ports. No I/O in discoverUnits(): the caller hands in what the system shows.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qmx/ports.h"

namespace qmx {

// A serial port as the system lists it.
struct SerialPortFact {
    std::string device;  // /dev/ttyUSB0
    bool hasIds = false; // USB vendor and product ids known
    uint16_t vendor = 0;
    uint16_t product = 0;
};

struct ListedUnit {
    int port = 0;       // n of COMn
    std::string code;   // model code text: "101" ... "801", "???"
    std::string text;   // list item text "QMX-101(COM7)\n"
    std::string device; // device path, shown as the item's tooltip
};

// The units to list, by port number: attached, of our vendor, not connected (connected[n] != 0), all of them.
std::vector<ListedUnit> discoverUnits(const std::vector<SerialPortFact>& system,
                                      const std::vector<PortEntry>& registered, const std::array<int, 255>& connected);

// The system's serial ports (QSerialPortInfo).
std::vector<SerialPortFact> systemSerialPorts();

// Both sources, read now.
std::vector<ListedUnit> discoverAttachedUnits(const std::array<int, 255>& connected);

} // namespace qmx
