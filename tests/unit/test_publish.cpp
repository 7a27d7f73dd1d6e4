// The MQTT publisher's plain logic: broker addresses, topic checks, payloads, the password file's
// checks and the bounded queue.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cmath>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qmx/publish/BoundedQueue.h"
#include "qmx/publish/Mqtt.h"
#include "qmx/publish/Publisher.h"

using namespace qmx::publish;

namespace {

struct UrlCase {
    const char* url;
    bool ok;
    const char* host;     // when ok
    int port;             // when ok
    const char* errorHas; // when not ok
};

const UrlCase kUrls[] = {
    {"mqtt://broker", true, "broker", 1883, ""},
    {"mqtt://broker:1884", true, "broker", 1884, ""},
    {"mqtt://10.0.0.5:65535/", true, "10.0.0.5", 65535, ""},
    {"mqtt://[::1]:2000", true, "::1", 2000, ""},
    {"mqtt://[::1]", true, "::1", 1883, ""},
    {"http://broker", false, "", 0, "bad scheme 'http'"},
    {"mqtts://broker", true, "broker", 8883, ""},
    {"mqtts://broker:8884", true, "broker", 8884, ""},
    {"ftp://broker", false, "", 0, "bad scheme 'ftp'"},
    {"broker:1883", false, "", 0, "not a broker address"},
    {"mqtt://broker:0", false, "", 0, "bad port '0'"},
    {"mqtt://broker:65536", false, "", 0, "bad port '65536'"},
    {"mqtt://broker:http", false, "", 0, "bad port 'http'"},
    {"mqtt://broker:", false, "", 0, "bad port ''"},
    {"mqtt://broker:-1", false, "", 0, "bad port '-1'"},
    {"mqtt://broker:0000001883", false, "", 0, "bad port"},
    {"mqtt://", false, "", 0, "names no host"},
    {"mqtt://:1883", false, "", 0, "names no host"},
    {"mqtt://user:pw@broker", false, "", 0, "--password-file"},
    {"mqtt://broker/topic", false, "", 0, "has a path"},
    {"mqtt://[::1", false, "", 0, "never closes"},
    {"mqtt://[::1]x", false, "", 0, "after the address"},
};

TEST(PublishUrl, Table)
{
    int checked = 0;
    for (const UrlCase& c : kUrls) {
        BrokerAddress a;
        a.host = "unchanged";
        std::string error;
        const bool ok = parseBrokerUrl(c.url, a, error);
        EXPECT_EQ(ok, c.ok) << c.url << ": " << error;
        if (c.ok) {
            EXPECT_EQ(a.host, c.host) << c.url;
            EXPECT_EQ(a.port, c.port) << c.url;
        } else {
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.url << ": " << error;
            EXPECT_EQ(a.host, "unchanged") << c.url;
        }
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(std::size(kUrls)));
}

struct PrefixCase {
    const char* prefix;
    bool ok;
    const char* errorHas;
};

const PrefixCase kPrefixes[] = {
    {"qmx", true, ""},
    {"lab/qmx", true, ""},
    {"qmx+", false, "wildcard '+'"},
    {"qmx/#", false, "wildcard '#'"},
    {"a/+/b", false, "wildcard '+'"},
    {"", false, "empty"},
    {"/qmx", false, "empty level"},
    {"qmx/", false, "empty level"},
    {"a//b", false, "empty level"},
    {"$SYS", false, "begins with '$'"},
};

TEST(PublishTopic, PrefixTable)
{
    for (const PrefixCase& c : kPrefixes) {
        std::string error;
        EXPECT_EQ(checkTopicPrefix(c.prefix, error), c.ok) << c.prefix;
        if (!c.ok) {
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.prefix << ": " << error;
        }
    }
}

TEST(PublishTopic, SiteTable)
{
    const std::pair<const char*, bool> cases[] = {{"lab1", true}, {"lab-1.example", true}, {"", false},
                                                  {"a/b", false}, {"a+", false},           {"#", false}};
    for (const auto& [site, ok] : cases) {
        std::string error;
        EXPECT_EQ(checkTopicLevel(site, error), ok) << site;
        EXPECT_EQ(error.empty(), ok) << site;
    }
}

TEST(PublishTopic, Names)
{
    UnitTopic t{"qmx", "lab1", "QMX-101", "COM7"};
    EXPECT_EQ(t.channel(1), "qmx/lab1/QMX-101/COM7/CH1");
    EXPECT_EQ(t.status(), "qmx/lab1/QMX-101/COM7/status");
    EXPECT_EQ(t.alarm(1), "qmx/lab1/QMX-101/COM7/CH1/alarm");
    EXPECT_EQ(t.alarm(2, 1), "qmx/lab1/QMX-101/COM7/CH2/alarm");
    EXPECT_EQ(t.alarm(1, 2), "qmx/lab1/QMX-101/COM7/CH1/alarm/2");
    t.prefix = "site/qmx";
    EXPECT_EQ(t.channel(6), "site/qmx/lab1/QMX-101/COM7/CH6");
}

qmx::proto::Reading reading(int channels, int range, std::initializer_list<std::pair<double, int>> values)
{
    qmx::proto::Reading r;
    r.channels = channels;
    r.range = static_cast<uint16_t>(range);
    std::size_t i = 0;
    for (const auto& [v, s] : values) {
        r.values[i] = v;
        r.status[i] = s;
        ++i;
    }
    return r;
}

struct PayloadCase {
    int code;
    qmx::proto::Reading r;
    int channel;
    const char* expected; // after the time field
};

TEST(PublishPayload, Table)
{
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    const long long t = 1765620309123LL; // 2025-12-13T10:05:09.123Z
    const PayloadCase cases[] = {
        {101, reading(1, 2, {{1.5, 1}}), 0, R"("value":1.5,"unit":"V","status":"ok","range":2,"range_text":"10 V"})"},
        {101, reading(1, 0, {{-0.000123456789, 1}}), 0,
         R"("value":-0.000123456789,"unit":"V","status":"ok","range":0,"range_text":"auto"})"},
        {101, reading(1, 4, {{7, 3}}), 0,
         R"("value":null,"unit":"V","status":"over range","range":4,"range_text":"1000 V"})"},
        {106, reading(4, 0, {{1, 1}, {2, 2}, {3, 4}, {4, 1}}), 1,
         R"("value":null,"unit":"mA","status":"no value","range":0,"range_text":""})"},
        {106, reading(4, 0, {{1, 1}, {2, 2}, {3, 4}, {4, 1}}), 2,
         R"("value":null,"unit":"mA","status":"blank","range":0,"range_text":""})"},
        {121, reading(2, 0, {{55.5, 1}, {21.25, 1}}), 1,
         R"("value":21.25,"unit":"℃","status":"ok","range":0,"range_text":""})"},
        {107, reading(2, 1, {{12.5, 1}, {0, 4}}), 0,
         R"("value":12.5,"unit":"uF","status":"ok","range":1,"range_text":"C [uF]"})"},
        {101, reading(1, 1, {{1, 9}}), 0,
         R"("value":null,"unit":"V","status":"unknown","range":1,"range_text":"1 V"})"},
    };
    PayloadWriter w;
    int checked = 0;
    for (const PayloadCase& c : cases) {
        const qmx::ModelInfo* model = qmx::modelByCode(c.code);
        ASSERT_NE(model, nullptr) << c.code;
        const std::string p = w.channel(*model, c.r, c.channel, t);
        EXPECT_EQ(p, std::string(R"({"time":"2025-12-13T19:05:09.123+09:00",)") + c.expected) << c.code;
        ++checked;
    }
    EXPECT_EQ(checked, 8);
}

struct AlarmPayloadCase {
    const char* state;
    const char* rule;
    double value;
    const char* event;
    const char* expected; // after the time field
};

TEST(PublishPayload, AlarmTable)
{
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    const long long t = 1765620309123LL; // 2025-12-13T10:05:09.123Z
    const double none = std::nan("");
    const AlarmPayloadCase cases[] = {
        {"normal", "CH1 above 3.3", none, "", R"("state":"normal","rule":"CH1 above 3.3","value":null,"event":null})"},
        {"raised", "CH1 above 3.3 hold 2", 3.41, "raise",
         R"("state":"raised","rule":"CH1 above 3.3 hold 2","value":3.41,"event":"raise"})"},
        {"acknowledged", "CH2 outside 1 V 2 V", -0.000125, "acknowledge",
         R"("state":"acknowledged","rule":"CH2 outside 1 V 2 V","value":-0.000125,"event":"acknowledge"})"},
        {"normal", "CH1 below 20 ℃", 20.5, "clear",
         R"("state":"normal","rule":"CH1 below 20 ℃","value":20.5,"event":"clear"})"},
        {"raised", "CH1 no data 5", none, "raise",
         R"("state":"raised","rule":"CH1 no data 5","value":null,"event":"raise"})"},
        {"raised", "CH1 above \"x\"", HUGE_VAL, "raise",
         R"("state":"raised","rule":"CH1 above \"x\"","value":null,"event":"raise"})"},
    };
    PayloadWriter w;
    int checked = 0;
    for (const AlarmPayloadCase& c : cases) {
        AlarmState s;
        s.epochMs = t;
        s.state = c.state;
        s.rule = c.rule;
        s.value = c.value;
        s.event = c.event;
        EXPECT_EQ(w.alarm(s), std::string(R"({"time":"2025-12-13T19:05:09.123+09:00",)") + c.expected) << c.rule;
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
}

TEST(PublishPayload, JsonStringEscapes)
{
    std::string out;
    appendJsonString(out, std::string("a\"b\\c\n\x01℃"));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\u000a\\u0001℃\"");
}

