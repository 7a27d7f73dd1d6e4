/*
 * Decides where the settings files and data files live and tests folders for writing, reaching the
 * folder library and file system through FolderEnv so the decisions can run on fakes.
 * locateSettings picks the data folder beside the program or in the installed share folder, then
 * keeps the settings beside the program only when both files exist there, else moves them to a
 * per-user vendor folder.
 */
#include "app/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <utility>

#include "res/Strings.h"
#include "wcf.h"

namespace qmx {

namespace {

constexpr int kFolderBuffer = 520;

// The buffer starts zeroed; any nonzero return from the library call gives an empty string, which
// FolderEnv reads as failure.
std::string callWcf(int (*fn)(char*, int))
{
    char buffer[kFolderBuffer] = {};
    if (fn(buffer, kFolderBuffer) != 0)
        return {};
    return buffer;
}

} // namespace

FolderEnv systemFolderEnv(std::function<void(const std::string&)> message)
{
    FolderEnv env;
    env.appDataFolder = [] { return callWcf(wcf_WinChkAndAppPath); };
    env.documentsFolder = [] { return callWcf(wcf_WinMyDocuPath); };
    env.makeFolder = [](const std::string& path) { return wcf_FolderMake(path.c_str()) == 0; };
    env.fileExists = [](const std::string& path) {
        struct stat st {};
        // Only regular files count; a folder of that name does not.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    env.message = std::move(message);
    return env;
}

std::string withSlash(std::string folder)
{
    // An empty folder becomes "/".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

void splitExePath(const std::string& exePath, std::string& folder, std::string& baseName)
{
    const auto slash = exePath.rfind('/');
    // e.g. "/usr/bin/qmx.bin" gives "/usr/bin/" and "qmx"; a bare "qmx" gives "./"; a dot at the
    // start, as in ".qmx", is kept in the name.
    folder = slash == std::string::npos ? std::string("./") : exePath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? exePath : exePath.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    baseName = name;
}

SettingsLocation locateSettings(const std::string& exePath, const FolderEnv& env)
{
    SettingsLocation loc;
    std::string base;
    splitExePath(exePath, loc.appFolder, base);
    loc.appIni = loc.appFolder + base + ".ini";
    loc.graphState = loc.appFolder + base + "g.ini";
    loc.dataFolder = loc.appFolder;
    // Installed (a package, or an install to any prefix): the data files stand in the data folder
    // beside the program's folder, and none beside the program.
    const std::string installedData =
        withSlash(std::filesystem::path(loc.appFolder + kInstalledDataFolder).lexically_normal().string());
    // e.g. appFolder "/usr/bin/" gives "/usr/share/qmxcontrol/" after normalising.
    if (!env.fileExists(loc.appFolder + kGraphIniName) && env.fileExists(installedData + kGraphIniName)) {
        loc.dataFolder = installedData;
        loc.installed = true;
    }
    loc.graphIni = loc.dataFolder + kGraphIniName;
    loc.helpFile = loc.dataFolder + kHelpFileName;

    loc.graphIniPresent = env.fileExists(loc.graphIni);
    if (!loc.graphIniPresent)
        env.message(str::kNoGraphIni);
    if (loc.installed && !env.fileExists(loc.helpFile))
        env.message(std::string(str::kNoHelpFile) + "\n" + loc.helpFile);

    // Settings stay beside the program only when both files already exist there.
    if (env.fileExists(loc.appIni) && env.fileExists(loc.graphState))
        return loc;

    const std::string appData = env.appDataFolder();
    // On either failure below, the settings keep their places beside the program, after the
    // message.
    if (appData.empty()) {
        env.message(str::kAppFolderFailed);
        return loc;
    }
    const std::string folder = withSlash(appData) + kVendorSubfolder;
    if (!env.makeFolder(folder)) {
        env.message(str::kUserFolderFailed);
        return loc;
    }
    loc.appIni = folder + base + ".ini";
    loc.graphState = folder + base + "g.ini";
    loc.perUser = true;
    return loc;
}

std::string defaultSaveFolder(const FolderEnv& env)
{
    const std::string docs = env.documentsFolder();
    if (docs.empty()) {
        env.message(str::kMyDocsFailed);
        return {};
    }
    const std::string folder = withSlash(docs) + kVendorSubfolder;
    if (!env.makeFolder(folder)) {
        env.message(str::kMyDocsMakeFailed);
        return {};
    }
    return folder;
}

int folderWriteTest(const std::string& folder)
{
    if (folder.empty())
        return 1;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    const std::string path = withSlash(folder) + "FileMakeTest" + stamp;
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    ::close(fd);
    ::unlink(path.c_str());
    // 0 only after the file was created exclusively, closed and removed.
    return 0;
}

} // namespace qmx
