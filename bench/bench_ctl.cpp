// Costs of the command-line tool and the emulator, each process measured on its own (the
// emulator's CPU is never counted for the tool, nor the tool's for the emulator). Prints
// "name: value" lines:
//   lib.log_cpu_us_per_row        CPU of `qmxctl log` (whole process) per CSV row, a QMX-106 at 10 ms
//   ctl.idle_cpu_share            CPU over wall time of `qmxctl read` of a unit at 60000 ms
//   sim.idle_cpu_share_per_unit   CPU over wall time of qmx-sim serving 12 units at 60000 ms, per unit
// Usage: bench_ctl [SECONDS]  (30 by default: the logging first, on its own, then the idle ones)
// A figure counts only when its processes did their part: the log ended normally with rows in
// it, and every reader read its unit and was still running when measured. Otherwise it reads
// "not run (...)" and the exit status is 1.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_bin;

pid_t spawn(const std::vector<std::string>& args, const std::string& out = "/dev/null")
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (FILE* f = std::freopen(out.c_str(), "w", stdout); !f)
            ::_exit(127);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// CPU time of a running process so far, all its live threads, in seconds (scheduler clock, ns).
double cpuSeconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir)
        return 0;
    double total = 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream s(tasks + "/" + e->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (s >> ns)
            total += static_cast<double>(ns) / 1e9;
    }
    ::closedir(dir);
    return total;
}

// Waits until `qmxctl list` shows @p name (the emulator has registered its ports).
bool waitListed(const std::string& name)
{
    for (int i = 0; i < 100; ++i) {
        const std::string out = "/tmp/bench_ctl_list." + std::to_string(::getpid());
        const pid_t p = spawn({g_bin + "/qmxctl", "list"}, out);
        int st = 0;
        ::waitpid(p, &st, 0);
        std::ifstream f(out);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::remove(out.c_str());
        if (text.find(name) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void stopProcess(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const std::string self = argv[0];
    g_bin = self.substr(0, self.rfind('/'));
    constexpr int kIdleUnits = 12;

    // The unit that is logged, in an emulator of its own, logged with nothing else running.
    const pid_t logSim = spawn({g_bin + "/qmx-sim", "--unit", "106:COM221"});
    if (!waitListed("COM221")) {
        std::fprintf(stderr, "bench_ctl: the emulator did not register its port\n");
        return 1;
    }
    const std::string csv = "/tmp/bench_ctl." + std::to_string(::getpid()) + ".csv";
    std::remove(csv.c_str());
    const pid_t logger = spawn(
        {g_bin + "/qmxctl", "log", "COM221", "--out", csv, "--interval", "10", "--duration", std::to_string(seconds)});
    int status = 0;
    rusage usage{};
    ::wait4(logger, &status, 0, &usage);
    const double logCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    long rows = 0;
    std::ifstream f(csv);
    for (std::string line; std::getline(f, line);)
        rows += !line.empty() && line[0] >= '0' && line[0] <= '9';
    std::remove(csv.c_str());
    stopProcess(logSim);

    // Twelve idle units, each read by a qmxctl of its own.
    std::vector<std::string> idleArgs{g_bin + "/qmx-sim"};
    for (int i = 0; i < kIdleUnits; ++i) {
        idleArgs.push_back("--unit");
        idleArgs.push_back("101:COM" + std::to_string(222 + i));
    }
    const pid_t idleSim = spawn(idleArgs);
    if (!waitListed("COM233")) {
        std::fprintf(stderr, "bench_ctl: the emulator did not register its ports\n");
        return 1;
    }
    std::vector<pid_t> readers;
    std::vector<std::string> readerOut;
    for (int i = 0; i < kIdleUnits; ++i) {
        readerOut.push_back("/tmp/bench_ctl_read." + std::to_string(::getpid()) + "." + std::to_string(i));
        readers.push_back(spawn({g_bin + "/qmxctl", "read", "COM" + std::to_string(222 + i), "--interval", "60000"},
                                readerOut.back()));
    }

    // The idle processes, measured once they have connected.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto t0 = std::chrono::steady_clock::now();
    const double sim0 = cpuSeconds(idleSim);
    std::vector<double> read0;
    for (pid_t r : readers)
        read0.push_back(cpuSeconds(r));
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double simShare = (cpuSeconds(idleSim) - sim0) / wall / kIdleUnits;
    double readShare = 0;
    for (std::size_t i = 0; i < readers.size(); ++i)
        readShare += (cpuSeconds(readers[i]) - read0[i]) / wall / static_cast<double>(readers.size());

    // Every reader still running (a reader that died costs nothing, and measures nothing), and
    // each read its unit once (its first reading comes at once).
    int readersDead = 0, readersSilent = 0;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        int st = 0;
        readersDead += ::waitpid(readers[i], &st, WNOHANG) != 0;
        std::ifstream out(readerOut[i]);
        std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        readersSilent += text.find("\nrange ") == std::string::npos && text.rfind("range ", 0) != 0;
        std::remove(readerOut[i].c_str());
    }
    for (pid_t r : readers)
        stopProcess(r);
    stopProcess(idleSim);
    const bool logged = WIFEXITED(status) && WEXITSTATUS(status) == 0 && rows > 0;
    std::fprintf(stderr, "bench_ctl: %ld rows logged, exit %d; %d readers died, %d read nothing\n", rows,
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1, readersDead, readersSilent);
    int failed = 0;
    if (logged) {
        std::printf("lib.log_cpu_us_per_row: %.1f\n", logCpu / static_cast<double>(rows) * 1e6);
    } else {
        std::printf("lib.log_cpu_us_per_row: not run (qmxctl log wrote %ld rows, exit %d)\n", rows,
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        ++failed;
    }
    if (readersDead == 0 && readersSilent == 0) {
        std::printf("ctl.idle_cpu_share: %.5f\n", readShare);
        std::printf("sim.idle_cpu_share_per_unit: %.5f\n", simShare);
    } else {
        std::printf("ctl.idle_cpu_share: not run (%d of %d readers died, %d read nothing)\n", readersDead, kIdleUnits,
                    readersSilent);
        std::printf("sim.idle_cpu_share_per_unit: not run (its units were not all read)\n");
        ++failed;
    }
    return failed ? 1 : 0;
}
