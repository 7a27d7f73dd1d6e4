// The MQTT publisher against a mosquitto of its own on loopback (a free port, a private folder):
// The unit is the fastest there is: a QMX-106 at 10 ms, 100 readings a second of four channels,
// each channel a message of its own (400 messages a second).
//   mqtt.publish_latency_ms_p99  a reading handed to the publisher -> a subscriber (mosquitto_sub,
//                                another process) has its CH1 message; QoS 0
//   mqtt.cpu_us_per_reading      CPU of this process per reading published (the publisher's thread,
//                                the hand-over and the pacing of the readings; not the thread that
//                                reads the subscriber's pipe, which stands for another process),
//                                the readings handed over as qmxctl and the program do: the device
//                                library serves a unit at 10 ms to their polls every 100 ms, so 10
//                                readings come at a time
//   mqtt.cpu_us_per_reading_one_by_one  the same with each reading handed over alone, every 10 ms
//   mqtt.wakeups_per_reading     times a thread of this process (not the reader) went to sleep and was
//                                woken, per reading, the readings handed over 10 at a time: the
//                                part of the CPU figure that a busy machine makes dear
// Half of the time goes to each way of handing over; the latency is the worse of the two.
// Usage: bench_mqtt [SECONDS]
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qmx/publish/Publisher.h"

namespace {

using Clock = std::chrono::steady_clock;

int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

pid_t spawn(const std::vector<std::string>& args, int outFd)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (outFd >= 0)
            ::dup2(outFd, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long long voluntarySwitches()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

// The voluntary context switches of thread @p tid of this process.
long long voluntarySwitches(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::atoll(line.c_str() + 24);
    return 0;
}

double threadCpuSeconds(std::thread& t)
{
    clockid_t id{};
    timespec ts{};
    if (::pthread_getcpuclockid(t.native_handle(), &id) != 0 || ::clock_gettime(id, &ts) != 0)
        return 0;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    char dir[] = "/tmp/qmx-bench-mqtt-XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    const int port = freePort();
    const std::string conf = std::string(dir) + "/mosquitto.conf";
    std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                        << "log_dest none\n";
    const std::string mosquitto = ::access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "mosquitto";
    const pid_t broker = spawn({mosquitto, "-c", conf}, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 1;
    const pid_t sub = spawn(
        {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "bench/b/QMX-106/COM1/CH1"}, pipeFds[1]);
    ::close(pipeFds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const int perPhase = seconds * 50; // readings: 100 a second, half the time for each way
    const int count = 2 * perPhase;
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
    std::vector<double> latencyMs[2];
    std::atomic<int> received{0};
    std::atomic<pid_t> readerTid{0};
    std::thread reader([&] {
        readerTid = ::gettid();
        FILE* in = ::fdopen(pipeFds[0], "r");
        char line[512];
        while (in && std::fgets(line, sizeof line, in)) {
            const auto now = Clock::now();
            const char* v = std::strstr(line, "\"value\":");
            if (!v)
                continue;
            const int i = std::atoi(v + 8);
            if (i >= 0 && i < count) {
                latencyMs[i / perPhase].push_back(
                    std::chrono::duration<double, std::milli>(now - sent[static_cast<std::size_t>(i)]).count());
                if (++received == count)
                    break;
            }
        }
    });

    qmx::publish::PublisherOptions o;
    o.broker = {"127.0.0.1", port};
    const qmx::ModelInfo& model = *qmx::modelByCode(106);
    qmx::publish::Publisher publisher(o, model, qmx::publish::UnitTopic{"bench", "b", model.name, "COM1"});
    publisher.start();
    while (!publisher.connected())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Readings first through @p first; @p perPass of them at a time, a pass every perPass * 10 ms.
    // The CPU of this process without the reader's, per reading, once all of them arrived.
    double wakeups = 0;
    auto phase = [&](int first, int perPass) {
        const double cpu0 = cpuSeconds() - threadCpuSeconds(reader);
        const long long switches0 = voluntarySwitches() - voluntarySwitches(readerTid);
        std::vector<qmx::proto::Reading> pass;
        auto next = Clock::now();
        for (int i = first; i < first + perPhase; i += perPass) {
            pass.clear();
            for (int k = i; k < i + perPass && k < first + perPhase; ++k) {
                qmx::proto::Reading r;
                r.channels = model.channelCount();
                for (int c = 0; c < r.channels; ++c) {
                    r.values[static_cast<std::size_t>(c)] = k;
                    r.status[static_cast<std::size_t>(c)] = 1;
                }
                pass.push_back(r);
            }
            std::this_thread::sleep_until(next);
            const auto now = Clock::now();
            for (std::size_t k = 0; k < pass.size(); ++k)
                sent[static_cast<std::size_t>(i) + k] = now;
            if (perPass == 1)
                publisher.offer(0, pass[0]);
            else
                publisher.offer(0, 10, pass);
            next += std::chrono::milliseconds(10 * perPass);
        }
        for (int waited = 0; received < first + perPhase && waited < 300; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        wakeups = static_cast<double>(voluntarySwitches() - voluntarySwitches(readerTid) - switches0) / perPhase;
        return (cpuSeconds() - threadCpuSeconds(reader) - cpu0) * 1e6 / perPhase;
    };
    const double cpuPasses = phase(0, 10);
    const double wakeupsPasses = wakeups;
    const double cpuOneByOne = phase(perPhase, 1);
    publisher.stop();
    ::kill(sub, SIGTERM);
    reader.join();
    ::kill(broker, SIGTERM);
    ::waitpid(sub, nullptr, 0);
    ::waitpid(broker, nullptr, 0);
    std::remove(conf.c_str());
    ::rmdir(dir);
    double p99 = 0;
    for (std::vector<double>& l : latencyMs) {
        if (l.size() < static_cast<std::size_t>(perPhase) * 9 / 10) {
            std::printf("mqtt.publish_latency_ms_p99: not run (%d of %d messages arrived)\n", received.load(), count);
            return 1;
        }
        std::sort(l.begin(), l.end());
        p99 = std::max(p99, l[l.size() * 99 / 100]);
    }
    std::printf("mqtt.publish_latency_ms_p99: %.2f\n", p99);
    std::printf("mqtt.cpu_us_per_reading: %.1f\n", cpuPasses);
    std::printf("mqtt.cpu_us_per_reading_one_by_one: %.1f\n", cpuOneByOne);
    std::printf("mqtt.wakeups_per_reading: %.2f\n", wakeupsPasses);
    std::printf("mqtt.dropped: %llu\n", publisher.dropped());
    return 0;
}
