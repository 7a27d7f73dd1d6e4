// qmx-sim: serves virtual QMX units on pseudo-terminals until stopped.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SimHost.h"
#include "qmx/ports.h"
#include "qmx/version.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

qmx::sim::SimHost* g_host = nullptr;

void onSignal(int)
{
    g_stop = 1;
    if (g_host)
        g_host->wake(); // a write(): safe in a handler
}

void usage(FILE* out)
{
    std::fputs("usage: qmx-sim --unit MODEL[/INNER]:COMn[,option...] [--unit ...] [--ports DIR]\n"
               "       qmx-sim --list [--ports DIR]    the ports served now: COMn device vendor:product owner\n"
               "       qmx-sim --help | --version\n"
               "  MODEL   101 102 103 104 105 106 107 111 112 113 121 131, or 801 (relay unit)\n"
               "  INNER   the unit behind a relay unit, e.g. 801/101:COM203\n"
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

int main(int argc, char** argv)
{
    std::vector<qmx::sim::UnitOptions> units;
    std::string folder = qmx::portsFolder();
    bool listOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--unit" || arg == "--ports") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--ports") {
                folder = value;
                continue;
            }
            std::string error;
            auto o = qmx::sim::parseUnitSpec(value, error);
            if (!o) {
                std::fprintf(stderr, "qmx-sim: %s\n", error.c_str());
                return 2;
            }
            units.push_back(*o);
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--list") {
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
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    qmx::sim::SimHost host(folder);
    g_host = &host;
    for (const auto& u : units) {
        std::string error;
        if (!host.add(u, error)) {
            std::fprintf(stderr, "qmx-sim: %s\n", error.c_str());
            return 1;
        }
    }
    for (const auto& s : host.served())
        std::printf("COM%d %s %d%s\n", s.options.port, s.device.c_str(), s.options.model,
                    s.options.inner ? ("/" + std::to_string(s.options.inner)).c_str() : "");
    std::fflush(stdout);
    // A signal ends the sleep of step() (poll is never restarted).
    while (!g_stop)
        host.step(1000);
    host.close();
    return 0;
}
