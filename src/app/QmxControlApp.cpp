#include "app/QmxControlApp.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <memory>

#include "app/SingleInstance.h"
#include "device/MainWindow.h"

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

} // namespace

int CQmxControlApp::run(int argc, char** argv)
{
    const std::string name = executableName(argc > 0 ? argv[0] : nullptr);
    SingleInstanceLock lock(name);
    if (lock.otherInstance())
        return 0; // a second start ends silently and touches nothing

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(name));
    QApplication::setApplicationVersion(QStringLiteral("1.35"));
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
