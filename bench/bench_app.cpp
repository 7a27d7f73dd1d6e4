// Program benchmark, offscreen. Prints "name: value" lines:
//   app.reading_to_screen_ms_p99  emulator writes a reading -> the QMX-101 panel's value text shows it (100 ms
//                                 interval)
//   app.cpu_share_8_units         process CPU over wall time, eight units at their fastest intervals and the
//                                 graph window
//   app.cpu_share_per_unit        process CPU over wall time per unit, twelve QMX-106 at 10 ms and the graph window
//   app.rss_kb_per_unit           growth of resident memory per connected unit, from one QMX-106 to twelve
//   app.units_connected           the QMX-106 that connected for the last two (12 asked for); the
//                                 per-unit figures are over those that did
// "bench_app SECONDS per-unit" runs the last two only. A phase whose units did not all connect
// prints "not run (...)" for its figures, and the exit status is 1.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "BenchSupport.h"
#include "ConnectPort.h"
#include "ProcessFigures.h"
#include "SimHost.h"
#include "controls/CStaticEx.h"
#include "device/CComboFocus.h"
#include "device/MainWindow.h"
#include "graph.h"
#include "monitor/CFrmQmx.h"
#include "panels/CSheetRange.h"
#include "platform/Shell.h"
#include "qmx/catalog.h"
#include "res/Templates.h"

using Clock = std::chrono::steady_clock;