struct PasswordCase {
    const char* content;
    mode_t mode;
    bool ok;
    const char* expectedOrError; // the password, or a part of the error
};

TEST(PublishPassword, Table)
{
    char dir[] = "/tmp/qmx-pw-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const PasswordCase cases[] = {
        {"secret\n", 0600, true, "secret"},
        {"secret\r\nsecond line\n", 0400, true, "secret"},
        {"secret", 0644, false, "is readable by others (mode 0644); make it the owner's only: chmod 600"},
        {"secret", 0640, false, "readable by others (mode 0640)"},
        {"secret", 0620, false, "writable by others (mode 0620)"},
        {"", 0600, false, "is empty"},
        {"\n", 0600, false, "is empty"},
    };
    int n = 0;
    for (const PasswordCase& c : cases) {
        const std::string path = std::string(dir) + "/pw" + std::to_string(n++);
        std::ofstream(path) << c.content;
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        std::string password = "unchanged", error;
        EXPECT_EQ(readPasswordFile(path, password, error), c.ok) << path << ": " << error;
        if (c.ok) {
            EXPECT_EQ(password, c.expectedOrError);
        } else {
            EXPECT_NE(error.find(c.expectedOrError), std::string::npos) << error;
            EXPECT_EQ(password, "unchanged");
        }
        ::unlink(path.c_str());
    }
    std::string password, error;
    EXPECT_FALSE(readPasswordFile(std::string(dir) + "/none", password, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(readPasswordFile(dir, password, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    ::rmdir(dir);
}

// A folder of its own on a file system that keeps POSIX ACLs (setfacl works there); empty when
// there is none.
std::string aclFolder()
{
    for (const char* base : {"/tmp", "/var/tmp", "/dev/shm", "."}) {
        std::string dir = std::string(base) + "/qmx-acl-XXXXXX";
        if (!::mkdtemp(dir.data()))
            continue;
        const std::string probe = dir + "/probe";
        std::ofstream(probe) << "x";
        const bool ok = std::system(("setfacl -m u:12345:r '" + probe + "' 2>/dev/null").c_str()) == 0;
        ::unlink(probe.c_str());
        if (ok)
            return dir;
        ::rmdir(dir.c_str());
    }
    return {};
}

struct AclCase {
    const char* name;
    mode_t mode;
    const char* acl; // setfacl's entries; CALLER is the calling user's id
    bool keepMask;   // the mask as given (setfacl -n), not made to fit the entries
    bool ok;
    const char* errorHas;
};

// systemd's credentials: a file of root's, 0400, with an ACL entry for the service's user; stat()
// shows the ACL's mask as the group bits. Run as root, the files are given to another owner, so
// that the calling user is a named entry, not the owner.
TEST(PublishPassword, AclTable)
{
    if (std::system("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "setfacl (Debian's acl) is not installed";
    const std::string dir = aclFolder();
    if (dir.empty())
        GTEST_SKIP() << "no folder here keeps POSIX ACLs (/tmp, /var/tmp, /dev/shm, .)";
    const AclCase cases[] = {
        {"credential: owner and the calling user", 0400, "u:CALLER:r", false, true, ""},
        {"the calling user may write too", 0600, "u:CALLER:rw", false, true, ""},
        {"another named user", 0400, "u:12345:r", false, false,
         "is readable by the user 12345 (ACL entry user:12345:r--)"},
        {"another named user writes", 0400, "u:CALLER:r,u:12345:w", false, false, "writable by the user 12345"},
        {"a named group", 0400, "u:CALLER:r,g:12346:r", false, false, "readable by the group 12346"},
        {"the owning group", 0400, "u:CALLER:r,g::r", false, false, "readable by its group (ACL entry group::r--)"},
        {"others", 0400, "u:CALLER:r,o::r", false, false, "readable by others (ACL entry other::r--)"},
        {"a named group masked out", 0400, "g:12346:r,m::-", true, true, ""},
        {"the mask lets the group write", 0400, "g:12346:w,m::rw", true, false, "writable by the group 12346"},
    };
    const std::string caller = std::to_string(::geteuid());
    int n = 0;
    for (const AclCase& c : cases) {
        const std::string path = dir + "/pw" + std::to_string(n++);
        std::ofstream(path) << "secret\n";
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << c.name;
        }
        std::string acl = c.acl;
        for (std::size_t at; (at = acl.find("CALLER")) != std::string::npos;)
            acl.replace(at, 6, caller);
        const std::string command =
            std::string("setfacl ") + (c.keepMask ? "-n " : "") + "-m '" + acl + "' '" + path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // The ACL is there: what is judged is the ACL, not the mode.
        ASSERT_GT(::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0), 0) << c.name;
        std::string password = "unchanged", error;
        EXPECT_EQ(readPasswordFile(path, password, error), c.ok) << c.name << ": " << error;
        if (c.ok) {
            EXPECT_EQ(password, "secret") << c.name;
        } else {
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.name << ": " << error;
            EXPECT_EQ(password, "unchanged") << c.name;
        }
        ::unlink(path.c_str());
    }
    EXPECT_EQ(n, static_cast<int>(std::size(cases)));
    ::rmdir(dir.c_str());
}

TEST(PublishQueue, DropsTheOldestWhenFull)
{
    BoundedQueue<int> q(3);
    EXPECT_TRUE(q.push(1)); // was empty
    EXPECT_FALSE(q.push(2));
    q.push(3);
    q.push(4);
    q.push(5);
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.dropped(), 2u);
    int v = 0;
    std::vector<int> got;
    while (q.tryPop(v))
        got.push_back(v);
    EXPECT_EQ(got, (std::vector<int>{3, 4, 5}));
    q.push(6);
    q.dropAll();
    EXPECT_EQ(q.dropped(), 3u);
    EXPECT_FALSE(q.tryPop(v));
}

// Alarm states handed over while none can go out (the thread not started: a broker that is away)
// wait in their queue; beyond its size the oldest are dropped and counted with the readings.
TEST(PublishQueue, AlarmStatesBeyondTheQueueAreCounted)
{
    const qmx::ModelInfo* model = qmx::modelByCode(101);
    ASSERT_NE(model, nullptr);
    PublisherOptions options;
    options.queueCapacity = 4;
    Publisher p(options, *model, UnitTopic{"qmx", "lab1", "QMX-101", "COM7"});
    const std::size_t extra = 7;
    for (std::size_t i = 0; i < Publisher::kAlarmCapacity + extra; ++i) {
        AlarmState s;
        s.rule = "CH1 above 3.3";
        s.state = i % 2 ? "raised" : "normal";
        p.offerAlarm(1, 1, s);
    }
    EXPECT_EQ(p.dropped(), extra);
    for (int i = 0; i < 6; ++i)
        p.offer(0, qmx::proto::Reading{});
    EXPECT_EQ(p.dropped(), extra + 2); // readings too: 6 into a queue of 4
}

TEST(PublishQueue, TakerGetsEveryItemInOrder)
{
    // One pusher, one taker, a queue large enough: nothing is dropped and order holds.
    BoundedQueue<int> q(100000);
    constexpr int kCount = 50000;
    std::thread pusher([&] {
        for (int i = 0; i < kCount; ++i)
            q.push(i);
    });
    int expected = 0, v = 0;
    while (expected < kCount && q.popFor(v, std::chrono::milliseconds(5000))) {
        ASSERT_EQ(v, expected);
        ++expected;
    }
    pusher.join();
    EXPECT_EQ(expected, kCount);
    EXPECT_EQ(q.dropped(), 0u);
}

struct BatchCase {
    std::size_t capacity;
    std::vector<int> before;    // pushed one by one first
    int batch;                  // then 0 .. batch-1, plus 100, at one go
    std::size_t most;           // then taken at most this many at one go
    bool wasEmpty;              // what the batch's push says
    std::vector<int> taken;     // what popSome gave
    std::vector<int> left;      // what stays, oldest first
    unsigned long long dropped; // counted
};

TEST(PublishQueue, BatchTable)
{
    const BatchCase cases[] = {
        {10, {}, 3, 10, true, {100, 101, 102}, {}, 0},
        {10, {7}, 2, 2, false, {7, 100}, {101}, 0},
        {3, {7, 8}, 3, 2, false, {100, 101}, {102}, 2},
        {2, {}, 5, 1, true, {103}, {104}, 3},
        {4, {1}, 0, 4, false, {1}, {}, 0},
    };
    int checked = 0;
    for (const BatchCase& c : cases) {
        BoundedQueue<int> q(c.capacity);
        for (int v : c.before)
            q.push(v);
        EXPECT_EQ(
            q.pushEach(static_cast<std::size_t>(c.batch), [](std::size_t i) { return 100 + static_cast<int>(i); }),
            c.wasEmpty)
            << checked;
        std::vector<int> taken{-1}; // popSome appends
        EXPECT_EQ(q.popSome(taken, c.most), c.taken.size()) << checked;
        taken.erase(taken.begin());
        EXPECT_EQ(taken, c.taken) << checked;
        std::vector<int> left;
        int v = 0;
        while (q.tryPop(v))
            left.push_back(v);
        EXPECT_EQ(left, c.left) << checked;
        EXPECT_EQ(q.dropped(), c.dropped) << checked;
        ++checked;
    }
    EXPECT_EQ(checked, 5);
}

TEST(PublishUrl, TlsBySchemeTable)
{
    const std::pair<const char*, bool> cases[] = {{"mqtt://b", false}, {"mqtts://b", true}, {"mqtts://[::1]:1", true}};
    for (const auto& [url, tls] : cases) {
        BrokerAddress a;
        std::string error;
        ASSERT_TRUE(parseBrokerUrl(url, a, error)) << url << ": " << error;
        EXPECT_EQ(a.tls, tls) << url;
    }
}

// A CA certificate (self-signed, for these checks only).
const char* const kCaCertificate = //
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBkTCCATegAwIBAgIUfdkQxrrjx1FVMi/THPzpY/KtWWIwCgYIKoZIzj0EAwIw\n"
    "HTEbMBkGA1UEAwwSUW14Q29udHJvbCB0ZXN0IENBMCAXDTI2MTIxMzEyMTczOVoY\n"
    "DzIxMjYxMTE5MTIxNzM5WjAdMRswGQYDVQQDDBJRbXhDb250cm9sIHRlc3QgQ0Ew\n"
    "WTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAATJzPo+yYZXy9rcKTYlj8syS4lPfLKr\n"
    "noYt5TMGAM/aQ3xNE4XGqGcTMhtUHSvPSx/f+oW/xg1mhRHlH4snkqWxo1MwUTAd\n"
    "BgNVHQ4EFgQUo0OXpZUQRcSQtDWlyeO7ASQsj3AwHwYDVR0jBBgwFoAUo0OXpZUQ\n"
    "RcSQtDWlyeO7ASQsj3AwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBF\n"
    "AiABAZxPyKUbBEAkg5LETO6zkVqlqgX5q1xwSrR+oZ55MwIhAIQNiUdLZNn51imP\n"
    "qyd51CngVvH3mtypjHJU4+K7x/kR\n"
    "-----END CERTIFICATE-----\n";

struct CaFileCase {
    const char* name;
    std::string content; // written unless the case is the folder or a missing file
    bool ok;
    const char* errorHas;
};

TEST(PublishTls, CaFileTable)
{
    char dir[] = "/tmp/qmx-ca-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string cert = kCaCertificate;
    const std::string body = cert.substr(cert.find('\n') + 1); // no BEGIN line
    const CaFileCase cases[] = {
        {"ca.pem", cert, true, ""},
        {"two.pem", cert + cert, true, ""},
        {"text-around.pem", "Our lab's CA\n" + cert + "\n", true, ""},
        {"empty.pem", "", false, "holds no certificate"},
        {"key.pem", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n", false,
         "holds no certificate"},
        {"broken.pem", "-----BEGIN CERTIFICATE-----\n" + body.substr(0, 40) + "\n-----END CERTIFICATE-----\n", false,
         "holds no certificate"},
        {"missing.pem", "", false, "No such file"},
        {"folder", "", false, "not a regular file"},
    };
    int checked = 0;
    for (const CaFileCase& c : cases) {
        const std::string path = std::string(dir) + "/" + c.name;
        if (std::string(c.name) == "folder")
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        else if (std::string(c.name) != "missing.pem")
            std::ofstream(path) << c.content;
        std::string error;
        EXPECT_EQ(checkCaFile(path, error), c.ok) << c.name << ": " << error;
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.name << ": " << error;
        if (!c.ok) {
            EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
        }
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        ++checked;
    }
    ::rmdir(dir);
    EXPECT_EQ(checked, 8);
}

TEST(PublishTls, ReasonTable)
{
    const std::pair<const char*, const char*> cases[] = {
        {"OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed", "certificate verify failed"},
        {"OpenSSL Error[1]: error:0A000412:SSL routines::sslv3 alert bad certificate", "sslv3 alert bad certificate"},
        {"Error: Unable to load CA certificates, check cafile \"/x\".",
         "Error: Unable to load CA certificates, check cafile \"/x\"."},
        {"OpenSSL Error", "OpenSSL Error"},
    };
    for (const auto& [line, reason] : cases)
        EXPECT_EQ(tlsReason(line), reason) << line;
}

struct DiscoveryCase {
    int code;
    UnitTopic unit;
    std::vector<std::string> topics; // one a channel
    std::string first;               // the first channel's payload
};

TEST(PublishHaDiscovery, Table)
{
    const DiscoveryCase cases[] = {
        {101,
         {"qmx", "lab1", "QMX-101", "COM7"},
         {"homeassistant/sensor/qmx_lab1_QMX-101_COM7_CH1/config"},
         R"j({"name":"CH1","unique_id":"qmx_lab1_QMX-101_COM7_CH1","state_topic":"qmx/lab1/QMX-101/COM7/CH1",)j"
         R"j("value_template":"{{ value_json.value }}","unit_of_measurement":"V","state_class":"measurement",)j"
         R"j("availability_topic":"qmx/lab1/QMX-101/COM7/status","payload_available":"online",)j"
         R"j("payload_not_available":"offline","device":{"identifiers":["qmx_lab1_QMX-101_COM7"],)j"
         R"j("name":"QMX-101 COM7 (lab1)","model":"QMX-101","manufacturer":"Nortavisk"}})j"},
        {121,
         {"lab/qmx", "site.b", "QMX-121", "COM12"},
         {"homeassistant/sensor/lab_qmx_site_b_QMX-121_COM12_CH1/config",
          "homeassistant/sensor/lab_qmx_site_b_QMX-121_COM12_CH2/config"},
         R"j({"name":"CH1","unique_id":"lab_qmx_site_b_QMX-121_COM12_CH1",)j"
         R"j("state_topic":"lab/qmx/site.b/QMX-121/COM12/CH1","value_template":"{{ value_json.value }}",)j"
         R"j("unit_of_measurement":"%","state_class":"measurement",)j"
         R"j("availability_topic":"lab/qmx/site.b/QMX-121/COM12/status","payload_available":"online",)j"
         R"j("payload_not_available":"offline","device":{"identifiers":["lab_qmx_site_b_QMX-121_COM12"],)j"
         R"j("name":"QMX-121 COM12 (site.b)","model":"QMX-121","manufacturer":"Nortavisk"}})j"},
        {106,
         {"qmx", "a\"b", "QMX-106", "COM3"},
         {"homeassistant/sensor/qmx_a_b_QMX-106_COM3_CH1/config",
          "homeassistant/sensor/qmx_a_b_QMX-106_COM3_CH2/config",
          "homeassistant/sensor/qmx_a_b_QMX-106_COM3_CH3/config",
          "homeassistant/sensor/qmx_a_b_QMX-106_COM3_CH4/config"},
         R"j({"name":"CH1","unique_id":"qmx_a_b_QMX-106_COM3_CH1","state_topic":"qmx/a\"b/QMX-106/COM3/CH1",)j"
         R"j("value_template":"{{ value_json.value }}","unit_of_measurement":"mA","state_class":"measurement",)j"
         R"j("availability_topic":"qmx/a\"b/QMX-106/COM3/status","payload_available":"online",)j"
         R"j("payload_not_available":"offline","device":{"identifiers":["qmx_a_b_QMX-106_COM3"],)j"
         R"j("name":"QMX-106 COM3 (a\"b)","model":"QMX-106","manufacturer":"Nortavisk"}})j"},
    };
    int checked = 0;
    for (const DiscoveryCase& c : cases) {
        const qmx::ModelInfo* model = qmx::modelByCode(c.code);
        ASSERT_NE(model, nullptr) << c.code;
        const std::vector<Message> messages = haDiscovery(*model, c.unit);
        ASSERT_EQ(messages.size(), c.topics.size()) << c.code;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].topic, c.topics[i]) << c.code;
            EXPECT_NE(messages[i].payload.find("\"name\":\"CH" + std::to_string(i + 1) + "\""), std::string::npos);
            std::string stateTopic = "\"state_topic\":";
            appendJsonString(stateTopic, c.unit.channel(static_cast<int>(i) + 1));
            EXPECT_NE(messages[i].payload.find(stateTopic), std::string::npos) << messages[i].payload;
        }
        EXPECT_EQ(messages[0].payload, c.first) << c.code;
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

} // namespace
