#pragma once
// Virtual units served on real pseudo-terminals from a thread of the test,
// registered in a private runtime folder (XDG_RUNTIME_DIR is pointed there).

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SimHost.h"
#include "TempDir.h"

class Emulator {
public:
    explicit Emulator(const std::vector<std::string>& specs) : host_(runtime_.path() + "/qmxcontrol/ports")
    {
        if (const char* before = std::getenv("XDG_RUNTIME_DIR"))
            runtimeBefore_ = before;
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        for (const auto& spec : specs) {
            std::string error;
            const auto o = qmx::sim::parseUnitSpec(spec, error);
            if (!o || !host_.add(*o, error))
                error_ += error + "\n";
        }
        thread_ = std::thread([this] {
            while (!stop_)
                host_.step(1000);
        });
    }
    ~Emulator()
    {
        stop_ = true;
        host_.wake();
        thread_.join();
        host_.close();
        // The environment as it was: another emulator or the test's own runtime folder may be in use.
        if (runtimeBefore_)
            setenv("XDG_RUNTIME_DIR", runtimeBefore_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    // Empty when every unit is served.
    const std::string& error() const { return error_; }
    qmx::sim::SimHost& host() { return host_; }
    const std::string& folder() const { return runtime_.path(); }

private:
    TempDir runtime_;
    qmx::sim::SimHost host_;
    std::string error_;
    std::optional<std::string> runtimeBefore_; // XDG_RUNTIME_DIR before this emulator, if it was set
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
