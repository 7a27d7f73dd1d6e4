#include <gtest/gtest.h>

#include <set>

#include "TempDir.h"
#include "app/Folders.h"
#include "res/Strings.h"

using namespace qmx;

namespace {

// The folder library and file system as a table of facts.
struct FakeFolders {
    std::set<std::string> files;
    std::string appData = "/home/u/.config";
    std::string docs = "/home/u/Documents";
    bool makeOk = true;
    std::vector<std::string> made;
    std::vector<std::string> messages;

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

TEST(LocateSettings, RenamedExecutableNamesItsFiles)
{
    FakeFolders f;
    f.files = {"/opt/qmx/GraDataIni.ini"};
    f.appData = "/cfg/";
    const SettingsLocation loc = locateSettings("/opt/qmx/Qmx2.bin", f.env());
    EXPECT_EQ(loc.appIni, "/cfg/Nortavisk/QmxControl/Qmx2.ini");
    EXPECT_EQ(loc.graphState, "/cfg/Nortavisk/QmxControl/Qmx2g.ini");
}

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

TEST(LocateSettings, InstalledProgramFindsItsDataFilesUnderShare)
{
    const std::string graphIni = "/usr/share/qmxcontrol/GraDataIni.ini";
    const std::string help = "/usr/share/qmxcontrol/help/index.html";
    struct {
        const char* name;
        std::set<std::string> files;
        std::vector<std::string> messages;
    } cases[] = {
        {"both there", {graphIni, help}, {}},
        {"graph settings missing", {help}, {std::string(str::kNoGraphIni) + "\n" + graphIni}},
        {"help missing", {graphIni}, {std::string(str::kNoHelpFile) + "\n" + help}},
        {"data folder gone",
         {},
         {std::string(str::kNoGraphIni) + "\n" + graphIni, std::string(str::kNoHelpFile) + "\n" + help}},
    };
    for (const auto& c : cases) {
        FakeFolders f;
        f.files = c.files;
        const SettingsLocation loc = locateSettings("/usr/bin/QmxControl", f.env());
        EXPECT_TRUE(loc.installed) << c.name;
        EXPECT_EQ(loc.dataFolder, "/usr/share/qmxcontrol/") << c.name;
        EXPECT_EQ(loc.graphIni, graphIni) << c.name;
        EXPECT_EQ(loc.helpFile, help) << c.name;
        EXPECT_EQ(loc.graphIniPresent, c.files.count(graphIni) > 0) << c.name;
        EXPECT_EQ(f.messages, c.messages) << c.name << ": the program starts and names what is missing";
        EXPECT_TRUE(loc.perUser) << c.name << ": settings stay in the user's folder";
        EXPECT_EQ(loc.appIni, "/home/u/.config/Nortavisk/QmxControl/QmxControl.ini") << c.name;
    }
}

TEST(LocateSettings, BuildFolderKeepsItsDataFilesBesideTheExecutable)
{
    // A build folder "<build>/bin/" has the data files beside the executable: they win.
    FakeFolders f;
    f.files = {"/src/build/bin/GraDataIni.ini"};
    const SettingsLocation loc = locateSettings("/src/build/bin/QmxControl", f.env());
    EXPECT_FALSE(loc.installed);
    EXPECT_EQ(loc.graphIni, "/src/build/bin/GraDataIni.ini");
    EXPECT_EQ(loc.helpFile, "/src/build/bin/help/index.html");
    EXPECT_TRUE(f.messages.empty());
}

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

TEST(FolderWriteTest, WritableFolderLeavesNothingBehind)
{
    TempDir dir;
    EXPECT_EQ(folderWriteTest(dir.path()), 0);
    EXPECT_EQ(folderWriteTest(dir.path() + "/"), 0);
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST(FolderWriteTest, UnusableFoldersFail)
{
    TempDir dir;
    dir.write("plainfile", "x");
    EXPECT_NE(folderWriteTest(dir.file("missing")), 0);
    EXPECT_NE(folderWriteTest(dir.file("plainfile")), 0) << "a file is no folder";
    EXPECT_NE(folderWriteTest(""), 0);
}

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
    EXPECT_FALSE(env.fileExists(home.path() + "/cfg")) << "a folder is no file";
    EXPECT_FALSE(env.makeFolder(home.file("f") + "/sub"));
    unsetenv("XDG_CONFIG_HOME");
}
