#include "qmx/ports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qmx {

namespace {

constexpr std::size_t kMaxEntryBytes = 4096;

bool processAlive(long pid)
{
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<long> parseNumber(const std::string& s, int base)
{
    if (s.empty() || s.size() > 16)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v < 0)
        return std::nullopt;
    return v;
}

} // namespace

std::string portsFolder()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        return std::string(xdg) + "/qmxcontrol/ports";
    return "/tmp/qmxcontrol-" + std::to_string(::getuid()) + "/ports";
}

int portNumberOf(const std::string& name)
{
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0)
        return 0;
    const auto n = parseNumber(name.substr(3), 10);
    return (n && *n >= 1 && *n <= 255 && name[3] != '0') ? static_cast<int>(*n) : 0;
}

std::string usbDeviceOf(int port) { return "/dev/ttyUSB" + std::to_string(port - 1); }

int portOfUsbDevice(const std::string& device)
{
    const std::string prefix = "/dev/ttyUSB";
    if (device.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const auto n = parseNumber(device.substr(prefix.size()), 10);
    return (n && *n < 255) ? static_cast<int>(*n) + 1 : 0;
}

std::optional<PortEntry> readPortEntry(const std::string& path, int port)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    PortEntry e;
    e.port = port;
    std::string line;
    std::size_t read = 0;
    while (std::getline(in, line)) {
        read += line.size() + 1;
        if (read > kMaxEntryBytes)
            return std::nullopt;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "device") {
            e.device = value;
        } else if (key == "vendor" || key == "product") {
            const auto v = parseNumber(value, 16);
            if (!v || *v > 0xFFFF)
                return std::nullopt;
            (key == "vendor" ? e.vendor : e.product) = static_cast<uint16_t>(*v);
        } else if (key == "owner") {
            const auto v = parseNumber(value, 10);
            if (!v)
                return std::nullopt;
            e.owner = *v;
        }
    }
    if (e.device.empty() || e.owner <= 0)
        return std::nullopt;
    return e;
}

std::vector<PortEntry> registeredPorts(const std::string& folder)
{
    std::vector<PortEntry> out;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        const int port = portNumberOf(name);
        if (port == 0)
            continue;
        const auto entry = readPortEntry(item.path().string(), port);
        struct stat st {};
        if (!entry || !processAlive(entry->owner) || ::stat(entry->device.c_str(), &st) != 0) {
            std::filesystem::remove(item.path(), ec);
            continue;
        }
        out.push_back(*entry);
    }
    std::sort(out.begin(), out.end(), [](const PortEntry& a, const PortEntry& b) { return a.port < b.port; });
    return out;
}

bool registerPort(const std::string& folder, const PortEntry& entry)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    const std::string path = folder + "/COM" + std::to_string(entry.port);
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            return false;
        char ids[32];
        std::snprintf(ids, sizeof ids, "vendor=%04X\nproduct=%04X\n", entry.vendor, entry.product);
        out << "device=" << entry.device << "\n" << ids << "owner=" << entry.owner << "\n";
        if (!out.flush())
            return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

void unregisterPort(const std::string& folder, int port)
{
    std::error_code ec;
    std::filesystem::remove(folder + "/COM" + std::to_string(port), ec);
}

std::string deviceOfPort(int port, const std::string& folder)
{
    const auto entry = readPortEntry(folder + "/COM" + std::to_string(port), port);
    struct stat st {};
    if (entry && processAlive(entry->owner) && ::stat(entry->device.c_str(), &st) == 0)
        return entry->device;
    return usbDeviceOf(port);
}

} // namespace qmx
