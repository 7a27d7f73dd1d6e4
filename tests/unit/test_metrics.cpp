// The units' metrics: the Prometheus text of the registry, the metrics address, and the HTTP server
// against plain sockets on loopback (answers, refused requests, the connection limit).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qmx/catalog.h"
#include "qmx/publish/Metrics.h"
#include "qmx/publish/MetricsServer.h"

using namespace qmx::publish;

namespace {

// The catalog pointer is dereferenced with no check, so every code passed here must be one that
// qmx::modelByCode finds.
const qmx::ModelInfo& model(int code) { return *qmx::modelByCode(code); }

// Sets the channel count from the number of values, so status must have at least as many entries
// as values. Range defaults to 0 when a case does not care about it.
qmx::proto::Reading reading(std::vector<double> values, std::vector<int> status, int range = 0)
{
    qmx::proto::Reading r;
    r.channels = static_cast<int>(values.size());
    r.range = static_cast<uint16_t>(range);
    for (std::size_t i = 0; i < values.size(); ++i) {
        r.values[i] = values[i];
        r.status[i] = status[i];
    }
    return r;
}

// A trailing line feed yields no empty last element, because getline fails at the end of the
// stream. This is why wellFormed checks for the final line feed on the raw text before splitting.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Every line of @p text is a comment or a sample of the text format; false with the first bad line.
bool wellFormed(const std::string& text, std::string& bad)
{
    // Matches a HELP or TYPE line: a metric name followed by non-empty text. The text itself is
    // not checked against the family.
    static const std::regex comment(R"(# (HELP|TYPE) [a-zA-Z_:][a-zA-Z0-9_:]* .+)");
    // A sample is a name, then an optional label set in braces, then one space and a value: NaN,
    // +Inf, -Inf, or a run of digits, dots, e, E, + and -. Label values may only contain the
    // escapes \\, \" and \n, and no timestamp may follow the value. For example,
    // qmx_unit_up{model="a",port="b"} 1 matches.
    static const std::regex sample(
        R"re([a-zA-Z_:][a-zA-Z0-9_:]*(\{[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*"(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*")*\})? (NaN|[+-]Inf|-?[0-9.eE+-]+))re");
    // An empty text fails here as well, since the format ends every line with a line feed.
    if (text.empty() || text.back() != '\n') {
        bad = "(no line feed at the end)";
        return false;
    }
    // A blank line matches neither pattern, so an empty line anywhere in the text is reported as
    // the bad line.
    for (const std::string& line : lines(text)) {
        if (!std::regex_match(line, comment) && !std::regex_match(line, sample)) {
            bad = line;
            return false;
        }
    }
    return true;
}

struct TextCase {
    const char* name;
    std::function<void(MetricsRegistry&)> fill;
    std::vector<std::string> has;    // whole lines, in this order (others may come between)
    std::vector<std::string> hasNot; // parts of lines that must not appear
};

// One channel with value 1.5 and status 1; the first case expects it rendered as 1.5.
const qmx::proto::Reading kOne = reading({1.5}, {1});

// Each case fills a fresh registry. The has lines must appear in the given order, while the hasNot
// parts are searched anywhere in the text.
const TextCase kTexts[] = {
    {"a reading",
     [](MetricsRegistry& m) { m.reading(model(101), "COM7", 1765600000123, kOne); },
     {"# HELP qmx_reading The last value of a unit's channel (NaN while it carries none).", "# TYPE qmx_reading gauge",
      R"(qmx_reading{model="QMX-101",port="COM7",channel="CH1",unit="V"} 1.5)",
      "# TYPE qmx_reading_timestamp_seconds gauge",
      R"(qmx_reading_timestamp_seconds{model="QMX-101",port="COM7",channel="CH1",unit="V"} 1765600000.123)",
      "# TYPE qmx_readings_total counter", R"(qmx_readings_total{model="QMX-101",port="COM7"} 1)",
      "# TYPE qmx_frames_bad_total counter", R"(qmx_frames_bad_total{model="QMX-101",port="COM7"} 0)"},
     {"qmx_unit_up{", "qmx_mqtt_dropped_total", "qmx_alarm_state"}},
    {"the last value and the count of readings",
     [](MetricsRegistry& m) {
         // Only the last value and time are kept, while the count reaches 3. The time is
         // milliseconds rendered as seconds with three decimals: 3000 becomes 3.000. The hasNot "}
         // 2\n" check shows the first value was overwritten.
         m.reading(model(101), "COM7", 1000, reading({2}, {1}));
         m.reading(model(101), "COM7", 2000, reading({-0.000125}, {1}));
         m.reading(model(101), "COM7", 3000, reading({123456789.25}, {1}));
     },
     {R"(qmx_reading{model="QMX-101",port="COM7",channel="CH1",unit="V"} 123456789.25)",
      R"(qmx_reading_timestamp_seconds{model="QMX-101",port="COM7",channel="CH1",unit="V"} 3.000)",
      R"(qmx_readings_total{model="QMX-101",port="COM7"} 3)"},
     {"} 2\n"}},
    {"no value, over range, blank and a value that is not a number are NaN",
     [](MetricsRegistry& m) {
         // Channel 1, with status 1 and value 20.5, is rendered as it is. Statuses 2, 3 and 4 with
         // value 99 become NaN, and so do NaN and infinity under status 1. The hasNot "Inf" shows
         // that infinity is never written as +Inf.
         m.reading(model(113), "COM3", 5000, reading({20.5, 99, 99, 99, std::nan(""), INFINITY}, {1, 2, 3, 4, 1, 1}));
     },
     {R"(qmx_reading{model="QMX-113",port="COM3",channel="CH1",unit="℃"} 20.5)",
      R"(qmx_reading{model="QMX-113",port="COM3",channel="CH2",unit="℃"} NaN)",
      R"(qmx_reading{model="QMX-113",port="COM3",channel="CH3",unit="℃"} NaN)",
      R"(qmx_reading{model="QMX-113",port="COM3",channel="CH4",unit="℃"} NaN)",
      R"(qmx_reading{model="QMX-113",port="COM3",channel="CH5",unit="℃"} NaN)",
      R"(qmx_reading{model="QMX-113",port="COM3",channel="CH6",unit="℃"} NaN)",
      R"(qmx_reading_timestamp_seconds{model="QMX-113",port="COM3",channel="CH6",unit="℃"} 5.000)"},
     {"} 99", "Inf"}},
    {"values beyond the model's channels left out",
     [](MetricsRegistry& m) {
         // Four values are given, but only the CH1 and CH2 samples are expected; the extra 7s must
         // not appear at all.
         m.reading(model(121), "COM3", 5000, reading({45, 21.5, 7, 7}, {1, 1, 1, 1}));
     },
     {R"(qmx_reading{model="QMX-121",port="COM3",channel="CH1",unit="%"} 45)",
      R"(qmx_reading{model="QMX-121",port="COM3",channel="CH2",unit="℃"} 21.5)"},
     {"CH3", "} 7\n"}},
    {"label values escaped",
     [](MetricsRegistry& m) {
         m.unitUp("Q\"M\\X\n1", "CO\"M", true);
         m.framesBad("Q\"M\\X\n1", "CO\"M", 7);
         // Channel number 1 becomes the label channel="CH1".
         m.alarmState("QMX-101", "COM7", 1, "CH1 > 5 \"hot\" \\ now", AlarmMetric::Raised);
     },
     {R"(qmx_unit_up{model="Q\"M\\X\n1",port="CO\"M"} 1)", R"(qmx_frames_bad_total{model="Q\"M\\X\n1",port="CO\"M"} 7)",
      R"(qmx_alarm_state{model="QMX-101",port="COM7",channel="CH1",rule="CH1 > 5 \"hot\" \\ now"} 1)"},
     {}},
    {"units up and lost, damaged frames, drops",
     [](MetricsRegistry& m) {
         // The later false overrides the earlier true, so QMX-102 renders 0. Calling unitUp alone
         // also gives that unit a frames_bad sample of 0.
         m.unitUp("QMX-101", "COM7", true);
         m.unitUp("QMX-102", "COM8", true);
         m.unitUp("QMX-102", "COM8", false);
         // framesBad and mqttDropped set absolute values: the expected results are 12 and 42, not
         // the sums 15 and 47.
         m.framesBad("QMX-101", "COM7", 3);
         m.framesBad("QMX-101", "COM7", 12);
         m.mqttDropped(5);
         m.mqttDropped(42);
     },
     {"# TYPE qmx_unit_up gauge", R"(qmx_unit_up{model="QMX-101",port="COM7"} 1)",
      R"(qmx_unit_up{model="QMX-102",port="COM8"} 0)", R"(qmx_frames_bad_total{model="QMX-101",port="COM7"} 12)",
      R"(qmx_frames_bad_total{model="QMX-102",port="COM8"} 0)",
      "# HELP qmx_mqtt_dropped_total Readings dropped by the MQTT publishers (broker slow or gone).",
      "# TYPE qmx_mqtt_dropped_total counter", "qmx_mqtt_dropped_total 42"},
     {"} 3\n", "qmx_mqtt_dropped_total 5"}},
    {"alarm states",
     [](MetricsRegistry& m) {
         // Acknowledged replaces Raised for the same rule. The CH1 sample is expected before CH2
         // even though CH1 was set last.
         m.alarmState("QMX-121", "COM3", 2, "CH2 > 30", AlarmMetric::Raised);
         m.alarmState("QMX-121", "COM3", 2, "CH2 > 30", AlarmMetric::Acknowledged);
         m.alarmState("QMX-121", "COM3", 1, "CH1 < 0", AlarmMetric::Normal);
     },
     {"# HELP qmx_alarm_state State of an alarm rule: 0 normal, 1 raised, 2 acknowledged.",
      "# TYPE qmx_alarm_state gauge", R"(qmx_alarm_state{model="QMX-121",port="COM3",channel="CH1",rule="CH1 < 0"} 0)",
      R"(qmx_alarm_state{model="QMX-121",port="COM3",channel="CH2",rule="CH2 > 30"} 2)"},
     {"rule=\"CH2 > 30\"} 1"}},
    {"a unit removed takes its alarms along",
     [](MetricsRegistry& m) {
         // Removing the COM7 unit must drop its readings and its alarm, while the same model on
         // COM8 keeps both.
         m.reading(model(101), "COM7", 1000, kOne);
         m.alarmState("QMX-101", "COM7", 1, "CH1 > 5", AlarmMetric::Raised);
         m.reading(model(101), "COM8", 1000, kOne);
         m.alarmState("QMX-101", "COM8", 1, "CH1 > 5", AlarmMetric::Raised);
         m.removeUnit("QMX-101", "COM7");
     },
     {R"(qmx_reading{model="QMX-101",port="COM8",channel="CH1",unit="V"} 1.5)",
      R"(qmx_alarm_state{model="QMX-101",port="COM8",channel="CH1",rule="CH1 > 5"} 1)"},
     {"COM7"}},
};

