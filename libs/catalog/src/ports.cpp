/*
 * Keeps a per-user registry of serial ports named COM1 to COM255, one small key=value file per
 * port in a private runtime folder, and maps a port number to a device path. The folder must pass
 * folderTrusted() before any entry in it is read, and an entry counts only while its owner process
 * runs as this user and its device is a terminal character device; otherwise a port falls back to
 * /dev/ttyUSB<n-1>. registerPort() writes a temporary file and renames it into place, so readers
 * see a whole entry or none. otherHolders() scans /proc for other processes that have the same
 * device open.
 */
#include "qmx/ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qmx {

namespace {

// Cap on an entry file's size, and the size of registerPort()'s buffer, so anything written stays
// within what the reader accepts.
constexpr std::size_t kMaxEntryBytes = 4096;

// The owner process lives and runs as @p uid: a port registered by somebody else's process
// is not ours to open.
bool ownerOk(long pid, uid_t uid)
{
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    struct stat st {};
    const std::string proc = "/proc/" + std::to_string(pid);
    return ::stat(proc.c_str(), &st) == 0 && st.st_uid == uid;
}

// A serial device: a character device among the terminals, never /dev/zero or a disk.
bool serialDevice(const std::string& device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // A prefix test on the path: /dev/zero is a character device but fails here, and /dev/sda is
    // refused earlier as not a character device.
    return device.rfind("/dev/pts/", 0) == 0 || device.rfind("/dev/tty", 0) == 0;
}

// Checked each time an entry is read, so a registry file that outlives its owner process is not
// used.
bool entryUsable(const PortEntry& e) { return ownerOk(e.owner, ::getuid()) && serialDevice(e.device); }

// The static holds only the last folder warned about, so repeated checks of the same folder print
// a single line.
void warnOnce(const std::string& folder, const char* why)
{
    static std::string warned;
    if (warned == folder)
        return;
    warned = folder;
    std::fprintf(stderr, "qmxcontrol: ignoring the port registry %s: %s\n", folder.c_str(), why);
}

// Accepts plain non-negative numbers of at most 16 characters; a value too large for long sets
// errno in strtol and is rejected.
std::optional<long> parseNumber(const std::string& s, int base)
{
    if (s.empty() || s.size() > 16)
        return std::nullopt;
    // Digits only: strtol would take "+20", " 20" or "0x20" as well.
    for (const char c : s)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v < 0)
        return std::nullopt;
    return v;
}

} // namespace

// $XDG_RUNTIME_DIR/qmxcontrol/ports when that variable is set and non-empty, else
// /tmp/qmxcontrol-<uid>/ports.
std::string portsFolder()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        return std::string(xdg) + "/qmxcontrol/ports";
    return "/tmp/qmxcontrol-" + std::to_string(::getuid()) + "/ports";
}

// Lengths 4 to 6 allow one to three digits after "COM"; leading zeros ("COM01"), non-digits and
// numbers outside 1..255 give 0, which callers treat as no port.
int portNumberOf(const std::string& name)
{
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0)
        return 0;
    const auto n = parseNumber(name.substr(3), 10);
    return (n && *n >= 1 && *n <= 255 && name[3] != '0') ? static_cast<int>(*n) : 0;
}

// COM numbers are 1-based, ttyUSB numbers 0-based: port 1 is /dev/ttyUSB0.
std::string usbDeviceOf(int port) { return "/dev/ttyUSB" + std::to_string(port - 1); }

// The inverse of usbDeviceOf(): /dev/ttyUSB4 gives 5; other paths and numbers from 255 up give 0,
// keeping results within 1..255.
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
    // Never through a link, never blocking (a FIFO would wait for a writer for ever), a
    // regular file of ours only, and never more than the cap read in.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        st.st_size <= static_cast<off_t>(kMaxEntryBytes)) {
        // One byte beyond the cap is read, so a file that grew after fstat() is caught as
        // oversized below.
        text.resize(kMaxEntryBytes + 1);
        const ssize_t n = ::read(fd, text.data(), text.size());
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    // Unreadable, refused, empty and oversized files are all rejected alike.
    if (text.empty() || text.size() > kMaxEntryBytes)
        return std::nullopt;
    PortEntry e;
    e.port = port;
    std::size_t start = 0;
    // Lines without '=' and unknown keys are skipped, a repeated key overwrites the earlier value,
    // and a malformed vendor, product or owner rejects the whole entry.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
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
    // A device and a positive owner pid are required; absent vendor or product lines leave
    // PortEntry's defaults.
    if (e.device.empty() || e.owner <= 0)
        return std::nullopt;
    return e;
}

