// The program's publishing settings: their INI section, the password file, the checks, and how
// the acquisition thread's samples become timed readings. No broker, no display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "TempDir.h"
#include "publish/ProgramPublisher.h"
#include "publish/PublishSettings.h"

using namespace qmx;

namespace {

const char* const kOtherSections = "; settings of QmxControl\r\n"
                                   "[Option]\r\n"
                                   "SaveFolder=/data/q/ ; where files go\r\n"
                                   "[Monitor0]\r\n"
                                   "Type=0\r\nCom=7\r\nX=100\r\nY=200\r\nInterVal=1000\r\n"
                                   "[Reconnect]\r\nAuto=0\r\n"
                                   "[System]\r\nLeft=10\r\nTop=20\r\n";

// The file's text without the publishing section (its header and its lines) and without empty
// lines (the INI layer sets a new section apart with one).
std::string withoutPublishSection(const std::string& text)
{
    // Builds the copy line by line, so each line keeps its own terminator and a header line alone
    // decides whether the lines after it are skipped.
    std::string out;
    bool inside = false;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without '\n' runs to the end of the text; for example "a\r\n[X]" gives
        // "a\r\n" and then "[X]".
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        // Only a line starting with '[' changes the state: "[MqttPublish]" turns skipping on and
        // any other header turns it off, so sections written after the publishing one are kept
        // again.
        if (!line.empty() && line[0] == '[')
            inside = line.rfind("[MqttPublish]", 0) == 0;
        // Blank lines are dropped wherever they stand and in either line-end form, so a separator
        // line the save adds does not spoil the byte-for-byte comparison.
        if (!inside && line != "\r\n" && line != "\n")
            out += line;
        at = end;
    }
    return out;
}

// Gives the permission bits together with the setuid, setgid and sticky bits, or 0 when stat
// fails, so a missing file never compares equal to 0600.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(PublishSettingsIni, RoundTripLeavesOtherSectionsAlone)
{
    PublishSettings changed;
    changed.enabled = true;
    changed.url = "mqtt://broker.lab:1884";
    changed.prefix = "lab/qmx";
    changed.site = "bench-3";
    changed.qos = 1;
    changed.user = "lab";
    changed.metrics = true;
    changed.metricsAddress = "0.0.0.0";
    changed.metricsPort = 9100;
    // The copy keeps the changed prefix, QoS, metrics address and port, so this case saves
    // non-default values beside emptied texts and a disabled flag.
    PublishSettings cleared = changed; // back to empty texts and off
    cleared.enabled = false;
    cleared.url.clear();
    cleared.site.clear();
    cleared.user.clear();
    cleared.metrics = false;
    struct Case {
        const char* name;
        PublishSettings settings;
    };
    const Case cases[] = {{"defaults", PublishSettings{}}, {"every field set", changed}, {"cleared again", cleared}};
    TempDir dir;
    const std::string ini = dir.file("QmxControl.ini");
    dir.write("QmxControl.ini", kOtherSections);
    // The file holds only the other sections here, so loading must give a default-constructed
    // PublishSettings.
    EXPECT_EQ(loadPublishSettings(ini), PublishSettings{}) << "no section: the defaults";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases run in order on one file, so each save must replace the section the previous
        // case wrote rather than add a second one.
        ASSERT_TRUE(savePublishSettings(ini, c.settings));
        const std::string text = dir.read("QmxControl.ini");
        ASSERT_NE(text.find("[MqttPublish]"), std::string::npos);
        EXPECT_EQ(text.find("password"), std::string::npos) << "no password in the INI file";
        // The other sections, their CRLF line ends, the leading comment line and the inline remark
        // after SaveFolder must all come back unchanged.
        EXPECT_EQ(withoutPublishSection(text), kOtherSections);
        EXPECT_EQ(loadPublishSettings(ini), c.settings);
    }
}

TEST(PublishSettingsIni, DamagedValuesReadAsDefaults)
{
    TempDir dir;
    // Each value is unreadable or out of range: "yes" and 5 as booleans, QoS 2, and port 70000
    // above 65535; each must read as its default, and the absent MetricsAddress as loopback.
    dir.write("QmxControl.ini", "[MqttPublish]\nEnabled=yes\nQos=2\nMetricsPort=70000\nMetrics=5\n");
    const PublishSettings s = loadPublishSettings(dir.file("QmxControl.ini"));
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.qos, 0);
    EXPECT_EQ(s.metricsPort, publish::kDefaultMetricsPort);
    EXPECT_FALSE(s.metrics);
    EXPECT_EQ(s.metricsAddress, "127.0.0.1") << "the loopback address unless the user chooses another";
}

