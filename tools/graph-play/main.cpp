// graph-play: shows the attached units' sample streams in the graph window,
// through the device and graph libraries, without monitor windows.
//   graph-play [COMn ...]      (default: every attached unit but counters)
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "graph.h"
#include "qmx.h"
#include "qmx/catalog.h"
#include "qmx/discovery.h"
#include "qmx/graph_state.h"
#include "qmx/ports.h"

namespace {

// Links a started unit's handle to the graph source number it was registered under and to its
// channel count, as GraphPutData needs them.
struct Feed {
    int handle;
    int source;
    int channels;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::vector<int> ports;
    for (int i = 1; i < argc; ++i) {
        const int p = qmx::portNumberOf(argv[i]);
        // The first argument that is not a port name ends the program with exit code 2.
        if (!p) {
            std::fprintf(stderr, "usage: graph-play [COMn ...]\n");
            return 2;
        }
        ports.push_back(p);
    }
    if (ports.empty()) {
        std::array<int, 255> none{};
        // With no ports named, keeps each discovered unit whose code maps to a model that feeds
        // the graph.
        for (const auto& u : qmx::discoverAttachedUnits(none))
            if (const qmx::ModelInfo* m = qmx::modelByCode(std::atoi(u.code.c_str())); m && m->feedsGraph)
                ports.push_back(u.port);
    }
    // The settings files go in a folder under the system's temporary location. The graph state
    // file is created there before GraphInitialize receives the application ini path.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/graph-play";
    QDir().mkpath(folder);
    const QByteArray appIni = (folder + "/QmxControl.ini").toUtf8();
    qmx::createGraphStateFile((folder + "/QmxControlg.ini").toStdString());
    QmxInitialize();
    GraphInitialize(10, qmx::kIntervalMinCommon, qmx::kIntervalMax, appIni.constData(), "GraDataIni.ini");
    std::vector<Feed> feeds;
    int source = 0;
    for (int port : ports) {
        const int h = QmxStart(port, qmx::kUnitBaud, 100);
        if (h < 0)
            continue;
        // Waits up to 500 × 10 ms = 5 s for the unit to report its type.
        for (int w = 0; w < 500 && QmxGetType(h) == QMX_TYPE_PENDING; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const qmx::ModelInfo* model = qmx::modelByCode(QmxGetType(h));
        // An unknown or non-graph unit is stopped and skipped before ++source, so source numbers
        // count only kept units. If COM3 fails and COM5 works, COM5 is source 1.
        if (!model || !model->feedsGraph) {
            QmxStop(h);
            continue;
        }
        QmxSetInterval(h, model->intervalMin, 0);
        GraphSetParameter(++source, h, qmx::graphChannelName(*model).c_str(), model->intervalMin,
                          model->channelCount());
        feeds.push_back({h, source, model->channelCount()});
        std::printf("COM%d %s\n", port, model->name);
    }
    GraphOpen();
    QTimer timer;
    // Every 10 ms, each feed's pending values, up to 1024, are copied through one reused static
    // buffer into its graph source.
    QObject::connect(&timer, &QTimer::timeout, [&feeds] {
        static double buffer[1024];
        for (const Feed& f : feeds) {
            const int n = QmxGetDataBuffer(f.handle, buffer, nullptr, 1024);
            if (n > 0)
                GraphPutData(f.source, buffer, n, f.channels);
        }
    });
    timer.start(10);
    const int result = app.exec();
    // The graph is closed and terminated before the units are stopped and the device library is
    // terminated.
    GraphClose();
    GraphTerminate();
    for (const Feed& f : feeds)
        QmxStop(f.handle);
    QmxTerminate();
    return result;
}
