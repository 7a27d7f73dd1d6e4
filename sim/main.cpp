// qmx-sim: serves virtual QMX units on pseudo-terminals until stopped.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Format.h"
#include "SimHost.h"
#include "qmx/catalog.h"
#include "qmx/ports.h"
#include "qmx/version.h"

namespace {

// Set only by onSignal and polled by the main loop after each step; volatile sig_atomic_t makes
// the handler's store visible there.
volatile std::sig_atomic_t g_stop = 0;

// Stays null until the host exists, so a signal arriving earlier only sets the flag.
qmx::sim::SimHost* g_host = nullptr;

// Installed for SIGINT, SIGTERM and SIGHUP alike: each of them ends serving the same way.
void onSignal(int)
{
    g_stop = 1;
    if (g_host)
        g_host->wake(); // a write(): safe in a handler
}

// One line of the trace: the port, then the reading as it went on the line (values sent as
// singles rounded to singles), with the fields a data file's row has after its time.
std::string traceLine(int port, const qmx::ModelInfo* model, qmx::proto::Reading r)
{
    // Works on its own copy of the reading. Non-wide values pass through float, so 0.1 appears as
    // 0.100000001490116, the value a single can actually carry.
    if (!r.wide)
        for (double& v : r.values)
            v = static_cast<float>(v);
    // For port 203 the line starts "COM203", and appendRowFields adds the rest.
    std::string line = "COM" + std::to_string(port);
    qmxlib::appendRowFields(line, r, model);
    line += '\n';
    return line;
}

// Written to stdout for --help and to stderr when the arguments are wrong.
void usage(FILE* out)
{
    std::fputs("usage: qmx-sim --unit MODEL[/INNER]:COMn[,option...] [--unit ...] [--ports DIR] [--trace FILE]\n"
               "       qmx-sim --list [--ports DIR]    the ports served now: COMn device vendor:product owner\n"
               "       qmx-sim --help | --version\n"
               "  MODEL   101 102 103 104 105 106 107 111 112 113 121 131, or 801 (relay unit)\n"
               "  INNER   the unit behind a relay unit, e.g. 801/101:COM203\n"
               "  --trace FILE  every reading streamed, one line each: COMn, then the values with\n"
               "                their status and the range, as a log row has them after its\n"
               "                time and elapsed seconds\n"
               "options (comma separated after the port):\n"
               "  version=TEXT      firmware version text\n"
               "  disconnect=S      unplug after S seconds (disconnect_ms=MS)\n"
               "  cut               unplug halfway through sending a frame\n"
               "  garbage=N         N bursts of random bytes per second\n"
               "  delay=MS          answer MS late\n"
               "  silent            never answer\n"
               "  battery=low       report a low battery\n"
               "  overrange         every value over range\n"
               "  status=N          every value carries status N: 2 no value, 3 over range, 4 blank;\n"
               "                    status=cycle goes through 1 2 3 4, two seconds each\n"
               "  switch=S          the unit's own range switch turns 1 <-> 2 every S seconds (switch_ms=MS):\n"
               "                    the QMX-104/105 test voltage, the QMX-107 C/L mode\n"
               "  events=S          a test event every S seconds (events_ms=MS)\n"
               "  mode=M            relay unit: normal, set (both units in set mode), relayset (only the\n"
               "                    relay unit: E10), e00 e01 e02 (connection errors), mute (no answer)\n"
               "  short             relay unit in set mode: the settings reply is cut short\n"
               "  retry=N           relay unit: every command fails N times before it is done\n"
               "  fail=K            relay unit: the command \"C 801 K\" always fails (K 0 ... 4)\n"
               "  seed=N            noise seed\n"
               "Ports are registered in $XDG_RUNTIME_DIR/qmxcontrol/ports (or /tmp/qmxcontrol-UID/ports).\n",
               out);
}

} // namespace

// Exit codes: 2 for bad arguments, 1 when the trace or a unit cannot be set up, 0 otherwise.
int main(int argc, char** argv)
{
    std::vector<qmx::sim::UnitOptions> units;
    std::string folder = qmx::portsFolder();
    std::string tracePath;
    bool listOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the value only when there is one. A bare "qmx-sim --unit"
        // falls to the "needs a value" branch. A repeated --ports or --trace keeps the last value;
        // each --unit adds a unit.
        if ((arg == "--unit" || arg == "--ports" || arg == "--trace") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--ports") {
                folder = value;
                continue;
            }
            if (arg == "--trace") {
                tracePath = value;
                continue;
            }
            std::string error;
            auto o = qmx::sim::parseUnitSpec(value, error);
            // The first bad unit spec ends the program before anything is served.
            if (!o) {
                std::fprintf(stderr, "qmx-sim: %s\n", error.c_str());
                return 2;
            }
            units.push_back(*o);
        } else if (arg == "--unit" || arg == "--ports" || arg == "--trace") {
            std::fprintf(stderr, "qmx-sim: %s needs a value\n", arg.c_str());
            return 2;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--list") {
            // Only a flag, so a --ports given after --list still applies.
            listOnly = true;
        } else if (arg == "--version") {
            std::printf("qmx-sim %s\n", QMX_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "qmx-sim: unknown argument '%s'\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    // Listing ignores any --unit arguments.
    if (listOnly) {
        // The ports served now, by this user's emulators: COMn device vendor:product owner.
        for (const auto& e : qmx::registeredPorts(folder))
            std::printf("COM%d %s %04X:%04X %ld\n", e.port, e.device.c_str(), e.vendor, e.product, e.owner);
        return 0;
    }
    if (units.empty()) {
        usage(stderr);
        return 2;
    }
    // Zero-initialised: no flags and an empty mask.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A write to a closed peer then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared before host, so it is destroyed after host, and the hooks that capture it by
    // reference never see it closed. It stays null without --trace.
    std::unique_ptr<FILE, int (*)(FILE*)> trace(nullptr, &std::fclose);
    if (!tracePath.empty()) {
        // "w" empties an existing trace file.
        trace.reset(std::fopen(tracePath.c_str(), "w"));
        if (!trace) {
            std::fprintf(stderr, "qmx-sim: cannot write the trace %s: %s\n", tracePath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    qmx::sim::SimHost host(folder);
    g_host = &host;
    for (const auto& u : units) {
        std::string error;
        if (!host.add(u, error)) {
            std::fprintf(stderr, "qmx-sim: %s\n", error.c_str());
            return 1;
        }
        // For a relay the model is the inner one, so for 801/101 the trace fields follow model
        // 101.
        if (trace)
            host.device(u.port)->onReading(
                [&trace, port = u.port,
                 model = qmx::modelByCode(u.inner ? u.inner : u.model)](const qmx::proto::Reading& r) {
                    const std::string line = traceLine(port, model, r);
                    // Lines are only buffered here; the main loop flushes them.
                    std::fwrite(line.data(), 1, line.size(), trace.get());
                });
    }
    for (const auto& s : host.served())
        std::printf("COM%d %s %d%s\n", s.options.port, s.device.c_str(), s.options.model,
                    s.options.inner ? ("/" + std::to_string(s.options.inner)).c_str() : "");
    // Flushed so a parent reading stdout through a pipe gets the list at once.
    std::fflush(stdout);
    // A signal ends the sleep of step() (poll is never restarted).
    while (!g_stop) {
        // g_stop is checked again after every step.
        host.step(1000);
        if (trace)
            std::fflush(trace.get()); // whole lines for a reader at any moment
    }
    // Reached after SIGINT, SIGTERM or SIGHUP.
    host.close();
    return 0;
}
