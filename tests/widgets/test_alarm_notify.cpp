// The desktop notification of a raised alarm, on a session bus of the test's own: a raise
// notifies with the "確認" action, the action acknowledges the alarm, a clear closes the
// notification, and without a notification service the rest works and the debug window says so.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QtTest>

#include "FakeNotifications.h"
#include "alarm/AlarmController.h"
#include "alarm/AlarmFrame.h"
#include "alarm/AlarmHook.h"
#include "alarm/AlarmNotify.h"
#include "alarm/AlarmSite.h"
#include "res/Strings.h"

using namespace qmx;

namespace {

// Set by main before qExec runs, so every slot may dereference it; it points at a bus that lives
// for the whole run.
TestSessionBus* g_bus = nullptr;

// Builds a one-channel reading with channel 0 at v and status 1, and hands it to the alarm hook
// for the port, as the tests below do for port 8.
void feed(int port, double v)
{
    ReadingRecord r;
    r.values[0] = v;
    r.status[0] = 1;
    r.channels = 1;
    alarmhook::feedReading(port, r);
}

} // namespace

class TestAlarmNotify : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void withoutAServiceTheRestWorks();
    void raiseNotifiesAndTheActionAcknowledges();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QStringList debug_;
    QString folder_;
};

// Each test gets a fresh INI holding one rule, CH1 above 3.3 for model 101 on port 8, and the
// alarm site reads that INI and appends its debug lines to debug_.
void TestAlarmNotify::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    const QString ini = dir_->filePath(QStringLiteral("app.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Alarm0]\nModel=101\nPort=8\nRule=CH1 above 3.3\n");
    f.close();
    folder_ = dir_->path() + "/";
    debug_.clear();
    alarmSite().iniPath = [ini] { return ini.toStdString(); };
    alarmSite().debug = [this](const QString& line) {
        debug_.append(line);
        return true;
    };
}

// Stopping the service here means a test has one only if it starts it; the site is reset before
// the folder holding its INI is removed.
void TestAlarmNotify::cleanup()
{
    g_bus->stopService();
    resetAlarmSite();
    dir_.reset();
}

// With no service on the bus, the debug window gets exactly one line saying notifications are off,
// and a reading of 3.4 still blinks the frame and writes alarms.csv.
void TestAlarmNotify::withoutAServiceTheRestWorks()
{
    QWidget window;
    auto* display = new QLabel(QStringLiteral("3.4"), &window);
    AlarmController alarms(&window);
    alarms.start(8, 101, 1, folder_.toStdString(), display);
    QVERIFY2(debug_.filter(QStringLiteral("デスクトップ通知はオフです")).size() == 1, qPrintable(debug_.join('\n')));
    feed(8, 3.4);
    QTRY_COMPARE_WITH_TIMEOUT(alarms.frame()->show(), AlarmShow::Blinking, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile(folder_ + "alarms.csv").size() > 0, 2000);
    alarms.stop();
}

void TestAlarmNotify::raiseNotifiesAndTheActionAcknowledges()
{
    FakeNotifications* service = g_bus->startService();
    QVERIFY(service);
    QWidget window;
    auto* display = new QLabel(QStringLiteral("3.4"), &window);
    AlarmController alarms(&window);
    alarms.start(8, 101, 1, folder_.toStdString(), display);
    QVERIFY(alarms.notifier()->available());
    QVERIFY2(debug_.filter(QStringLiteral("デスクトップ通知")).isEmpty(), qPrintable(debug_.join('\n')));

    feed(8, 3.4);
    QTRY_COMPARE_WITH_TIMEOUT(service->calls(QStringLiteral("Notify")).size(), std::size_t(1), 3000);
    const auto notify = service->calls(QStringLiteral("Notify"))[0];
    // In the desktop notifications interface, Notify's argument 3 is the summary and argument 5
    // the actions as key and label pairs.
    const QString summary = notify.args[3].toString();
    QVERIFY2(summary.startsWith(QStringLiteral("QMX-101 COM8 ") + QString::fromUtf8(str::kAlarmRaised) + " CH1 3.4V"),
             qPrintable(summary));
    QCOMPARE(notify.args[5].toStringList(), (QStringList{QStringLiteral("acknowledge"), QStringLiteral("確認")}));
    QCOMPARE(alarms.frame()->show(), AlarmShow::Blinking);

    // The user takes the action: the daemon says so on the bus, and the alarm is acknowledged.
    const uint id = 71;
    // The test answers with id 71 and later expects CloseNotification for 72, so the two raises
    // here are taken to get consecutive ids from the fake service.
    QVERIFY(g_bus->signal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("acknowledge")}));
    QTRY_COMPARE_WITH_TIMEOUT(alarms.frame()->show(), AlarmShow::Steady, 3000);
    QVERIFY(QFile(folder_ + "alarms.csv").open(QIODevice::ReadOnly));

    // A second raise whose condition clears by itself closes its notification.
    feed(8, 3.2);
    // 3.2 is under the 3.3 level, so the acknowledged alarm clears; 3.5 then raises anew, and 3.1
    // clears that raise while it is still unacknowledged.
    QTRY_COMPARE_WITH_TIMEOUT(alarms.frame()->show(), AlarmShow::None, 2000);
    feed(8, 3.5);
    QTRY_COMPARE_WITH_TIMEOUT(service->calls(QStringLiteral("Notify")).size(), std::size_t(2), 3000);
    feed(8, 3.1);
    QTRY_COMPARE_WITH_TIMEOUT(service->calls(QStringLiteral("CloseNotification")).size(), std::size_t(1), 3000);
    QCOMPARE(service->calls(QStringLiteral("CloseNotification"))[0].args[0].toUInt(), 72u);
    alarms.stop();
}

int main(int argc, char** argv)
{
    TestSessionBus bus;
    // The private bus starts before QApplication is built; if the daemon fails, the run returns 1
    // with no test executed.
    if (!bus.start()) {
        std::fprintf(stderr, "test_alarm_notify: dbus-daemon does not start\n");
        return 1;
    }
    g_bus = &bus;
    QApplication app(argc, argv);
    TestAlarmNotify test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_alarm_notify.moc"
