// qmxctl read: a unit's readings on standard output as they come.
#include <cstdio>
#include <string>

#include "Command.h"

namespace qmxctl {

namespace {

// Turns a channel's status code into the suffix printed after its value: 1 adds nothing, 2 to 4
// name the condition, and any other code prints " (?)".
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

// Prints a header line and then one line per reading until count lines are shown or the program is
// stopped; a count of 0 or less means no limit. A negative result from connect or nextReading is
// returned as its positive code.
int readUnit(int port, int count, int interval)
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
        Reading r;
        // Zero means no reading arrived within 250 ms, so the loop goes round again and sees
        // g_stop.
        const int got = nextReading(handle, port, block, r, 250);
        if (got < 0) {
            result = -got;
            break;
        }
        if (got == 0)
            continue;
        std::printf("range %d", r.range);
        // At most six channels are printed, however many the reading reports.
        for (int c = 0; c < r.channels && c < 6; ++c)
            std::printf("  ch%d %.9g%s", c + 1, r.values[c], statusName(r.status[c]));
        std::printf("\n");
        std::fflush(stdout);
        ++shown;
    }
    QmxErrMesSet(handle, nullptr);
    QmxStop(handle);
    return result;
}

int runRead(int argc, char** argv)
{
    if (argc < 1)
        return kUsage;
    const int port = portArgument(argv[0]);
    if (port == 0)
        return kUsage;
    int count = 0, interval = 500;
    // Options come in pairs, so a missing value or an unknown option fails through badOption.
    for (int i = 1; i < argc; i += 2) {
        const std::string opt = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        const bool ok = value && ((opt == "--count" && parseInt(value, count, 1, 100000000)) ||
                                  (opt == "--interval" && parseInt(value, interval, 10, 60000)));
        if (!ok)
            return badOption(opt, value);
    }
    return readUnit(port, count, interval);
}

} // namespace

const Command kRead{"read", "qmxctl read COMn [--count N] [--interval MS]\n", runRead};

} // namespace qmxctl
