/*
 * Answers whether the bridge chip's USB serial driver is installed: on Windows by walking the
 * uninstall registry key through RegistryView, on Linux from sysfs entries and the kernel's module
 * lists. The Windows path returns the message to show; the Linux path reduces a three-way state to
 * a message only when the driver is surely missing.
 */
#include "app/DriverCheck.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>

#include "res/Strings.h"

namespace qmx {

namespace {

constexpr std::size_t kValueLimit = 260; // longer values count as failed reads

std::optional<std::string> readValue(RegistryView& registry, int key, const std::string& name)
{
    auto v = registry.value(key, name);
    // A value of 260 characters or more is treated as unreadable.
    if (v && v->size() >= kValueLimit)
        return std::nullopt;
    return v;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

enum class ListResult { Found, NotFound, Unreadable };

// Looks for ".../cp210x.ko" (compressed or not) in a modules.dep or modules.builtin list.
ListResult searchModuleList(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return ListResult::Unreadable;
    std::string line;
    while (std::getline(in, line)) {
        // e.g. "kernel/drivers/usb/serial/cp210x.ko.xz: ..." gives "cp210x.ko.xz", which matches
        // by prefix; modules.builtin lines have no colon and are taken whole.
        const auto colon = line.find(':');
        const std::string module = line.substr(0, colon);
        const auto slash = module.rfind('/');
        const std::string file = slash == std::string::npos ? module : module.substr(slash + 1);
        if (file.rfind("cp210x.ko", 0) == 0)
            return ListResult::Found;
    }
    return ListResult::NotFound;
}

} // namespace

std::optional<std::string> checkDriverPackage(RegistryView& registry)
{
    const int uninstall = registry.open(kUninstallKey);
    if (uninstall < 0)
        return std::string(str::kRegistryFailed);

    std::optional<std::string> oldPackage;
    std::vector<std::string> names;
    // Walks subkeys until subkey() gives nullopt; the first old-package name stops the walk, and
    // the names before it are kept for the new-package search.
    for (int i = 0;; ++i) {
        auto name = registry.subkey(uninstall, i);
        if (!name)
            break;
        if (name->compare(0, 12, kOldPackagePrefix) == 0 && name->size() >= 12) {
            oldPackage = *name;
            break;
        }
        names.push_back(*name);
    }
    // Only this key is closed here; open() failing at the start gives the registry failure
    // message.
    registry.close(uninstall);

    if (oldPackage) {
        const int key = registry.open(std::string(kUninstallKey) + "\\" + *oldPackage);
        if (key < 0)
            return std::string(str::kDriverNotInstalled);
        const auto version = readValue(registry, key, "Version");
        registry.close(key);
        // An old package counts only at exactly the expected version; any other or unreadable
        // version asks for the latest driver.
        if (!version || *version != kOldPackageVersion)
            return std::string(str::kLatestDriver);
        return std::nullopt;
    }

    for (const auto& name : names) {
        // An empty name ends the walk, as the end of the list does.
        if (name.empty())
            break;
        const int key = registry.open(std::string(kUninstallKey) + "\\" + name);
        // Subkeys that cannot be opened are skipped.
        if (key < 0)
            continue;
        const auto display = readValue(registry, key, "DisplayName");
        registry.close(key);
        if (display && *display == kNewPackageName)
            return std::nullopt;
    }
    return std::string(str::kDriverNotInstalled);
}

DriverState linuxDriverState(const ModuleInfoPaths& paths)
{
    // A loaded or registered driver answers without reading any list.
    if (exists(paths.sysModule + "/cp210x") || exists(paths.usbSerialDrivers + "/cp210x"))
        return DriverState::Present;
    std::string dir = paths.modulesDir;
    if (dir.empty()) {
        struct utsname u {};
        if (::uname(&u) != 0)
            return DriverState::Unknown;
        dir = std::string("/lib/modules/") + u.release;
    }
    const ListResult builtin = searchModuleList(dir + "/modules.builtin");
    const ListResult dep = searchModuleList(dir + "/modules.dep");
    if (builtin == ListResult::Found || dep == ListResult::Found)
        return DriverState::Present;
    // One list unreadable and the other without cp210x still counts as Missing.
    if (builtin == ListResult::Unreadable && dep == ListResult::Unreadable)
        return DriverState::Unknown;
    return DriverState::Missing;
}

std::optional<std::string> checkLinuxDriver(const ModuleInfoPaths& paths)
{
    if (linuxDriverState(paths) == DriverState::Missing)
        return std::string(str::kDriverNotInstalled);
    return std::nullopt;
}

} // namespace qmx
