// The device library through its public header, against virtual units on real pseudo-terminals.
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <regex>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "DataFile.h"
#include "Emulator.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "qmx.h"
#include "qmx/ports.h"
#include "qmx/serial.h"

using namespace std::chrono_literals;

namespace {

int startAndIdentify(int port, int interval = 500)
{
    const int handle = QmxStart(port, 57600, interval);
    EXPECT_EQ(handle, port);
    EXPECT_TRUE(waitFor([&] { return QmxGetType(handle) > 0; }));
    return handle;
}

struct Reading {
    double values[6];
    int status[6];
    int channels = 6;
    int range = 0;
};

std::optional<Reading> nextReading(int handle, std::chrono::milliseconds limit = 3000ms)
{
    Reading r;
    int result = 1;
    waitFor(
        [&] {
            r.channels = 6;
            result = QmxGetDataRange(handle, r.values, r.status, &r.channels, &r.range);
            return result != 1;
        },
        limit);
    if (result != 0)
        return std::nullopt;
    return r;
}

class DeviceLibrary : public ::testing::Test {
protected:
    void SetUp() override { QmxInitialize(); }
    void TearDown() override { QmxTerminate(); }
};

} // namespace

TEST_F(DeviceLibrary, IdentifiesAndReads)
{
    Emulator sim({"101:COM201,version=Ver3.21"});
    ASSERT_EQ(sim.error(), "");
    const int h = QmxStart(201, 57600, 100);
    ASSERT_EQ(h, 201);
    ASSERT_TRUE(waitFor([&] { return QmxGetType(h) == 101; }));
    char version[260];
    ASSERT_EQ(QmxGetVersion(h, version, sizeof version), 0);
    EXPECT_STREQ(version, "Ver3.21");
    const auto r = nextReading(h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->channels, 1);
    EXPECT_EQ(r->range, 2);
    EXPECT_EQ(r->status[0], 1);
    EXPECT_NEAR(r->values[0], 3.3, 1.0);
    double v[6];
    int s[6], c = 6, range = 0;
    EXPECT_EQ(QmxGetDataRange(h, v, s, &c, &range), 1) << "no new reading at once";
    EXPECT_EQ(QmxStop(h), 0);
    EXPECT_EQ(QmxGetType(h), QMX_ERR_HANDLE);
    EXPECT_EQ(QmxStop(h), QMX_ERR_HANDLE);
}

TEST_F(DeviceLibrary, SampleBufferHoldsWholeSamples)
{
    Emulator sim({"106:COM202"});
    ASSERT_EQ(sim.error(), "");
    const int h = startAndIdentify(202, 10);
    std::this_thread::sleep_for(300ms);
    double small[3];
    EXPECT_EQ(QmxGetDataBuffer(h, small, nullptr, 3), 0) << "room for less than one sample";
    double values[1024];
    int status[1024];
    const int n = QmxGetDataBuffer(h, values, status, 1024);
    EXPECT_GE(n, 4 * 10) << "about 30 samples of 4 channels in 300 ms (a 100 ms cadence would give 3)";
    EXPECT_EQ(n % 4, 0);
    for (int i = 0; i + 3 < n; i += 4) {
        EXPECT_NEAR(values[i], 120.5, 10);
        EXPECT_NEAR(values[i + 3], 250, 10);
        EXPECT_EQ(status[i], 1);
    }
    EXPECT_LE(QmxGetDataBuffer(h, values, status, 1024), 4 * 5) << "taken samples are gone";
}

TEST_F(DeviceLibrary, ChangesReachTheUnit)
{
    Emulator sim({"101:COM203", "131:COM204"});
    ASSERT_EQ(sim.error(), "");
    const int h = startAndIdentify(203, 100);
    ASSERT_EQ(QmxSetRange(h, 4, 1), 0);
    ASSERT_TRUE(waitFor([&] {
        const auto r = nextReading(h, 500ms);
        return r && r->range == 4;
    }));
    EXPECT_EQ(QmxSetInterval(h, 50, 1), QMX_ERR_ARGUMENT) << "below the QMX-101's minimum";
    EXPECT_EQ(QmxSetInterval(h, 70000, 1), QMX_ERR_ARGUMENT);
    ASSERT_EQ(QmxSetInterval(h, 1000, 1), 0);
    std::this_thread::sleep_for(300ms);
    double buffer[64];
    QmxGetDataBuffer(h, buffer, nullptr, 64);
    std::this_thread::sleep_for(1500ms);
    const int samples = QmxGetDataBuffer(h, buffer, nullptr, 64);
    EXPECT_GE(samples, 1);
    EXPECT_LE(samples, 2) << "one sample a second now";

    const int counter = startAndIdentify(204, 100);
    EXPECT_EQ(QmxSetCommand(counter, "A 1"), 0);
    EXPECT_EQ(QmxSetCommand(counter, "L 10 20"), 0);
    EXPECT_EQ(QmxSetCommand(counter, nullptr), QMX_ERR_ARGUMENT);
    auto* unit = dynamic_cast<qmx::sim::SimUnit*>(sim.host().device(204));
    ASSERT_TRUE(unit);
    ASSERT_TRUE(waitFor([&] { return unit->commands().size() == 2; }));
    EXPECT_EQ(unit->commands(), (std::vector<std::string>{"A 1", "L 10 20"}));
}

