// qmxctl: the units without the window. Each command is a file of its own; this one only finds
// the command and hands it its arguments.
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <string>

#include "Command.h"
#include "qmx/version.h"

namespace {

using namespace qmxctl;

// The order here is the order of the commands in the usage text; a command is found by an exact
// match of its name.
const Command* const kCommands[] = {&kList, &kRead, &kLog, &kWatch, &kPublish};

// Sets the flag that each command's loop checks, then wakes the main thread out of awaitWake so it
// sees the flag at once.
void onStop(int)
{
    g_stop = 1;
    wakeMain();
}

int usage(FILE* out, int code)
{
    std::string text;
    for (const Command* c : kCommands)
        text += (text.empty() ? "usage: " : "       ") + std::string(c->usage);
    text += "       qmxctl --help | --version\n"
            "exit codes: 0 done, 1 unit or file error, 2 bad arguments, 3 port busy\n";
    std::fputs(text.c_str(), out);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return usage(stderr, kUsage);
    const std::string name = argv[1];
    if (name == "--help" || name == "-h")
        return usage(stdout, kOk);
    if (name == "--version") {
        std::printf("qmxctl %s\n", QMX_VERSION);
        return kOk;
    }
    for (const Command* c : kCommands) {
        if (name != c->name)
            continue;
        // The wake descriptor is made before the handlers are set, since onStop writes to it
        // through wakeMain.
        openWake();
        std::signal(SIGINT, onStop);
        std::signal(SIGTERM, onStop);
        QmxInitialize();
        // The command gets only the arguments after its name; QmxTerminate runs whatever it
        // returns, and kUsage still prints the usage and exits with 2.
        const int result = c->run(argc - 2, argv + 2);
        QmxTerminate();
        return result == kUsage ? usage(stderr, kUsage) : result;
    }
    return usage(stderr, kUsage);
}
