/*
 * Shared helpers for the qmxctl commands: bounded integer parsing, sleeps that a signal cuts
 * short, a wake channel on an eventfd, port-name arguments, connecting to a unit and waiting for
 * its model, one step of a reading loop, and option parsing for run commands. The stop flag and
 * the wake descriptor are process-wide: openWake must run before wakeMain or awaitWake can use the
 * descriptor. Until then, awaitWake falls back to a plain nap.
 */
#include "Command.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "qmx/ports.h"

namespace qmxctl {

// Kept as volatile sig_atomic_t so that a signal handler may set it; connect checks it on each
// pass while it waits for the model.
volatile std::sig_atomic_t g_stop = 0;

bool parseInt(const char* text, long long& out, long long min, long long max)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // Rejects empty text, trailing characters (end stops at 'x' in "12x") and overflow; min and
    // max are both allowed. Leading blanks pass, as strtoll skips them.
    if (!*text || *end || errno == ERANGE || v < min || v > max)
        return false;
    out = v;
    return true;
}

bool parseInt(const char* text, int& out, int min, int max)
{
    long long v = 0;
    if (!parseInt(text, v, min, max))
        return false;
    // The cast cannot overflow, because the int bounds were already checked against the long long
    // value.
    out = static_cast<int>(v);
    return true;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void napMs(int ms)
{
    // nanosleep() is never restarted after a signal's handler: it ends early, as wanted here.
    const timespec t{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

namespace {
int g_wakeFd = -1;
} // namespace

int openWake()
{
    // The descriptor is created once; if eventfd fails, -1 is returned and the next call tries
    // again.
    if (g_wakeFd < 0)
        g_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return g_wakeFd;
}

int wakeDescriptor() { return g_wakeFd; }

void wakeMain()
{
    // Restores errno and uses only write, so it can be called from a signal handler without
    // disturbing the code it interrupted.
    const int saved = errno;
    const std::uint64_t one = 1;
    if (g_wakeFd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(g_wakeFd, &one, sizeof one);
    errno = saved;
}

// Returns true only when a wake was pending. Reading the eventfd takes its whole count and sets it
// back to zero, so several wakes are consumed as one.
bool awaitWake(int ms)
{
    if (g_wakeFd < 0) {
        napMs(ms);
        return false;
    }
    pollfd p{g_wakeFd, POLLIN, 0};
    // poll() is never restarted after a signal's handler: it ends early, as wanted here.
    if (::poll(&p, 1, ms) <= 0)
        return false;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(g_wakeFd, &count, sizeof count);
    return true;
}

int badOption(const std::string& option, const char* value)
{
    // With no value, only the option itself is printed.
    std::fprintf(stderr, "qmxctl: bad option '%s%s%s'\n", option.c_str(), value ? " " : "", value ? value : "");
    return kUsage;
}

int portArgument(const char* text)
{
    const int port = qmx::portNumberOf(text);
    // 0 means the text is not a port name; the caller treats it as a failure.
    if (port == 0)
        std::fprintf(stderr, "qmxctl: '%s' is not a port name (COM1 ... COM255)\n", text);
    return port;
}

int portArguments(int argc, char** argv, std::vector<int>& ports)
{
    int i = 0;
    // Takes the leading arguments as ports up to the first "--" option. For "COM3 COM4 --interval
    // 100" the ports are {3,4} and the result is 2, the index of the first option.
    for (; i < argc && std::string(argv[i]).rfind("--", 0) != 0; ++i) {
        const int port = portArgument(argv[i]);
        if (port == 0)
            return -1;
        for (int earlier : ports)
            if (earlier == port) {
                std::fprintf(stderr, "qmxctl: COM%d is named twice\n", port);
                return -1;
            }
        ports.push_back(port);
    }
    // Returns -1 on a bad name, a port named twice, or no port at all.
    return ports.empty() ? -1 : i;
}

long long steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

long long epochMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool LinkEvents::say(qmx::datalog::UnitLink::Event event, const std::string& text, const std::string& port,
                     const char* model, bool reconnect)
{
    using Event = qmx::datalog::UnitLink::Event;
    std::string now;
    if (event == Event::Lost)
        now = text + (reconnect ? " (waiting for it on " + port + ")" : "");
    else if (event == Event::Back)
        now = port + ": the unit is back";
    else if (event == Event::OtherModel)
        now = port + ": " + text + " answers there, not " + model + "; still waiting";
    // A message is printed only when it differs from the last one, so a repeated Lost or
    // OtherModel is said once. Other events leave `said` unchanged.
    if (!now.empty() && now != said)
        std::fprintf(stderr, "qmxctl: %s\n", now.c_str());
    if (!now.empty())
        said = now;
    // Returns false only for Lost without reconnect.
    return event != Event::Lost || reconnect;
}

bool unitSaidSomething(QmxErrMesBlock& block)
{
    QmxErrMesBlock copy;
    QmxErrMesRead(&block, &copy, 1);
    // An empty first character means the unit had nothing to report.
    if (!copy.message[0])
        return false;
    std::fprintf(stderr, "qmxctl: %s\n", copy.message);
    return true;
}

// Returns -kUnitError when the unit reported a message or is gone, 1 when a reading was filled,
// and 0 after waiting for data that was not there yet.
int nextReading(int handle, int port, QmxErrMesBlock& block, Reading& r, int waitMs)
{
    if (unitSaidSomething(block))
        return -kUnitError;
    r.channels = 6;
    const int got = QmxGetDataRange(handle, r.values, r.status, &r.channels, &r.range);
    if (got == 0)
        return 1;
    if (got < 0) {
        std::fprintf(stderr, "qmxctl: the unit on COM%d is gone\n", port);
        return -kUnitError;
    }
    // Asleep until the library has news; a signal is seen within the wait.
    QmxWaitData(handle, waitMs);
    return 0;
}

std::string whyNotWritable(const std::string& file)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path(file);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (fs::is_directory(path, ec))
        return "it is a folder";
    if (fs::exists(path, ec))
        return "the file exists already (it is never overwritten)";
    // The checks run from most to least specific; the last line is the answer when no cause is
    // found.
    if (!fs::is_directory(folder, ec))
        return "no such folder";
    if (::access(folder.c_str(), W_OK) != 0)
        return std::strerror(errno);
    return "the disk refused it (full, or read-only)";
}

// A negative result means failure: -kBusy when the port is held, -kUnitError otherwise. The model
// pointer is set only on success.
int connect(int port, int interval, const qmx::ModelInfo*& model)
{
    const int handle = QmxStart(port, qmx::kUnitBaud, interval);
    if (handle < 0) {
        // The library names what holds the port (process, user, lock file) or what the system said.
        char why[512];
        QmxStartError(port, why, sizeof why);
        std::fprintf(stderr, "qmxctl: COM%d %s: %s\n", port,
                     handle == QMX_ERR_BUSY ? "is busy" : "cannot be opened (no such unit)", why);
        return handle == QMX_ERR_BUSY ? -kBusy : -kUnitError;
    }
    // Polls every 10 ms for up to 5 s. A stop request ends the loop and lands on "does not
    // answer". A positive code with no known model keeps the wait going.
    for (int waited = 0; waited < 5000 && !g_stop; waited += 10) {
        const int code = QmxGetType(handle);
        if (code > 0 && (model = qmx::modelByCode(code))) {
            // An interval shorter than the model allows is raised to its minimum, e.g. 10 ms
            // becomes intervalMin.
            if (interval < model->intervalMin) {
                std::fprintf(stderr, "qmxctl: %s takes %d ms at the shortest; using %d ms\n", model->name,
                             model->intervalMin, model->intervalMin);
                QmxSetInterval(handle, model->intervalMin, 0);
            }
            return handle;
        }
        if (code == QMX_ERR_LOST) {
            // Unplugged while its model was awaited: told as the unplug it is.
            std::fprintf(stderr, "qmxctl: the unit on COM%d is gone\n", port);
            QmxStop(handle);
            return -kUnitError;
        }
        // Any other negative code ends the wait at once.
        if (code != QMX_TYPE_PENDING && code <= 0)
            break;
        sleepMs(10);
    }
    std::fprintf(stderr, "qmxctl: the unit on COM%d does not answer\n", port);
    QmxStop(handle);
    return -kUnitError;
}

int parseRunOptions(int argc, char** argv, RunOptions& o, const OwnOption& own)
{
    int i = portArguments(argc, argv, o.ports);
    if (i < 0)
        return kUsage;
    for (; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--reconnect") {
            o.reconnect = true;
            continue;
        }
        // MQTT flags take no value. mqttOption returns whether it knows the option and sets ok to
        // whether its value was accepted.
        if (mqttFlag(opt, o.mqtt))
            continue;
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (ok && !mqttOption(opt, value, o.mqtt, ok)) {
            if (opt == "--interval")
                ok = parseInt(value, o.interval, 10, 60000);
            else if (opt == "--duration")
                ok = parseInt(value, o.duration, 1, 100000000);
            else
                ok = own && own(opt, value);
        }
        if (!ok)
            return badOption(opt, value);
        // Each option with a value uses up two arguments. A missing last value reaches badOption
        // with null.
        ++i;
    }
    return kOk;
}

} // namespace qmxctl