TEST_F(DeviceLibrary, EventsAndBatteryReachTheBlock)
{
    Emulator sim({"121:COM205,battery=low,events_ms=150"});
    ASSERT_EQ(sim.error(), "");
    QmxErrMesBlock block;
    QmxErrMesClear(&block);
    const int h = startAndIdentify(205, 100);
    ASSERT_EQ(QmxErrMesSet(h, &block), 0);
    QmxErrMesBlock copy{};
    ASSERT_TRUE(waitFor([&] {
        QmxErrMesRead(&block, &copy, 0);
        return copy.batteryLow && copy.newest >= 2;
    }));
    bool sawBattery = false, sawTest = false;
    for (int i = 0; i <= copy.newest; ++i) {
        sawBattery = sawBattery || std::string(copy.content[i]) == "バッテリー電圧低下";
        sawTest = sawTest || std::string(copy.content[i]) == "テストイベント";
        // Month/day and time, short enough for the monitor window's time cell.
        EXPECT_TRUE(std::regex_match(copy.time[i], std::regex("[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
            << copy.time[i];
    }
    EXPECT_TRUE(sawBattery);
    EXPECT_TRUE(sawTest);
    EXPECT_EQ(QmxErrMesRead(nullptr, &copy, 0), QMX_ERR_ARGUMENT);
    QmxErrMesSet(h, nullptr);
}

TEST_F(DeviceLibrary, LogsWhatTheUnitSent)
{
    Emulator sim({"112:COM206"});
    ASSERT_EQ(sim.error(), "");
    TempDir out;
    const int h = startAndIdentify(206, 100);
    std::this_thread::sleep_for(150ms);
    double drop[1024];
    QmxGetDataBuffer(h, drop, nullptr, 1024);
    EXPECT_EQ(QmxLogState(h), 0);
    ASSERT_EQ(QmxLogOut(h, 1, out.file("QMX-112_261212140509.csv").c_str()), 0);
    EXPECT_EQ(QmxLogState(h), 1);
    std::this_thread::sleep_for(1000ms);
    double values[1024];
    const int n = QmxGetDataBuffer(h, values, nullptr, 1024);
    ASSERT_EQ(QmxLogOut(h, 0, out.file("other.csv").c_str()), 0);
    EXPECT_EQ(QmxLogState(h), 0);
    EXPECT_EQ(QmxLogState(199), QMX_ERR_HANDLE);
    EXPECT_FALSE(out.exists("other.csv")) << "a stop writes nothing new";

    const DataFile log = DataFile::read(out.file("QMX-112_261212140509.csv"));
    ASSERT_TRUE(log.header());
    EXPECT_TRUE(log.linesEnded());
    EXPECT_EQ(log.head("model"), "QMX-112");
    EXPECT_EQ(log.head("port"), "COM206");
    EXPECT_EQ(log.head("firmware"), "Ver1.12");
    EXPECT_EQ(log.head("interval_ms"), "100");
    EXPECT_EQ(log.columns(), (std::vector<std::string>{"time", "elapsed_s", "CH1 [℃]", "status1", "CH2 [℃]", "status2",
                                                       "CH3 [℃]", "status3", "CH4 [℃]", "status4", "range"}));
    ASSERT_GE(log.rows().size(), 1u);
    EXPECT_EQ(log.torn(), 0u);
    // Every sample that arrived while logging is a row, in order. The buffer was emptied just before
    // logging began and read just before it ended, so a sample or two may sit on either side of the
    // overlap: the file's first row is somewhere at the buffer's head, and from there on they agree.
    std::vector<std::array<float, 4>> rows;
    double lastElapsed = 0;
    for (const DataFile::Row& row : log.rows()) {
        // Local time to the millisecond with its UTC offset.
        EXPECT_TRUE(
            std::regex_match(log.time(row), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
            << log.time(row);
        // Seconds since logging began, by the steady clock, to the millisecond, never stepping back.
        EXPECT_TRUE(std::regex_match(log.elapsed(row), std::regex(R"(\d+\.\d{3})"))) << log.elapsed(row);
        const double elapsed = DataFile::number(log.elapsed(row));
        EXPECT_GE(elapsed, lastElapsed);
        EXPECT_LT(elapsed, 30.0);
        lastElapsed = elapsed;
        std::array<float, 4> v{};
        for (int c = 1; c <= 4; ++c) {
            v[static_cast<std::size_t>(c - 1)] = static_cast<float>(DataFile::number(log.value(row, c)));
            EXPECT_EQ(log.status(row, c), "1");
        }
        rows.push_back(v);
    }
    const auto same = [&](std::size_t row, int sample) {
        for (int c = 0; c < 4; ++c)
            if (std::fabs(rows[row][static_cast<std::size_t>(c)] - static_cast<float>(values[sample * 4 + c])) >
                1e-6f * std::max(1.0f, std::fabs(rows[row][static_cast<std::size_t>(c)])))
                return false;
        return true;
    };
    ASSERT_GE(n, 4 * 4) << "about ten samples a second";
    int first = 0;
    while (first < n / 4 && !same(0, first))
        ++first;
    ASSERT_LE(first, 3) << "the first row is a sample that arrived just after logging began";
    const std::size_t overlap = static_cast<std::size_t>(n / 4 - first);
    ASSERT_GE(rows.size(), overlap);
    EXPECT_LE(rows.size() - overlap, 3u) << "only what arrived after the buffer was read follows";
    for (std::size_t k = 0; k < overlap; ++k)
        EXPECT_TRUE(same(k, first + static_cast<int>(k))) << "row " << k;
    EXPECT_EQ(QmxLogOut(h, 1, out.file("QMX-112_261212140509.csv").c_str()), QMX_ERR_FILE)
        << "an existing file is never overwritten";
    EXPECT_EQ(QmxLogOut(h, 1, out.file("missing/x.csv").c_str()), QMX_ERR_FILE);
    EXPECT_EQ(QmxLogOut(h, 1, nullptr), QMX_ERR_ARGUMENT);
}

TEST_F(DeviceLibrary, RemovedFolderEndsLoggingWithAMessage)
{
    Emulator sim({"101:COM215"});
    ASSERT_EQ(sim.error(), "");
    TempDir out;
    const std::string folder = out.path() + "/data";
    std::filesystem::create_directories(folder);
    QmxErrMesBlock block;
    QmxErrMesClear(&block);
    const int h = startAndIdentify(215, 100);
    QmxErrMesSet(h, &block);
    ASSERT_EQ(QmxLogOut(h, 1, (folder + "/log.csv").c_str()), 0);
    std::this_thread::sleep_for(300ms);
    std::filesystem::remove_all(folder);
    QmxErrMesBlock copy{};
    ASSERT_TRUE(waitFor([&] {
        QmxErrMesRead(&block, &copy, 0);
        return copy.message[0] != '\0';
    }));
    EXPECT_STREQ(copy.content[copy.newest], "データ保存エラー");
    EXPECT_NE(std::string(copy.message).find("log.csv"), std::string::npos);
    EXPECT_EQ(QmxLogState(h), 0) << "the library ended logging";
    EXPECT_EQ(QmxLogOut(h, 0, ""), 0);
    QmxErrMesSet(h, nullptr);
}

// Whatever the library writes to the block is announced on the caller's descriptor, so that a
// caller can sleep until then; readings alone announce nothing.
TEST_F(DeviceLibrary, BlockWritesAreAnnounced)
{
    struct Case {
        const char* name;
        const char* unit;
        const char* expectedEvent; // nullptr: nothing is written, nothing announced
        bool removeFolder;
    };
    const Case cases[] = {
        {"unplugged", "106:COM230,disconnect_ms=3500", "接続が切断されました", false},
        {"its folder removed", "106:COM231", "データ保存エラー", true},
        {"readings only", "106:COM232", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator sim({c.unit});
        ASSERT_EQ(sim.error(), "");
        TempDir out;
        const std::string folder = out.path() + "/data";
        std::filesystem::create_directories(folder);
        const int port = std::atoi(std::strchr(c.unit, 'M') + 1);
        const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        QmxErrMesBlock block;
        QmxErrMesClear(&block);
        const int h = startAndIdentify(port, 10);
        QmxErrMesSet(h, &block);
        ASSERT_EQ(QmxErrMesNotify(h, fd), 0);
        ASSERT_EQ(QmxLogOut(h, 1, (folder + "/log.csv").c_str()), 0);
        ASSERT_TRUE(waitFor([&] { return DataFile::read(folder + "/log.csv").rows().size() > 10; }))
            << "the unit was logged";
        if (c.removeFolder)
            std::filesystem::remove_all(folder);
        // Woken by each write: the event, then its message; the caller sleeps between them.
        QmxErrMesBlock copy{};
        std::string message;
        int wakes = 0;
        pollfd p{fd, POLLIN, 0};
        while (message.empty() && ::poll(&p, 1, c.expectedEvent ? 5000 : 1000) == 1) {
            ++wakes;
            std::uint64_t count = 0;
            ASSERT_EQ(::read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
            QmxErrMesRead(&block, &copy, 1);
            message = copy.message;
        }
        if (c.expectedEvent) {
            EXPECT_GE(wakes, 1) << "announced";
            ASSERT_GE(copy.newest, 0);
            EXPECT_STREQ(copy.content[copy.newest], c.expectedEvent);
            EXPECT_FALSE(message.empty()) << "its message was announced too";
        } else {
            EXPECT_EQ(wakes, 0) << "readings are not announced";
            QmxErrMesRead(&block, &copy, 0);
            EXPECT_EQ(copy.newest, -1);
        }
        QmxLogOut(h, 0, "");
        EXPECT_EQ(QmxErrMesNotify(h, -1), 0);
        QmxErrMesSet(h, nullptr);
        QmxStop(h);
        ::close(fd);
    }
    EXPECT_EQ(QmxErrMesNotify(99, -1), QMX_ERR_HANDLE);
}

TEST_F(DeviceLibrary, UnplugMidStream)
{
    Emulator sim({"101:COM207,disconnect_ms=1200"});
    ASSERT_EQ(sim.error(), "");
    TempDir out;
    QmxErrMesBlock block;
    QmxErrMesClear(&block);
    const int h = startAndIdentify(207, 100);
    QmxErrMesSet(h, &block);
    ASSERT_EQ(QmxLogOut(h, 1, out.file("log.csv").c_str()), 0);
    ASSERT_TRUE(nextReading(h));
    ASSERT_TRUE(waitFor([&] {
        double v[6];
        int s[6], c = 6, r;
        return QmxGetDataRange(h, v, s, &c, &r) == QMX_ERR_LOST;
    }));
    EXPECT_EQ(QmxSetRange(h, 1, 1), QMX_ERR_LOST);
    EXPECT_EQ(QmxSetInterval(h, 500, 1), QMX_ERR_LOST);
    EXPECT_EQ(QmxGetType(h), 101) << "the handle stays safe to call";
    EXPECT_EQ(QmxLogState(h), 0) << "a lost unit logs nothing more";
    QmxErrMesBlock copy;
    QmxErrMesRead(&block, &copy, 1);
    EXPECT_STREQ(copy.content[copy.newest], "接続が切断されました");
    EXPECT_TRUE(copy.alarm[copy.newest]);
    EXPECT_NE(std::string(copy.message).find("COM207"), std::string::npos);
    QmxErrMesRead(&block, &copy, 0);
    EXPECT_STREQ(copy.message, "") << "a message is taken once";
    EXPECT_EQ(QmxStop(h), 0);
    // Rows received before the unplug stay in the file, whole.
    const DataFile log = DataFile::read(out.file("log.csv"));
    ASSERT_TRUE(log.header());
    EXPECT_GE(log.rows().size(), 3u); // some rows, whatever the load
    EXPECT_TRUE(log.linesEnded());
    EXPECT_EQ(log.torn(), 0u);

    EXPECT_LT(QmxStart(207, 57600, 100), 0) << "the port has gone";
}

TEST_F(DeviceLibrary, WaitDataSleepsUntilNews)
{
    Emulator sim({"101:COM209,disconnect_ms=2500"});
    ASSERT_EQ(sim.error(), "");
    const int h = startAndIdentify(209, 60000); // one reading now, the next in a minute
    EXPECT_EQ(QmxWaitData(h, 3000), 0) << "the first reading";
    ASSERT_TRUE(nextReading(h));
    // A reading already on its way when the minute's interval reached the unit (a slow build) is
    // news too: taken, then nothing new comes, and the wait times out.
    int waited = 0;
    std::chrono::steady_clock::duration slept{};
    for (int news = 0; news < 3 && waited != 1; ++news) {
        while (nextReading(h, 0ms)) {
        }
        const auto before = std::chrono::steady_clock::now();
        waited = QmxWaitData(h, 150);
        slept = std::chrono::steady_clock::now() - before;
    }
    EXPECT_EQ(waited, 1) << "nothing new: timed out";
    EXPECT_GE(slept, 140ms);
    EXPECT_EQ(QmxWaitData(999, 10), QMX_ERR_HANDLE);
    // Unplugged: the event and the message are news, then the loss.
    int r = 0;
    EXPECT_TRUE(waitFor([&] { return (r = QmxWaitData(h, 500)) == QMX_ERR_LOST; }, 5000ms)) << r;
    EXPECT_EQ(QmxStop(h), 0);
}

// A caller that only logs (no reading asked for), that shows the newest reading now and then
// and takes the samples for a graph (a monitor window's polls), or that takes the samples and the
// newest reading five times a second (a logger's ticks) or twice a second (a logger that only
// writes a file) is not woken for every reading: readings are read in batches. Every reading
// still reaches the file and the samples, in order, each row with its own time.
TEST_F(DeviceLibrary, BatchedReadingsKeepEveryReadingAndItsTime)
{
    struct Case {
        const char* name;
        int port;
        std::chrono::milliseconds samplesEvery; // 0: never taken
        std::chrono::milliseconds newestEvery;
    };
    for (const Case c :
         {Case{"logging alone", 210, 0ms, 0ms}, Case{"a window's polls", 214, 10ms, 100ms},
          Case{"a logger's ticks", 229, 200ms, 200ms}, Case{"a file-only logger's ticks", 233, 500ms, 500ms}}) {
        SCOPED_TRACE(c.name);
        Emulator sim({"106:COM" + std::to_string(c.port)});
        ASSERT_EQ(sim.error(), "");
        TempDir out;
        const int h = startAndIdentify(c.port, 10);
        ASSERT_EQ(QmxLogOut(h, 1, out.file("batch.csv").c_str()), 0);
        const auto started = std::chrono::steady_clock::now();
        std::size_t samples = 0;
        double buffer[4096];
        const bool polled = c.samplesEvery.count() > 0;
        auto nextTake = started, nextShow = started;
        while (std::chrono::steady_clock::now() - started < 2500ms) {
            std::this_thread::sleep_for(10ms);
            if (!polled)
                continue;
            if (std::chrono::steady_clock::now() >= nextTake) {
                nextTake += c.samplesEvery;
                samples += static_cast<std::size_t>(std::max(QmxGetDataBuffer(h, buffer, nullptr, 4096), 0));
            }
            if (std::chrono::steady_clock::now() >= nextShow) {
                nextShow += c.newestEvery;
                double v[6];
                int st[6], channels = 6, range = 0;
                QmxGetDataRange(h, v, st, &channels, &range);
            }
        }
        ASSERT_EQ(QmxLogOut(h, 0, out.file("batch.csv").c_str()), 0);
        const long long stoppedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        if (polled)
            samples += static_cast<std::size_t>(std::max(QmxGetDataBuffer(h, buffer, nullptr, 4096), 0));
        EXPECT_EQ(QmxStop(h), 0);

        // Each row's time as ms since the epoch, from its local time and UTC offset.
        const DataFile log = DataFile::read(out.file("batch.csv"));
        ASSERT_TRUE(log.header());
        EXPECT_EQ(log.torn(), 0u);
        std::vector<long long> times;
        for (const DataFile::Row& row : log.rows()) {
            times.push_back(log.timeMs(row));
            EXPECT_GE(times.back(), 0) << log.time(row);
        }
        // The readings reached the file, in the order they came, each with its own time.
        ASSERT_GE(times.size(), 2u) << "no rows were logged";
        if (polled) {
            // The samples are the rows' readings, four channels each (those since the start of the
            // log and the few before it).
            EXPECT_GE(samples, times.size() * 4);
        }
        int same = 0;
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_GE(times[i] - times[i - 1], 0) << "row " << i << " goes back in time";
            same += times[i] - times[i - 1] < 2;
        }
        EXPECT_LT(same, static_cast<int>(times.size()) / 10) << "rows bunched at the same time";
        // No row is timed after the stop had returned: a row's time is when its reading came.
        EXPECT_LE(times.back(), stoppedMs) << "the last row is later than the stop";
    }
}

TEST_F(DeviceLibrary, LoggingAloneSeesAnUnplug)
{
    Emulator sim({"106:COM211,disconnect_ms=2000"});
    ASSERT_EQ(sim.error(), "");
    TempDir out;
    const int h = startAndIdentify(211, 10);
    ASSERT_EQ(QmxLogOut(h, 1, out.file("unplug.csv").c_str()), 0);
    ASSERT_EQ(QmxLogState(h), 1);
    // The unplug ends logging although nobody asks for readings (they are read in batches).
    ASSERT_TRUE(waitFor([&] { return QmxLogState(h) == 0; }, 5000ms));
    EXPECT_EQ(QmxGetType(h), 106);
    EXPECT_EQ(QmxStop(h), 0);
}

// Descriptors of this process.
std::size_t openDescriptors()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Unplugged at any moment (during the type wait, streaming, logging), stopped, started again:
// nothing is left open.
TEST_F(DeviceLibrary, UnplugLeavesNoDescriptorBehind)
{
    TempDir out;
    std::size_t before = 0;
    for (int round = 0; round < 4; ++round) {
        const bool silent = round == 0;
        if (round == 1)
            before = openDescriptors(); // once the library's own lasting descriptors are there
        // The last round logs, and the unit goes halfway through a frame.
        Emulator sim({std::string("106:COM213,disconnect_ms=") + std::to_string(300 + 150 * round) +
                      (silent ? ",silent" : "") + (round == 3 ? ",cut" : "")});
        ASSERT_EQ(sim.error(), "");
        const int h = QmxStart(213, 57600, 10);
        ASSERT_EQ(h, 213);
        if (!silent && waitFor([&] { return QmxGetType(h) > 0; }) && round == 3) {
            EXPECT_EQ(QmxLogOut(h, 1, out.file("round.csv").c_str()), 0);
        }
        EXPECT_TRUE(waitFor([&] { return QmxGetType(h) == QMX_ERR_LOST || QmxLogState(h) == 0; }, 5000ms));
        EXPECT_TRUE(waitFor(
            [&] {
                double v[6];
                int st[6], c = 6, r;
                return QmxGetDataRange(h, v, st, &c, &r) == QMX_ERR_LOST || QmxGetType(h) == QMX_ERR_LOST;
            },
            5000ms));
        EXPECT_EQ(QmxStop(h), 0);
    }
    EXPECT_EQ(openDescriptors(), before);
    // The log holds whole rows up to the unplug: the cut frame never turns into a row.
    const DataFile csv = DataFile::read(out.file("round.csv"));
    ASSERT_TRUE(csv.header());
    EXPECT_EQ(csv.channels(), 4);
    for (const DataFile::Row& row : csv.rows())
        EXPECT_TRUE(row.whole) << row.cells.size() << " cells: " << row.cells.front();
    EXPECT_GT(csv.rows().size(), 0u);
}

TEST_F(DeviceLibrary, UnplugWhileTheTypeIsAwaited)
{
    Emulator sim({"101:COM208,silent,disconnect_ms=400"});
    ASSERT_EQ(sim.error(), "");
    const int silent = QmxStart(208, 57600, 100);
    ASSERT_EQ(silent, 208);
    EXPECT_EQ(QmxGetType(silent), QMX_TYPE_PENDING);
    ASSERT_TRUE(waitFor([&] { return QmxGetType(silent) == QMX_ERR_LOST; }));
    EXPECT_EQ(QmxStop(silent), 0);
}

TEST_F(DeviceLibrary, StartFailures)
{
    Emulator sim({"101:COM209"});
    ASSERT_EQ(sim.error(), "");
    EXPECT_EQ(QmxStart(0, 57600, 500), QMX_ERR_ARGUMENT);
    EXPECT_EQ(QmxStart(256, 57600, 500), QMX_ERR_ARGUMENT);
    EXPECT_EQ(QmxStart(209, 57600, 0), QMX_ERR_ARGUMENT);
    EXPECT_EQ(QmxStart(210, 57600, 500), QMX_ERR_OPEN) << "nothing on COM210";
    const int h = QmxStart(209, 57600, 500);
    ASSERT_EQ(h, 209);
    EXPECT_EQ(QmxStart(209, 57600, 500), QMX_ERR_BUSY);
    EXPECT_EQ(QmxGetDataRange(5, nullptr, nullptr, nullptr, nullptr), QMX_ERR_HANDLE);
    int c = 6, r = 0;
    EXPECT_EQ(QmxGetDataRange(h, nullptr, nullptr, &c, &r), QMX_ERR_ARGUMENT);
}

// A port that another program holds open is refused as busy, never shared: the frames would go
// to either reader. Found as fuser finds it, before the port is opened.
TEST_F(DeviceLibrary, PortHeldByAnotherProgramIsBusy)
{
    Emulator sim({"101:COM212"});
    ASSERT_EQ(sim.error(), "");
    const std::string device = qmx::deviceOfPort(212, qmx::portsFolder());
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    EXPECT_TRUE(qmx::otherHolders(device, 0).empty()) << "only this process (which serves it) has it open";
    pid_t holder = 0;
    const char* argv[] = {"/bin/sh", "-c", "exec 3<>\"$0\"; exec sleep 30", device.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&holder, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ASSERT_TRUE(waitFor([&] { return !qmx::otherHolders(device, 0).empty(); }));
    EXPECT_EQ(qmx::otherHolders(device, 0), std::vector<long>{holder});
    EXPECT_TRUE(qmx::otherHolders(device, holder).empty()) << "the serving process is not counted";
    EXPECT_EQ(QmxStart(212, 57600, 500), QMX_ERR_BUSY);
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    const int h = QmxStart(212, 57600, 500);
    EXPECT_EQ(h, 212) << "free again";
    EXPECT_EQ(QmxStop(h), 0);
}

TEST_F(DeviceLibrary, RelayAndNoisyLine)
{
    Emulator sim({"801/103:COM211", "102:COM212,garbage=50"});
    ASSERT_EQ(sim.error(), "");
    const int relay = startAndIdentify(211, 100);
    EXPECT_EQ(QmxGetType(relay), 103) << "the unit behind the relay answers";
    ASSERT_TRUE(nextReading(relay));
    const int noisy = startAndIdentify(212, 100);
    for (int i = 0; i < 5; ++i) {
        const auto r = nextReading(noisy);
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->values[0], 0.025, 0.01) << "garbage never turns into a reading";
    }
}

TEST_F(DeviceLibrary, DebugMessagesAreKept)
{
    Emulator sim({"101:COM213"});
    ASSERT_EQ(sim.error(), "");
    const int h = startAndIdentify(213, 100);
    bool opened = false;
    char text[1024];
    for (intptr_t seq = 1; seq < 2000 && !opened; ++seq)
        opened = QmxDebMesDataGet(text, sizeof text, seq, 0) > 0 && std::strstr(text, "COM213: opened");
    EXPECT_TRUE(opened);
    EXPECT_EQ(QmxDebMesDataGet(text, sizeof text, 0, 0), 0);
    QmxStop(h);
}

// The fixture leaves the environment as it found it: another emulator, or the test's own
// runtime folder, may still be in use.
TEST(EmulatorFixture, PutsTheRuntimeFolderBack)
{
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = before ? before : "";
    TempDir own;
    setenv("XDG_RUNTIME_DIR", own.path().c_str(), 1);
    {
        Emulator outer({"101:COM221"});
        EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), outer.folder());
        {
            Emulator inner({"101:COM222"});
            EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), inner.folder());
        }
        ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
        EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), outer.folder());
    }
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), own.path());
    unsetenv("XDG_RUNTIME_DIR");
    {
        Emulator alone({"101:COM223"});
    }
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr) << "unset before, unset after";
    if (before)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

