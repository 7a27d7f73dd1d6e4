#pragma once

namespace qmx {

// The application object: one instance per user and executable name, the
// main window run until its close sequence has ended.
class CQmxControlApp {
public:
    // Returns the process exit code.
    static int run(int argc, char** argv);
};

} // namespace qmx
