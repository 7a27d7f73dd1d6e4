// qmxctl: the units without the window. Lists attached units, prints readings, logs to CSV.
#include <QCoreApplication>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "qmx.h"
#include "qmx/catalog.h"
#include "qmx/discovery.h"
#include "qmx/ports.h"
#include "qmx/version.h"

namespace {

// Exit codes.
constexpr int kOk = 0;
constexpr int kUnitError = 1; // no unit, no answer, unit lost, file error
constexpr int kUsage = 2;
constexpr int kBusy = 3;

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

int usage(FILE* out, int code)
{
    std::fputs("usage: qmxctl list\n"
               "       qmxctl read COMn [--count N] [--interval MS]\n"
               "       qmxctl log COMn --out FILE [--interval MS] [--duration S]\n"
               "       qmxctl --help | --version\n"
               "exit codes: 0 done, 1 unit or file error, 2 bad arguments, 3 port busy\n",
               out);
    return code;
}

bool parseInt(const char* text, int& out, int min, int max)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < min || v > max)
        return false;
    out = static_cast<int>(v);
    return true;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

const char* statusName(int s)
{
    switch (s) {
    case 1:
        return "";
    case 2:
        return " (no value)";
    case 3:
        return " (over range)";
    case 4:
        return " (blank)";
    default:
        return " (?)";
    }
}

// The library's one-off message about the unit (it stopped answering, went away, logging
// failed), printed; false when there is none. Each is an error for qmxctl, never a silent wait.
bool unitSaidSomething(QmxErrMesBlock& block)
{
    QmxErrMesBlock copy;
    QmxErrMesRead(&block, &copy, 1);
    if (!copy.message[0])
        return false;
    std::fprintf(stderr, "qmxctl: %s\n", copy.message);
    return true;
}

// Why a data file cannot be created, in a few words.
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
    if (!fs::is_directory(folder, ec))
        return "no such folder";
    if (::access(folder.c_str(), W_OK) != 0)
        return std::strerror(errno);
    return "the disk refused it (full, or read-only)";
}

