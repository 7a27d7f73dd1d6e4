// The program's own windows, driven for the fault cases: connects the units on the given ports
// through the main window as a user does, starts logging on each monitor window ("保存開始") and
// opens the graph window. Then, on request, freezes the user interface thread for a while, as a
// long repaint or a stuck dialog would, runs on, stops every log and exits as the close box does.
// The units are served by qmx-sim in another process; the interval is each unit's fastest unless
// given.
//
//   fault_app --ports 101,102 --data DIR [--interval MS] [--seconds S]
//             [--freeze-after-ms MS --freeze-ms MS] [--unplug | --soak]
//
// Prints "logging" (flushed) once every unit logs, so a caller can kill it at a moment of its
// choosing; "frozen_ms: N" after a freeze; "run_ended" (flushed) when the run is over, before the
// windows and logs are taken down; at the end "rss_kb_before_freeze: N" and "rss_kb_peak: N".
// Exit 1 when a unit did not connect or did not log.
//
// With --unplug the caller pulls the units instead (qmx-sim's disconnect, or a kill of qmx-sim).
// Once every monitor window shows the loss it prints "lost_at_ms: EPOCH", closes them as the
// user does, and measures for 3 s with no unit there: "absent_cpu_share: X" and "fd_leaked: N"
// (descriptors left open against those before the first unit connected). It then prints "absent"
// and waits up to 20 s for the caller to plug the units back in: "relisted: 1" when the list
// shows them again, "reconnected: 1" when they connect and read again.
//
// With --soak the caller unplugs and plugs units at will while the program runs for S seconds:
// the windows reconnect them by themselves. At the end it prints "reconnects: N" (the times a
// window's unit came back) and "lost_at_end: N"; a log that stopped while its unit was there
// is a failure.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "ConnectPort.h"
#include "ProcessFigures.h"
#include "Pump.h"
#include "device/MainWindow.h"
#include "monitor/CFrmQmx.h"
#include "platform/Allocator.h"
#include "platform/Shell.h"
#include "qmx/catalog.h"
#include "res/Templates.h"

