// Device library benchmark: all twelve models streaming at their fastest
// interval over pseudo-terminals. Prints "name: value" lines:
//   wire.qmx106_line_load       share of the 57600-baud line the QMX-106 at 10 ms uses
//   lib.reading_latency_ms_p99  emulator writes a reading -> QmxGetDataRange returns it
//   lib.cpu_share_12_units      CPU time of the library's threads over wall time
//   lib.unplug_seen_ms_logging  a QMX-106 at 10 ms, only logged (read in batches), unplugged ->
//                               logging has ended
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimHost.h"
#include "qmx.h"
#include "qmx/catalog.h"

using Clock = std::chrono::steady_clock;

namespace {

// CPU seconds of this process's threads whose name starts with @p prefix.
double threadCpuSeconds(const std::string& prefix)
{
    // Sums user and system CPU seconds over every thread of this process whose name matches; the
    // caller takes the difference of two such sums, so threads that exist at only one of the two
    // calls count only partly or not at all.
    double total = 0;
    // Linux keeps one directory per thread here; when it cannot be opened the sum is 0.
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return 0;
    // The utime and stime fields of a thread's stat file count clock ticks, so each sum is divided
    // by this rate: 250 ticks at 100 ticks a second give 2.5 s.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (dirent* e = readdir(dir)) {
        // Skips the "." and ".." entries.
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        // A rfind at position 0 is a starts-with test against the thread's name in comm.
        if (name.rfind(prefix, 0) != 0)
            continue;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        // The thread name inside the parentheses may hold spaces, so parsing starts after the last
        // ')'. Skipping ") " leaves the stream at field 3, which is why the loop counts from 3.
        const auto close = line.rfind(')');
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        // The counter i is the field's number in the stat line: 14 is utime and 15 is stime.
        // Reading stops after 15.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        total += static_cast<double>(utime + stime) / tick;
    }
    closedir(dir);
    return total;
}