TEST(MetricsText, Table)
{
    // A fresh registry per case keeps one case's samples out of the next.
    for (const TextCase& c : kTexts) {
        MetricsRegistry m;
        c.fill(m);
        const std::string text = m.render();
        std::string bad;
        EXPECT_TRUE(wellFormed(text, bad)) << c.name << ": bad line: " << bad << "\n" << text;
        const std::vector<std::string> got = lines(text);
        // After each match, at moves past the found line, which enforces the order. A missing line
        // leaves at where it was, so the later lines are still checked.
        auto at = got.begin();
        for (const std::string& want : c.has) {
            const auto found = std::find(at, got.end(), want);
            EXPECT_NE(found, got.end()) << c.name << ": missing or out of order: " << want << "\n" << text;
            if (found != got.end())
                at = found + 1;
        }
        for (const std::string& part : c.hasNot)
            EXPECT_EQ(text.find(part), std::string::npos) << c.name << ": has " << part << "\n" << text;
    }
}

TEST(MetricsText, EveryFamilyOnceWithHelpBeforeType)
{
    MetricsRegistry m;
    m.reading(model(121), "COM3", 1000, reading({1, 2}, {1, 1}));
    m.reading(model(101), "COM7", 1000, kOne);
    m.unitUp("QMX-101", "COM7", true);
    m.mqttDropped(0);
    m.alarmState("QMX-101", "COM7", 1, "CH1 > 5", AlarmMetric::Normal);
    const std::vector<std::string> got = lines(m.render());
    const char* const families[] = {"qmx_reading",        "qmx_reading_timestamp_seconds", "qmx_unit_up",
                                    "qmx_readings_total", "qmx_frames_bad_total",          "qmx_mqtt_dropped_total",
                                    "qmx_alarm_state"};
    for (const char* family : families) {
        // The trailing space keeps the qmx_reading prefix from also matching the HELP or TYPE line
        // of qmx_reading_timestamp_seconds.
        const std::string help = std::string("# HELP ") + family + ' ';
        const std::string type = std::string("# TYPE ") + family + ' ';
        int helps = 0, types = 0;
        // firstSample equal to got.size() means no sample has been seen yet.
        std::size_t helpAt = 0, typeAt = 0, firstSample = got.size();
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i].rfind(help, 0) == 0)
                ++helps, helpAt = i;
            if (got[i].rfind(type, 0) == 0)
                ++types, typeAt = i;
            const std::string& l = got[i];
            // The character after the name must be '{' or a space. This keeps a qmx_readings_total
            // or qmx_reading_timestamp_seconds sample from counting as a qmx_reading sample. When
            // the line is exactly the name, operator[] returns '\0'.
            if (firstSample == got.size() && l.rfind(family, 0) == 0 &&
                (l[std::strlen(family)] == '{' || l[std::strlen(family)] == ' '))
                firstSample = i;
        }
        EXPECT_EQ(helps, 1) << family;
        EXPECT_EQ(types, 1) << family;
        EXPECT_LT(helpAt, typeAt) << family;
        EXPECT_LT(typeAt, firstSample) << family;
        EXPECT_LT(firstSample, got.size()) << family << " has no sample";
    }
}

