#include "app/QmxControlApp.h"

#include <QApplication>

#include <memory>

#include "app/SingleInstance.h"
#include "device/MainWindow.h"

namespace qmx {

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
    window->show();
    const int result = window->closed() ? 0 : app.exec();
    window.reset(); // stores the window's place
    (void)result;
    return 0;
}

} // namespace qmx
