// qmxctl log: units logged to a CSV file. One unit without the unattended options: the device
// library writes each reading it receives as a row. Several units, or any of --reconnect,
// --rotate-size, --rotate-time and --average: one row per tick for all of them, written here.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "qmx/Grid.h"
#include "qmx/RotatingFile.h"
#include "qmx/TickTable.h"
#include "qmx/UnitLink.h"
#include "qmx/alarm.h"
#include "qmx/ports.h"

namespace qmxctl {

namespace {

volatile std::sig_atomic_t g_reopen = 0;
void onHangUp(int)
{
    g_reopen = 1;
    wakeMain();
}
// SIGUSR1: the user acknowledges every raised alarm.
volatile std::sig_atomic_t g_acknowledgeAlarms = 0;
void onAcknowledgeAlarms(int) { g_acknowledgeAlarms = 1; }

struct LogOptions : RunOptions {
    std::string out;
    long long rotateBytes = 0;
    long long rotateSeconds = 0;
    int average = 1;
    // Alarm rules ("CH1 above 3", or "COM202 CH1 above 3" for a unit but the first), by port.
    std::vector<std::pair<int, qmx::alarm::RuleText>> rules;

    bool unattended() const
    {
        return ports.size() > 1 || reconnect || rotateBytes > 0 || rotateSeconds > 0 || average > 1 || !rules.empty() ||
               !mqtt.url.empty();
    }
};

bool sameFile(const std::string& path, const struct stat& held)
{
    struct stat now {};
    return ::stat(path.c_str(), &now) == 0 && now.st_ino == held.st_ino && now.st_dev == held.st_dev;
}

// One unit, every reading a row, written by the device library.
int libraryLog(const LogOptions& o)
{
    const int port = o.ports.front();
    const qmx::ModelInfo* model = nullptr;
    const int handle = connect(port, o.interval, model);
    if (handle < 0)
        return -handle;
    if (QmxLogOut(handle, 1, o.out.c_str()) != 0) {
        std::fprintf(stderr, "qmxctl: cannot write %s: %s\n", o.out.c_str(), whyNotWritable(o.out).c_str());
        QmxStop(handle);
        return kUnitError;
    }
    struct stat held {};
    ::stat(o.out.c_str(), &held);
    QmxErrMesBlock block;
    QmxErrMesClear(&block);
    QmxErrMesSet(handle, &block);
    QmxErrMesNotify(handle, wakeDescriptor());
    std::fprintf(stderr, "qmxctl: logging %s on COM%d to %s\n", model->name, port, o.out.c_str());
    int result = kOk;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(o.duration);
    long long reopened = -1000000; // steady ms of the last SIGHUP that moved the library to a new file
    while (!g_stop && (o.duration <= 0 || std::chrono::steady_clock::now() < until)) {
        // The library writes the rows; this thread sleeps until the library writes the block (its
        // message of an unplug, of a file it cannot write) or a signal comes. It looks on every
        // whole second besides (the library's own grid), and at the end of --duration.
        const long long now = steadyMs();
        long long wakeAt = qmx::grid::nextMultiple(now, 1000);
        if (o.duration > 0)
            wakeAt = std::min<long long>(
                wakeAt, std::chrono::ceil<std::chrono::milliseconds>(until.time_since_epoch()).count());
        awaitWake(static_cast<int>(std::max(0LL, wakeAt - now)));
        if (g_reopen) {
            g_reopen = 0;
            // logrotate moved the file: the library goes on in a new one at the path.
            if (!sameFile(o.out, held)) {
                if (QmxLogOut(handle, 1, o.out.c_str()) != 0) {
                    std::fprintf(stderr, "qmxctl: cannot write %s: %s\n", o.out.c_str(), whyNotWritable(o.out).c_str());
                    result = kUnitError;
                    break;
                }
                ::stat(o.out.c_str(), &held);
                reopened = steadyMs();
            }
        }
        QmxErrMesBlock said;
        QmxErrMesRead(&block, &said, 1);
        if (!said.message[0])
            continue;
        // The library's last look at the moved file finds it gone from the path (its rows are in it):
        // logging runs again since, in the new file.
        if (steadyMs() - reopened < 2000 && QmxLogState(handle) == 1)
            continue;
        std::fprintf(stderr, "qmxctl: %s\n", said.message);
        result = kUnitError;
        break;
    }
    QmxLogOut(handle, 0, o.out.c_str());
    QmxErrMesNotify(handle, -1);
    QmxErrMesSet(handle, nullptr);
    QmxStop(handle);
    return result;
}

// The `alarms` cell: the raised rules, "; " between them, each named by its port in a file of several units.
std::string raisedRules(const std::vector<std::vector<qmx::alarm::Alarm>>& alarms,
                        const std::vector<qmx::datalog::UnitColumns>& columns)
{
    std::string text;
    for (std::size_t i = 0; i < alarms.size(); ++i)
        for (const qmx::alarm::Alarm& a : alarms[i])
            if (a.state() != qmx::alarm::State::Normal)
                text += (text.empty() ? "" : "; ") + (columns.size() > 1 ? columns[i].port + " " : std::string()) +
                        a.rule().text;
    return text;
}

// How long after a batch's time its readings are surely handed over: the library waits for the
// next reading to time a batch (an interval of a fast unit and 50 ms).
constexpr long long kLastBatchMs = 100;

// Sleeps until steady time @p wakeMs, or until a signal's handler made @p stop true.
template <typename Stop>
void sleepTill(long long wakeMs, Stop stop)
{
    const timespec wakeAt{static_cast<time_t>(wakeMs / 1000), static_cast<long>(wakeMs % 1000) * 1000000};
    while (!stop() && steadyMs() < wakeMs)
        qmx::grid::sleepUntil(wakeAt);
}

// Several units (or the unattended options): a row per tick.
int tickLog(const LogOptions& o)
{
    using namespace qmx::datalog;
    std::vector<std::unique_ptr<UnitLink>> links;
    std::vector<UnitColumns> columns;
    // Declared after the links, so that they stop first: a return on any path ends their threads.
    std::vector<std::unique_ptr<qmx::publish::Publisher>> publishers;
    for (int port : o.ports) {
        const qmx::ModelInfo* model = nullptr;
        const int handle = connect(port, o.interval, model);
        if (handle < 0)
            return -handle; // the links started so far stop with them
        char version[260] = {};
        QmxGetVersion(handle, version, sizeof version);
        columns.push_back({model, "COM" + std::to_string(port), version, model->channelCount()});
        links.push_back(std::make_unique<UnitLink>(port, handle, *model, qmx::clampInterval(*model, o.interval)));
        if (!o.mqtt.url.empty())
            publishers.push_back(startPublisher(o.mqtt, *model, columns.back().port));
    }
    TickTable table(columns, o.interval, o.average);
    std::vector<std::vector<qmx::alarm::Alarm>> alarms(links.size());
    for (const auto& [port, text] : o.rules) {
        const std::size_t i =
            static_cast<std::size_t>(std::find(o.ports.begin(), o.ports.end(), port) - o.ports.begin());
        std::string error;
        auto rule = qmx::alarm::bindRule(text, *columns[i].model, port, error);
        if (!rule) {
            std::fprintf(stderr, "qmxctl: bad rule '%s': %s\n", text.text.c_str(), error.c_str());
            return kUsage;
        }
        alarms[i].emplace_back(std::move(*rule));
    }
    for (std::size_t i = 0; i < publishers.size(); ++i)
        offerAlarmStates(*publishers[i], alarms[i]);
    if (!o.rules.empty())
        table.withAlarms();
    RotatingFile file(o.out, table.header(), {o.rotateBytes, o.rotateSeconds});
    const long long start = steadyMs();
    // The readings that came while the units were connected one after the other are older than the
    // first tick: the rows of the first unit would follow its readings late for the whole run. What
    // the library has handed over of them is dropped (what it still holds in a batch is not).
    for (const auto& link : links)
        link->skipWaiting();
    std::string reason;
    if (!file.open(epochMs(), start, reason)) {
        std::fprintf(stderr, "qmxctl: cannot write %s: %s\n", o.out.c_str(), whyNotWritable(o.out).c_str());
        return kUnitError;
    }
    std::fprintf(stderr, "qmxctl: logging %zu unit%s to %s\n", links.size(), links.size() > 1 ? "s" : "",
                 o.out.c_str());
    int result = kOk;
    std::vector<LinkEvents> said(links.size());
    std::string row;
    std::vector<qmx::proto::Reading> fresh;
    std::vector<std::deque<qmx::proto::Reading>> backlog(links.size());
    // Ticks are handled a batch's worth at a time; each row carries its own tick's time. Units that
    // send four or more readings a fifth of a second are handed over by the library in batches of
    // the pace they are asked at, so that no unit thread wakes more often than the logger: half a
    // second when the log only writes the file (its rows reach the disk once a second anyway), a
    // fifth of a second when alarms are raised or readings published from it. Slower units are
    // taken a tenth of a second at a time (at most one reading a poll at intervals of 100 ms and
    // more, so that a reading carries the range of its own time).
    const bool batched = o.interval * 4 <= 200; // the library hands the units' readings over in batches
    const bool timely = !o.rules.empty() || !publishers.empty();
    const int batchMs = !batched ? 100 : timely ? 200 : 500;
    // A tick is written two batches after its time, so that a reading that came late (a busy
    // machine, a batch handed over late) still finds its own row instead of leaving it empty and
    // then crowding out a later one.
    const int lagMs = 2 * batchMs;
    // A moment slower than this (the machine asleep, the process stopped) skips the ticks it
    // missed; up to it, every reading waits for its tick.
    const int slowMs = lagMs + 2 * batchMs;
    // Readings a unit at the tick's pace has waiting at most.
    const std::size_t keep = static_cast<std::size_t>(slowMs / o.interval) + 2;
    std::vector<char> down(links.size(), 0);
    const long long wakeTicks = std::max(1, batchMs / o.interval);
    long long k = 0; // the next tick, due at start + k * interval
    // Writes @p due ticks from the next one on, each with what is waiting for it. The last ticks of
    // the run (@p last) take their readings from the oldest on, whatever came after them.
    const auto writeTicks = [&](long long due, long long now, long long epochNow, bool last) {
        for (; due > 0; --due, ++k) {
            for (std::size_t i = 0; i < links.size(); ++i) {
                // Each tick takes the oldest reading waiting, so that every reading of a unit at the
                // tick's pace is a row; a unit faster than the ticks has its older readings passed
                // over. An average takes them all, spread over the ticks.
                std::deque<qmx::proto::Reading>& waiting = backlog[i];
                std::size_t take =
                    o.average > 1 ? (waiting.size() + static_cast<std::size_t>(due) - 1) / static_cast<std::size_t>(due)
                                  : 1;
                while (o.average == 1 && !last && waiting.size() > keep)
                    waiting.pop_front();
                for (; take > 0 && !waiting.empty(); --take) {
                    table.add(i, waiting.front());
                    waiting.pop_front();
                }
                if (down[i])
                    table.gone(i);
            }
            const long long tick = start + k * o.interval;
            if (!o.rules.empty())
                table.setAlarms(raisedRules(alarms, columns));
            if (table.tick(epochNow - (now - tick), tick - start, row) && !file.write(row, epochNow, now, reason)) {
                std::fprintf(stderr, "qmxctl: cannot write %s: %s\n", file.current().c_str(), reason.c_str());
                return false;
            }
        }
        return true;
    };
    // Takes what the units sent since the last poll.
    const auto pollUnits = [&](long long now, long long epochNow) {
        const bool acknowledge = g_acknowledgeAlarms != 0;
        g_acknowledgeAlarms = 0;
        for (std::size_t i = 0; i < links.size(); ++i) {
            fresh.clear();
            UnitLink::Event event;
            std::string text;
            links[i]->poll(now, o.reconnect, fresh, event, text);
            backlog[i].insert(backlog[i].end(), fresh.begin(), fresh.end());
            runAlarms(alarms[i], fresh, now, acknowledge, i < publishers.size() ? publishers[i].get() : nullptr);
            if (i < publishers.size())
                offerBatch(*publishers[i], fresh, epochNow, o.interval);
            down[i] = !links[i]->up();
            if (!said[i].say(event, text, columns[i].port, columns[i].model->name, o.reconnect))
                result = kUnitError;
        }
    };
    const long long endAt = o.duration > 0 ? start + o.duration * 1000LL : -1;
    long long polledAt = start; // the last poll, on the grid of batches
    while (!g_stop && result == kOk && (endAt < 0 || steadyMs() < endAt)) {
        const long long now = steadyMs();
        const long long epochNow = epochMs();
        pollUnits(now, epochNow);
        polledAt = now;
        long long due = std::max(0LL, (now - lagMs - start) / o.interval + 1 - k);
        if (due > slowMs / o.interval) {
            // A slow moment: the ticks it missed are skipped.
            k += due - wakeTicks;
            due = wakeTicks;
        }
        if (!writeTicks(due, now, epochNow, false))
            return kUnitError;
        if (g_reopen) {
            g_reopen = 0;
            if (!file.reopen(epochMs(), steadyMs(), reason)) {
                std::fprintf(stderr, "qmxctl: cannot reopen %s: %s\n", o.out.c_str(), reason.c_str());
                return kUnitError;
            }
        }
        // The next poll, once the next ticks are due, on the library's grid of batches: the units'
        // I/O threads and this one wake together.
        const long long wake = qmx::grid::nextMultiple(start + lagMs + (k + wakeTicks - 1) * o.interval - 1, batchMs);
        sleepTill(wake, [] { return g_stop || g_reopen; });
    }
    // At the end, the ticks up to this moment (or up to --duration) get what came for them: nothing
    // is left out for the lag. What came since the last poll is handed over by the next grid point
    // (where the library hands readings over in batches, a little after it, once the reading that
    // times the batch came): the units are polled once more there, a batch after the last poll, so
    // that a unit taken a reading at a time still gives one reading a poll, with its own range.
    if (result == kOk) {
        const long long now = steadyMs();
        const long long end = endAt >= 0 ? std::min(now, endAt) : now;
        const long long endEpoch = epochMs() - (now - end);
        sleepTill(polledAt + batchMs + (batched ? kLastBatchMs : 0), [] { return false; });
        pollUnits(steadyMs(), epochMs());
        if (result == kOk && !writeTicks(std::max(0LL, (end - start) / o.interval + 1 - k), end, endEpoch, true))
            return kUnitError;
    }
    for (std::size_t i = 0; i < publishers.size(); ++i)
        stopPublisher(*publishers[i], columns[i].port);
    if (!file.close(reason)) {
        std::fprintf(stderr, "qmxctl: cannot write %s: %s\n", file.current().c_str(), reason.c_str());
        return kUnitError;
    }
    return result;
}

// A --rule of log: "CH1 above 3" for the first unit, "COM202 CH1 above 3" for the unit on COM202.
bool addRule(const char* value, LogOptions& o)
{
    std::string text = value;
    int port = o.ports.front();
    const std::size_t blank = text.find(' ');
    if (text.rfind("COM", 0) == 0 && blank != std::string::npos) {
        port = qmx::portNumberOf(text.substr(0, blank));
        if (std::find(o.ports.begin(), o.ports.end(), port) == o.ports.end()) {
            std::fprintf(stderr, "qmxctl: bad rule '%s': %s is not logged\n", value, text.substr(0, blank).c_str());
            return false;
        }
        text.erase(0, blank + 1);
    }
    std::string error;
    auto rule = qmx::alarm::parseRule(text, error);
    if (!rule) {
        std::fprintf(stderr, "qmxctl: bad rule '%s': %s\n", value, error.c_str());
        return false;
    }
    o.rules.emplace_back(port, std::move(*rule));
    return true;
}

int runLog(int argc, char** argv)
{
    LogOptions o;
    const auto own = [&o](const std::string& opt, const char* value) {
        if (opt == "--out") {
            o.out = value;
            return true;
        }
        if (opt == "--rotate-size")
            return parseInt(value, o.rotateBytes, 1, 1LL << 50);
        if (opt == "--rotate-time")
            return parseInt(value, o.rotateSeconds, 1, 100000000);
        if (opt == "--average")
            return parseInt(value, o.average, 1, 1000000);
        if (opt == "--rule")
            return addRule(value, o);
        return false;
    };
    if (parseRunOptions(argc, argv, o, own) != kOk)
        return kUsage;
    if (o.out.empty()) {
        std::fprintf(stderr, "qmxctl: log needs --out FILE\n");
        return kUsage;
    }
    if (!o.mqtt.url.empty() && checkMqtt(o.mqtt) != kOk)
        return kUsage;
    struct sigaction hup {};
    hup.sa_handler = onHangUp;
    sigemptyset(&hup.sa_mask);
    sigaction(SIGHUP, &hup, nullptr);
    struct sigaction ack {};
    ack.sa_handler = onAcknowledgeAlarms;
    sigemptyset(&ack.sa_mask);
    sigaction(SIGUSR1, &ack, nullptr);
    return o.unattended() ? tickLog(o) : libraryLog(o);
}

} // namespace

const Command kLog{"log",
                   "qmxctl log COMn [COMn ...] --out FILE [--interval MS] [--duration S]\n"
                   "           [--reconnect] [--rotate-size BYTES] [--rotate-time S] [--average N]\n"
                   "           [--rule [COMn] RULE ...]\n"
                   "           [--mqtt URL [--topic-prefix P] [--site NAME] [--qos 0|1]\n"
                   "            [--user U --password-file F] [--tls-ca FILE] [--ha-discovery]\n"
                   "            [--queue N]]\n",
                   runLog};

} // namespace qmxctl
