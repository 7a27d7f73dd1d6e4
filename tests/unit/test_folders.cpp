/*
 * Tests where settings and data files are placed. locateSettings takes the executable path and a
 * FolderEnv of callbacks. FakeFolders backs those callbacks with a set of existing files and
 * records the folders made and messages shown, so each case checks both the chosen paths and the
 * side effects. Settings stay beside the executable only when both setting files are there;
 * otherwise they go to a per-user folder under the app-data folder. The graph settings file is
 * looked for beside the program or in an installed share folder, and other tests cover the save
 * folder, path splitting, the write probe and the XDG-based environment.
 */
#include <gtest/gtest.h>

#include <set>

#include "TempDir.h"
#include "app/Folders.h"
#include "res/Strings.h"

using namespace qmx;

namespace {

// The folder library and file system as a table of facts.
struct FakeFolders {
    // Only these paths exist for fileExists; no folder is ever reported as existing.
    std::set<std::string> files;
    std::string appData = "/home/u/.config";
    std::string docs = "/home/u/Documents";
    // Every makeFolder call returns this, and made records each path requested.
    bool makeOk = true;
    std::vector<std::string> made;
    std::vector<std::string> messages;

    // The lambdas capture this, so the FolderEnv must not outlive its FakeFolders, and field
    // changes made later are seen by it.
    FolderEnv env()
    {
        FolderEnv e;
        e.appDataFolder = [this] { return appData; };
        e.documentsFolder = [this] { return docs; };
        e.makeFolder = [this](const std::string& p) {
            made.push_back(p);
            return makeOk;
        };
        e.fileExists = [this](const std::string& p) { return files.count(p) > 0; };
        e.message = [this](const std::string& m) { messages.push_back(m); };
        return e;
    }
};

constexpr const char* kExe = "/opt/qmx/QmxControl";

} // namespace

// The app file and the graph state file (base name plus "g") beside the executable keep settings
// there.
TEST(LocateSettings, BothFilesBesideExecutableStayThere)
{
    FakeFolders f;
    f.files = {"/opt/qmx/QmxControl.ini", "/opt/qmx/QmxControlg.ini", "/opt/qmx/GraDataIni.ini"};
    const SettingsLocation loc = locateSettings(kExe, f.env());
    EXPECT_EQ(loc.appFolder, "/opt/qmx/");
    EXPECT_EQ(loc.appIni, "/opt/qmx/QmxControl.ini");
    EXPECT_EQ(loc.graphState, "/opt/qmx/QmxControlg.ini");
    EXPECT_EQ(loc.graphIni, "/opt/qmx/GraDataIni.ini");
    EXPECT_TRUE(loc.graphIniPresent);
    EXPECT_FALSE(loc.perUser);
    EXPECT_TRUE(f.made.empty()) << "no per-user folder is made";
    EXPECT_TRUE(f.messages.empty());
}

// With only one of the pair present, settings move to the per-user folder, which is made exactly
// once.
TEST(LocateSettings, OnlyOneFileBesideExecutableUsesPerUserFolder)
{
    FakeFolders f;
    f.files = {"/opt/qmx/QmxControl.ini", "/opt/qmx/GraDataIni.ini"};
    const SettingsLocation loc = locateSettings(kExe, f.env());
    EXPECT_TRUE(loc.perUser);
    EXPECT_EQ(loc.appIni, "/home/u/.config/Nortavisk/QmxControl/QmxControl.ini");
    EXPECT_EQ(loc.graphState, "/home/u/.config/Nortavisk/QmxControl/QmxControlg.ini");
    EXPECT_EQ(loc.graphIni, "/opt/qmx/GraDataIni.ini") << "the graph settings file stays beside the executable";
    EXPECT_EQ(f.made, std::vector<std::string>{"/home/u/.config/Nortavisk/QmxControl/"});
}

// File names follow the executable's base name without extension: Qmx2.bin gives Qmx2.ini and
// Qmx2g.ini. A trailing slash on appData is not doubled.
TEST(LocateSettings, RenamedExecutableNamesItsFiles)
{
    FakeFolders f;
    f.files = {"/opt/qmx/GraDataIni.ini"};
    f.appData = "/cfg/";
    const SettingsLocation loc = locateSettings("/opt/qmx/Qmx2.bin", f.env());
    EXPECT_EQ(loc.appIni, "/cfg/Nortavisk/QmxControl/Qmx2.ini");
    EXPECT_EQ(loc.graphState, "/cfg/Nortavisk/QmxControl/Qmx2g.ini");
}

