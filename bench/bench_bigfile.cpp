// A log far larger than a screen's worth opened in the viewer: the file is streamed into the
// pyramid, and the process's peak resident memory stays below twice the file's size.
// Prints "name: value" lines and exits 1 when the memory rule is broken, when the rows read
// are not the rows written, or when there is not room for the file:
//   view.bigfile_bytes          the file's size
//   view.bigfile_rows           rows written
//   view.bigfile_rows_read      rows the viewer holds
//   view.bigfile_write_s        time to write the file
//   view.bigfile_open_s         opening it, to the first frame of the whole file
//   view.bigfile_peak_rss_mb    the process's peak resident memory (VmHWM) after that frame
//   view.bigfile_rss_to_file    that peak over the file's size (the rule: < 2)
//   bench_bigfile [BYTES [FOLDER]]   (default 2 GiB, in $TMPDIR or /tmp); the file is removed afterwards
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <sys/statvfs.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "LogFollow.h"
#include "LogViewer.h"

using Clock = std::chrono::steady_clock;

namespace {

long statusKb(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = -1;
    while (status >> key)
        if (key == name) {
            status >> kb;
            break;
        }
    return kb;
}

// Appends @p value with @p width digits, zeros in front.
char* digits(char* at, long value, int width)
{
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
    return at + width;
}

char* fixed3(char* at, double value) { return std::to_chars(at, at + 32, value, std::chars_format::fixed, 3).ptr; }

// The device library's log of a QMX-106 at 10 ms (four channels with their status), written
// until it holds @p bytes; returns the rows written, or -1 when it could not be written.
long writeLog(const std::string& path, long long bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    std::string head = "model,QMX-106\r\nport,COM205\r\nfirmware,1.0\r\ninterval_ms,10\r\n\r\n"
                       "time,elapsed_s,CH1 [mA],status1,CH2 [mA],status2,CH3 [mA],status3,CH4 [mA],status4,range\r\n";
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    long long written = static_cast<long long>(head.size());
    static char buffer[1 << 20];
    long rows = 0;
    while (ok && written < bytes) {
        char* at = buffer;
        while (at < buffer + sizeof buffer - 256 && written + (at - buffer) < bytes) {
            const long i = rows++;
            const long ms = i * 10;
            const long s = ms / 1000;
            at = digits(at, 2026, 4);
            at = std::copy_n("-12-", 4, at);
            at = digits(at, 12 + s / 86400, 2);
            *at++ = 'T';
            at = digits(at, s / 3600 % 24, 2);
            *at++ = ':';
            at = digits(at, s / 60 % 60, 2);
            *at++ = ':';
            at = digits(at, s % 60, 2);
            *at++ = '.';
            at = digits(at, ms % 1000, 3);
            at = std::copy_n("+09:00,", 7, at);
            at = std::to_chars(at, at + 24, s).ptr;
            *at++ = '.';
            at = digits(at, ms % 1000, 3);
            // Slow swings with a little noise, as currents drift over a long run.
            const double values[] = {100 * std::sin(i / 50000.0) + (i % 13) * 0.01,
                                     50 * std::cos(i / 170000.0) + (i % 7) * 0.02, (i / 360000 % 5) * 1.5,
                                     12.345 + (i % 3) * 0.001};
            for (double v : values) {
                *at++ = ',';
                at = fixed3(at, v);
                at = std::copy_n(",1", 2, at);
            }
            at = std::copy_n(",3\r\n", 4, at);
        }
        const auto n = static_cast<std::size_t>(at - buffer);
        ok = std::fwrite(buffer, 1, n, f) == n;
        written += static_cast<long long>(n);
    }
    ok = std::fclose(f) == 0 && ok;
    return ok ? rows : -1;
}

struct Removed {
    std::string file, folder;
    ~Removed()
    {
        if (!file.empty())
            std::remove(file.c_str());
        if (!folder.empty())
            ::rmdir(folder.c_str());
    }
};

int notRun(const std::string& why)
{
    std::printf("view.bigfile_peak_rss_mb: not run (%s)\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long long bytes = argc > 1 ? std::atoll(argv[1]) : (1LL << 31);
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");

    // Room for the file, and a little more for everyone else.
    struct statvfs fs {};
    if (::statvfs(parent.c_str(), &fs) != 0)
        return notRun("no folder " + parent);
    const long long free = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
    const long long needed = bytes + (1LL << 30);
    if (free < needed)
        return notRun(std::to_string(free >> 20) + " MB free in " + parent + ", " + std::to_string(needed >> 20) +
                      " MB needed");

    Removed removed;
    std::string folder = parent + "/qmx-bigfile-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return notRun("no temporary folder in " + parent);
    removed.folder = folder;
    removed.file = folder + "/log.csv";

    const auto w0 = Clock::now();
    const long rows = writeLog(removed.file, bytes);
    if (rows < 0)
        return notRun("the log could not be written in " + folder);
    const double writeSeconds = std::chrono::duration<double>(Clock::now() - w0).count();
    std::ifstream sized(removed.file, std::ios::binary | std::ios::ate);
    const auto fileBytes = static_cast<double>(sized.tellg());

    // Opened as qmx-view opens a file, to the first frame of all of it.
    const auto t0 = Clock::now();
    auto follower = std::make_unique<graphlib::LogFollower>(removed.file);
    if (!follower->open())
        return notRun("the log could not be opened: " + follower->error());
    graphlib::LogViewer viewer(std::move(follower), QStringLiteral("bench"));
    viewer.plot()->resize(1280, 720);
    QImage image(1280, 720, QImage::Format_RGB32);
    {
        QPainter p(&image);
        viewer.plot()->render(&p);
    }
    const double openSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long peakKb = statusKb("VmHWM:");
    const std::size_t rowsRead = viewer.rows();
    const double ratio = peakKb * 1024.0 / fileBytes;

    std::printf("view.bigfile_bytes: %.0f\n", fileBytes);
    std::printf("view.bigfile_rows: %ld\n", rows);
    std::printf("view.bigfile_rows_read: %zu\n", rowsRead);
    std::printf("view.bigfile_write_s: %.1f\n", writeSeconds);
    std::printf("view.bigfile_open_s: %.1f\n", openSeconds);
    std::printf("view.bigfile_peak_rss_mb: %.0f\n", peakKb / 1024.0);
    std::printf("view.bigfile_rss_to_file: %.2f\n", ratio);
    int failed = 0;
    if (rowsRead != static_cast<std::size_t>(rows)) {
        std::printf("bench_bigfile: %zu rows read of the %ld written\n", rowsRead, rows);
        failed = 1;
    }
    if (!(ratio < 2)) {
        std::printf("bench_bigfile: the peak resident memory is %.2f times the file's size (below 2 asked)\n", ratio);
        failed = 1;
    }
    return failed;
}
