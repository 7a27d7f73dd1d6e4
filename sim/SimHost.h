#pragma once
// Serves virtual units on pseudo-terminals and registers each as a port.

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SimUnit.h"
#include "qmx/WakeEvent.h"

namespace qmx::sim {

class SimHost {
public:
    explicit SimHost(std::string portsFolder);
    ~SimHost();

    // Creates the unit's pseudo-terminal and registers it. False with @p error set on failure.
    bool add(const UnitOptions& options, std::string& error);
    // One pass: reads what the hosts wrote, answers, streams. Sleeps until a host writes, a
    // unit has something to send, wake() is called, or @p maxWaitMs has passed.
    void step(int maxWaitMs);
    // Ends the sleep of step() now (from another thread, or a signal handler).
    void wake();
    // Removes every registration and closes every terminal.
    void close();

    struct Served {
        UnitOptions options;
        std::string device;
    };
    std::vector<Served> served() const;
    // The device served on COMn, or null (for tests: its state).
    SimDevice* device(int port) const;
    // Called just before the stream of a unit (not its answers) is written: port and byte count. For benchmarks.
    std::function<void(int port, std::size_t bytes)> onStream;

private:
    struct Port;
    void drop(Port& p);
    std::string folder_;
    std::vector<std::unique_ptr<Port>> ports_;
    std::mt19937 rng_{12345};
    WakeEvent wake_;
};

int64_t nowMs();

} // namespace qmx::sim
