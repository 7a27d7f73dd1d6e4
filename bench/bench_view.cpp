// Log viewer benchmark. Prints "name: value" lines:
//   view.open_rows_per_s     rows a second from opening a log (4 channels) to its first frame
//   view.frame_ms_p99        one frame of the whole file, 1280 x 720
//   view.rss_bytes_per_row   growth of resident memory per row while the file is held
//   view.file_bytes_per_row  the log's own bytes per row, for the memory rule beside it
//   bench_view [ROWS]        (default 10 000 000)
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "LogImport.h"
#include "LogViewer.h"

using Clock = std::chrono::steady_clock;

namespace {

long rssBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key)
        if (key == "VmRSS:") {
            status >> kb;
            break;
        }
    return kb * 1024;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long rows = argc > 1 ? std::atol(argv[1]) : 10000000;
    QTemporaryDir dir;
    const QString path = dir.path() + "/log.csv";
    {
        // The device library's log of a QMX-106: four channels with their status, at 10 ms.
        std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
        std::fputs("model,QMX-106\r\nport,COM205\r\nfirmware,1.0\r\ninterval_ms,10\r\n\r\n"
                   "time,elapsed_s,CH1 [mA],status1,CH2 [mA],status2,CH3 [mA],status3,CH4 [mA],status4,range\r\n",
                   f);
        for (long i = 0; i < rows; ++i) {
            const long ms = i * 10;
            std::fprintf(f, "2026-12-12T%02ld:%02ld:%02ld.%03ld+09:00,%ld.%03ld,%.3f,1,%.3f,1,%.3f,1,%.3f,1,3\r\n",
                         ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60, ms % 1000, ms / 1000, ms % 1000,
                         // Slow swings with a little noise, as currents drift over a long run.
                         100 * std::sin(i / 50000.0) + (i % 13) * 0.01, 50 * std::cos(i / 170000.0) + (i % 7) * 0.02,
                         (i / 360000 % 5) * 1.5, 12.345 + (i % 3) * 0.001);
        }
        std::fclose(f);
    }
    const double fileBytes = static_cast<double>(QFile(path).size());

    const long before = rssBytes();
    const auto t0 = Clock::now();
    graphlib::LogImporter importer;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        QByteArray block(1 << 22, Qt::Uninitialized);
        for (qint64 n; (n = file.read(block.data(), block.size())) > 0;)
            importer.feed(std::string_view(block.constData(), static_cast<std::size_t>(n)));
    }
    importer.finish();
    graphlib::LogViewer viewer(importer.take(), {}, QStringLiteral("bench"));
    viewer.plot()->resize(1280, 720);
    QImage image(1280, 720, QImage::Format_RGB32);
    {
        QPainter p(&image);
        viewer.plot()->render(&p);
    }
    const double openSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long held = rssBytes() - before;

    std::vector<double> frames;
    for (int i = 0; i < 50; ++i) {
        const auto f0 = Clock::now();
        QPainter p(&image);
        viewer.plot()->render(&p);
        p.end();
        frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - f0).count());
    }
    std::sort(frames.begin(), frames.end());
    std::printf("view.open_rows_per_s: %.0f\n", rows / openSeconds);
    std::printf("view.frame_ms_p99: %.2f\n", frames[frames.size() * 99 / 100]);
    std::printf("view.rss_bytes_per_row: %.1f\n", static_cast<double>(held) / rows);
    std::printf("view.file_bytes_per_row: %.1f\n", fileBytes / rows);
    return 0;
}
