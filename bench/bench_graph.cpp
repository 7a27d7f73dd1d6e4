// Graph library benchmark. Prints "name: value" lines:
//   graph.ingest_samples_per_s   entries GraphPutData accepts from ten threads at once while the window redraws
//   graph.put_block_us_p99       the 99th percentile of one GraphPutData call under that load
//   graph.frame_ms_p99           one raster frame of ten channels of 10 s of 10 ms data, 1280 x 720
//   graph.cpu_share_10ch_100hz   process CPU over wall time: ten channels at 100 samples a second shown for 20 s
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "GraphWindow.h"
#include "graph.h"
#include "qmx/graph_state.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Despite its name, this is the wall time in seconds that the event loop runs in the last
    // phase.
    const double cpuSecondsWanted = argc > 1 ? std::atof(argv[1]) : 20.0;
    QTemporaryDir dir;
    // It is held as a QByteArray so that the pointer passed to both GraphInitialize calls stays
    // valid.
    const QByteArray appIni = (dir.path() + "/QmxControl.ini").toUtf8();
    // The state file is written first so that loadSettings reads it from the same path later on.
    qmx::createGraphStateFile((dir.path() + "/QmxControlg.ini").toStdString());

    // Ingest from ten threads while the window redraws.
    GraphInitialize(10, 100, 60000, appIni.constData(), "GraDataIni.ini");
    GraphOpen();
    std::atomic<bool> stop{false};
    std::atomic<long long> accepted{0};
    // Each producer has its own duration list, so no thread shares a vector, and the lists are
    // merged after the join.
    std::vector<std::vector<double>> durations(10);
    std::vector<std::thread> producers;
    for (int i = 0; i < 10; ++i) {
        GraphSetParameter(i + 1, 201 + i, "QMX-106", 10, 4);
        // i is captured by value, so thread i fills source i + 1 with blocks of 100 copies of 1 +
        // i.
        producers.emplace_back([&, i] {
            std::vector<double> block(100, 1.0 + i);
            auto& d = durations[static_cast<std::size_t>(i)];
            // Reserving up front keeps vector growth from taking time away from the producer loop.
            d.reserve(1 << 20);
            while (!stop) {
                const auto t0 = Clock::now();
                GraphPutData(i + 1, block.data(), static_cast<int>(block.size()), 4);
                d.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                // The block size is counted after each call returns, whatever the call did with
                // the block.
                accepted += static_cast<long long>(block.size());
            }
        });
    }
    const auto start = Clock::now();
    // The producers run while the offscreen window redraws for 3 s, and ingestWall also includes
    // the joins.
    bench::runEventLoopFor(3.0);
    stop = true;
    for (auto& t : producers)
        t.join();
    const double ingestWall = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& d : durations)
        all.insert(all.end(), d.begin(), d.end());
    std::sort(all.begin(), all.end());
    // The library is closed and terminated before the second GraphInitialize below.
    GraphClose();
    GraphTerminate();

    // One frame of ten channels holding 10 s of 10 ms data.
    graphlib::Store store;
    graphlib::GraphSettings settings = graphlib::loadSettings((dir.path() + "/QmxControlg.ini").toStdString());
    for (int i = 0; i < 10; ++i) {
        // 1000 samples at 10 ms fill exactly the 10 s that the frame shows.
        store.setParameter({i + 1, 201 + i, {"QMX-101"}, 10, 1});
        std::vector<double> samples(1000);
        for (int k = 0; k < 1000; ++k)
            samples[static_cast<std::size_t>(k)] = std::sin(k / 30.0 + i) * (i + 1);
        store.put(i + 1, samples.data(), 1000, 1);
        settings.channels[static_cast<std::size_t>(i)].source = i + 1;
        settings.channels[static_cast<std::size_t>(i)].channel = 0;
        settings.channels[static_cast<std::size_t>(i)].name = "QMX-101";
    }
    // The view ends at source 1's newest sample and spans 10 s.
    graphlib::View view{store.source(1)->newest(), 10.0};
    QImage image(1280, 720, QImage::Format_RGB32);
    std::vector<double> frames;
    // With 300 frames the p99 index is 300 * 99 / 100 = 297, and p50 is index 150.
    for (int f = 0; f < 300; ++f) {
        const auto t0 = Clock::now();
        // The painter is begun and ended inside the timed span, so each frame's cost includes
        // both.
        QPainter p(&image);
        graphlib::drawFrame(p, image.rect(), store, settings, view);
        p.end();
        frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(frames.begin(), frames.end());

    // Ten channels at 100 samples a second, shown for a while.
    GraphInitialize(10, 100, 60000, appIni.constData(), "GraDataIni.ini");
    for (int i = 0; i < 10; ++i)
        GraphSetParameter(100 + i, 301 + i, "QMX-101", 10, 1);
    GraphOpen();
    // stop is reused from the first phase and must be false again before the feeder starts.
    stop = false;
    std::thread feeder([&] {
        auto next = Clock::now();
        double value = 0;
        while (!stop) {
            // The deadline advances by a fixed 10 ms from an absolute start, so slow puts do not
            // push later samples back, and each pass gives each of the ten sources one sample.
            next += std::chrono::milliseconds(10);
            value += 0.01;
            for (int i = 0; i < 10; ++i)
                GraphPutData(100 + i, &value, 1, 1);
            std::this_thread::sleep_until(next);
        }
    });
    // Process CPU covers the feeder thread and the event loop together.
    const double cpu0 = bench::processCpuSeconds();
    const auto wall0 = Clock::now();
    bench::runEventLoopFor(cpuSecondsWanted);
    const double cpu = bench::processCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    stop = true;
    feeder.join();
    GraphClose();
    GraphTerminate();

    std::printf("graph.ingest_samples_per_s: %.0f\n", static_cast<double>(accepted.load()) / ingestWall);
    // -1 marks a run in which no put was timed.
    std::printf("graph.put_block_us_p99: %.2f\n", all.empty() ? -1.0 : all[all.size() * 99 / 100]);
    std::printf("graph.frame_ms_p99: %.2f\n", frames[frames.size() * 99 / 100]);
    std::printf("graph.cpu_share_10ch_100hz: %.4f\n", cpu / wall);
    std::fprintf(stderr, "bench: frame p50 %.2f ms\n", frames[frames.size() / 2]);
    return 0;
}