TEST(PasswordFile, LiesBesideTheIniFile)
{
    // The ".ini" extension is replaced by ".mqtt-password"; in the second example the dot belongs
    // to the directory "q.d", so the suffix is appended to the bare name.
    EXPECT_EQ(passwordFilePath("/home/u/.config/Nortavisk/QmxControl/QmxControl.ini"),
              "/home/u/.config/Nortavisk/QmxControl/QmxControl.mqtt-password");
    EXPECT_EQ(passwordFilePath("/opt/q.d/QmxControl"), "/opt/q.d/QmxControl.mqtt-password");
}

TEST(PasswordFile, WrittenForTheUserOnlyAndReadBack)
{
    TempDir dir;
    const std::string path = dir.file("QmxControl.mqtt-password");
    std::string error;
    std::string password;
    // A missing file is not an error: loading succeeds and gives an empty password.
    ASSERT_TRUE(loadPasswordFile(path, password, error)) << error;
    EXPECT_EQ(password, "") << "no file: no password";
    // An earlier file that others could read is replaced by one they cannot.
    dir.write("QmxControl.mqtt-password", "old\n");
    // The old file is readable by others and the umask is 0, so neither can explain a result of
    // 0600; the write itself must set that mode.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ::umask(0);
    // ';' and '#' would start a comment in an INI file; in its own file the password is kept as
    // written plus a newline, and read back without the newline.
    ASSERT_TRUE(writePasswordFile(path, "s3cret;#", error)) << error;
    ::umask(022);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(dir.read("QmxControl.mqtt-password"), "s3cret;#\n");
    ASSERT_TRUE(loadPasswordFile(path, password, error)) << error;
    EXPECT_EQ(password, "s3cret;#");
    EXPECT_EQ(dir.entryCount(), 1u) << "nothing left beside it";
    // An empty password: no file.
    ASSERT_TRUE(writePasswordFile(path, "", error)) << error;
    EXPECT_FALSE(dir.exists("QmxControl.mqtt-password"));
}

