#pragma once
// Driver installation check: is the USB serial driver of the units' bridge
// chip there? On Windows the uninstall registry tells; on Linux the kernel's
// module information does.

#include <optional>
#include <string>
#include <vector>

namespace qmx {

// Read-only view of the registry under HKEY_LOCAL_MACHINE.
class RegistryView {
public:
    virtual ~RegistryView() = default;
    // Opens a key; a handle >= 0, or -1 when it cannot be opened.
    virtual int open(const std::string& path) = 0;
    // Name of subkey @p index of an open key; nullopt when there are no more.
    virtual std::optional<std::string> subkey(int key, int index) = 0;
    // A string value of an open key; nullopt when it cannot be read.
    virtual std::optional<std::string> value(int key, const std::string& name) = 0;
    virtual void close(int key) = 0;
};

inline constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const char* kOldPackagePrefix = "NVCOMM&1B78&";
inline constexpr const char* kOldPackageVersion = "6.5.3";
inline constexpr const char* kNewPackageName =
    "Windows Driver Package - Nortavisk (silabenm) Ports  (10/05/2012 6.6.0.0)";

// The registry check: the message to show, or nullopt when the driver is fine.
std::optional<std::string> checkDriverPackage(RegistryView& registry);

// Where the Linux check looks; tests point it at a fixture tree.
struct ModuleInfoPaths {
    std::string sysModule = "/sys/module";                        // loaded modules
    std::string usbSerialDrivers = "/sys/bus/usb-serial/drivers"; // registered usb-serial drivers
    std::string modulesDir;                                       // /lib/modules/<release>; empty: from uname
};

enum class DriverState { Present, Missing, Unknown };

// cp210x loaded, registered, built in or available as a module: Present.
// Module lists readable but no cp210x: Missing. Nothing readable: Unknown.
DriverState linuxDriverState(const ModuleInfoPaths& paths);

// The Linux check's message: the not-installed message when Missing, else nullopt.
std::optional<std::string> checkLinuxDriver(const ModuleInfoPaths& paths);

} // namespace qmx
