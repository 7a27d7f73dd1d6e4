#include "qmx/discovery.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <filesystem>

#include "qmx/catalog.h"

namespace qmx {

std::vector<ListedUnit> discoverUnits(const std::vector<SerialPortFact>& system,
                                      const std::vector<PortEntry>& registered, const std::array<int, 255>& connected)
{
    std::vector<ListedUnit> found;
    auto add = [&](int port, uint16_t vendor, uint16_t product, const std::string& device) {
        if (port < 1 || port > 254 || connected[static_cast<std::size_t>(port)] || vendor != kUsbVendor)
            return;
        if (std::any_of(found.begin(), found.end(), [port](const ListedUnit& u) { return u.port == port; }))
            return;
        ListedUnit u;
        u.port = port;
        u.code = modelCodeText(product);
        u.text = "QMX-" + u.code + "(COM" + std::to_string(port) + ")\n";
        u.device = device;
        found.push_back(std::move(u));
    };
    // A registered port names its COM number itself and wins over a USB device of the same number.
    for (const PortEntry& e : registered)
        add(e.port, e.vendor, e.product, e.device);
    for (const SerialPortFact& s : system)
        if (s.hasIds)
            add(portOfUsbDevice(s.device), s.vendor, s.product, s.device);
    std::sort(found.begin(), found.end(), [](const ListedUnit& a, const ListedUnit& b) { return a.port < b.port; });
    return found;
}

std::vector<SerialPortFact> systemSerialPorts()
{
    std::vector<SerialPortFact> out;
    // Only USB serial devices have COM numbers; asking the system for all its serial ports
    // every second costs more than the rest of an idle program, so look for those first.
    bool anyUsbSerial = false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec))
        if (entry.path().filename().string().rfind("ttyUSB", 0) == 0) {
            anyUsbSerial = true;
            break;
        }
    if (!anyUsbSerial)
        return out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortFact f;
        f.device = info.systemLocation().toStdString();
        f.hasIds = info.hasVendorIdentifier() && info.hasProductIdentifier();
        f.vendor = info.vendorIdentifier();
        f.product = info.productIdentifier();
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<ListedUnit> discoverAttachedUnits(const std::array<int, 255>& connected)
{
    return discoverUnits(systemSerialPorts(), registeredPorts(portsFolder()), connected);
}

} // namespace qmx
