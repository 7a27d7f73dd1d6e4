// The device library's C interface.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Unit.h"
#include "internal.h"
#include "qmx.h"
#include "qmx/ports.h"

namespace {

// Version text for QmxGetDllVersion, which copies it only when the whole text and its terminator
// fit.
constexpr const char* kVersion = "1.0.0";

// Handles are port numbers. Units are held by shared_ptr so that a call which has found a unit
// keeps it alive even while QmxStop or QmxTerminate removes it from the map.
struct Registry {
    std::mutex mutex; // units, startErrors
    std::map<int, std::shared_ptr<qmxlib::Unit>> units;
    std::map<int, std::string> startErrors; // by port: why its last start failed
};

Registry& registry()
{
    static Registry r;
    return r;
}

// Copies the pointer under the lock so the caller can use the unit after the lock is released;
// null for an unknown handle.
std::shared_ptr<qmxlib::Unit> find(int handle)
{
    std::lock_guard lock(registry().mutex);
    const auto it = registry().units.find(handle);
    return it == registry().units.end() ? nullptr : it->second;
}

} // namespace

extern "C" {

void QmxInitialize(void) {}

void QmxTerminate(void)
{
    // Takes all units out under the lock, then stops each one outside it, so stopping never holds
    // the registry lock; calls made meanwhile find no unit and get QMX_ERR_HANDLE.
    std::map<int, std::shared_ptr<qmxlib::Unit>> units;
    {
        std::lock_guard lock(registry().mutex);
        units.swap(registry().units);
        registry().startErrors.clear();
    }
    for (auto& [handle, unit] : units)
        unit->stop();
    qmxlib::resetDebug();
}

int QmxGetDllVersion(char* text, int size)
{
    // The empty copy checks the buffer first, since copyText gives -1 for a bad one. The size must
    // leave room for the terminator: "1.0.0" has 5 characters, so size 5 is refused and 6 is the
    // least accepted.
    if (qmxlib::copyText("", text, size) < 0 || size <= static_cast<int>(std::strlen(kVersion)))
        return QMX_ERR_ARGUMENT;
    qmxlib::copyText(kVersion, text, size);
    return 0;
}

int QmxStart(int port, int baud, int interval)
{
    // A port outside 1..255 gets no start error recorded, since it has no entry to key one under.
    if (port < 1 || port > 255)
        return QMX_ERR_ARGUMENT;
    // Interval is taken in 1..60000; the reason is kept by port for QmxStartError.
    if (baud <= 0 || interval < 1 || interval > 60000) {
        std::lock_guard lock(registry().mutex);
        registry().startErrors[port] = "COM" + std::to_string(port) + ": baud rate or interval out of range";
        return QMX_ERR_ARGUMENT;
    }
    std::shared_ptr<qmxlib::Unit> unit;
    {
        std::lock_guard lock(registry().mutex);
        // A second start of a running port is refused as busy and leaves the running unit
        // untouched.
        if (registry().units.count(port)) {
            registry().startErrors[port] = "COM" + std::to_string(port) + " is started already";
            return QMX_ERR_BUSY;
        }
        const qmx::PortEntry entry = qmx::portEntryOf(port, qmx::portsFolder());
        // The unit is registered before it starts, so a concurrent QmxStart for the same port
        // already sees it and is refused as busy.
        unit = std::make_shared<qmxlib::Unit>(port, entry.device, entry.owner, baud, interval);
        registry().units[port] = unit;
    }
    // Started outside the registry lock, so other handles stay usable while this port opens.
    const int result = unit->start();
    // On failure the unit is stopped and unregistered, and its openWhy text is kept for
    // QmxStartError.
    if (result != 0) {
        unit->stop();
        std::lock_guard lock(registry().mutex);
        registry().units.erase(port);
        registry().startErrors[port] = unit->openWhy();
        return result;
    }
    std::lock_guard lock(registry().mutex);
    registry().startErrors.erase(port);
    // On success the handle returned is the port number itself.
    return port;
}

int QmxStartError(int port, char* text, int size)
{
    std::string why;
    {
        std::lock_guard lock(registry().mutex);
        const auto it = registry().startErrors.find(port);
        if (it != registry().startErrors.end())
            why = it->second;
    }
    // Gives the copied count, which is 0 with an empty text when no failure is recorded for the
    // port.
    const int n = qmxlib::copyText(why, text, size);
    return n < 0 ? QMX_ERR_ARGUMENT : n;
}

int QmxStop(int handle)
{
    std::shared_ptr<qmxlib::Unit> unit;
    {
        std::lock_guard lock(registry().mutex);
        const auto it = registry().units.find(handle);
        if (it == registry().units.end())
            return QMX_ERR_HANDLE;
        unit = it->second;
        // Erased before stopping, so the handle is invalid to other calls at once and a new
        // QmxStart of the port is not refused as busy.
        registry().units.erase(it);
    }
    unit->stop();
    // Cleared only after stop, so no further eventfd writes reach the caller's descriptor.
    unit->setNotify(-1);
    return 0;
}

int QmxGetType(int handle)
{
    const auto unit = find(handle);
    return unit ? unit->type() : QMX_ERR_HANDLE;
}

int QmxGetVersion(int handle, char* text, int size)
{
    const auto unit = find(handle);
    if (!unit)
        return qmxlib::copyText("", text, size) < 0 ? QMX_ERR_ARGUMENT : QMX_ERR_HANDLE;
    return qmxlib::copyText(unit->version(), text, size) < 0 ? QMX_ERR_ARGUMENT : 0;
}

int QmxErrMesSet(int handle, QmxErrMesBlock* block)
{
    const auto unit = find(handle);
    if (!unit)
        return QMX_ERR_HANDLE;
    unit->setBlock(block);
    return 0;
}

int QmxErrMesNotify(int handle, int fd)
{
    const auto unit = find(handle);
    if (!unit)
        return QMX_ERR_HANDLE;
    unit->setNotify(fd);
    return 0;
}

int QmxAddProgramEvent(int handle, int alarm, const char* text)
{
    const auto unit = find(handle);
    if (!unit)
        return QMX_ERR_HANDLE;
    if (!text)
        return QMX_ERR_ARGUMENT;
    unit->programEvent(alarm != 0, text);
    return 0;
}

// The third argument is ignored here and in QmxSetRange.
int QmxSetInterval(int handle, int interval, int /*fromUser*/)
{
    const auto unit = find(handle);
    return unit ? unit->setInterval(interval) : QMX_ERR_HANDLE;
}

int QmxSetRange(int handle, int range, int /*fromUser*/)
{
    const auto unit = find(handle);
    return unit ? unit->setRange(range) : QMX_ERR_HANDLE;
}

int QmxSetCommand(int handle, const char* command)
{
    const auto unit = find(handle);
    if (!unit)
        return QMX_ERR_HANDLE;
    return command ? unit->setCommand(command) : QMX_ERR_ARGUMENT;
}

int QmxGetDataRange(int handle, double* values, int* status, int* channels, int* range)
{
    const auto unit = find(handle);
    return unit ? unit->getDataRange(values, status, channels, range) : QMX_ERR_HANDLE;
}

int QmxWaitData(int handle, int timeoutMs)
{
    const auto unit = find(handle);
    return unit ? unit->waitData(timeoutMs) : QMX_ERR_HANDLE;
}

int QmxGetDataBuffer(int handle, double* values, int* second, int size)
{
    const auto unit = find(handle);
    return unit ? unit->getDataBuffer(values, second, size) : QMX_ERR_HANDLE;
}

int QmxLogOut(int handle, int start, const char* path)
{
    const auto unit = find(handle);
    if (!unit)
        return QMX_ERR_HANDLE;
    // Only starting needs a path; stopping may pass null, which goes on as an empty text.
    if (start && (!path || !*path))
        return QMX_ERR_ARGUMENT;
    return unit->logOut(start != 0, path ? path : "");
}

int QmxLogResume(int handle, const char* path)
{
    const auto unit = find(handle);
    if (!unit)
        return QMX_ERR_HANDLE;
    if (!path || !*path)
        return QMX_ERR_ARGUMENT;
    return unit->logResume(path);
}

int QmxLogState(int handle)
{
    const auto unit = find(handle);
    return unit ? unit->logState() : QMX_ERR_HANDLE;
}

int QmxGetBadFrames(int handle, int64_t* count)
{
    // The output pointer is checked before the handle, so a null count gives QMX_ERR_ARGUMENT even
    // for an unknown handle.
    if (!count)
        return QMX_ERR_ARGUMENT;
    const auto unit = find(handle);
    if (!unit)
        return QMX_ERR_HANDLE;
    *count = static_cast<int64_t>(unit->badFrames());
    return 0;
}

} // extern "C"