namespace {

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::unique_ptr<qmx::CQmxControlDlg> mainWindow(const QString& dir)
{
    qmx::MainWindowEnv env;
    env.exePath = (dir + "/QmxControl").toStdString();
    env.driverCheck = [] { return std::nullopt; };
    QFile(dir + "/GraDataIni.ini").open(QIODevice::WriteOnly);
    return std::make_unique<qmx::CQmxControlDlg>(env);
}

// Opens the graph window, then gives the process's CPU over wall time for @p seconds.
double cpuShareWithGraph(qmx::CQmxControlDlg& w, int seconds)
{
    w.command(qmx::res::kIdShowGraph);
    pump(1000);
    const double cpu0 = bench::processCpuSeconds();
    QElapsedTimer t;
    t.start();
    bench::runEventLoopFor(seconds);
    return (bench::processCpuSeconds() - cpu0) / (t.elapsed() / 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    // "bench_app S per-unit" runs the last phase only (for a profiler).
    const bool perUnitOnly = argc > 2 && std::string_view(argv[2]) == "per-unit";
    QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (dir.path() + "/run").toUtf8());
    QDir().mkpath(dir.path() + "/run");
    QFile::setPermissions(dir.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qmx::ui::shell().message = [](QWidget*, const QString& text, const QString&, qmx::ui::Icon) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    };

    // Reading to screen: one QMX-101 at 100 ms, served in this process so the send time is known.
    double latencyP99 = -1;
    if (!perUnitOnly) {
        qmx::sim::SimHost host((dir.path() + "/run/qmxcontrol/ports").toStdString());
        std::atomic<long long> lastSend{0};
        host.onStream = [&](int, std::size_t) { lastSend = Clock::now().time_since_epoch().count(); };
        qmx::sim::UnitOptions o;
        o.model = 101;
        o.port = 201;
        std::string error;
        host.add(o, error);
        std::atomic<bool> stop{false};
        std::thread sim([&] {
            while (!stop)
                host.step(1);
        });
        auto w = mainWindow(dir.path());
        w->settings().saved.addOrReplace(0, 201, 0, 0, 100);
        qmx::CFrmQmx* m = connectPort(*w, 201);
        auto* panel = m ? qobject_cast<qmx::CSheetRange*>(m->panel()) : nullptr;
        std::vector<double> latencies;
        if (panel) {
            QString last = panel->valueDisplay()->text();
            QElapsedTimer t;
            t.start();
            pump(500);
            last = panel->valueDisplay()->text();
            while (t.elapsed() < seconds * 1000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                const QString now = panel->valueDisplay()->text();
                if (now != last) {
                    last = now;
                    latencies.push_back(static_cast<double>(Clock::now().time_since_epoch().count() - lastSend) / 1e6);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        w->command(qmx::res::kCmdExit);
        w.reset();
        stop = true;
        sim.join();
        host.close();
        std::sort(latencies.begin(), latencies.end());
        if (!latencies.empty())
            latencyP99 = latencies[latencies.size() * 99 / 100];
        std::fprintf(stderr, "bench: %zu readings shown\n", latencies.size());
    }

    // Eight units at their fastest intervals, the graph window open; the units served by qmx-sim.
    double share = -1;
    int connected8 = 0;
    if (!perUnitOnly) {
        QProcess sim;
        QStringList args;
        const int codes[8] = {101, 102, 103, 106, 111, 112, 113, 121};
        for (int i = 0; i < 8; ++i)
            args << "--unit" << QStringLiteral("%1:COM%2").arg(codes[i]).arg(211 + i);
        sim.start(QCoreApplication::applicationDirPath() + "/qmx-sim", args);
        sim.waitForReadyRead(5000);
        pump(300);
        auto w = mainWindow(dir.path());
        for (int i = 0; i < 8; ++i) {
            const qmx::ModelInfo* model = qmx::modelByCode(codes[i]);
            w->settings().saved.addOrReplace(model->type, 211 + i, 40 * i, 40 * i, model->intervalMin);
            connected8 += connectPort(*w, 211 + i) != nullptr;
        }
        if (connected8 == 8)
            share = cpuShareWithGraph(*w, seconds);
        w->command(qmx::res::kCmdExit);
        w.reset();
        sim.terminate();
        sim.waitForFinished(3000);
    }
    // Twelve QMX-106 at 10 ms: memory per connected unit, then CPU per unit with the graph window open.
    double sharePerUnit = -1, kbPerUnit = -1;
    constexpr int kUnits = 12;
    int connected = 0;
    {
        constexpr int kFirstPort = 231;
        QProcess sim;
        QStringList args;
        for (int i = 0; i < kUnits; ++i)
            args << "--unit" << QStringLiteral("106:COM%1").arg(kFirstPort + i);
        sim.start(QCoreApplication::applicationDirPath() + "/qmx-sim", args);
        sim.waitForReadyRead(5000);
        pump(300);
        auto w = mainWindow(dir.path());
        const qmx::ModelInfo* model = qmx::modelByCode(106);
        long rssOne = 0;
        for (int i = 0; i < kUnits; ++i) {
            w->settings().saved.addOrReplace(model->type, kFirstPort + i, 30 * i, 30 * i, 10);
            connected += connectPort(*w, kFirstPort + i) != nullptr;
            if (i == 0) {
                pump(2000);
                rssOne = residentKb();
            }
        }
        // Per unit that connected: a unit that did not costs nothing, and is no unit.
        if (connected == kUnits) {
            pump(2000);
            kbPerUnit = static_cast<double>(residentKb() - rssOne) / (connected - 1);
            sharePerUnit = cpuShareWithGraph(*w, seconds) / connected;
        }
        w->command(qmx::res::kCmdExit);
        w.reset();
        sim.terminate();
        sim.waitForFinished(3000);
    }
    // A figure whose phase did not run says so, and never reads as a measurement.
    int failed = 0;
    const auto figure = [&](const char* name, bool ran, const char* format, double value, const char* why) {
        if (ran) {
            std::printf("%s: ", name);
            std::printf(format, value);
            std::printf("\n");
        } else {
            std::printf("%s: not run (%s)\n", name, why);
            ++failed;
        }
    };
    if (!perUnitOnly) {
        figure("app.reading_to_screen_ms_p99", latencyP99 >= 0, "%.1f", latencyP99,
               "the QMX-101 panel showed no reading");
        std::printf("app.units_connected_8: %d\n", connected8);
        figure("app.cpu_share_8_units", connected8 == 8, "%.4f", share, "not all 8 units connected");
    }
    std::printf("app.units_connected: %d\n", connected);
    char why[64];
    std::snprintf(why, sizeof why, "%d of %d units connected", connected, kUnits);
    figure("app.cpu_share_per_unit", connected == kUnits, "%.4f", sharePerUnit, why);
    figure("app.rss_kb_per_unit", connected == kUnits, "%.0f", kbPerUnit, why);
    return failed ? 1 : 0;
}
