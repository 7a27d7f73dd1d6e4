// The graph library's C interface.
#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <cstring>
#include <mutex>

#include "GraphStore.h"
#include "GraphWindow.h"
#include "graph.h"

namespace {

// The text GraphGetDllVersion copies out.
constexpr const char* kVersion = "1.0.0";

// Shared between the caller's threads and the user interface thread, so every field is read and
// written under mutex. GraphOpen refuses to run until initialised is set.
struct GraphState {
    std::mutex mutex;
    bool initialised = false;
    int channels = 0;
    std::string stateFilePath;
    std::string graphIniPath;
    std::string saveFolder; // where exports start; empty: none given
};

// Function-local statics are built on first use, and their construction is thread-safe.
GraphState& state()
{
    static GraphState s;
    return s;
}

graphlib::Store& store()
{
    static graphlib::Store s;
    return s;
}

// Only touched on the user interface thread.
QPointer<graphlib::GraphWindow> g_window;

// False when no QApplication exists, so every window call from another thread, or before the
// application starts, is skipped.
bool onUiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

// "…/QmxControl.ini" -> "…/QmxControlg.ini": the state file shares the base name.
std::string stateFileFor(const QString& appIni)
{
    const QFileInfo info(appIni);
    return (info.path() + '/' + info.completeBaseName() + "g.ini").toStdString();
}

} // namespace

extern "C" {

int GraphInitialize(int channels, int minInterval, int maxInterval, const char* appIniPath, const char* graphIniPath)
{
    // Bad arguments return -1 and leave the state untouched; the intervals are only checked, not
    // kept.
    if (channels <= 0 || minInterval <= 0 || maxInterval < minInterval || !appIniPath || !graphIniPath)
        return -1;
    std::lock_guard lock(state().mutex);
    state().channels = channels;
    state().stateFilePath = stateFileFor(QString::fromUtf8(appIniPath));
    state().graphIniPath = graphIniPath;
    state().initialised = true;
    return 0;
}

void GraphTerminate(void)
{
    // The window goes first, and only on the user interface thread; then the stored data is
    // dropped.
    GraphClose();
    store().clear();
    std::lock_guard lock(state().mutex);
    state().initialised = false;
}

int GraphOpen(void)
{
    // Values are copied under the lock and the lock is released before the window is built.
    std::string stateFile, saveFolder;
    {
        std::lock_guard lock(state().mutex);
        if (!state().initialised || !onUiThread())
            return -1;
        stateFile = state().stateFilePath;
        saveFolder = state().saveFolder;
    }
    if (!g_window) {
        g_window = new graphlib::GraphWindow(store(), stateFile);
        g_window->setSaveFolder(QString::fromStdString(saveFolder));
        // With WA_DeleteOnClose the window frees itself when the user closes it, and the QPointer
        // then reads null, so the next call builds a new one.
        g_window->setAttribute(Qt::WA_DeleteOnClose);
    }
    g_window->show();
    g_window->raise();
    g_window->activateWindow();
    return 0;
}

void GraphClose(void)
{
    if (!onUiThread())
        return;
    // A window that runs a dialog of its own (settings, a file choice) ends it as "cancel" and
    // deletes itself once it has returned; deleting it here would free the dialog under its caller.
    if (g_window && g_window->requestClose())
        delete g_window.data();
    // Reset in every case, so the next GraphOpen makes a fresh window.
    g_window = nullptr;
}

int GraphSetSaveFolder(const char* folder)
{
    if (!folder)
        return -1;
    {
        std::lock_guard lock(state().mutex);
        // Kept even with no window open, so GraphOpen passes it to the next window it builds.
        state().saveFolder = folder;
    }
    if (onUiThread() && g_window)
        g_window->setSaveFolder(QString::fromUtf8(folder));
    return 0;
}

int GraphGetDllVersion(char* text, int size)
{
    if (!text || size <= 0)
        return -1;
    text[0] = '\0';
    // The buffer must hold the terminator as well: "1.0.0" needs a size of 6; 5 gives -1 and an
    // empty text.
    if (size <= static_cast<int>(std::strlen(kVersion)))
        return -1;
    std::strcpy(text, kVersion);
    return 0;
}

void GraphSetParameter(int source, int handle, const char* name, int interval, int channels)
{
    // Channel counts outside 1..kMaxChannels are ignored without an error; a null name is read as
    // an empty one.
    if (channels <= 0 || channels > graphlib::kMaxChannels)
        return;
    graphlib::SourceInfo info;
    info.source = source;
    info.handle = handle;
    info.interval = interval;
    info.channels = channels;
    info.names = graphlib::channelNames(name ? name : "", channels);
    store().setParameter(info);
}

void GraphPutData(int source, const double* samples, int count, int channels)
{
    store().put(source, samples, count, channels);
}

int GraphAddMarker(int source, const char* text)
{
    if (!text)
        return -1;
    // The marker is stamped with the time of this call.
    store().addMarker(source, graphlib::nowSeconds(), text);
    return 0;
}

int GraphMarkerCount(int source) { return store().markerCount(source); }

} // extern "C"
