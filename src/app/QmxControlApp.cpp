#include "app/QmxControlApp.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <memory>

#include "app/Desktop.h"
#include "app/SingleInstance.h"
#include "device/MainWindow.h"
#include "qmx/version.h"

namespace qmx {

namespace {

// SIGTERM and SIGINT reach the event loop through a pipe, and the main window closes as
// its close box would: places, intervals and settings are saved, units stopped.
int g_signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &b, 1);
}

constexpr const char* kUsage = "usage: QmxControl [Qt options]\n"
                               "       QmxControl --help | --version\n"
                               "Monitors the QMX measuring units on this computer's serial ports. One instance\n"
                               "runs per user; a second start ends at once. Qt options are those of every Qt\n"
                               "program, such as -platform NAME and -display DISPLAY.\n";

} // namespace

int CQmxControlApp::run(int argc, char** argv)
{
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
    auto window = std::make_unique<CQmxControlDlg>(env);
    QObject::connect(window.get(), &QDialog::finished, &app, [](int result) { QApplication::exit(result); });
    QSocketNotifier* stopNotifier = nullptr;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        stopNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(stopNotifier, &QSocketNotifier::activated, window.get(), [w = window.get()] {
            char b;
            while (::read(g_signalPipe[0], &b, 1) > 0) {
            }
            w->close();
        });
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    window->show();
    const int result = window->closed() ? 0 : app.exec();
    window.reset(); // stores the window's place
    (void)result;
    return 0;
}

} // namespace qmx