TEST(PasswordFile, RefusedWhenOthersMayReadIt)
{
    struct Case {
        mode_t mode;
        const char* said;
    };
    // 0640 grants reading to the group and 0602 grants writing to others, so every one of these
    // modes is refused, not only a file others can read; the first case checks the full wording,
    // the others only the mode.
    const Case cases[] = {{0644, "readable by others (mode 0644)"}, {0640, "(mode 0640)"}, {0602, "(mode 0602)"}};
    TempDir dir;
    const std::string path = dir.file("QmxControl.mqtt-password");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        dir.write("QmxControl.mqtt-password", "s3cret\n");
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        std::string password = "before";
        std::string error;
        EXPECT_FALSE(loadPasswordFile(path, password, error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}

TEST(PublishSettingsCheck, RefusesWithTheFieldAndTheReason)
{
    PublishSettings good;
    good.enabled = true;
    good.url = "mqtt://127.0.0.1:1883";
    good.user = "lab";
    struct Case {
        const char* name;
        // The lambdas capture nothing, so each converts to this plain function pointer.
        void (*change)(PublishSettings&, std::string& password);
        std::optional<PublishField> field;
        const char* said;
    };
    const Case cases[] = {
        {"good", [](PublishSettings&, std::string&) {}, std::nullopt, ""},
        {"bad scheme", [](PublishSettings& s, std::string&) { s.url = "http://127.0.0.1"; }, PublishField::Url,
         "bad scheme 'http'"},
        {"bad port", [](PublishSettings& s, std::string&) { s.url = "mqtt://127.0.0.1:70000"; }, PublishField::Url,
         "bad port '70000'"},
        {"no broker while on", [](PublishSettings& s, std::string&) { s.url.clear(); }, PublishField::Url, "mqtt://"},
        {"no broker while off",
         [](PublishSettings& s, std::string&) {
             // With publishing off an empty URL is accepted, unlike the case before it.
             s.enabled = false;
             s.url.clear();
         },
         std::nullopt, ""},
        {"address with ';'", [](PublishSettings& s, std::string&) { s.url = "mqtt://a;b"; }, PublishField::Url,
         "cannot be kept in the settings file"},
        {"prefix with +", [](PublishSettings& s, std::string&) { s.prefix = "qmx/+"; }, PublishField::Prefix,
         "wildcard '+'"},
        {"prefix with #", [](PublishSettings& s, std::string&) { s.prefix = "qmx#"; }, PublishField::Prefix,
         "wildcard '#'"},
        {"empty prefix", [](PublishSettings& s, std::string&) { s.prefix.clear(); }, PublishField::Prefix, "empty"},
        {"site with /", [](PublishSettings& s, std::string&) { s.site = "a/b"; }, PublishField::Site, "'/'"},
        {"site with a blank at its end", [](PublishSettings& s, std::string&) { s.site = "lab "; }, PublishField::Site,
         "cannot be kept in the settings file"},
        {"qos 2", [](PublishSettings& s, std::string&) { s.qos = 2; }, PublishField::Qos, "bad QoS 2"},
        {"user with ';'", [](PublishSettings& s, std::string&) { s.user = "a;b"; }, PublishField::User,
         "cannot be kept in the settings file"},
        {"password without user",
         [](PublishSettings& s, std::string& p) {
             // A password with no user name is refused on the Password field, not the User field.
             s.user.clear();
             p = "x";
         },
         PublishField::Password, "goes with a user name"},
        {"password of two lines", [](PublishSettings&, std::string& p) { p = "a\nb"; }, PublishField::Password,
         "one line"},
        {"password with ';' (kept in its own file)", [](PublishSettings&, std::string& p) { p = "a;b "; }, std::nullopt,
         ""},
        {"metrics address empty",
         [](PublishSettings& s, std::string&) {
             // Metrics are turned on only here; the port case below leaves them off and is still
             // refused, so the port is checked either way.
             s.metrics = true;
             s.metricsAddress.clear();
         },
         PublishField::MetricsAddress, "bad address"},
        {"metrics port 0", [](PublishSettings& s, std::string&) { s.metricsPort = 0; }, PublishField::MetricsPort,
         "bad port '0'"},
    };
    // Each case starts from the accepted settings and makes one change, so a refusal must name the
    // field of that change and contain the expected words.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PublishSettings s = good;
        std::string password = "pw";
        c.change(s, password);
        const auto refusal = checkPublishSettings(s, password);
        // A mismatch prints the reason, or "accepted", so a failing case shows what the check
        // said.
        ASSERT_EQ(refusal.has_value(), c.field.has_value()) << (refusal ? refusal->reason : "accepted");
        if (!refusal)
            continue;
        EXPECT_EQ(refusal->field, *c.field);
        EXPECT_NE(refusal->reason.find(c.said), std::string::npos) << refusal->reason;
    }
}

TEST(PublishSettingsCheck, PortText)
{
    struct Case {
        const char* text;
        int port; // 0: refused
    };
    // Only plain digits from 1 to 65535 pass; a sign, a letter, a leading blank, an empty text and
    // both 65536 and 123456 are refused.
    const Case cases[] = {{"9464", 9464}, {"1", 1},   {"65535", 65535}, {"0", 0},      {"65536", 0},
                          {"", 0},        {"94a", 0}, {"-1", 0},        {"123456", 0}, {" 80", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The port is preset to -1 and checked only on success; on refusal only the error text is
        // checked.
        int port = -1;
        std::string error;
        EXPECT_EQ(parsePortText(c.text, port, error), c.port != 0);
        if (c.port)
            EXPECT_EQ(port, c.port);
        else
            EXPECT_NE(error.find("bad port"), std::string::npos);
    }
}

TEST(PublishHandOver, SamplesBecomeReadingsWithTheirChannelsAndRange)
{
    const double values[] = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5};
    const int status[] = {1, 2, 1, 3, 1, 4, 1};
    std::vector<proto::Reading> out;
    // Seven values with 2 channels give 3 whole samples; the seventh value, 7.5, is an incomplete
    // sample and is dropped, and sample k takes values 2k and 2k+1.
    readingsOfSamples(values, status, 7, 2, 3, out);
    ASSERT_EQ(out.size(), 3u) << "whole samples only";
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].channels, 2);
        EXPECT_EQ(out[i].range, 3);
        EXPECT_EQ(out[i].values[0], values[2 * i]);
        EXPECT_EQ(out[i].values[1], values[2 * i + 1]);
        EXPECT_EQ(out[i].status[0], status[2 * i]);
        EXPECT_EQ(out[i].status[1], status[2 * i + 1]);
    }
    // The out vector still holds three readings from the previous call, so an empty result shows
    // that each call replaces the vector's contents.
    readingsOfSamples(values, status, 7, 0, 0, out);
    EXPECT_TRUE(out.empty()) << "no channels: nothing";
    readingsOfSamples(values, status, 7, proto::kMaxChannels + 1, 0, out);
    EXPECT_TRUE(out.empty()) << "more channels than a reading holds: nothing";
}