// A QMX-106 at 10 ms whose readings only go to its data file (so they are read in batches) is
// unplugged: the time from its port going away until logging has ended; -1 when it failed.
double unplugSeenMs(const std::string& portsFolder)
{
    // Port 240 lies outside the 201 upward range that main gives the twelve catalogue units.
    constexpr int kPort = 240;
    constexpr int kUnplugMs = 2000;
    qmx::sim::SimHost host(portsFolder);
    qmx::sim::UnitOptions o;
    o.model = 106;
    o.port = kPort;
    o.disconnectAfterMs = kUnplugMs;
    std::string error;
    if (!host.add(o, error))
        return -1;
    // The unplug instant is taken as this moment plus kUnplugMs, so the figure is the time since
    // adding minus 2000 ms.
    const auto plugged = Clock::now();
    std::atomic<bool> stop{false};
    // The emulator has to keep running in a thread of its own while this thread blocks on the
    // library's calls.
    std::thread sim([&] {
        while (!stop)
            host.step(1);
    });
    double seen = -1;
    char folder[] = "/tmp/qmxbench-log-XXXXXX";
    const int h = QmxStart(kPort, 57600, 10);
    const auto until = Clock::now() + std::chrono::seconds(10);
    // A positive type means the unit has answered. The same 10 s deadline also bounds the logging
    // wait below.
    while (h >= 0 && QmxGetType(h) <= 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // mkdtemp replaces the XXXXXX in place, which is why folder is a writable array.
    if (h >= 0 && mkdtemp(folder)) {
        const std::string file = std::string(folder) + "/unplug.csv";
        if (QmxLogOut(h, 1, file.c_str()) == 0) {
            // Polls every 1 ms, so the figure is only as fine as about 1 ms.
            while (QmxLogState(h) == 1 && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // seen stays -1 if logging was still on at the deadline.
            if (QmxLogState(h) == 0)
                seen = std::chrono::duration<double, std::milli>(Clock::now() - plugged).count() - kUnplugMs;
        }
        // The file and the folder are removed whether or not logging started.
        unlink(file.c_str());
        rmdir(folder);
    }
    // The handle is stopped while the emulator still runs; only then does the step thread end and
    // the host close.
    if (h >= 0)
        QmxStop(h);
    stop = true;
    sim.join();
    host.close();
    return seen;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    char runtime[] = "/tmp/qmxbench-XXXXXX";
    if (!mkdtemp(runtime))
        return 1;
    // Points the runtime folder at a fresh private one before anything starts. The emulator's
    // ports folder is built from the same path, and the whole tree is removed at the end.
    setenv("XDG_RUNTIME_DIR", runtime, 1);

    qmx::sim::SimHost host(std::string(runtime) + "/qmxcontrol/ports");
    // Holds, per index up to 255, the steady_clock count of the last stream write. It is written
    // on the emulator's thread and read on this one, hence the atomics.
    std::array<std::atomic<long long>, 256> lastSend{};
    std::atomic<long long> bytes106{0};
    // Ports are handed out from 201 in catalogue order, the same base the loop below counts from.
    const int port106 = 201 + qmx::modelByCode(106)->type;
    host.onStream = [&](int port, std::size_t bytes) {
        // The raw tick count is divided by 1e6 later to give milliseconds.
        lastSend[static_cast<std::size_t>(port)].store(Clock::now().time_since_epoch().count());
        if (port == port106)
            bytes106 += static_cast<long long>(bytes);
    };
    std::vector<int> ports;
    int port = 201;
    const char* only = std::getenv("QMX_BENCH_ONLY"); // one model code, for looking into one unit
    for (const auto& model : qmx::models()) {
        if (only && std::atoi(only) != model.code) {
            // A skipped model still takes a port number and a 0 slot, so ports[i] stays lined up
            // with models()[i].
            ports.push_back(0);
            ++port;
            continue;
        }
        qmx::sim::UnitOptions o;
        o.model = model.code;
        o.port = port;
        std::string error;
        if (!host.add(o, error)) {
            std::fprintf(stderr, "bench: %s\n", error.c_str());
            return 1;
        }
        ports.push_back(port++);
    }
    std::atomic<bool> stop{false};
    std::thread sim([&] {
        while (!stop)
            host.step(1);
    });

    QmxInitialize();
    std::vector<int> handles;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i] == 0)
            continue;
        const qmx::ModelInfo& model = qmx::models()[i];
        // Each unit is started at its model's fastest interval.
        const int h = QmxStart(ports[i], 57600, model.intervalMin);
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (h >= 0 && QmxGetType(h) <= 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (h < 0 || QmxGetType(h) <= 0) {
            std::fprintf(stderr, "bench: COM%d does not answer\n", ports[i]);
            return 1;
        }
        handles.push_back(h);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // streams settle

    // Readings that came while the streams settled are old news: take them first.
    for (int h : handles) {
        double v[6];
        int s[6], c = 6, r = 0;
        QmxGetDataRange(h, v, s, &c, &r);
    }
    std::vector<double> latencies;
    // The baseline is taken after the settle phase, so start-up work is not charged.
    const double cpuBefore = threadCpuSeconds("qmx COM");
    const auto wallStart = Clock::now();
    const long long bytesStart = bytes106.load();
    double values[6];
    int status[6];
    // Static so that 8 KB does not sit on the stack. It only receives data that is thrown away.
    static double buffer[1024];
    std::vector<double> lateness; // how late the poller itself wakes: part of every latency measured
    while (Clock::now() - wallStart < std::chrono::seconds(seconds)) {
        for (int h : handles) {
            int channels = 6, range = 0;
            // A return of 0 is taken as a new reading. Its latency is now minus the last write
            // time stored for index h.
            if (QmxGetDataRange(h, values, status, &channels, &range) == 0) {
                const long long sent = lastSend[static_cast<std::size_t>(h)].load();
                latencies.push_back(static_cast<double>(Clock::now().time_since_epoch().count() - sent) / 1e6);
            }
            // Called with room for 1024 values each pass, and the result is discarded.
            QmxGetDataBuffer(h, buffer, nullptr, 1024);
        }
        const auto before = Clock::now();
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
        // How much longer than 1 ms the sleep took: a 1.3 ms sleep records 0.3.
        lateness.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count() - 1.0);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = threadCpuSeconds("qmx COM") - cpuBefore;
    // Counts 10 bits on the wire per byte, start and stop bits included. For example, 2880 bytes a
    // second gives 28800 / 57600 = 0.5.
    const double load = static_cast<double>(bytes106.load() - bytesStart) * 10.0 / 57600.0 / wall;

    for (int h : handles)
        QmxStop(h);
    stop = true;
    sim.join();
    host.close();
    // Runs after the main emulator closed, with a host of its own on the same ports folder. It is
    // skipped when one model is selected.
    const double unplugSeen = only ? -1 : unplugSeenMs(std::string(runtime) + "/qmxcontrol/ports");
    // Terminated only after the unplug test, since that test still uses the library.
    QmxTerminate();
    // rmdir removes only empty folders, so they go deepest first.
    rmdir((std::string(runtime) + "/qmxcontrol/ports").c_str());
    rmdir((std::string(runtime) + "/qmxcontrol").c_str());
    rmdir(runtime);

    std::sort(latencies.begin(), latencies.end());
    // The 99th percentile is taken by index: 1000 readings give element 990, and no readings give
    // -1.
    const double p99 = latencies.empty() ? -1 : latencies[latencies.size() * 99 / 100];
    std::printf("wire.qmx106_line_load: %.3f\n", load);
    std::printf("lib.reading_latency_ms_p99: %.2f\n", p99);
    std::printf("lib.cpu_share_12_units: %.4f\n", cpu / wall);
    if (!only)
        std::printf("lib.unplug_seen_ms_logging: %.1f\n", unplugSeen);
    std::sort(lateness.begin(), lateness.end());
    // The poller's own lateness goes to stderr only, next to the figures.
    if (!lateness.empty())
        std::fprintf(stderr, "bench: poller wakes late by p99 %.2f ms, max %.2f ms\n",
                     lateness[lateness.size() * 99 / 100], lateness.back());
    if (!latencies.empty())
        std::fprintf(stderr, "bench: %zu readings over %.1f s; latency p50 %.2f p90 %.2f max %.2f ms\n",
                     latencies.size(), wall, latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10],
                     latencies.back());
    return 0;
}
