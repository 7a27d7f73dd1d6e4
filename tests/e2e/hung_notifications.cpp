// A notification service that hangs: it owns org.freedesktop.Notifications on the session bus and
// takes every call, but never answers one (its thread never comes back to the event loop).
// Prints "ready" once the name is its own; ends on SIGTERM.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QObject>

#include <cstdio>
#include <unistd.h>

class Hung : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    QString GetServerInformation() { return {}; }
    uint Notify() { return 0; }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Hung hung;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &hung, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "hung_notifications: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // The calls are delivered to this thread, which never takes them.
    for (;;)
        ::pause();
}

#include "hung_notifications.moc"