// Readings set and units removed from one thread while another renders: every text is whole, and
// the count only grows.
TEST(MetricsText, RenderWhileSet)
{
    MetricsRegistry m;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Over 100000 iterations the COM3 count rises one per reading, reaching exactly 100000.
        for (long long i = 1; i <= 100000; ++i) {
            m.reading(model(113), "COM3", i, reading({1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1}));
            // Units come and go beside it (closed and opened again by the user).
            const std::string other = "COM" + std::to_string(10 + i % 7);
            if (i % 3 == 0)
                m.removeUnit("QMX-113", other);
            else
                m.reading(model(113), other, i, reading({1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1}));
        }
        done = true;
    });
    const std::regex total(R"re(qmx_readings_total\{model="QMX-113",port="COM3"\} ([0-9]+))re");
    long long last = 0;
    int renders = 0;
    // The loop renders at least once, even if the writer has finished before the first render.
    while (!done || renders == 0) {
        const std::string text = m.render();
        std::string bad;
        ASSERT_TRUE(wellFormed(text, bad)) << bad;
        std::smatch match;
        // No match appears before the writer's first reading lands, so a render with no match is
        // skipped.
        if (std::regex_search(text, match, total)) {
            const long long n = std::stoll(match[1]);
            EXPECT_GE(n, last);
            last = n;
        }
        ++renders;
    }
    writer.join();
    // After the join, every one of the 100000 readings must be counted.
    EXPECT_NE(m.render().find(R"(qmx_readings_total{model="QMX-113",port="COM3"} 100000)"), std::string::npos);
}