namespace {

// The name of user @p uid as the messages give it.
std::string nameOfUser(uid_t uid)
{
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

// A process that runs until it is ended, and its number after that: a process that has ended.
struct Sleeper {
    pid_t pid = 0;
    Sleeper()
    {
        const char* argv[] = {"/bin/sleep", "30", nullptr};
        posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ);
    }
    void end()
    {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0)
            ::waitpid(pid, nullptr, 0);
    }
    ~Sleeper() { end(); }
};

} // namespace

// Lock files by which other serial programs mark a port: the process they name, its state, the owner.
TEST(PortLock, NamesTheProcessItsStateAndTheOwner)
{
    TempDir folder;
    EXPECT_FALSE(qmx::portLockOf("/dev/ttyUSB0", folder.path())) << "no lock file";
    Sleeper gone;
    gone.end();
    struct {
        const char* device;
        const char* file;
        std::string content;
        long pid;
        bool live;
    } cases[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0", std::to_string(::getpid()) + "\nqmxctl\nhost\n", ::getpid(), true},
        {"/dev/ttyUSB1", "LCK..ttyUSB1", "      " + std::to_string(gone.pid) + "\n", gone.pid, false},
        {"/dev/pts/7", "LCK..pts_7", "", 0, false},
    };
    for (const auto& c : cases) {
        folder.write(c.file, c.content);
        const auto lock = qmx::portLockOf(c.device, folder.path());
        ASSERT_TRUE(lock) << c.device;
        EXPECT_EQ(lock->path, folder.file(c.file));
        EXPECT_EQ(lock->pid, c.pid) << c.device;
        EXPECT_EQ(lock->live, c.live) << c.device;
        EXPECT_EQ(lock->owner, nameOfUser(::getuid()));
    }
}

