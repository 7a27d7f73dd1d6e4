// The automatic reconnect, offscreen. Prints "name: value" lines:
//   app.reconnect_to_row_ms      a logging QMX-106 (10 ms) unplugged and plugged in again on its port: from the
//                                refresh that lists it again to its first new row in the same data file
//                                (median of the runs)
//   app.reconnect_to_row_ms_max  the longest of the runs
// "bench_reconnect RUNS" (5).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "ConnectPort.h"
#include "Emulator.h"
#include "Pump.h"
#include "device/MainWindow.h"
#include "monitor/CFrmQmx.h"
#include "platform/Shell.h"
#include "res/Templates.h"

namespace {

qint64 fileSize(const std::string& path) { return QFileInfo(QString::fromStdString(path)).size(); }

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toUtf8());
    QDir().mkpath(dir.path() + "/data");
    qmx::ui::shell().message = [](QWidget*, const QString& text, const QString&, qmx::ui::Icon) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    };
    qmx::MainWindowEnv env;
    env.exePath = (dir.path() + "/QmxControl").toStdString();
    env.driverCheck = [] { return std::nullopt; };
    QFile(dir.path() + "/GraDataIni.ini").open(QIODevice::WriteOnly);
    auto w = std::make_unique<qmx::CQmxControlDlg>(env);
    w->settings().saveFolder = (dir.path() + "/data/").toStdString();
    constexpr int kPort = 240;
    const char* spec = "106:COM240";

    auto sim = std::make_unique<Emulator>(std::vector<std::string>{spec});
    qmx::CFrmQmx* m = connectPort(*w, kPort);
    if (!m) {
        std::fprintf(stderr, "bench_reconnect: the unit did not connect\n");
        return 1;
    }
    m->command(qmx::res::kCmdSave);
    const std::string log = m->logPath();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        pump(500);
        sim.reset(); // unplugged
        if (!pumpUntil([m] { return m->lost(); }, 5000, 1)) {
            std::fprintf(stderr, "bench_reconnect: the unplug was not noticed\n");
            return 1;
        }
        pump(300);
        sim = std::make_unique<Emulator>(std::vector<std::string>{spec});
        const qint64 before = fileSize(log);
        QElapsedTimer t;
        t.start();
        w->refreshUnitList(); // the unit is listed again
        // The gap row, then the first new row.
        const auto rows = [&] {
            QFile f(QString::fromStdString(log));
            if (!f.open(QIODevice::ReadOnly) || !f.seek(before))
                return 0;
            return static_cast<int>(f.readAll().count("\r\n"));
        };
        if (m->lost() || !pumpUntil([&] { return rows() >= 2; }, 10000, 1)) {
            std::fprintf(stderr, "bench_reconnect: no new row after the reconnect\n");
            return 1;
        }
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("app.reconnect_to_row_ms: %.0f\n", times[times.size() / 2]);
    std::printf("app.reconnect_to_row_ms_max: %.0f\n", times.back());
    w->command(qmx::res::kCmdExit);
    return 0;
}