struct AddressCase {
    const char* text;
    bool ok;
    const char* address;  // when ok
    int port;             // when ok
    const char* errorHas; // when not ok
};

// A bare number is a port on 127.0.0.1. Ports must be 1 to 65535, and the error quotes the port
// text, including an empty one as ''. An IPv6 address needs brackets followed by :PORT, and an
// empty host before ':' is refused.
const AddressCase kAddresses[] = {
    {"9464", true, "127.0.0.1", 9464, ""},
    {"0.0.0.0:9100", true, "0.0.0.0", 9100, ""},
    {"localhost:1", true, "localhost", 1, ""},
    {"[::1]:65535", true, "::1", 65535, ""},
    {"0", false, "", 0, "bad metrics port '0'"},
    {"65536", false, "", 0, "bad metrics port '65536'"},
    {"http", false, "", 0, "bad metrics port 'http'"},
    {"127.0.0.1:", false, "", 0, "bad metrics port ''"},
    {"127.0.0.1:-5", false, "", 0, "bad metrics port '-5'"},
    {"", false, "", 0, "bad metrics port ''"},
    {":9464", false, "", 0, "address before ':' is empty"},
    {"::1:9464", false, "", 0, "in brackets"},
    {"[::1]", false, "", 0, "[::1]:PORT"},
    {"[::1]9464", false, "", 0, "[::1]:PORT"},
};

