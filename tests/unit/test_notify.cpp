// The desktop notifier against a session bus of its own (a dbus-daemon started here, in a private
// folder) and a notification service played by this test on its own connection and thread: what
// Notify and CloseNotification carry, the ids, the action and closed signals, and no service.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <vector>

#include "qmx/notify/DesktopNotifier.h"

namespace {

using qmx::notify::DesktopNotifier;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QString g_address; // the test's bus

// One call the service took.
struct Call {
    QString method;
    QVariantList args;
};

// The notification service, on a connection of its own, answering in its own thread.
class FakeService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

public slots:
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        record(QStringLiteral("GetServerInformation"), {});
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        record(QStringLiteral("Notify"), {app, replaces, icon, summary, body, actions, hints, timeout});
        std::lock_guard lock(mutex_);
        return ++next_;
    }
    void CloseNotification(uint id) { record(QStringLiteral("CloseNotification"), {id}); }

private:
    void record(const QString& method, const QVariantList& args)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({method, args});
    }

    mutable std::mutex mutex_; // guards calls_ and next_
    std::vector<Call> calls_;
    uint next_ = 40;
};

class DesktopNotifierTest : public ::testing::Test {
protected:
    // Starts the service: its object on its own thread, its name on its own connection.
    void startService()
    {
        thread_ = std::make_unique<QThread>();
        service_ = std::make_unique<FakeService>();
        service_->moveToThread(thread_.get());
        thread_->start();
        QDBusConnection bus = serviceBus();
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(kPath, service_.get(), QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(kService)) << qPrintable(bus.lastError().message());
    }
    void TearDown() override
    {
        if (!service_)
            return;
        serviceBus().unregisterService(kService);
        serviceBus().unregisterObject(kPath);
        thread_->quit();
        thread_->wait();
        service_.reset();
    }
    static QDBusConnection serviceBus() { return QDBusConnection::connectToBus(g_address, QStringLiteral("service")); }
    // The service's signal, sent as a daemon sends it.
    static void signal(const QString& name, const QVariantList& args)
    {
        QDBusMessage m = QDBusMessage::createSignal(kPath, kInterface, name);
        m.setArguments(args);
        ASSERT_TRUE(serviceBus().send(m));
    }
    std::vector<Call> calls(const QString& method) const
    {
        std::vector<Call> out;
        for (const Call& c : service_->calls())
            if (c.method == method)
                out.push_back(c);
        return out;
    }

    std::unique_ptr<QThread> thread_;
    std::unique_ptr<FakeService> service_;
};

TEST_F(DesktopNotifierTest, WithoutAServiceNothingIsShownAndTheReasonIsSaid)
{
    DesktopNotifier n;
    EXPECT_FALSE(n.available());
    EXPECT_TRUE(n.whyUnavailable().startsWith(QStringLiteral("no notification service: ")))
        << qPrintable(n.whyUnavailable());
    EXPECT_EQ(n.notify(QStringLiteral("s"), QStringLiteral("b")), 0u);
}

TEST_F(DesktopNotifierTest, NotifyCarriesTheTextsAndTheActionAndReturnsTheServicesId)
{
    startService();
    DesktopNotifier n;
    ASSERT_TRUE(n.available()) << qPrintable(n.whyUnavailable());
    EXPECT_TRUE(n.whyUnavailable().isEmpty());
    struct Case {
        QString actionKey;
        QStringList actions;
    };
    const Case cases[] = {
        {QStringLiteral("acknowledge"), {QStringLiteral("acknowledge"), QString::fromUtf8("確認")}},
        {QString(), {}},
    };
    uint last = 0;
    for (const Case& c : cases) {
        const uint id = n.notify(QString::fromUtf8("アラーム: QMX-101 COM5 CH1"), QStringLiteral("CH1 above 3\n3.2 V"),
                                 c.actionKey);
        EXPECT_GT(id, last);
        last = id;
        const std::vector<Call> notified = calls(QStringLiteral("Notify"));
        ASSERT_FALSE(notified.empty());
        const QVariantList& a = notified.back().args;
        ASSERT_EQ(a.size(), 8);
        EXPECT_EQ(a[0].toString(), QStringLiteral("QmxControl"));
        EXPECT_EQ(a[1].toUInt(), 0u); // a new one, never a replacement
        EXPECT_EQ(a[3].toString(), QString::fromUtf8("アラーム: QMX-101 COM5 CH1"));
        EXPECT_EQ(a[4].toString(), QStringLiteral("CH1 above 3\n3.2 V"));
        EXPECT_EQ(a[5].toStringList(), c.actions);
        EXPECT_EQ(a[7].toInt(), -1); // the service's own time
    }
    EXPECT_EQ(calls(QStringLiteral("Notify")).size(), std::size(cases));
}

TEST_F(DesktopNotifierTest, CloseReachesTheServiceAndItsSignalsComeBack)
{
    startService();
    DesktopNotifier n;
    const uint id = n.notify(QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("acknowledge"));
    ASSERT_NE(id, 0u);
    n.close(id);
    for (int i = 0; i < 100 && calls(QStringLiteral("CloseNotification")).empty(); ++i)
        QThread::msleep(20);
    const std::vector<Call> closed = calls(QStringLiteral("CloseNotification"));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed.front().args.value(0).toUInt(), id);

    QSignalSpy actions(&n, &DesktopNotifier::actionInvoked);
    QSignalSpy gone(&n, &DesktopNotifier::closed);
    signal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("acknowledge")});
    signal(QStringLiteral("NotificationClosed"), {id, 2u});
    ASSERT_TRUE(gone.wait(5000) || gone.size() == 1);
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.at(0).at(0).toUInt(), id);
    EXPECT_EQ(actions.at(0).at(1).toString(), QStringLiteral("acknowledge"));
    EXPECT_EQ(gone.at(0).at(0).toUInt(), id);
    EXPECT_EQ(gone.at(0).at(1).toUInt(), 2u);
}

} // namespace

// A bus of this test's own for the whole run; the notifier uses it as its session bus.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString socket = dir.filePath(QStringLiteral("bus"));
    QFile conf(dir.filePath(QStringLiteral("bus.conf")));
    if (!conf.open(QIODevice::WriteOnly))
        return 1;
    conf.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(socket)
                   .toUtf8());
    conf.close();
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + conf.fileName(),
                                                 QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    if (!daemon.waitForStarted(5000)) {
        std::fprintf(stderr, "test_notify: dbus-daemon does not start\n");
        return 1;
    }
    for (int i = 0; i < 250 && !QFile::exists(socket); ++i)
        QThread::msleep(20);
    g_address = QStringLiteral("unix:path=") + socket;
    qputenv("DBUS_SESSION_BUS_ADDRESS", g_address.toUtf8());
    int result = 1;
    {
        QCoreApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    daemon.terminate();
    daemon.waitForFinished(5000);
    return result;
}

#include "test_notify.moc"
