/*
 * Tests the decisions made after a unit is lost, using pure functions fed hand-built lists. They
 * cover the reconnect plan, meaning which listed ports are tried again, shown or flagged as
 * holding another model, with refusals carried from one pass to the next. They also cover how a
 * relisted port compares with the lost model, when a log resumes, and how the on/off choice is
 * kept in the ini file. The plan test compares port lists in order, so each expected vector fixes
 * the sequence as well. The settings test reuses one file, so each step depends on what the
 * previous save wrote.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "app/Settings.h"
#include "device/Reconnect.h"
#include "qmx/catalog.h"

using namespace qmx;

namespace {

// Only port and code drive the decisions; the text copies the list's "QMX-<code>(COM<port>)" line
// with its trailing newline.
ListedUnit listed(int port, const std::string& code)
{
    ListedUnit u;
    u.port = port;
    u.code = code;
    u.text = "QMX-" + code + "(COM" + std::to_string(port) + ")\n";
    return u;
}

// Keeps the order of the units, so the comparisons below check sequence as well as membership.
std::vector<int> ports(const std::vector<ListedUnit>& units)
{
    std::vector<int> p;
    for (const auto& u : units)
        p.push_back(u.port);
    return p;
}

} // namespace

TEST(Reconnect, PlansWhichLostUnitsConnectByThemselves)
{
    const int t101 = typeOfCode(101);
    const int t106 = typeOfCode(106);
    struct Case {
        const char* what;
        bool enabled;
        std::vector<LostUnit> lost;
        std::vector<ListedUnit> listed;
        std::set<int> refusedBefore;
        std::vector<int> tries, shown, otherModel;
        std::set<int> refused;
    };
    const std::vector<Case> cases = {
        {"the same model back on its port",
         true,
         {{7, t101}},
         {listed(7, "101"), listed(9, "102")},
         {},
         {7},
         {9},
         {},
         {}},
        {"not back yet", true, {{7, t101}}, {listed(9, "102")}, {}, {}, {9}, {}, {}},
        {"another model on the port", true, {{7, t101}}, {listed(7, "102")}, {}, {}, {}, {7}, {7}},
        {"a relay unit on the port: the type check decides",
         true,
         {{7, t106}},
         {listed(7, "801")},
         {},
         {7},
         {},
         {},
         {}},
        {"refused before and still there", true, {{7, t101}}, {listed(7, "101")}, {7}, {}, {}, {}, {7}},
        {"refused before, left the list: the refusal ends", true, {{7, t101}}, {}, {7}, {}, {}, {}, {}},
        {"turned off: nothing tried, the port not shown", false, {{7, t101}}, {listed(7, "101")}, {}, {}, {}, {}, {}},
        {"two units back at once",
         true,
         {{7, t101}, {8, t106}},
         {listed(7, "101"), listed(8, "106")},
         {},
         {7, 8},
         {},
         {},
         {}},
        {"no lost unit: the list as found", true, {}, {listed(3, "101"), listed(4, "131")}, {}, {}, {3, 4}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // refusedBefore is the previous pass's refusal set and plan.refused is the next one: port
        // 7 stays refused while still listed and drops out once it leaves the list.
        const ReconnectPlan plan = planReconnects(c.enabled, c.lost, c.listed, c.refusedBefore);
        EXPECT_EQ(ports(plan.tries), c.tries);
        EXPECT_EQ(ports(plan.shown), c.shown);
        EXPECT_EQ(plan.otherModel, c.otherModel);
        EXPECT_EQ(plan.refused, c.refused);
    }
}

TEST(Reconnect, RelistedAsFollowsTheModelCode)
{
    const LostUnit lost{5, typeOfCode(121)};
    EXPECT_EQ(relistedAs(lost, {}), Relisted::No);
    EXPECT_EQ(relistedAs(lost, {listed(5, "121")}), Relisted::SameModel);
    // A code naming no known model counts as another model, not as absent.
    EXPECT_EQ(relistedAs(lost, {listed(5, "???")}), Relisted::OtherModel);
    EXPECT_EQ(relistedAs(lost, {listed(6, "121")}), Relisted::No);
}

TEST(Reconnect, ResumesOnlyALogThatTheLossEnded)
{
    struct Case {
        const char* what;
        bool saving;
        bool endedBySelf;
        long long endedMs, lostMs;
        bool resumes;
    };
    const std::vector<Case> cases = {
        {"logging when the loss was seen", true, false, -1, 1000, true},
        {"ended by the library just before", false, true, 9500, 10000, true},
        {"ended at the same moment", false, true, 10000, 10000, true},
        {"ended long before (a write failure)", false, true, 1000, 10000, false},
        {"not logging, never ended", false, false, -1, 10000, false},
    };
    // When not saving, the gap between endedMs and lostMs decides: 500 or 0 ms resumes, 9000 ms
    // does not, and -1 marks a log never ended.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resumesLog(c.saving, c.endedBySelf, c.endedMs, c.lostMs), c.resumes);
    }
}

TEST(Reconnect, ChoiceKeptInItsOwnSectionAndOnByDefault)
{
    TempDir dir;
    const std::string ini = dir.file("QmxControl.ini");
    // A missing file and a missing section both read as enabled.
    EXPECT_TRUE(loadAutoReconnect(ini)); // no file
    dir.write("QmxControl.ini", "[Option]\nSaveFolder=/data/\n[Monitor0]\nType=0\nCom=7\n");
    EXPECT_TRUE(loadAutoReconnect(ini)); // no section
    ASSERT_TRUE(saveAutoReconnect(ini, false));
    EXPECT_FALSE(loadAutoReconnect(ini));
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    EXPECT_NE(text.str().find("[AutoReconnect]"), std::string::npos);
    EXPECT_NE(text.str().find("Enabled=0"), std::string::npos);
    // The program's other settings stay as they were.
    AppSettings s;
    // The lambda gives a default folder, but the file's own SaveFolder takes its place.
    loadSettings(ini, s, [] { return std::string("/default/"); });
    EXPECT_EQ(s.saveFolder, "/data/");
    // One saved entry, from the single [Monitor0] section.
    EXPECT_EQ(s.saved.size(), 1u);
    ASSERT_TRUE(saveAutoReconnect(ini, true));
    EXPECT_TRUE(loadAutoReconnect(ini));
    // Saving the program's settings keeps the section.
    ASSERT_TRUE(saveAutoReconnect(ini, false));
    // The choice is off before this save, so reading false afterwards shows the section survived
    // rather than falling back to the default of on.
    ASSERT_TRUE(saveSettings(ini, s));
    EXPECT_FALSE(loadAutoReconnect(ini));
}
