#pragma once

#include <functional>
#include <memory>

class QApplication;

namespace qmx {

class CQmxControlDlg;

// The application object: one instance per user and executable name, the
// main window run until its close sequence has ended.
class CQmxControlApp {
public:
    // Returns the process exit code.
    static int run(int argc, char** argv);

    // Runs the main window that @p makeWindow builds until its close sequence has ended.
    // SIGTERM, SIGINT and SIGHUP are routed to its termination request from before it is
    // built (a signal during the start-up ends its messages and closes it at once) until it
    // has been destroyed. Returns the exit code: 0.
    static int exec(QApplication& app, const std::function<std::unique_ptr<CQmxControlDlg>()>& makeWindow);
};

} // namespace qmx