// Another program's lock file holds the port while its process runs, and is in nobody's way once
// that process has ended, whoever owns it: the start says which, with the file and its owner,
// and so does the debug message. The file is left alone.
TEST_F(DeviceLibrary, LockFileOfALiveProcessHoldsTheStaleOneDoesNot)
{
    if (::access(qmx::kLockFolder, W_OK) != 0)
        GTEST_SKIP() << qmx::kLockFolder << " cannot be written here";
    Emulator sim({"101:COM224"});
    ASSERT_EQ(sim.error(), "");
    const std::string device = qmx::deviceOfPort(224, qmx::portsFolder());
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    const std::string path = std::string(qmx::kLockFolder) + "/LCK..pts_" + device.substr(9);
    Sleeper holder;
    ASSERT_GT(holder.pid, 0);
    {
        std::ofstream(path) << holder.pid << "\nminicom\nhost\n";
    }
    struct RemoveAfter {
        std::string path;
        ~RemoveAfter() { ::unlink(path.c_str()); }
    } removeAfter{path};
    // Another user's file where this test may give it away.
    const uid_t owner = ::getuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0 ? 65534 : ::getuid();
    const std::string ownerText = "lock file " + path + " of user " + nameOfUser(owner);
    char why[512];
    auto debugHas = [](const std::string& needle) {
        char text[1024];
        bool found = false;
        for (intptr_t seq = 1; seq < 5000 && !found; ++seq)
            found = QmxDebMesDataGet(text, sizeof text, seq, 0) > 0 && std::strstr(text, needle.c_str());
        return found;
    };

    EXPECT_EQ(QmxStart(224, 57600, 500), QMX_ERR_BUSY) << "the process that locked it runs";
    ASSERT_GT(QmxStartError(224, why, sizeof why), 0);
    const std::string live = device + " is in use by process " + std::to_string(holder.pid) + " (" + ownerText + ")";
    EXPECT_EQ(std::string(why), live);
    EXPECT_TRUE(waitFor([&] { return debugHas("COM224: " + live); }));

    holder.end();
    const int h = QmxStart(224, 57600, 500);
    EXPECT_EQ(h, 224) << "a stale lock is in nobody's way";
    EXPECT_EQ(QmxStartError(224, why, sizeof why), 0);
    const std::string stale =
        device + ": stale " + ownerText + " left alone (process " + std::to_string(holder.pid) + " has ended)";
    EXPECT_TRUE(waitFor([&] { return debugHas("COM224: " + stale); }));
    EXPECT_TRUE(waitFor([&] { return QmxGetType(h) == 101; }));
    EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "the file is left alone";
    EXPECT_EQ(QmxStop(h), 0);
}

