// The metrics server on loopback while twelve units' readings are set:
//   metrics.scrape_ms_p99  a scrape of /metrics (connect, request, the whole answer read, closed),
//                          one every 10 ms, while a thread sets a reading of each of twelve units
//                          (every model of the catalogue, all their channels) every 10 ms
// Usage: bench_metrics [SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qmx/catalog.h"
#include "qmx/publish/Metrics.h"
#include "qmx/publish/MetricsServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// One scrape: the answer's size, or 0 when it failed.
std::size_t scrape(uint16_t port)
{
    // Each scrape opens a fresh connection, so the time includes connect and close.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t got = 0;
    // Connection: close lets the answer end when the server closes, which is what ends the recv
    // loop.
    static const std::string request = "GET /metrics HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[65536];
        // Counts every byte received, headers included, until the peer closes or an error occurs.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A failed connect or send leaves got at 0, which main counts as a failure.
    return got;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    qmx::publish::MetricsRegistry registry;
    qmx::publish::MetricsOptions options;
    // Port 0 is set here, and each scrape reads the actual port back from server.port().
    options.port = 0;
    qmx::publish::MetricsServer server(registry, options);
    std::string error;
    if (!server.start(error)) {
        std::printf("metrics.scrape_ms_p99: not run (%s)\n", error.c_str());
        return 1;
    }

    const auto models = qmx::models();
    std::atomic<bool> stop{false};
    std::thread units([&] {
        qmx::proto::Reading r;
        for (long long tick = 0; !stop; ++tick) {
            // Readings carry wall-clock milliseconds from system_clock, while durations use
            // steady_clock.
            const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
            for (std::size_t u = 0; u < models.size(); ++u) {
                const qmx::ModelInfo& m = models[u];
                const std::string port = "COM" + std::to_string(201 + u);
                r.channels = m.channelCount();
                for (int c = 0; c < r.channels; ++c) {
                    // Values cycle through 1.000 to 1.999 with a per-channel offset: tick 5,
                    // channel 2 gives 1.007.
                    r.values[static_cast<std::size_t>(c)] = 1.0 + 0.001 * static_cast<double>((tick + c) % 1000);
                    // Every 50th tick sets status 3 on all channels, so the status values change
                    // as well.
                    r.status[static_cast<std::size_t>(c)] = tick % 50 == 0 ? 3 : 1;
                }
                registry.reading(m, port, now, r);
                registry.unitUp(m.name, port, true);
                // Counters grow slowly: framesBad by one every 100 ticks, mqttDropped by one every
                // 10 ticks.
                registry.framesBad(m.name, port, static_cast<unsigned long long>(tick / 100));
            }
            registry.mqttDropped(static_cast<unsigned long long>(tick / 10));
            // The period is 10 ms plus the time the updates take.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    std::vector<double> ms;
    std::size_t failed = 0, bytes = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        const std::size_t n = scrape(server.port());
        const auto t1 = Clock::now();
        if (n == 0)
            ++failed;
        else
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // The largest answer is kept for the report on stderr.
        bytes = std::max(bytes, n);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    units.join();
    server.stop();
    // Any failure, or fewer than 100 answered scrapes, gives no figure. At 100 scrapes the p99
    // index, 99, is already the maximum.
    if (ms.size() < 100 || failed > 0) {
        std::printf("metrics.scrape_ms_p99: not run (%zu scrapes answered, %zu failed)\n", ms.size(), failed);
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::fprintf(stderr, "bench_metrics: %zu scrapes of %zu bytes, median %.3f ms\n", ms.size(), bytes,
                 ms[ms.size() / 2]);
    // 950 scrapes give index 940.
    std::printf("metrics.scrape_ms_p99: %.3f\n", ms[ms.size() * 99 / 100]);
    return 0;
}
