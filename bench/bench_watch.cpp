// `qmxctl watch` end to end: an emulated QMX-106 at 10 ms (served by this process, so that the
// moment each reading goes on the line is known) watched by qmxctl with rules at levels its
// 20 s sine crosses (hold 0). Prints "name: value" lines:
//   alarm.latency_ms_p99      the emulator sends the reading that crosses -> its raise line arrives
//                             from qmxctl's standard output
//   alarm.watch_cpu_share     CPU time of the qmxctl process (all its threads) over wall time
// Usage: bench_watch [SECONDS]  (60 by default). The figures count only when qmxctl watched, raised
// and each raise was found among the readings sent; otherwise they read "not run (...)", exit 1.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimHost.h"
#include "qmx/catalog.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPort = 226;
constexpr int kChannels = 4;
// Readings of the first moments are the start's, not crossings: their raises are not counted.
constexpr double kSettleS = 2.0;

struct Sent {
    Clock::time_point at;
    std::array<float, kChannels> values; // as they go on the line: singles
};

// A raise line: "TIME raise QMX-106 COM226 CH2 -33.1 mA: RULE". False for any other line.
bool parseRaise(const std::string& line, int& channel, float& value)
{
    const std::size_t at = line.find(" raise ");
    const std::size_t ch = line.find(" CH", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || ch == std::string::npos)
        return false;
    char* end = nullptr;
    channel = static_cast<int>(std::strtol(line.c_str() + ch + 3, &end, 10));
    const double v = std::strtod(end, &end);
    if (channel < 1 || channel > kChannels || *end != ' ')
        return false;
    value = static_cast<float>(v);
    return true;
}

// The rules: above and below each of nine levels around each channel's middle (the sine's
// amplitude is 5 mA), hysteresis 1 (above the noise, so that each passage raises once).
std::vector<std::string> ruleArguments()
{
    const double middles[kChannels] = {120.5, -35.2, 8.1, 250.0};
    std::vector<std::string> args;
    for (int c = 0; c < kChannels; ++c)
        for (int step = -4; step <= 4; ++step)
            for (const char* condition : {"above", "below"}) {
                char rule[80];
                std::snprintf(rule, sizeof rule, "CH%d %s %.1f hysteresis 1", c + 1, condition, middles[c] + step);
                args.push_back("--rule");
                args.push_back(rule);
            }
    return args;
}

double percentile99(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    const std::string self = argv[0];
    const std::string bin = self.substr(0, self.rfind('/'));
    char runtime[] = "/tmp/qmxbench-XXXXXX";
    if (!mkdtemp(runtime))
        return 1;
    setenv("XDG_RUNTIME_DIR", runtime, 1);

    std::mutex sentMutex; // guards sent
    std::vector<Sent> sent;
    qmx::sim::SimHost host(std::string(runtime) + "/qmxcontrol/ports");
    qmx::sim::UnitOptions o;
    o.model = 106;
    o.port = kPort;
    std::string error;
    if (!host.add(o, error)) {
        std::fprintf(stderr, "bench_watch: %s\n", error.c_str());
        return 1;
    }
    host.device(kPort)->onReading([&](const qmx::proto::Reading& r) {
        Sent s{Clock::now(), {}};
        for (int c = 0; c < kChannels; ++c)
            s.values[static_cast<std::size_t>(c)] = static_cast<float>(r.values[static_cast<std::size_t>(c)]);
        std::lock_guard lock(sentMutex);
        sent.push_back(s);
    });
    std::atomic<bool> stop{false};
    std::thread sim([&] {
        while (!stop)
            host.step(1000);
    });

    int out[2];
    if (::pipe(out) != 0)
        return 1;
    std::vector<std::string> args = {bin + "/qmxctl", "watch", "COM" + std::to_string(kPort), "--interval", "10"};
    for (std::string& a : ruleArguments())
        args.push_back(std::move(a));
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv2;
        for (auto& a : args)
            argv2.push_back(a.data());
        argv2.push_back(nullptr);
        ::execv(argv2[0], argv2.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // Ends the watch after the measured time; the pipe's end then ends the reading below.
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        ::kill(watcher, SIGTERM);
    });

    std::vector<double> latencyMs;
    std::size_t raises = 0, unmatched = 0;
    bool watching = false;
    Clock::time_point watchingSince;
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0)
            continue; // interrupted
        const Clock::time_point arrived = Clock::now();
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            const std::string line = pending.substr(0, eol);
            if (!watching && line.starts_with("# watching ")) {
                watching = true;
                watchingSince = arrived;
            }
            int channel = 0;
            float value = 0;
            if (!watching || !parseRaise(line, channel, value) ||
                std::chrono::duration<double>(arrived - watchingSince).count() < kSettleS)
                continue;
            ++raises;
            // The newest reading sent before the line came with that value on that channel.
            std::lock_guard lock(sentMutex);
            auto it = std::find_if(sent.rbegin(), sent.rend(), [&](const Sent& s) {
                return s.at <= arrived && s.values[static_cast<std::size_t>(channel - 1)] == value;
            });
            if (it == sent.rend()) {
                ++unmatched;
                continue;
            }
            latencyMs.push_back(std::chrono::duration<double, std::milli>(arrived - it->at).count());
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(watcher, &status, 0, &usage);
    timer.join();
    stop = true;
    host.wake();
    sim.join();
    host.close();
    std::string rm = std::string("rm -rf '") + runtime + "'";
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "bench_watch: %s left behind\n", runtime);

    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::fprintf(stderr, "bench_watch: %zu readings sent, %zu raises after the start, %zu not found among them\n",
                 sent.size(), raises, unmatched);
    const char* why = !watching                                        ? "qmxctl did not watch"
                      : !WIFEXITED(status) || WEXITSTATUS(status) != 0 ? "qmxctl did not end normally"
                      : latencyMs.size() < 20                          ? "too few raises"
                      : unmatched > 0                                  ? "a raise without its reading"
                                                                       : nullptr;
    if (why) {
        std::printf("alarm.latency_ms_p99: not run (%s)\n", why);
        std::printf("alarm.watch_cpu_share: not run (%s)\n", why);
        return 1;
    }
    std::printf("alarm.latency_ms_p99: %.2f\n", percentile99(latencyMs));
    std::printf("alarm.watch_cpu_share: %.4f\n", cpu / seconds);
    return 0;
}
