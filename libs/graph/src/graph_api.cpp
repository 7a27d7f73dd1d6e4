// Life-cycle, window and version calls of the graph library.
#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <cstring>
#include <mutex>

#include "GraphWindow.h"
#include "graph.h"

namespace {

constexpr const char* kVersion = "1.0.0";

struct GraphState {
    std::mutex mutex;
    bool initialised = false;
    int channels = 0;
    QString stateFilePath;
    QString graphIniPath;
};

GraphState& state()
{
    static GraphState s;
    return s;
}

// Only touched on the user interface thread.
QPointer<graphlib::GraphWindow> g_window;

bool onUiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

// "…/QmxControl.ini" -> "…/QmxControlg.ini": the state file shares the base name.
QString stateFileFor(const QString& appIni)
{
    const QFileInfo info(appIni);
    return info.path() + '/' + info.completeBaseName() + "g.ini";
}

} // namespace

extern "C" {

int GraphInitialize(int channels, int minInterval, int maxInterval, const char* appIniPath, const char* graphIniPath)
{
    if (channels <= 0 || minInterval <= 0 || maxInterval < minInterval || !appIniPath || !graphIniPath)
        return -1;
    std::lock_guard lock(state().mutex);
    state().channels = channels;
    state().stateFilePath = stateFileFor(QString::fromUtf8(appIniPath));
    state().graphIniPath = QString::fromUtf8(graphIniPath);
    state().initialised = true;
    return 0;
}

void GraphTerminate(void)
{
    GraphClose();
    std::lock_guard lock(state().mutex);
    state().initialised = false;
}

int GraphOpen(void)
{
    QString stateFile;
    {
        std::lock_guard lock(state().mutex);
        if (!state().initialised || !onUiThread())
            return -1;
        stateFile = state().stateFilePath;
    }
    if (!g_window)
        g_window = new graphlib::GraphWindow(graphlib::readColours(stateFile));
    g_window->setAttribute(Qt::WA_DeleteOnClose);
    g_window->show();
    g_window->raise();
    g_window->activateWindow();
    return 0;
}

void GraphClose(void)
{
    if (!onUiThread())
        return;
    delete g_window.data();
    g_window = nullptr;
}

int GraphGetDllVersion(char* text, int size)
{
    if (!text || size <= 0)
        return -1;
    text[0] = '\0';
    if (size <= static_cast<int>(std::strlen(kVersion)))
        return -1;
    std::strcpy(text, kVersion);
    return 0;
}

} // extern "C"
