// What logging costs, per row, beside a general-purpose logger. Each logger runs as a process of
// its own and is measured whole (user and system CPU from wait4), the emulator never counted:
//   ctl.multi_log_cpu_us_per_row   `qmxctl log` of four QMX-106 at 10 ms into one file, per row
//   ctl.multi_log_ratio_to_one_unit  that against one QMX-106 logged by the device library
//   peer.log_cpu_us_per_row        sigrok-cli, its demo driver with 4 analog channels at 100 Hz,
//                                  `-O analog` to a file, per sample of the 4 channels
//   lib.log_cpu_ratio_to_peer      one QMX-106 at 10 ms (4 channels, 100 rows a second) logged
//                                  by the device library against sigrok-cli, in the same run
// The three loggers run side by side, at the same time, in ROUNDS rounds of SECONDS each; each
// figure is the median of its rounds (a virtual machine's load moves a single round's figures by a
// fifth and more).
// Usage: bench_log [SECONDS [ROUNDS]]  (30 s, 3 rounds by default)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qmx/ports.h"

extern char** environ;

namespace {

struct Run {
    double cpuSeconds = 0;
    int exitCode = -1;
};

// Starts @p args with its output thrown away; 0 when it could not start.
pid_t start(const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&quiet);
    return pid;
}

// Waits for @p pid (0: it did not start) to end; its CPU time, user and system.
Run finish(pid_t pid)
{
    Run run;
    if (pid) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// Lines of @p file that begin with @p start.
long countLines(const std::string& file, const std::string& start)
{
    long n = 0;
    std::ifstream f(file);
    for (std::string line; std::getline(f, line);)
        n += line.compare(0, start.size(), start) == 0;
    return n;
}

// Rows of a data file: lines that begin with a time.
long dataRows(const std::string& file)
{
    long n = 0;
    for (char d = '0'; d <= '9'; ++d)
        n += countLines(file, std::string(1, d));
    return n;
}

double perRowUs(const Run& run, long rows) { return rows > 0 ? run.cpuSeconds / static_cast<double>(rows) * 1e6 : -1; }

// A figure that a round could not measure (-1) counts as the worst of all; figure() prints it as -1 again.
constexpr double kUnmeasured = 1e9;
double counted(double v) { return v < 0 ? kUnmeasured : v; }
double figure(double v) { return v >= kUnmeasured ? -1.0 : v; }

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The figures of one round; a logger that wrote nothing reads -1.
struct Round {
    double multiUs = -1, multiRatio = -1, peerUs = -1, peerRatio = -1;
};

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    const std::string self = argv[0];
    const std::string bin = self.substr(0, self.rfind('/'));
    const std::string work = std::filesystem::temp_directory_path() / ("bench_log." + std::to_string(::getpid()));
    std::filesystem::create_directories(work);

    // Five QMX-106 in an emulator of their own (it runs beside the loggers, not measured): one
    // for the one-unit log, four for the file of four.
    const std::vector<std::string> ports{"COM241", "COM242", "COM243", "COM244", "COM245"};
    std::vector<std::string> sim{bin + "/qmx-sim"};
    for (const auto& p : ports) {
        sim.push_back("--unit");
        sim.push_back("106:" + p);
    }
    const pid_t simPid = start(sim);
    if (simPid == 0) {
        std::fprintf(stderr, "bench_log: cannot start qmx-sim\n");
        return 1;
    }
    const std::string last = qmx::portsFolder() + "/" + ports.back();
    for (int i = 0; i < 150 && !std::filesystem::exists(last); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // The three loggers run at the same time, so that each meets the machine as the others do:
    // on a virtual machine the cost of a wake-up moves with the load of the moment, and runs one
    // after the other compared the loggers at different moments as much as the loggers.
    const auto round = [&](int n) {
        Round r;
        const std::string duration = std::to_string(seconds);
        const std::string one = work + "/one" + std::to_string(n) + ".csv";
        const pid_t onePid =
            start({bin + "/qmxctl", "log", ports[0], "--out", one, "--interval", "10", "--duration", duration});
        const std::string multi = work + "/multi" + std::to_string(n) + ".csv";
        std::vector<std::string> multiArgs{bin + "/qmxctl", "log"};
        multiArgs.insert(multiArgs.end(), ports.begin() + 1, ports.end());
        multiArgs.insert(multiArgs.end(), {"--out", multi, "--interval", "10", "--duration", duration});
        const pid_t multiPid = start(multiArgs);
        // sigrok-cli paces its demo driver at the sample rate; each sample is a line per channel.
        const std::string peer = work + "/peer" + std::to_string(n) + ".txt";
        const pid_t peerPid =
            start({"/usr/bin/sigrok-cli", "-d", "demo:analog_channels=4:logic_channels=0", "-c", "samplerate=100",
                   "--time", std::to_string(seconds * 1000), "-O", "analog", "-o", peer});
        const Run oneRun = finish(onePid), multiRun = finish(multiPid), peerRun = finish(peerPid);
        const long oneRows = dataRows(one), multiRows = dataRows(multi), peerRows = countLines(peer, "A0:");
        const double oneUs = perRowUs(oneRun, oneRows), multiUs = perRowUs(multiRun, multiRows),
                     peerUs = perRowUs(peerRun, peerRows);
        r.multiUs = multiUs;
        r.multiRatio = oneUs > 0 && multiUs > 0 ? multiUs / oneUs : -1;
        r.peerUs = peerUs;
        r.peerRatio = peerUs > 0 && oneUs > 0 ? oneUs / peerUs : -1;
        std::fprintf(stderr,
                     "bench_log: round %d: rows %ld (one unit, exit %d, %.1f us), %ld (four units, exit %d, %.1f us), "
                     "%ld (sigrok-cli, exit %d, %.1f us): ratios %.2f and %.2f\n",
                     n, oneRows, oneRun.exitCode, oneUs, multiRows, multiRun.exitCode, multiUs, peerRows,
                     peerRun.exitCode, peerUs, r.multiRatio, r.peerRatio);
        return r;
    };
    std::vector<double> multiUs, multiRatio, peerUs, peerRatio;
    for (int n = 1; n <= rounds; ++n) {
        const Round r = round(n);
        // A round in which a logger wrote nothing counts against the figures as -1, never as a good one.
        multiUs.push_back(counted(r.multiUs));
        multiRatio.push_back(counted(r.multiRatio));
        peerUs.push_back(counted(r.peerUs));
        peerRatio.push_back(counted(r.peerRatio));
    }
    ::kill(simPid, SIGTERM);
    ::waitpid(simPid, nullptr, 0);
    std::filesystem::remove_all(work);
    std::printf("ctl.multi_log_cpu_us_per_row: %.1f\n", figure(median(multiUs)));
    std::printf("ctl.multi_log_ratio_to_one_unit: %.2f\n", figure(median(multiRatio)));
    std::printf("peer.log_cpu_us_per_row: %.1f\n", figure(median(peerUs)));
    std::printf("lib.log_cpu_ratio_to_peer: %.2f\n", figure(median(peerRatio)));
    return 0;
}
