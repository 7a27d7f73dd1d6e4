#pragma once
// Where the settings files live and which folder receives the data files.

#include <functional>
#include <string>

namespace qmx {

// The folder library and the file system as the folder decisions see them;
// tests hand in fakes.
struct FolderEnv {
    std::function<std::string()> appDataFolder;         // per-user application folder; empty = failure
    std::function<std::string()> documentsFolder;       // My Documents; empty = failure
    std::function<bool(const std::string&)> makeFolder; // true when the folder exists afterwards
    std::function<bool(const std::string&)> fileExists;
    std::function<void(const std::string&)> message; // one message box with an OK button
};

// The real folder library and file system; messages go to @p message.
FolderEnv systemFolderEnv(std::function<void(const std::string&)> message);

inline constexpr const char* kVendorSubfolder = "Nortavisk/QmxControl/";
inline constexpr const char* kGraphIniName = "GraDataIni.ini";
inline constexpr const char* kHelpFileName = "help/index.html";
// Where an installed program's data files live, from the executable's folder ("<prefix>/bin/").
inline constexpr const char* kInstalledDataFolder = "../share/qmxcontrol/";

struct SettingsLocation {
    std::string appFolder;  // executable's folder, ends in "/"
    std::string appIni;     // application INI file
    std::string graphState; // graph state file
    std::string dataFolder; // graph settings file and help, ends in "/"
    std::string graphIni;   // graph settings file
    std::string helpFile;   // the help's first page
    bool graphIniPresent = false;
    bool installed = false; // data files in the installed data folder
    bool perUser = false;   // settings in the per-user folder
};

// Splits "/dir/name.ext" into folder "/dir/" and base name "name".
void splitExePath(const std::string& exePath, std::string& folder, std::string& baseName);

// Settles the settings files' location at start (may show messages). The data
// files stand beside the executable. The program counts as installed only when
// no graph settings file stands beside it and "<its folder>/../share/qmxcontrol/"
// holds one: it then takes its data files from there, and a help file missing
// there is named in the message.
SettingsLocation locateSettings(const std::string& exePath, const FolderEnv& env);

// The documents data folder, made if needed; empty after a failure (with its message).
std::string defaultSaveFolder(const FolderEnv& env);

// Appends "/" unless @p folder ends in one.
std::string withSlash(std::string folder);

// Creates and deletes a test file in @p folder: 0 when that worked, 1 otherwise.
int folderWriteTest(const std::string& folder);

} // namespace qmx