namespace {

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

int usage()
{
    std::fprintf(stderr, "usage: fault_app --ports N[,N...] --data DIR [--interval MS] [--seconds S] "
                         "[--freeze-after-ms MS --freeze-ms MS] [--unplug | --soak]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    qmx::limitMallocArenas(); // as the program does, before any thread
    QApplication app(argc, argv);
    std::vector<int> ports;
    QString data;
    int interval = 0, freezeAfter = -1, freezeMs = 0;
    double seconds = 5;
    bool unplug = false;
    bool soak = false;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); i += 2) {
        const QString& key = args[i];
        if (key == "--unplug" || key == "--soak") {
            (key == "--unplug" ? unplug : soak) = true;
            --i;
            continue;
        }
        if (i + 1 >= args.size())
            return usage();
        const QString& value = args[i + 1];
        if (key == "--ports") {
            for (const QString& p : value.split(','))
                ports.push_back(p.toInt());
        } else if (key == "--data") {
            data = value;
        } else if (key == "--interval") {
            interval = value.toInt();
        } else if (key == "--seconds") {
            seconds = value.toDouble();
        } else if (key == "--freeze-after-ms") {
            freezeAfter = value.toInt();
        } else if (key == "--freeze-ms") {
            freezeMs = value.toInt();
        } else {
            return usage();
        }
    }
    if (ports.empty() || data.isEmpty())
        return usage();
    qmx::ui::shell().message = [](QWidget*, const QString& text, const QString&, qmx::ui::Icon) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    };

    // The program's own folder, with the graph's settings file beside it.
    QTemporaryDir opt;
    QFile(opt.path() + "/GraDataIni.ini").open(QIODevice::WriteOnly);
    qmx::MainWindowEnv env;
    env.exePath = (opt.path() + "/QmxControl").toStdString();
    env.driverCheck = [] { return std::nullopt; };
    auto w = std::make_unique<qmx::CQmxControlDlg>(env);
    w->settings().saveFolder = QDir(data).absolutePath().toStdString() + "/";
    w->show();
    w->command(qmx::res::kIdShowGraph);
    pump(300);
    const std::size_t descriptorsBefore = openDescriptors();

    std::vector<qmx::CFrmQmx*> monitors;
    const auto connectAll = [&] {
        monitors.clear();
        for (std::size_t i = 0; i < ports.size(); ++i) {
            // Whatever type answers on the port, its saved place and interval apply.
            const int offset = static_cast<int>(i) * 30;
            for (const qmx::ModelInfo& model : qmx::models())
                w->settings().saved.addOrReplace(model.type, ports[i], offset, offset,
                                                 interval > 0 ? interval : model.intervalMin);
            qmx::CFrmQmx* m = connectPort(*w, ports[i]);
            if (!m || !m->isVisible()) {
                std::fprintf(stderr, "fault_app: COM%d did not connect\n", ports[i]);
                return false;
            }
            monitors.push_back(m);
        }
        return true;
    };
    if (!connectAll())
        return 1;
    // Log names are to the second, per model: a second log of a model waits for the next second.
    std::vector<int> started;
    for (qmx::CFrmQmx* m : monitors) {
        if (std::find(started.begin(), started.end(), m->type()) != started.end()) {
            pump(1000);
            started.clear();
        }
        started.push_back(m->type());
        m->command(qmx::res::kCmdSave);
        if (!m->saving()) {
            std::fprintf(stderr, "fault_app: COM%d did not start logging\n", m->unitHandle());
            return 1;
        }
    }
    std::printf("logging\n");
    std::fflush(stdout);

    if (unplug) {
        const auto allLost = [&] {
            return std::all_of(monitors.begin(), monitors.end(), [](qmx::CFrmQmx* m) { return m->lost(); });
        };
        if (!pumpUntil(allLost, 60000)) {
            std::fprintf(stderr, "fault_app: the unplug was not noticed\n");
            return 1;
        }
        std::printf("lost_at_ms: %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        for (qmx::CFrmQmx* m : monitors)
            m->requestClose();
        const bool closed = pumpUntil(
            [&] { return std::none_of(monitors.begin(), monitors.end(), [](auto* m) { return m->isVisible(); }); },
            5000);
        pump(500);
        const double cpu0 = processCpuSeconds();
        QElapsedTimer t;
        t.start();
        pump(3000);
        std::printf("absent_cpu_share: %.4f\n",
                    (processCpuSeconds() - cpu0) / (static_cast<double>(t.elapsed()) / 1000.0));
        const std::size_t leaked = openDescriptors() - std::min(openDescriptors(), descriptorsBefore);
        std::printf("fd_leaked: %zu\nabsent\n", closed ? leaked : 999);
        std::fflush(stdout);
        const bool relisted = pumpUntil(
            [&] {
                for (int port : ports) {
                    bool listed = false;
                    for (int i = 0; i < w->unitList()->count(); ++i)
                        listed = listed || w->portOfItem(i) == port;
                    if (!listed)
                        return false;
                }
                return true;
            },
            20000);
        std::printf("relisted: %d\n", relisted ? 1 : 0);
        bool reading = false;
        if (relisted && connectAll())
            reading = pumpUntil(
                [&] {
                    return std::all_of(monitors.begin(), monitors.end(),
                                       [](auto* m) { return !m->lost() && QmxGetType(m->unitHandle()) > 0; });
                },
                5000);
        std::printf("reconnected: %d\n", reading ? 1 : 0);
        w->command(qmx::res::kCmdExit);
        w.reset();
        return relisted && reading ? 0 : 1;
    }

    // Soak: the units come and go; each window's comebacks are counted.
    int reconnects = 0;
    std::vector<bool> wasLost(monitors.size(), false);
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const bool lost = monitors[i]->lost();
            if (wasLost[i] && !lost)
                ++reconnects;
            wasLost[i] = lost;
        }
    });
    if (soak)
        watcher.start(50);

    long before = residentKb(), peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKb()); });
    sampler.start(100);
    if (freezeAfter >= 0)
        QTimer::singleShot(freezeAfter, [&] {
            before = residentKb();
            std::this_thread::sleep_for(std::chrono::milliseconds(freezeMs));
            // What piled up meanwhile is handled from here on.
            std::printf("frozen_ms: %d\n", freezeMs);
        });
    QTimer::singleShot(static_cast<int>(seconds * 1000), [] { QCoreApplication::exit(0); });
    QApplication::exec();
    peak = std::max(peak, residentKb());
    // From here on the windows and logs are taken down: a caller sampling the run stops here.
    std::printf("run_ended\n");
    std::fflush(stdout);

    int stillLogging = 0, lostAtEnd = 0;
    for (qmx::CFrmQmx* m : monitors) {
        if (m->saving()) {
            m->command(qmx::res::kCmdSave);
            ++stillLogging;
        } else if (soak && m->lost()) {
            ++lostAtEnd; // its log goes on when it comes back
        }
    }
    if (soak)
        std::printf("reconnects: %d\nlost_at_end: %d\n", reconnects, lostAtEnd);
    w->command(qmx::res::kCmdExit);
    w.reset();
    std::printf("rss_kb_before_freeze: %ld\nrss_kb_peak: %ld\n", before, peak);
    if (stillLogging + lostAtEnd != static_cast<int>(monitors.size())) {
        std::fprintf(stderr, "fault_app: %zu logs stopped early\n", monitors.size() - stillLogging - lostAtEnd);
        return 1;
    }
    return 0;
}