TEST(PublishHandOver, ReadingsOfABatchAreSpreadOverTheTimeSinceTheLast)
{
    struct Case {
        const char* name;
        long long previous, now;
        int count;
        std::vector<long long> times;
    };
    // In "a batch" the 300 units since the last hand-off are split into 3 steps of 100 and the
    // last reading gets now; with no earlier time (0) or a clock set back, every reading gets now.
    const Case cases[] = {
        {"one", 1000, 1100, 1, {1100}},
        {"a batch", 1000, 1300, 3, {1100, 1200, 1300}},
        {"the first hand-off", 0, 5000, 3, {5000, 5000, 5000}},
        {"the clock set back", 9000, 5000, 2, {5000, 5000}},
        {"none", 1000, 1300, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector starts with a stray 42, so the expected lists also show that spreadTimes
        // replaces earlier contents.
        std::vector<long long> out{42};
        spreadTimes(c.previous, c.now, c.count, out);
        EXPECT_EQ(out, c.times);
    }
}

TEST(ProgramPublisher, PublishersFollowTheUnitsAndTheSettings)
{
    const ModelInfo& model = *modelByCode(101);
    PublishSettings settings;
    settings.url = "mqtt://127.0.0.1:1"; // nothing listens: the publishers try again and again
    settings.site = "unit-test";
    ProgramPublisher hub;
    std::string said;
    auto collect = [&hub, &said] {
        for (const std::string& line : hub.takeStatusLines(0))
            said += line + "\n";
    };
    // Starting unit 5 while publishing is off gives it no publisher; enabling later through
    // configure must start one for it.
    hub.configure(settings, "");
    hub.unitStarted(5, model);
    EXPECT_FALSE(hub.publishing(5)) << "publishing is off";
    settings.enabled = true;
    hub.configure(settings, "");
    EXPECT_TRUE(hub.publishing(5)) << "turned on: the running units publish";
    hub.unitStarted(6, model);
    EXPECT_TRUE(hub.publishing(6));
    // Polls for up to 500 × 10 ms, five seconds in all, until the failed connection to port 1 is
    // reported for COM6.
    for (int i = 0; i < 500 && said.find("COM6: cannot reach 127.0.0.1:1") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        collect();
    }
    EXPECT_NE(said.find("COM6: cannot reach 127.0.0.1:1"), std::string::npos) << said;
    EXPECT_FALSE(hub.connected(6));
    // Units not in the list lose their publishers, while COM6 keeps its own.
    hub.keepOnly({6});
    EXPECT_FALSE(hub.publishing(5)) << "its unit has gone";
    EXPECT_TRUE(hub.publishing(6));
    hub.stopAll(3000);
    EXPECT_FALSE(hub.publishing(6));
    collect();
    // The topic comes from the default prefix "qmx", the site, "QMX-" and the model code 101, and
    // the unit's COM number; for COM6 only the start of the stop line is checked.
    for (const char* line :
         {"COM5: publishing to qmx/unit-test/QMX-101/COM5\n", "COM6: publishing to qmx/unit-test/QMX-101/COM6\n",
          "COM5: stopped; 0 messages published, 0 readings dropped\n", "COM6: stopped;"})
        EXPECT_NE(said.find(line), std::string::npos) << line << " in:\n" << said;
}