TEST_F(DeviceLibrary, LogResumesInTheSameFileAfterAGapRow)
{
    TempDir out;
    const std::string file = out.file("QMX-101_261212140509.csv");
    {
        Emulator sim({"101:COM209"});
        ASSERT_EQ(sim.error(), "");
        const int h = startAndIdentify(209, 100);
        ASSERT_EQ(QmxLogOut(h, 1, file.c_str()), 0);
        std::this_thread::sleep_for(600ms);
        QmxStop(h); // as the unit goes: the window lets go of it
    }
    const auto rows = [&file] { return DataFile::read(file).rows().size(); };
    const std::size_t before = rows();
    ASSERT_GT(before, 1u) << "rows before the unplug";
    Emulator sim({"101:COM209"});
    ASSERT_EQ(sim.error(), "");
    const int h = startAndIdentify(209, 100);
    struct Case {
        const char* what;
        int handle;
        const char* path;
        int result;
    };
    const std::string missing = out.file("missing.csv");
    const Case refused[] = {
        {"no such file", h, missing.c_str(), QMX_ERR_FILE},  {"a folder", h, out.path().c_str(), QMX_ERR_FILE},
        {"no path", h, nullptr, QMX_ERR_ARGUMENT},           {"an empty path", h, "", QMX_ERR_ARGUMENT},
        {"no such unit", 199, file.c_str(), QMX_ERR_HANDLE},
    };
    for (const Case& c : refused)
        EXPECT_EQ(QmxLogResume(c.handle, c.path), c.result) << c.what;
    EXPECT_FALSE(std::filesystem::exists(missing)) << "never created";
    ASSERT_EQ(QmxLogResume(h, file.c_str()), 0);
    EXPECT_EQ(QmxLogState(h), 1);
    ASSERT_TRUE(waitFor([&] { return rows() >= before + 3; }));
    QmxLogOut(h, 0, file.c_str());
    QmxStop(h);
    const DataFile log = DataFile::read(file);
    ASSERT_TRUE(log.header());
    // The header once, the old rows as they were, a gap row, then the unit's rows.
    EXPECT_EQ(log.columnLines(), 1);
    EXPECT_EQ(log.torn(), 0u);
    const auto& all = log.rows();
    ASSERT_GE(all.size(), before + 2);
    // After the time and the elapsed seconds (which go on from the rows before): no value, status 0, no range.
    const DataFile::Row& gap = all[before];
    EXPECT_TRUE(gap.whole);
    EXPECT_FALSE(log.time(gap).empty());
    EXPECT_TRUE(log.gap(gap));
    for (int c = 1; c <= log.channels(); ++c)
        EXPECT_EQ(log.status(gap, c), "0") << c;
    EXPECT_EQ(log.range(gap), "");
    EXPECT_FALSE(log.gap(all[before + 1]));
    EXPECT_FALSE(log.gap(all[before - 1]));
    const auto elapsed = [&log](const DataFile::Row& row) { return DataFile::number(log.elapsed(row)); };
    EXPECT_GE(elapsed(gap), elapsed(all[before - 1]));
    EXPECT_GE(elapsed(all[before + 1]), elapsed(gap));
}

TEST_F(DeviceLibrary, CallersEventsGoToTheBlock)
{
    QmxErrMesBlock block;
    QmxErrMesClear(&block);
    EXPECT_EQ(QmxErrMesAddEvent(nullptr, 0, 0, "x"), QMX_ERR_ARGUMENT);
    EXPECT_EQ(QmxErrMesAddEvent(&block, 0, 0, nullptr), QMX_ERR_ARGUMENT);
    EXPECT_EQ(block.newest, -1);
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    ASSERT_EQ(QmxErrMesAddEvent(&block, 1, static_cast<int64_t>(std::mktime(&t)), "left"), 0);
    ASSERT_EQ(QmxErrMesAddEvent(&block, 0, 0, "back"), 0);
    EXPECT_EQ(block.newest, 1);
    EXPECT_STREQ(block.content[0], "left");
    EXPECT_EQ(block.alarm[0], 1);
    EXPECT_NE(std::string(block.time[0]).find("14:05:09"), std::string::npos) << block.time[0];
    EXPECT_STREQ(block.content[1], "back");
    EXPECT_EQ(block.alarm[1], 0);
}