// Each failure adds its own message, with the graph message first. Without a per-user folder,
// settings fall back beside the executable. An empty appData never reaches makeFolder, so no make
// message follows.
TEST(LocateSettings, FailuresAreReportedAndExecutableFolderKept)
{
    struct {
        const char* name;
        bool graphIni;
        std::string appData;
        bool makeOk;
        std::vector<std::string> messages;
    } cases[] = {
        {"graph settings missing", false, "/c", true, {str::kNoGraphIni}},
        {"no application folder", true, "", true, {str::kAppFolderFailed}},
        {"folder cannot be made", true, "/c", false, {str::kUserFolderFailed}},
        {"everything fails", false, "", true, {str::kNoGraphIni, str::kAppFolderFailed}},
    };
    for (const auto& c : cases) {
        FakeFolders f;
        if (c.graphIni)
            f.files.insert("/opt/qmx/GraDataIni.ini");
        f.appData = c.appData;
        f.makeOk = c.makeOk;
        const SettingsLocation loc = locateSettings(kExe, f.env());
        EXPECT_EQ(f.messages, c.messages) << c.name;
        EXPECT_EQ(loc.graphIniPresent, c.graphIni) << c.name;
        if (c.appData.empty() || !c.makeOk) {
            EXPECT_EQ(loc.appIni, "/opt/qmx/QmxControl.ini") << c.name;
            EXPECT_FALSE(loc.perUser) << c.name;
        }
    }
}

// With the graph file under <exe folder>/../share/qmxcontrol/ and none beside the program, the
// program is installed. The data and help paths point there, and settings are always per user.
TEST(LocateSettings, InstalledProgramFindsItsDataFilesUnderShare)
{
    // Installed by the package ("/usr/bin/") or to any prefix: "<folder>/../share/qmxcontrol/"
    // holds the graph settings file, and none stands beside the program.
    struct {
        const char* exe;
        const char* data;
        bool help;
    } cases[] = {
        {"/usr/bin/QmxControl", "/usr/share/qmxcontrol/", true},
        {"/opt/qmx-1.35/bin/QmxControl", "/opt/qmx-1.35/share/qmxcontrol/", true},
        {"/home/u/inst/libexec/QmxControl", "/home/u/inst/share/qmxcontrol/", true},
        {"/usr/bin/QmxControl", "/usr/share/qmxcontrol/", false},
    };
    for (const auto& c : cases) {
        const std::string graphIni = std::string(c.data) + "GraDataIni.ini";
        const std::string help = std::string(c.data) + "help/index.html";
        FakeFolders f;
        f.files = {graphIni};
        if (c.help)
            f.files.insert(help);
        const SettingsLocation loc = locateSettings(c.exe, f.env());
        EXPECT_TRUE(loc.installed) << c.exe;
        EXPECT_EQ(loc.dataFolder, c.data) << c.exe;
        EXPECT_EQ(loc.graphIni, graphIni) << c.exe;
        EXPECT_EQ(loc.helpFile, help) << c.exe;
        EXPECT_TRUE(loc.graphIniPresent) << c.exe;
        const std::vector<std::string> messages =
            c.help ? std::vector<std::string>{} : std::vector<std::string>{std::string(str::kNoHelpFile) + "\n" + help};
        EXPECT_EQ(f.messages, messages) << c.exe << ": the program starts and names what is missing";
        EXPECT_TRUE(loc.perUser) << c.exe << ": settings stay in the user's folder";
        EXPECT_EQ(loc.appIni, "/home/u/.config/Nortavisk/QmxControl/QmxControl.ini") << c.exe;
    }
}

TEST(LocateSettings, OnlyAnInstalledDataFolderMakesAProgramInstalled)
{
    // A program in a folder named "bin" is not installed for that: without the installed data
    // folder it keeps its own folder, with the one-line message of a missing graph settings file
    // and no message about help. The files beside the program win over an installed data folder.
    struct {
        const char* name;
        std::set<std::string> files;
        bool graphIni;
    } cases[] = {
        {"built in a bin folder", {}, false},
        {"built, help under share only", {"/home/u/src/x/share/qmxcontrol/help/index.html"}, false},
        {"data files beside the program", {"/home/u/src/x/bin/GraDataIni.ini"}, true},
        {"beside the program and under share",
         {"/home/u/src/x/bin/GraDataIni.ini", "/home/u/src/x/share/qmxcontrol/GraDataIni.ini"},
         true},
    };
    for (const auto& c : cases) {
        FakeFolders f;
        f.files = c.files;
        const SettingsLocation loc = locateSettings("/home/u/src/x/bin/QmxControl", f.env());
        EXPECT_FALSE(loc.installed) << c.name;
        EXPECT_EQ(loc.dataFolder, "/home/u/src/x/bin/") << c.name;
        EXPECT_EQ(loc.graphIni, "/home/u/src/x/bin/GraDataIni.ini") << c.name;
        EXPECT_EQ(loc.helpFile, "/home/u/src/x/bin/help/index.html") << c.name;
        EXPECT_EQ(loc.graphIniPresent, c.graphIni) << c.name;
        const std::vector<std::string> messages =
            c.graphIni ? std::vector<std::string>{} : std::vector<std::string>{str::kNoGraphIni};
        EXPECT_EQ(f.messages, messages) << c.name;
    }
}

