#pragma once
// A session bus of a test's own (dbus-daemon in a private folder) and the desktop's notification
// service played on its own connection and thread: what it was asked, and the signals a daemon
// sends when the user takes an action.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <vector>

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString method;
        QVariantList args;
    };
    std::vector<Call> calls(const QString& method) const
    {
        std::lock_guard lock(mutex_);
        std::vector<Call> out;
        for (const Call& c : calls_)
            if (c.method == method)
                out.push_back(c);
        return out;
    }

public slots:
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = version = specVersion = QStringLiteral("1");
        return QStringLiteral("fake");
    }
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({QStringLiteral("Notify"), {app, replaces, icon, summary, body, actions, hints, timeout}});
        return ++next_;
    }
    void CloseNotification(uint id)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({QStringLiteral("CloseNotification"), {id}});
    }

private:
    mutable std::mutex mutex_; // guards calls_ and next_
    std::vector<Call> calls_;
    uint next_ = 70;
};

// The bus and, once started, the service on it.
class TestSessionBus {
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    // Starts dbus-daemon and makes it the session bus of this process; before QApplication.
    bool start()
    {
        const QString socket = dir_.filePath(QStringLiteral("bus"));
        QFile conf(dir_.filePath(QStringLiteral("bus.conf")));
        if (!dir_.isValid() || !conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>\n"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(socket)
                       .toUtf8());
        conf.close();
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // --nofork keeps dbus-daemon as this QProcess's own child, so terminate() in the
        // destructor reaches the daemon itself.
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + conf.fileName(),
                                                      QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        if (!daemon_.waitForStarted(5000))
            return false;
        // The daemon makes its socket some time after it starts, so this waits up to 250 × 20 ms =
        // 5 s for the socket to appear.
        for (int i = 0; i < 250 && !QFile::exists(socket); ++i)
            QThread::msleep(20);
        address_ = QStringLiteral("unix:path=") + socket;
        // This is set in this process's environment only, so connections opened after this point
        // find the test's bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        return QFile::exists(socket);
    }
    ~TestSessionBus()
    {
        // The service is unregistered first, while the daemon is still running to take the
        // unregistration.
        stopService();
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }

    FakeNotifications* startService()
    {
        thread_ = std::make_unique<QThread>();
        service_ = std::make_unique<FakeNotifications>();
        // Incoming calls are handled on the service's own thread, which is why calls_ and next_
        // sit behind the mutex.
        service_->moveToThread(thread_.get());
        thread_->start();
        QDBusConnection bus = serviceBus();
        if (!bus.registerObject(kPath, service_.get(), QDBusConnection::ExportAllSlots) ||
            !bus.registerService(kService))
            return nullptr;
        return service_.get();
    }
    void stopService()
    {
        if (!service_)
            return;
        serviceBus().unregisterService(kService);
        serviceBus().unregisterObject(kPath);
        thread_->quit();
        thread_->wait();
        service_.reset();
    }
    // A signal of the service, as the daemon sends it when the user takes an action.
    bool signal(const QString& name, const QVariantList& args)
    {
        QDBusMessage m = QDBusMessage::createSignal(kPath, kService, name);
        m.setArguments(args);
        // The signal goes out on the connection that owns the service name, as a notification
        // daemon's signal would.
        return serviceBus().send(m);
    }

private:
    // connectToBus with an existing connection name returns that same connection, so registering,
    // unregistering and signalling all share one connection.
    QDBusConnection serviceBus() const { return QDBusConnection::connectToBus(address_, QStringLiteral("service")); }

    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    std::unique_ptr<QThread> thread_;
    std::unique_ptr<FakeNotifications> service_;
};