TEST(MetricsAddress, Table)
{
    for (const AddressCase& c : kAddresses) {
        // Each case parses into fresh options so that the defaults can be checked after a failure.
        MetricsOptions o;
        std::string error;
        const bool ok = parseMetricsAddress(c.text, o, error);
        EXPECT_EQ(ok, c.ok) << c.text << ": " << error;
        // When the result differs from the expectation, the failure is reported only by the check
        // above.
        if (ok && c.ok) {
            EXPECT_EQ(o.address, c.address) << c.text;
            EXPECT_EQ(o.port, c.port) << c.text;
        } else if (!ok && !c.ok) {
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.text << ": " << error;
            // A failed parse must leave the options at their defaults, so partial writes to the
            // address or port count as a failure.
            EXPECT_EQ(o.address, "127.0.0.1") << c.text;
            EXPECT_EQ(o.port, kDefaultMetricsPort) << c.text;
        }
    }
}

// A client of the server: a connection to 127.0.0.1, what it sends and what it reads until the
// server closes (or 20 s pass).
class Client {
public:
    explicit Client(uint16_t port)
    {
        // If socket fails, fd_ is -1, connect fails, and connected_ stays false.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // The descriptor is closed even when the connection never succeeded.
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    // False when the server closed before all was sent.
    bool send(const std::string& data)
    {
        std::size_t done = 0;
        while (done < data.size()) {
            // MSG_NOSIGNAL turns a write to a connection the server has closed into an error
            // return instead of SIGPIPE.
            const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            // Zero bytes sent is treated like an error, which ends the loop.
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Everything until the server closes the connection; @p closed false when 20 s passed first.
    std::string readAll(bool& closed)
    {
        std::string out;
        closed = false;
        // One deadline covers the whole read, not each wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            // Waits in 100 ms slices so the deadline is rechecked. A timeout or a poll error just
            // loops again until the deadline.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[65536];
            // recv returning 0 is the server's orderly close. An error is treated as closed too.
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Sends one request per connection and expects the server to close after answering. The requests
// therefore carry Connection: close or use HTTP/1.0.
std::string get(uint16_t port, const std::string& request)
{
    Client c(port);
    EXPECT_TRUE(c.connected());
    // The send result is ignored; the read that follows still requires the server to close.
    c.send(request);
    bool closed = false;
    std::string answer = c.readAll(closed);
    EXPECT_TRUE(closed) << request.substr(0, 80);
    return answer;
}

// Returns the whole answer when it contains no CRLF.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

class MetricsServerTest : public ::testing::Test {
protected:
    // The registry is filled before the server starts. Port 0 lets the system pick a free port,
    // which is read back through port(). ConnectionLimitAndTimeout relies on the limit of 4 and
    // the 1 s time-out.
    void SetUp() override
    {
        registry.reading(model(101), "COM7", 1765600000123, kOne);
        registry.unitUp("QMX-101", "COM7", true);
        MetricsOptions o;
        o.port = 0;
        o.maxConnections = 4;
        o.timeoutSeconds = 1;
        server = std::make_unique<MetricsServer>(registry, o);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        ASSERT_NE(server->port(), 0);
    }
    std::string scrape()
    {
        return get(server->port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }

    // Members are destroyed in reverse order of declaration, so the server is destroyed before the
    // registry it was built with.
    MetricsRegistry registry;
    std::unique_ptr<MetricsServer> server;
};

TEST_F(MetricsServerTest, AnswersPerRequest)
{
    struct Case {
        const char* request;
        const char* status;
        const char* bodyHas;
    };
    // GET and HEAD on /metrics answer 200, even with a query string or HTTP/1.0. The HEAD case
    // finds the content type anywhere in the answer. Any other path answers 404, any other method
    // 405 with an Allow header, and any request body, chunked or with a length, answers 413.
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK",
         R"(qmx_reading{model="QMX-101",port="COM7",channel="CH1",unit="V"} 1.5)"},
        {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "qmx_unit_up{"},
        {"HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK",
         "text/plain; version=0.0.4"},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found", "/metrics"},
        {"GET /metrics/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed", "Allow: GET, HEAD"},
        {"DELETE /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 413", ""},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 413", ""},
    };
    for (const Case& c : cases) {
        const std::string answer = get(server->port(), c.request);
        EXPECT_EQ(statusLine(answer).rfind(c.status, 0), 0u) << c.request << "\n" << answer;
        // An empty bodyHas is always found, so those cases check only the status.
        EXPECT_NE(answer.find(c.bodyHas), std::string::npos) << c.request << "\n" << answer;
    }
    // Only the three 200 answers count as scrapes; the 404, 405 and 413 answers do not.
    EXPECT_EQ(server->scrapes(), 3u);
}

// A body of 1 MB announced: the answer comes before any of it is sent, and the connection closes.
TEST_F(MetricsServerTest, BodyRefusedUnread)
{
    for (const char* method : {"GET", "POST", "PUT"}) {
        Client c(server->port());
        ASSERT_TRUE(c.connected());
        // Only the headers are sent. An answer therefore shows that the server did not wait for
        // the 1048576 announced bytes.
        ASSERT_TRUE(c.send(std::string(method) + " /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n"));
        bool closed = false;
        const std::string answer = c.readAll(closed);
        EXPECT_TRUE(closed) << method;
        // Either refusal is accepted, since the method or the body may be judged first.
        EXPECT_TRUE(statusLine(answer) == "HTTP/1.1 413 Content Too Large" ||
                    statusLine(answer) == "HTTP/1.1 405 Method Not Allowed")
            << method << ": " << answer;
    }
    // The server still answers a normal scrape afterwards.
    EXPECT_NE(scrape().find("qmx_reading{"), std::string::npos);
}

// A header of 1 MB is refused (or its connection closed) without waiting for its end; scrapes go on.
TEST_F(MetricsServerTest, HugeHeaderRefused)
{
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    // send may fail once the server closes mid-stream, so allSent is only reported, not checked.
    const bool allSent =
        c.send("GET /metrics HTTP/1.1\r\nHost: x\r\nX-Junk: " + std::string(1024 * 1024, 'a') + "\r\n\r\n");
    bool closed = false;
    const std::string answer = c.readAll(closed);
    EXPECT_TRUE(closed);
    // Any outcome except a 200 is accepted, including an empty answer.
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << "sent whole: " << allSent << "\n" << answer.substr(0, 200);
    EXPECT_NE(scrape().find("qmx_reading{"), std::string::npos);
}

// Connections beyond the limit are closed as they come; idle ones end after the time-out, and the
// server answers again.
TEST_F(MetricsServerTest, ConnectionLimitAndTimeout)
{
    std::vector<std::unique_ptr<Client>> idle;
    // Four connections fill the limit of 4 set in SetUp.
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<Client>(server->port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Give the server time to take the four before the fifth comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Client extra(server->port());
    // The fifth may be refused at connect, or accepted and then closed; both outcomes pass.
    if (extra.connected()) { // taken and closed unanswered
        extra.send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        bool closed = false;
        const std::string answer = extra.readAll(closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
    }
    // With a 1 s time-out, each idle connection must be closed well within readAll's 20 s.
    for (auto& c : idle) {
        bool closed = false;
        c->readAll(closed);
        EXPECT_TRUE(closed) << "an idle connection was kept past its time-out";
    }
    EXPECT_NE(scrape().find("qmx_reading{"), std::string::npos);
}

TEST_F(MetricsServerTest, PortInUse)
{
    MetricsOptions o;
    // Binding the port the running server holds must fail with an error that says "in use" and
    // names the port.
    o.port = server->port();
    MetricsServer second(registry, o);
    std::string error;
    EXPECT_FALSE(second.start(error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    EXPECT_NE(error.find(std::to_string(server->port())), std::string::npos) << error;
}

TEST(MetricsServerStart, AddressNotOfThisMachine)
{
    MetricsRegistry registry;
    MetricsOptions o;
    o.address = "192.0.2.1"; // a documentation address, never this machine's
    o.port = 0;
    // The error must name the address that could not be bound.
    MetricsServer server(registry, o);
    std::string error;
    EXPECT_FALSE(server.start(error));
    EXPECT_NE(error.find("192.0.2.1"), std::string::npos) << error;
}

// Stopped, the server frees its port for the next one.
TEST(MetricsServerStart, StopFreesThePort)
{
    MetricsRegistry registry;
    MetricsOptions o;
    o.port = 0;
    MetricsServer first(registry, o);
    std::string error;
    ASSERT_TRUE(first.start(error)) << error;
    // The port the system chose for the first server must be free again for the second once stop
    // has returned.
    o.port = first.port();
    first.stop();
    MetricsServer second(registry, o);
    EXPECT_TRUE(second.start(error)) << error;
    EXPECT_EQ(second.port(), o.port);
}

} // namespace