// Starts the unit on COMn and waits up to 5 s for its model. Returns the handle or an exit code < 0.
int connect(int port, int interval, const qmx::ModelInfo*& model)
{
    const int handle = QmxStart(port, 57600, interval);
    if (handle == QMX_ERR_BUSY) {
        std::fprintf(stderr, "qmxctl: COM%d is busy (in use by another program)\n", port);
        return -kBusy;
    }
    if (handle < 0) {
        std::fprintf(stderr, "qmxctl: COM%d cannot be opened (no such unit)\n", port);
        return -kUnitError;
    }
    for (int waited = 0; waited < 5000 && !g_stop; waited += 10) {
        const int code = QmxGetType(handle);
        if (code > 0 && (model = qmx::modelByCode(code))) {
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
        if (code != QMX_TYPE_PENDING && code <= 0)
            break;
        sleepMs(10);
    }
    std::fprintf(stderr, "qmxctl: the unit on COM%d does not answer\n", port);
    QmxStop(handle);
    return -kUnitError;
}

int cmdList()
{
    std::array<int, 255> none{};
    for (const auto& u : qmx::discoverAttachedUnits(none)) {
        std::string text = u.text;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        std::printf("%s\t%s\n", text.c_str(), u.device.c_str());
    }
    return kOk;
}

int cmdRead(int port, int count, int interval)
{
    const qmx::ModelInfo* model = nullptr;
    const int handle = connect(port, interval, model);
    if (handle < 0)
        return -handle;
    char version[260] = {};
    QmxGetVersion(handle, version, sizeof version);
    std::printf("# %s %s %s (COM%d)\n", model->name, model->kind, version, port);
    std::fflush(stdout);
    int shown = 0;
    int result = kOk;
    QmxErrMesBlock block;
    QmxErrMesClear(&block);
    QmxErrMesSet(handle, &block);
    while (!g_stop && (count <= 0 || shown < count)) {
        if (unitSaidSomething(block)) {
            result = kUnitError;
            break;
        }
        double values[6];
        int status[6];
        int channels = 6;
        int range = 0;
        const int r = QmxGetDataRange(handle, values, status, &channels, &range);
        if (r == 0) {
            std::printf("range %d", range);
            for (int c = 0; c < channels && c < 6; ++c)
                std::printf("  ch%d %.9g%s", c + 1, values[c], statusName(status[c]));
            std::printf("\n");
            std::fflush(stdout);
            ++shown;
        } else if (r < 0) {
            std::fprintf(stderr, "qmxctl: the unit on COM%d is gone\n", port);
            result = kUnitError;
            break;
        } else {
            // Asleep until the library has news; a signal is seen within a quarter second.
            QmxWaitData(handle, 250);
        }
    }
    QmxErrMesSet(handle, nullptr);
    QmxStop(handle);
    return result;
}

int cmdLog(int port, const std::string& file, int interval, int seconds)
{
    const qmx::ModelInfo* model = nullptr;
    const int handle = connect(port, interval, model);
    if (handle < 0)
        return -handle;
    if (QmxLogOut(handle, 1, file.c_str()) != 0) {
        std::fprintf(stderr, "qmxctl: cannot write %s: %s\n", file.c_str(), whyNotWritable(file).c_str());
        QmxStop(handle);
        return kUnitError;
    }
    QmxErrMesBlock block;
    QmxErrMesClear(&block);
    QmxErrMesSet(handle, &block);
    std::fprintf(stderr, "qmxctl: logging %s on COM%d to %s\n", model->name, port, file.c_str());
    int result = kOk;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!g_stop && (seconds <= 0 || std::chrono::steady_clock::now() < until)) {
        // The library writes the rows; this thread only looks for its messages, five times a second.
        sleepMs(200);
        if (unitSaidSomething(block)) {
            result = kUnitError;
            break;
        }
    }
    QmxLogOut(handle, 0, file.c_str());
    QmxErrMesSet(handle, nullptr);
    QmxStop(handle);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return usage(stderr, kUsage);
    const std::string command = argv[1];
    if (command == "--help" || command == "-h")
        return usage(stdout, kOk);
    if (command == "--version") {
        std::printf("qmxctl %s\n", QMX_VERSION);
        return kOk;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (command == "list")
        return argc == 2 ? cmdList() : usage(stderr, kUsage);
    if ((command != "read" && command != "log") || argc < 3)
        return usage(stderr, kUsage);
    const int port = qmx::portNumberOf(argv[2]);
    if (port == 0) {
        std::fprintf(stderr, "qmxctl: '%s' is not a port name (COM1 ... COM255)\n", argv[2]);
        return kUsage;
    }
    int count = 0, interval = 500, duration = 0;
    std::string out;
    for (int i = 3; i < argc; ++i) {
        const std::string opt = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (ok && opt == "--count" && command == "read")
            ok = parseInt(value, count, 1, 100000000);
        else if (ok && opt == "--interval")
            ok = parseInt(value, interval, 10, 60000);
        else if (ok && opt == "--duration" && command == "log")
            ok = parseInt(value, duration, 1, 100000000);
        else if (ok && opt == "--out" && command == "log")
            out = value;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "qmxctl: bad option '%s%s%s'\n", opt.c_str(), value ? " " : "", value ? value : "");
            return usage(stderr, kUsage);
        }
        ++i;
    }
    QmxInitialize();
    int result;
    if (command == "read") {
        result = cmdRead(port, count, interval);
    } else {
        if (out.empty()) {
            std::fprintf(stderr, "qmxctl: log needs --out FILE\n");
            return usage(stderr, kUsage);
        }
        result = cmdLog(port, out, interval, duration);
    }
    QmxTerminate();
    return result;
}
