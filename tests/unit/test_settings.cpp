/*
 * Exercises loading and saving of the settings file, the saved-entry list, creation of the
 * graph-state file, and two window-placement helpers. Each settings test writes an INI text into a
 * fresh TempDir. It then runs loadSettings or saveSettings on it and checks both the resulting
 * AppSettings and the text left on disk. Loading takes a callback that supplies the save folder
 * when the file gives none. The graph-state tests inject a failing link function, which reaches
 * the fallback and error paths without needing a special file system.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/CDialogLp2.h"
#include "app/Settings.h"
#include "qmx/graph_state.h"

using namespace qmx;

namespace {

// Writes content as QmxControl.ini in dir and loads it into a default-constructed AppSettings. The
// folder callback always answers "/default/". When a counter is passed, the callback also
// increments it, so a test can check whether, and how often, the loader asked for the default.
AppSettings load(const TempDir& dir, const std::string& content, int* defaultCalls = nullptr)
{
    dir.write("QmxControl.ini", content);
    AppSettings s;
    loadSettings(dir.file("QmxControl.ini"), s, [defaultCalls] {
        if (defaultCalls)
            ++*defaultCalls;
        return std::string("/default/");
    });
    return s;
}

} // namespace

TEST(LoadSettings, ReadsEverySection)
{
    TempDir dir;
    // One file covers the Option, Monitor and Debug sections at once. On the SaveFolder line, both
    // the space and the text after ';' must be dropped, giving "/data/q/". Monitor5 follows
    // Monitor0 with nothing in between.
    const AppSettings s = load(dir, "[Option]\nSaveFolder=/data/q/ ; where files go\nNortavisk=1\n"
                                    "[Monitor0]\nType=0\nCom=7\nX=100\nY=200\nInterVal=1000\n"
                                    "[Monitor5]\nType=9\nCom=3\n"
                                    "[Debug]\nDebMesFlg=1\n");
    EXPECT_EQ(s.saveFolder, "/data/q/");
    EXPECT_TRUE(s.inHouse);
    EXPECT_EQ(s.debugFlag, 1);
    // Entries keep the order of their sections in the file: Monitor0 first, then Monitor5.
    ASSERT_EQ(s.saved.size(), 2u);
    const SavedEntry& a = s.saved.entries()[0];
    EXPECT_EQ(a.type, 0);
    EXPECT_EQ(a.port, 7);
    EXPECT_EQ(a.left, 100);
    EXPECT_EQ(a.top, 200);
    EXPECT_EQ(a.interval, 1000);
    const SavedEntry& b = s.saved.entries()[1];
    EXPECT_EQ(b.type, 9);
    EXPECT_EQ(b.port, 3);
    // Monitor5 has no X or Y key, so both read as 0. The interval has a different default, as the
    // message below states.
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.interval, 100) << "a missing interval reads as 100";
}

TEST(LoadSettings, SkipsSectionsWithoutUsableType)
{
    TempDir dir;
    const AppSettings s = load(dir,
                               "[Monitor0]\nCom=1\n"             // no Type
                               "[Monitor1]\nType=-1\nCom=2\n"    // -1 is missing
                               "[Monitor2]\nType=65535\nCom=2\n" // low 16 bits are -1
                               "[Monitor3]\nType=5000\nCom=2\n"  // no such type
                               "[Monitor4]\nType=2\nCom=900\n"   // no such port
                               "[Monitor7]\nType=2\nCom=4\n");   // numbers need not be contiguous
    // Only Monitor7 survives. Each other section either lacks Type, has Type -1 or a value whose
    // low 16 bits are -1, or names an unknown type or port.
    ASSERT_EQ(s.saved.size(), 1u);
    EXPECT_EQ(s.saved.entries()[0].type, 2);
    EXPECT_EQ(s.saved.entries()[0].port, 4);
    // What the program cannot have written is damage: the file is kept before it is rewritten.
    EXPECT_TRUE(dir.exists("QmxControl.ini.bak"));
    // A second folder separates the two kinds of rejected section. A section with no Type key is
    // skipped without a backup, while the bad values above cause one.
    TempDir clean;
    load(clean, "[Monitor0]\nType=2\nCom=4\n[Monitor1]\nCom=1\n");
    EXPECT_FALSE(clean.exists("QmxControl.ini.bak")) << "an entry without a type is not damage";
}

TEST(LoadSettings, LaterSectionWinsForSameTypeAndPort)
{
    TempDir dir;
    // Both sections name type 1 on port 5, so the list holds one entry, carrying X=2 and
    // InterVal=700 from the second section.
    const AppSettings s = load(dir, "[Monitor0]\nType=1\nCom=5\nX=1\n[Monitor1]\nType=1\nCom=5\nX=2\nInterVal=700\n");
    ASSERT_EQ(s.saved.size(), 1u);
    EXPECT_EQ(s.saved.entries()[0].left, 2);
    EXPECT_EQ(s.saved.entries()[0].interval, 700);
}

TEST(LoadSettings, MissingSaveFolderAsksForTheDefault)
{
    TempDir dir;
    int calls = 0;
    // The Option section has no SaveFolder key and an empty Nortavisk value. The loader must call
    // the callback exactly once and take its answer as the folder.
    const AppSettings s = load(dir, "[Option]\nNortavisk=\n", &calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.saveFolder, "/default/");
    EXPECT_FALSE(s.inHouse) << "an empty value is off";
    EXPECT_EQ(s.debugFlag, 0);
}

TEST(LoadSettings, DamagedFilesGiveDefaults)
{
    // Each text is damaged in a different way: empty, embedded NUL bytes, numbers too large or not
    // numeric with a cut-off section header, a 100000-character folder, and 300000 open brackets.
    const std::string damaged[] = {
        "",
        std::string("\0\0\0[Monitor0]\0Type=1", 20),
        "[Monitor0]\nType=1\nCom=2\nX=99999999999999999999\nY=-99999999999999\nInterVal=abc\n[Mon",
        "[Option]\nSaveFolder=" + std::string(100000, 'a') + "\n",
        std::string(300000, '['),
    };
    for (const auto& content : damaged) {
        TempDir dir;
        int calls = 0;
        const AppSettings s = load(dir, content, &calls);
        // Only bounds are checked, not exact values. The folder ends at most 259 bytes long, and
        // the list stays within its capacity.
        EXPECT_LE(s.saveFolder.size(), 259u);
        EXPECT_LE(s.saved.size(), SavedSettingsList::kCapacity);
        EXPECT_EQ(s.debugFlag, 0);
    }
}

TEST(SavedSettingsList, FullListStillUpdatesButDoesNotGrow)
{
    SavedSettingsList list;
    // Ports 0 to 99 are all distinct, so the 100 calls add 100 different (type, port) pairs and
    // fill the list.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(list.addOrReplace(i % 12, i, 0, 0, 500));
    EXPECT_FALSE(list.addOrReplace(0, 200, 1, 1, 100)) << "a new pair is dropped";
    EXPECT_EQ(list.size(), 100u);
    EXPECT_TRUE(list.addOrReplace(5, 5, 11, 22, 333)) << "an existing pair is updated";
    // find gives an index, or -1 when the pair is absent, hence the cast before indexing.
    const SavedEntry& e = list.entries()[static_cast<std::size_t>(list.find(5, 5))];
    EXPECT_EQ(e.left, 11);
    EXPECT_EQ(e.top, 22);
    EXPECT_EQ(e.interval, 333);
    EXPECT_EQ(list.find(0, 200), -1);
}

TEST(SaveSettings, RoundTripKeepsForeignLinesAndRemovesHigherSections)
{
    // A file of a longer list: after a gap, a stale place of (0, 7) that a load would let win.
    TempDir dir;
    // The file mixes lines the saver does not own (a comment, a System section and a Debug flag)
    // with Monitor3, a lower-case monitor7 holding X=999 for (0, 7), and Monitor100.
    dir.write("QmxControl.ini", "; mine\n[System]\nLeft=5\nTop=6\n[Monitor3]\nType=4\nCom=9\n"
                                "[Debug]\nDebMesFlg=1\n[monitor7]\nType=0\nCom=7\nX=999\n[Monitor100]\nType=1\n");
    AppSettings s;
    s.saveFolder = "/home/u/データ/";
    s.saved.addOrReplace(0, 7, 10, 20, 1000);
    ASSERT_TRUE(saveSettings(dir.file("QmxControl.ini"), s));

    AppSettings again;
    // The callback answer "unused" must not appear: the saved file carries the non-ASCII folder,
    // and it must come back byte for byte.
    loadSettings(dir.file("QmxControl.ini"), again, [] { return std::string("unused"); });
    EXPECT_EQ(again.saveFolder, s.saveFolder);
    EXPECT_EQ(again.debugFlag, 1);
    ASSERT_EQ(again.saved.size(), 1u) << "what was written, and nothing else";
    const SavedEntry& e = again.saved.entries()[0];
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.port, 7);
    EXPECT_EQ(e.left, 10) << "the stale place must not win";
    EXPECT_EQ(e.top, 20);
    EXPECT_EQ(e.interval, 1000);
    const std::string text = dir.read("QmxControl.ini");
    EXPECT_NE(text.find("; mine\n[System]\nLeft=5\nTop=6\n"), std::string::npos);
    EXPECT_NE(text.find("[Debug]\nDebMesFlg=1\n"), std::string::npos);
    // Matching of monitor headers ignores case, so the lower-case monitor7 is removed together
    // with its X=999 line.
    EXPECT_EQ(text.find("[Monitor3]"), std::string::npos);
    EXPECT_EQ(text.find("[monitor7]"), std::string::npos);
    EXPECT_EQ(text.find("X=999"), std::string::npos);
    EXPECT_NE(text.find("[Monitor100]\nType=1"), std::string::npos) << "a section the program never reads stays";
}

TEST(SaveSettings, ShrinkingListLeavesNoStaleSections)
{
    // Two saves in a row, the second with fewer entries: loading gives back the second list.
    TempDir dir;
    const std::string path = dir.file("QmxControl.ini");
    AppSettings big;
    // Five entries on ports 1 to 5, with type port % 2 giving 1, 0, 1, 0, 1, and distinct place
    // and interval values.
    for (int port = 1; port <= 5; ++port)
        big.saved.addOrReplace(port % 2, port, port * 10, port * 20, 100 * port);
    ASSERT_TRUE(saveSettings(path, big));
    AppSettings small;
    small.saved.addOrReplace(1, 5, 1, 2, 3000);
    small.saved.addOrReplace(0, 4, 3, 4, 4000);
    // The second save writes only two entries. Any leftover section from the first save would add
    // an entry back on load and break the size check.
    ASSERT_TRUE(saveSettings(path, small));
    AppSettings again;
    loadSettings(path, again, [] { return std::string("unused"); });
    ASSERT_EQ(again.saved.size(), small.saved.size());
    for (std::size_t i = 0; i < small.saved.size(); ++i) {
        const SavedEntry& want = small.saved.entries()[i];
        const SavedEntry& got = again.saved.entries()[i];
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.port, want.port);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.interval, want.interval);
    }
    EXPECT_EQ(dir.read("QmxControl.ini").find("[Monitor2]"), std::string::npos);
}

TEST(SaveSettings, UnwritableFolderReportsFailure)
{
    TempDir dir;
    AppSettings s;
    // The folder "gone" does not exist in dir, so the write cannot succeed and saveSettings must
    // report false.
    EXPECT_FALSE(saveSettings(dir.file("gone/QmxControl.ini"), s));
}

TEST(GraphStateFile, TemplateIsByteExact)
{
    const std::string& t = graphStateTemplate();
    // The template is pinned in size and content: a leading blank line, CR LF endings, and sample
    // sections and value lists, including their uneven spacing.
    EXPECT_EQ(t.size(), 1019u);
    EXPECT_EQ(t.substr(0, 11), "\r\n[Graph]\r\n");
    // Reading t[i - 1] needs i > 0. That holds because t starts with "\r\n", so the first '\n'
    // sits at index 1.
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\n') {
            ASSERT_EQ(t[i - 1], '\r') << "every line ends in CR LF";
        }
    }
    for (const char* line :
         {"\r\n[Ch1]\r\nColor=100,58,27\r\nQmxName=\r\nCom=\r\nDisp=\r\nRange=\r\nMode=\r\nSize=\r\n",
          "\r\n[Ch10]\r\nColor=0,0,0\r\n", "\r\n[Color]\r\nBack=51,51,51\r\nGrid=128,128,128\r\n",
          "\r\nValue=100,   500,   1000, 2000, 5000 ,10000 \r\n", "\r\nName =100ms, 500ms, 1s,   2s,   5s,   10s \r\n",
          "\r\nTime =100,   200,   500,   1000\r\nName =100ms, 200ms, 500ms, 1s\r\nDefault=0\r\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
    EXPECT_EQ(t.substr(t.size() - 11), "Default=0\r\n");
}

TEST(GraphStateFile, CreatedOnceAndNeverOverwritten)
{
    TempDir dir;
    // The first call creates the file from the template. The second call comes after the test
    // replaced the content, and must succeed while leaving that content as it is.
    ASSERT_TRUE(createGraphStateFile(dir.file("QmxControlg.ini")));
    EXPECT_EQ(dir.read("QmxControlg.ini"), graphStateTemplate());
    dir.write("QmxControlg.ini", "[Graph]\nLeft=5\n");
    ASSERT_TRUE(createGraphStateFile(dir.file("QmxControlg.ini")));
    EXPECT_EQ(dir.read("QmxControlg.ini"), "[Graph]\nLeft=5\n");
    // A single entry in the folder means no temporary file was left beside the result.
    EXPECT_EQ(dir.entryCount(), 1u);
}

TEST(GraphStateFile, UncreatableReportsFailure)
{
    TempDir dir;
    EXPECT_FALSE(createGraphStateFile(dir.file("missing/QmxControlg.ini")));
}

TEST(GraphStateFile, CreatedWhereHardLinksAreNotSupported)
{
    // These three errors from the link step count as links being unsupported, so creation must
    // still succeed, once and without overwriting.
    for (int error : {EPERM, EOPNOTSUPP, ENOSYS}) {
        TempDir dir;
        // The lambda captures nothing, so the error it returns is passed in through a
        // function-local static that is set before each case.
        static int failWith;
        failWith = error;
        auto noLinks = [](const char*, const char*) {
            errno = failWith;
            return -1;
        };
        ASSERT_TRUE(createGraphStateFile(dir.file("QmxControlg.ini"), noLinks)) << error;
        EXPECT_EQ(dir.read("QmxControlg.ini"), graphStateTemplate());
        EXPECT_EQ(dir.entryCount(), 1u) << "no temporary file is left";
        dir.write("QmxControlg.ini", "[Graph]\nLeft=5\n");
        ASSERT_TRUE(createGraphStateFile(dir.file("QmxControlg.ini"), noLinks));
        EXPECT_EQ(dir.read("QmxControlg.ini"), "[Graph]\nLeft=5\n");
    }
    // Another failure of the link is a failure: no false success, nothing left behind.
    TempDir dir;
    auto brokenDisk = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    // EIO is not one of the three errors above, so creation must fail and leave the folder empty.
    EXPECT_FALSE(createGraphStateFile(dir.file("QmxControlg.ini"), brokenDisk));
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST(WindowPlace, StoredAsTheFrameThatMoveRestores)
{
    // A frame with a 4-pixel border and a 24-pixel title: the client area starts at (+4, +28).
    const QRect frame(100, 200, 408, 332);
    const QRect geometry(104, 228, 400, 300);
    struct {
        bool minimized;
        QRect normal;
        QPoint want;
    } cases[] = {
        {false, QRect(104, 228, 400, 300), {100, 200}},
        {true, QRect(104, 228, 400, 300), {100, 200}}, // not 28 pixels lower
        {true, QRect(304, 428, 400, 300), {300, 400}}, // the normal place, as a frame
        {true, QRect(), {100, 200}},                   // no normal place known
    };
    // The stored point is a frame corner. Without a normal rectangle, or when not minimized, it is
    // the frame's own corner. Otherwise it is the normal rectangle shifted back by (4, 28), e.g.
    // (304, 428) - (4, 28) = (300, 400).
    for (const auto& c : cases)
        EXPECT_EQ(placeToStore(c.minimized, c.normal, geometry, frame), c.want) << c.normal.x();
}

TEST(WorkArea, OutOfAreaAxisIsCentred)
{
    struct {
        int left, top, w, h;
        Rect area;
        int wantLeft, wantTop;
    } cases[] = {
        {100, 100, 200, 100, {0, 0, 1280, 800}, 100, 100},    // inside
        {-50, 100, 200, 100, {0, 0, 1280, 800}, 540, 100},    // left of the area
        {1200, 100, 200, 100, {0, 0, 1280, 800}, 540, 100},   // past the right edge
        {100, 790, 200, 100, {0, 0, 1280, 800}, 100, 350},    // below
        {5000, -5000, 200, 100, {0, 0, 1280, 800}, 540, 350}, // both
        {10, 10, 200, 100, {1280, 0, 1920, 1080}, 2140, 10},  // area with an offset
    };
    // An axis on which the window reaches past the area is centred as area start + (area size -
    // window size) / 2. Horizontally 0 + (1280 - 200) / 2 = 540, vertically (800 - 100) / 2 = 350,
    // and with the offset area 1280 + (1920 - 200) / 2 = 2140. An axis that fits keeps its value.
    for (const auto& c : cases) {
        int left = c.left, top = c.top;
        placeInWorkArea(left, top, c.w, c.h, c.area);
        EXPECT_EQ(left, c.wantLeft);
        EXPECT_EQ(top, c.wantTop);
    }
}