bool folderTrusted(const std::string& folder)
{
    // The folder: a real folder (no link), ours, writable by nobody else. The one above it
    // likewise (/tmp/qmxcontrol-<uid>), unless it is a shared sticky folder of root's such as /tmp.
    const std::string parent = folder.substr(0, folder.find_last_of('/'));
    struct stat st {
    }, up{};
    // lstat, not stat, so a link in place of either folder is seen as a link and fails S_ISDIR.
    if (::lstat(folder.c_str(), &st) != 0 || ::lstat(parent.empty() ? "/" : parent.c_str(), &up) != 0)
        return false;
    const bool own = S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    const bool sharedSticky = S_ISDIR(up.st_mode) && up.st_uid == 0 && (up.st_mode & S_ISVTX) != 0;
    const bool ownParent = S_ISDIR(up.st_mode) && up.st_uid == ::getuid() && (up.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // Both folders portsFolder() builds pass through ownParent; sharedSticky admits a folder
    // placed directly in a root-owned sticky folder.
    if (own && (ownParent || sharedSticky))
        return true;
    warnOnce(folder, "not a private folder of this user");
    return false;
}

// mkdir results are ignored: an existing folder is fine, and whatever exists afterwards is judged
// by folderTrusted(); only the last two levels are created, so a deeper missing path fails.
bool makePrivateFolder(const std::string& folder)
{
    const std::string parent = folder.substr(0, folder.find_last_of('/'));
    ::mkdir(parent.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    return folderTrusted(folder);
}

// Entries come back sorted by port number; files not named like COMn are ignored and left in
// place.
std::vector<PortEntry> registeredPorts(const std::string& folder)
{
    std::vector<PortEntry> out;
    std::error_code ec;
    if (!folderTrusted(folder))
        return out;
    // Opening the folder reports errors through ec instead of throwing; a failed open yields an
    // empty range.
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        const int port = portNumberOf(name);
        if (port == 0)
            continue;
        const auto entry = readPortEntry(item.path().string(), port);
        if (!entry || !entryUsable(*entry)) {
            // Stale or foreign: an entry file of ours goes, anything else is left alone.
            struct stat st {};
            if (::lstat(item.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid())
                std::filesystem::remove(item.path(), ec);
            continue;
        }
        out.push_back(*entry);
    }
    // Directory order is unspecified, hence the sort.
    std::sort(out.begin(), out.end(), [](const PortEntry& a, const PortEntry& b) { return a.port < b.port; });
    return out;
}

// Returns false when the folder is not private or any write step fails, removing the temporary
// file in the latter case.
bool registerPort(const std::string& folder, const PortEntry& entry)
{
    if (!makePrivateFolder(folder))
        return false;
    const std::string path = folder + "/COM" + std::to_string(entry.port);
    // The pid suffix keeps two processes registering the same port from sharing one temporary
    // file.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    // A new file of our own: never through a link that somebody left in its place.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    char text[kMaxEntryBytes];
    // Vendor and product go out as four hex digits, which readPortEntry() parses back in base 16;
    // the owner goes out in decimal.
    const int n = std::snprintf(text, sizeof text, "device=%s\nvendor=%04X\nproduct=%04X\nowner=%ld\n",
                                entry.device.c_str(), entry.vendor, entry.product, entry.owner);
    // snprintf returns the length it wanted, so n at or above the buffer size means a truncated
    // entry, which is not written.
    const bool written =
        n > 0 && n < static_cast<int>(sizeof text) && ::write(fd, text, static_cast<std::size_t>(n)) == n;
    // close() is checked too and happens before the rename, so the entry is complete when its name
    // appears.
    if (::close(fd) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Errors, a file already gone among them, are ignored.
void unregisterPort(const std::string& folder, int port)
{
    std::error_code ec;
    std::filesystem::remove(folder + "/COM" + std::to_string(port), ec);
}

std::string deviceOfPort(int port, const std::string& folder) { return portEntryOf(port, folder).device; }

// With an untrusted folder or a missing, unreadable or unusable entry, the port maps to
// /dev/ttyUSB<port-1> with the other fields at their defaults.
PortEntry portEntryOf(int port, const std::string& folder)
{
    if (folderTrusted(folder)) {
        const auto entry = readPortEntry(folder + "/COM" + std::to_string(port), port);
        if (entry && entryUsable(*entry))
            return *entry;
    }
    PortEntry usb;
    usb.port = port;
    usb.device = usbDeviceOf(port);
    return usb;
}

// Compares device numbers rather than paths, so different paths to one device match; each process
// is listed at most once, and this process and @p server are skipped. Processes whose fd folder
// cannot be opened are passed over.
std::vector<long> otherHolders(const std::string& device, long server)
{
    std::vector<long> out;
    struct stat target {};
    if (::stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode))
        return out;
    const long self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (const dirent* p = ::readdir(proc)) {
        // Non-numeric /proc entries such as "self" are not processes.
        const auto pid = parseNumber(p->d_name, 10);
        if (!pid || *pid == self || *pid == server)
            continue;
        const std::string fds = std::string(p->d_name) + "/fd";
        const int fdsFd = ::openat(::dirfd(proc), fds.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fdsFd >= 0 ? ::fdopendir(fdsFd) : nullptr;
        if (!dir) {
            if (fdsFd >= 0)
                ::close(fdsFd);
            continue; // gone, or another user's
        }
        const int at = ::dirfd(dir);
        while (const dirent* f = ::readdir(dir)) {
            // stat() follows the descriptor's link without opening anything; relative to the open
            // folder, so that the path is not walked again for every descriptor.
            struct stat st {};
            // Skips "." and ".."; a descriptor closed between readdir and fstatat just fails the
            // stat.
            if (f->d_name[0] != '.' && ::fstatat(at, f->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == target.st_rdev) {
                out.push_back(*pid);
                break;
            }
        }
        ::closedir(dir);
    }
    ::closedir(proc);
    return out;
}

} // namespace qmx