// The default save folder is a fixed subfolder under Documents. An empty Documents folder or a
// failed make gives an empty string plus its own message.
TEST(DefaultSaveFolder, DocumentsFolderOrMessage)
{
    FakeFolders ok;
    EXPECT_EQ(defaultSaveFolder(ok.env()), "/home/u/Documents/Nortavisk/QmxControl/");
    EXPECT_TRUE(ok.messages.empty());

    FakeFolders noDocs;
    noDocs.docs = "";
    EXPECT_EQ(defaultSaveFolder(noDocs.env()), "");
    EXPECT_EQ(noDocs.messages, std::vector<std::string>{str::kMyDocsFailed});

    FakeFolders cannotMake;
    cannotMake.makeOk = false;
    EXPECT_EQ(defaultSaveFolder(cannotMake.env()), "");
    EXPECT_EQ(cannotMake.messages, std::vector<std::string>{str::kMyDocsMakeFailed});
}

// splitExePath drops the ".EXE" extension and gives "./" for a bare name. withSlash adds a
// separator only when one is missing.
TEST(Paths, SplitAndSlash)
{
    std::string folder, base;
    splitExePath("/a/b/QmxControl.EXE", folder, base);
    EXPECT_EQ(folder, "/a/b/");
    EXPECT_EQ(base, "QmxControl");
    splitExePath("QmxControl", folder, base);
    EXPECT_EQ(folder, "./");
    EXPECT_EQ(base, "QmxControl");
    EXPECT_EQ(withSlash("/x"), "/x/");
    EXPECT_EQ(withSlash("/x/"), "/x/");
    EXPECT_EQ(withSlash("/"), "/") << "a root gets no second separator";
}

// The result is 0 on success, and the probe leaves no file behind; a trailing slash is accepted.
TEST(FolderWriteTest, WritableFolderLeavesNothingBehind)
{
    TempDir dir;
    EXPECT_EQ(folderWriteTest(dir.path()), 0);
    EXPECT_EQ(folderWriteTest(dir.path() + "/"), 0);
    EXPECT_EQ(dir.entryCount(), 0u);
}

// The result is non-zero for a missing path, a regular file or an empty string.
TEST(FolderWriteTest, UnusableFoldersFail)
{
    TempDir dir;
    dir.write("plainfile", "x");
    EXPECT_NE(folderWriteTest(dir.file("missing")), 0);
    EXPECT_NE(folderWriteTest(dir.file("plainfile")), 0) << "a file is no folder";
    EXPECT_NE(folderWriteTest(""), 0);
}

// The variable is process-wide, so it is unset at the end. EXPECT does not abort the test, so the
// unset always runs.
TEST(SystemFolderEnv, UsesXdgFolders)
{
    TempDir home;
    setenv("XDG_CONFIG_HOME", (home.path() + "/cfg").c_str(), 1);
    std::vector<std::string> messages;
    FolderEnv env = systemFolderEnv([&](const std::string& m) { messages.push_back(m); });
    EXPECT_EQ(env.appDataFolder(), home.path() + "/cfg");
    EXPECT_TRUE(env.makeFolder(home.path() + "/cfg/Nortavisk/QmxControl/"));
    EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/cfg/Nortavisk/QmxControl"));
    home.write("f", "");
    EXPECT_TRUE(env.fileExists(home.file("f")));
    // fileExists is false for folders.
    EXPECT_FALSE(env.fileExists(home.path() + "/cfg")) << "a folder is no file";
    // makeFolder fails beneath a regular file.
    EXPECT_FALSE(env.makeFolder(home.file("f") + "/sub"));
    unsetenv("XDG_CONFIG_HOME");
}
