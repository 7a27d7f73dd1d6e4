#include "app/QmxControlApp.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <iterator>
#include <memory>

#include "app/Desktop.h"
#include "app/SingleInstance.h"
#include "device/MainWindow.h"
#include "platform/Allocator.h"
#include "platform/Termination.h"
#include "platform/WindowManagerClose.h"
#include "qmx/version.h"

namespace qmx {

namespace {

// SIGTERM, SIGINT and SIGHUP reach the event loop through a pipe, and the main window closes
// as its close box would: places, intervals and settings are saved, units stopped, logs closed.
int g_signalPipe[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onStopSignal(int)
{
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &b, 1);
}

// The routing of the stop signals while it lives; the signals' own actions come back after.
class StopSignals {
public:
    explicit StopSignals(QObject* parent)
    {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        notifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
        QObject::connect(notifier_, &QSocketNotifier::activated, parent, [this] {
            char b;
            while (::read(g_signalPipe[0], &b, 1) > 0) {
            }
            if (window_)
                window_->terminationRequest();
            else
                requestClosing(); // still starting: its messages end, and it closes once built
        });
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &sa, &previous_[i]);
    }
    ~StopSignals()
    {
        if (!notifier_)
            return;
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &previous_[i], nullptr);
        delete notifier_;
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    void setWindow(CQmxControlDlg* window) { window_ = window; }

private:
    QSocketNotifier* notifier_ = nullptr;
    QPointer<CQmxControlDlg> window_;
    struct sigaction previous_[std::size(kStopSignals)]{};
};

constexpr const char* kUsage = "usage: QmxControl [Qt options]\n"
                               "       QmxControl --help | --version\n"
                               "Monitors the QMX measuring units on this computer's serial ports. One instance\n"
                               "runs per user; a second start ends at once. Qt options are those of every Qt\n"
                               "program, such as -platform NAME and -display DISPLAY.\n";

} // namespace

int CQmxControlApp::run(int argc, char** argv)
{
    limitMallocArenas(); // before any thread
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("QmxControl %s\n", QMX_VERSION);
            return 0;
        }
    }
    const std::string name = executableName(argc > 0 ? argv[0] : nullptr);
    SingleInstanceLock lock(name);
    if (lock.otherInstance())
        return 0; // a second start ends silently and touches nothing

    // Both Wayland and X: X, where saved window places work (see Desktop.h).
    std::vector<char*> args(argv, argv + argc);
    std::string platformOption = "-platform", platform;
    const bool platformArgument =
        std::any_of(args.begin(), args.end(), [](const char* a) { return std::strcmp(a, "-platform") == 0; });
    if (const auto preferred = preferredPlatform(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                                 std::getenv("WAYLAND_DISPLAY"), platformArgument)) {
        platform = *preferred;
        args.push_back(platformOption.data());
        args.push_back(platform.data());
    }
    args.push_back(nullptr);
    int qtArgc = static_cast<int>(args.size()) - 1;
    QApplication app(qtArgc, args.data());
    installQtJapanese(app);
    QApplication::setApplicationName(QString::fromStdString(name));
    QApplication::setApplicationVersion(QStringLiteral(QMX_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindowEnv env;
    env.exePath = executablePath(argc > 0 ? argv[0] : nullptr);
    return exec(app, [&env] { return std::make_unique<CQmxControlDlg>(env); });
}

int CQmxControlApp::exec(QApplication& app, const std::function<std::unique_ptr<CQmxControlDlg>()>& makeWindow)
{
    StopSignals stopSignals(&app);
    std::unique_ptr<CQmxControlDlg> window = makeWindow();
    stopSignals.setWindow(window.get());
    // The window manager's close while a wait or a dialog is up, which the toolkit would drop.
    const WindowManagerClose wmClose(
        window.get(), [] { return insideWaitOrDialog() || QApplication::activeModalWidget() != nullptr; },
        [w = window.get()] { w->terminationRequest(); });
    QObject::connect(window.get(), &QDialog::finished, &app, [](int result) { QApplication::exit(result); });
    if (closingRequested())
        window->terminationRequest(); // a signal came while the window was being built
    if (!window->closed()) {
        window->show();
        // Loops above this one are those of modal dialogs.
        setTopLoopLevel(QThread::currentThread()->loopLevel() + 1);
        QApplication::exec();
    }
    window.reset(); // stores the window's place
    return 0;
}

} // namespace qmx
