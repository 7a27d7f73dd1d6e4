// "MQTT 送信設定…": the dialog refuses what cannot work and saves what can, in its own INI section
// and a password file only the user may read; and, against a real mosquitto on loopback and an
// emulated unit connected through the main window, the unit's readings arrive on the broker.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ConnectPort.h"
#include "Emulator.h"
#include "MainWindowFixture.h"
#include "SimUnit.h"
#include "WidgetTestSupport.h"
#include "controls/CEdit.h"
#include "device/MainWindow.h"
#include "diag/DebugWindow.h"
#include "monitor/CFrmQmx.h"
#include "platform/Shell.h"
#include "platform/Termination.h"
#include "publish/ProgramPublisher.h"
#include "publish/PublishDialog.h"
#include "publish/PublishSettings.h"
#include "res/Strings.h"
#include "res/Templates.h"

using namespace qmx;

namespace {

// Searches only the menu bar's top-level entries that own a submenu, and within the one whose text
// matches the label shown, returns the action whose text equals str::kMqttMenu; a null result lets
// each caller fail with QVERIFY rather than crash on the trigger.
QAction* publishItem(CQmxControlDlg& w)
{
    for (QAction* menu : w.menuBar()->actions())
        if (menu->menu() && menu->text() == QStringLiteral("設定(&S)"))
            for (QAction* a : menu->menu()->actions())
                if (a->text() == QString::fromUtf8(str::kMqttMenu))
                    return a;
    return nullptr;
}

// Runs @p act once on the dialog when it is up (it runs modally from the menu).
void onPublishDialog(std::function<void(CDlgMqtt*)> act)
{
    // The trigger that opens the dialog blocks in a modal loop, so the action has to come from a
    // timer polling inside that loop every 50 ms; until a CDlgMqtt is the active modal widget,
    // each tick does nothing.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* d = qobject_cast<CDlgMqtt*>(QApplication::activeModalWidget())) {
            // Stopping the timer before act runs means act is called at most once; deleteLater is
            // used because the timer is still inside its own timeout slot.
            timer->stop();
            timer->deleteLater();
            act(d);
        }
    });
    timer->start(50);
}

// dynamic_cast gives null when the device on that port is not a SimUnit, so callers must check or
// be sure of the spec they started.
sim::SimUnit* unitOn(Emulator& sim, int port) { return dynamic_cast<sim::SimUnit*>(sim.host().device(port)); }

void setText(CDlgMqtt* d, int id, const QString& text) { d->item<QLineEdit>(id)->setText(text); }

// The entries of a working setup: a broker on @p port, a site, a login.
void fillIn(CDlgMqtt* d, int port, const QString& site)
{
    // A setup the dialog accepts: publishing on, a loopback URL, prefix "qmx", the site, and QoS
    // index 1. refusesWhatCannotWork spoils exactly one field of it, and savesWhatItShows expects
    // qos 1 to be saved from that index.
    d->item<QCheckBox>(res::kIdMqttEnable)->setChecked(true);
    setText(d, res::kIdMqttUrl, QStringLiteral("mqtt://127.0.0.1:%1").arg(port));
    setText(d, res::kIdMqttPrefix, QStringLiteral("qmx"));
    setText(d, res::kIdMqttSite, site);
    d->item<QComboBox>(res::kIdMqttQos)->setCurrentIndex(1);
}

// Port 0 left in a{} asks the kernel for any free port, and getsockname reads back the one
// assigned. The socket is closed before returning, so the port is only likely to be free when
// used. Returns 0 if bind or getsockname fails, which callers check.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// PATH is searched first, then /usr/sbin, which may not be on PATH; an empty result makes the
// process start fail, and start() then returns false.
QString tool(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin")}) : found;
}

// A mosquitto of the test's own on a free loopback port, in a private folder, and a subscriber
// to everything under "qmx/" that collects "topic payload" lines.
class Broker {
public:
    // Order matters: port, config file in the private folder, broker process, then probes until
    // the broker takes a message (100 tries at 100 ms, about 10 s), and only then the subscriber.
    // waitForStarted only says the process runs, not that it listens yet.
    bool start()
    {
        port_ = freePort();
        QFile conf(dir_.filePath(QStringLiteral("mosquitto.conf")));
        if (!port_ || !conf.open(QIODevice::WriteOnly))
            return false;
        // Loopback only on the chosen port, anonymous clients so pub and sub need no login, and no
        // persistence or log, so nothing is kept outside the temporary folder.
        conf.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n")
                       .arg(port_)
                       .toUtf8());
        conf.close();
        broker_.start(tool(QStringLiteral("mosquitto")), {QStringLiteral("-c"), conf.fileName()});
        if (!broker_.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            if (publish(QStringLiteral("probe")))
                return subscribe();
            QTest::qWait(100);
        }
        return false;
    }
    ~Broker()
    {
        // Both children are killed and waited on for up to 3 s each, so no mosquitto process
        // outlives the test; the temporary folder, declared first, is destroyed after them.
        for (QProcess* p : {&subscriber_, &broker_}) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
    int port() const { return port_; }
    // The messages so far, as "topic payload" lines.
    QStringList lines()
    {
        // readAllStandardOutput returns only what is new since the last call, so received_ keeps
        // the whole history and each call splits all of it again; earlier messages stay visible to
        // later checks.
        received_ += QString::fromUtf8(subscriber_.readAllStandardOutput());
        return received_.split('\n', Qt::SkipEmptyParts);
    }
    // The topic must be followed by a space, so "qmx/a/CH1" does not match a line "qmx/a/CH10 5";
    // the payload is everything after that first space.
    QStringList payloadsOf(const QString& topic)
    {
        QStringList out;
        for (const QString& line : lines())
            if (line.startsWith(topic + ' '))
                out.append(line.mid(topic.size() + 1));
        return out;
    }

private:
    // A message "1" to @p topic; true when the broker took it.
    bool publish(const QString& topic) const
    {
        // Output is discarded because nobody reads it. The probe counts only when the publisher
        // ends within 5 s with a normal exit and code 0, which it does not reach when it cannot
        // connect to the broker.
        QProcess pub;
        pub.setStandardOutputFile(QProcess::nullDevice());
        pub.setStandardErrorFile(QProcess::nullDevice());
        pub.start(tool(QStringLiteral("mosquitto_pub")),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port_),
                   QStringLiteral("-t"), topic, QStringLiteral("-m"), QStringLiteral("1")});
        return pub.waitForFinished(5000) && pub.exitStatus() == QProcess::NormalExit && pub.exitCode() == 0;
    }
    bool subscribe()
    {
        // -v prints "topic payload" lines, -q 1 subscribes at QoS 1, and the filter qmx/# takes
        // everything under "qmx/"; the start-up probe on "probe" lies outside it and is never
        // collected.
        subscriber_.start(tool(QStringLiteral("mosquitto_sub")),
                          {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(port_), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-v"),
                           QStringLiteral("-t"), QStringLiteral("qmx/#")});
        if (!subscriber_.waitForStarted(5000))
            return false;
        // Subscribed once a message published after it comes back.
        for (int i = 0; i < 100; ++i) {
            // A message published before the subscription takes effect is not delivered to it, so
            // the publish is repeated until one comes back, for at most about 10 s.
            publish(QStringLiteral("qmx/ready"));
            QTest::qWait(100);
            if (!payloadsOf(QStringLiteral("qmx/ready")).isEmpty())
                return true;
        }
        return false;
    }

    QTemporaryDir dir_;
    int port_ = 0;
    QProcess broker_;
    QProcess subscriber_;
    QString received_;
};

// A "broker" that takes connections and never reads from them nor answers.
class MuteBroker {
public:
    // The listener is bound to a kernel-chosen loopback port with a backlog of 8; port_ stays 0 if
    // any step fails. Client connects succeed, but since nothing is ever read or written, an MQTT
    // client never gets a reply to its connect.
    MuteBroker()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 8) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
        // The 50 ms poll timeout lets the loop see stop_ within about 50 ms, so the destructor's
        // join does not hang; each accepted socket is kept open, not closed.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    const int c = ::accept(listener_, nullptr, nullptr);
                    if (c >= 0)
                        held_.push_back(c);
                }
            }
        });
    }
    ~MuteBroker()
    {
        // join comes before the sockets in held_ are closed, so the vector is no longer written by
        // the accepting thread when it is read here.
        stop_ = true;
        thread_.join();
        for (int c : held_)
            ::close(c);
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_; // the accepting thread's until it ends
    std::thread thread_;
};

// The user sets publishing to the broker on @p port up through the menu; true when it was taken.
bool setUpThroughMenu(CQmxControlDlg& w, int port, const QString& site)
{
    // The dialog callback is scheduled before the trigger because the trigger runs the dialog
    // modally; filled tells whether the callback ran before the trigger returned.
    QAction* item = publishItem(w);
    if (!item)
        return false;
    bool filled = false;
    onPublishDialog([&](CDlgMqtt* d) {
        fillIn(d, port, site);
        filled = true;
        d->command(res::kIdOk);
    });
    item->trigger();
    return filled;
}

// The body of GET /metrics from @p host:@p port; empty when nothing answers.
QString scrape(const char* host, int port)
{
    // The 3 s receive timeout stops a server that never closes from blocking the test; HTTP/1.0
    // asks the server to close after its answer, which ends the read loop at end of file.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval t{3, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &a.sin_addr);
    QByteArray got;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const char request[] = "GET /metrics HTTP/1.0\r\nHost: localhost\r\n\r\n";
        // sizeof request - 1 leaves out the array's terminating NUL; a short write gives up and
        // the result is empty.
        if (::write(s, request, sizeof request - 1) == static_cast<ssize_t>(sizeof request - 1)) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;)
                got.append(buffer, n);
        }
    }
    ::close(s);
    // No headers are parsed and the status is not checked: for "HTTP/1.0 200 OK\r\nX:
    // y\r\n\r\nqmx_unit_up 1" the body is "qmx_unit_up 1"; with no blank line, the result is
    // empty.
    const qsizetype body = got.indexOf("\r\n\r\n");
    return body < 0 ? QString() : QString::fromUtf8(got.mid(body + 4));
}

// The 07777 mask keeps permission bits plus setuid, setgid and sticky, so a regular file with
// st_mode 0100644 gives 0644; a failed stat gives 0, which matches neither 0600 nor 0644.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

class TestPublish : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        resetClosing();
        QVERIFY(fixture_.setUp());
        dir_ = std::make_unique<QTemporaryDir>();
        ini_ = dir_->filePath(QStringLiteral("QmxControl.ini")).toStdString();
        QFile f(QString::fromStdString(ini_));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Two unrelated sections with CRLF line ends; savesWhatItShows checks that these bytes
        // still open the file after the dialog writes its own section.
        f.write("[Option]\r\nSaveFolder=/data/\r\n[Reconnect]\r\nAuto=1\r\n");
    }
    void cleanup()
    {
        resetClosing();
        dir_.reset();
        fixture_.tearDown();
    }
    void refusesWhatCannotWork_data();
    void refusesWhatCannotWork();
    void savesWhatItShows();
    void passwordFileOthersCanReadIsSaid();
    void readingsArriveOnTheBroker();
    void acquisitionGoesOnWhileTheBrokerIsMute();
    void endsAsCancelWhenTheProgramIsToEnd();
    void metricsServedFromTheSameHandOver();

private:
    QString passwordFile() const { return QString::fromStdString(passwordFilePath(ini_)); }
    // An INI that cannot be opened reads as an empty array, so comparisons before and after treat
    // it as empty.
    QByteArray iniText() const
    {
        QFile f(QString::fromStdString(ini_));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    MainWindowFixture fixture_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::string ini_;
};

// Each row spoils one field and names the head of the expected message and a fragment of its
// reason; for example 70000 lies above the highest TCP port, 65535, so the URL is refused with
// "bad port '70000'".
void TestPublish::refusesWhatCannotWork_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("reason");
    const auto row = [](const char* name, int field, const char* text, const char* head, const char* reason) {
        QTest::newRow(name) << field << QString::fromUtf8(text) << ui::displayText(head) << QString::fromUtf8(reason);
    };
    row("bad scheme", res::kIdMqttUrl, "http://127.0.0.1", str::kMqttBadUrl, "bad scheme 'http'");
    row("bad port", res::kIdMqttUrl, "mqtt://127.0.0.1:70000", str::kMqttBadUrl, "bad port '70000'");
    row("no broker", res::kIdMqttUrl, "", str::kMqttBadUrl, "mqtt://HOST");
    row("prefix with +", res::kIdMqttPrefix, "qmx/+", str::kMqttBadPrefix, "wildcard '+'");
    row("prefix with #", res::kIdMqttPrefix, "qmx#", str::kMqttBadPrefix, "wildcard '#'");
    row("site with /", res::kIdMqttSite, "a/b", str::kMqttBadSite, "has a '/'");
    row("password without user", res::kIdMqttPassword, "pw", str::kMqttBadPassword, "goes with a user name");
    row("user with ;", res::kIdMqttUser, "a;b", str::kMqttBadUser, "cannot be kept in the settings file");
    row("metrics port", res::kIdMetricsPort, "99999", str::kMqttBadMetricsPort, "bad port '99999'");
    row("metrics port text", res::kIdMetricsPort, "http", str::kMqttBadMetricsPort, "bad port 'http'");
}

void TestPublish::refusesWhatCannotWork()
{
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, head);
    QFETCH(QString, reason);
    // The INI bytes are taken first so the refusal can be shown to have written nothing.
    const QByteArray before = iniText();
    CDlgMqtt d(ini_);
    d.show();
    fillIn(&d, 1883, QStringLiteral("lab1"));
    setText(&d, field, text);
    d.command(res::kIdOk);
    QCOMPARE(fixture_.shell->messages.size(), 1);
    const QString said = fixture_.shell->messages.first().text;
    QVERIFY2(said.startsWith(head) && said.contains(reason), qPrintable(said));
    QVERIFY(d.isVisible()); // the dialog stays for the entry to be mended
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(iniText(), before);
    QVERIFY(!QFile::exists(passwordFile()));
    // Mended, it is taken.
    setText(&d, field, field == res::kIdMetricsPort ? QStringLiteral("9464") : QString());
    // The field was cleared above; an empty URL is itself refused, as the "no broker" row shows,
    // so the URL and the prefix are set back to values the dialog takes.
    if (field == res::kIdMqttUrl)
        setText(&d, field, QStringLiteral("mqtt://127.0.0.1"));
    if (field == res::kIdMqttPrefix)
        setText(&d, field, QStringLiteral("qmx"));
    d.command(res::kIdOk);
    // Still one message: the accepted second OK adds none.
    QCOMPARE(fixture_.shell->messages.size(), 1);
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

void TestPublish::savesWhatItShows()
{
    {
        // The block ends the first dialog before the file is read back.
        CDlgMqtt d(ini_);
        d.show();
        // What a first start shows: off, the usual prefix, Prometheus off on the loopback address.
        QVERIFY(!d.item<QCheckBox>(res::kIdMqttEnable)->isChecked());
        QCOMPARE(d.item<QLineEdit>(res::kIdMqttPrefix)->text(), QStringLiteral("qmx"));
        QVERIFY(!d.item<QCheckBox>(res::kIdMetricsEnable)->isChecked());
        QCOMPARE(d.item<QLineEdit>(res::kIdMetricsAddress)->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(d.item<QLineEdit>(res::kIdMetricsPort)->text(), QStringLiteral("9464"));
        QCOMPARE(d.item<QLineEdit>(res::kIdMqttPassword)->echoMode(), QLineEdit::Password);
        // On top of the working setup: a nested prefix, a login, and Prometheus on port 9100.
        fillIn(&d, 1884, QStringLiteral("bench-2"));
        setText(&d, res::kIdMqttPrefix, QStringLiteral("lab/qmx"));
        setText(&d, res::kIdMqttUser, QStringLiteral("lab"));
        setText(&d, res::kIdMqttPassword, QStringLiteral("s3cret"));
        d.item<QCheckBox>(res::kIdMetricsEnable)->setChecked(true);
        setText(&d, res::kIdMetricsPort, QStringLiteral("9100"));
        d.command(res::kIdOk);
        QVERIFY2(fixture_.shell->messages.isEmpty(), qPrintable(fixture_.shell->texts().join('|')));
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }
    const QByteArray text = iniText();
    QVERIFY(text.startsWith("[Option]\r\nSaveFolder=/data/\r\n[Reconnect]\r\nAuto=1\r\n"));
    QVERIFY(text.contains("[MqttPublish]"));
    QVERIFY(text.contains("Url=mqtt://127.0.0.1:1884"));
    // The password never goes into the INI; it is only in the password file, whose mode must be
    // exactly 0600.
    QVERIFY(!text.contains("s3cret"));
    QCOMPARE(modeOf(passwordFile()), mode_t(0600));
    PublishSettings expected;
    expected.enabled = true;
    expected.url = "mqtt://127.0.0.1:1884";
    expected.prefix = "lab/qmx";
    expected.site = "bench-2";
    expected.qos = 1;
    expected.user = "lab";
    expected.metrics = true;
    expected.metricsPort = 9100;
    QVERIFY(loadPublishSettings(ini_) == expected);
    // Opened again, it shows what was saved.
    CDlgMqtt again(ini_);
    QVERIFY(again.item<QCheckBox>(res::kIdMqttEnable)->isChecked());
    QCOMPARE(again.item<QLineEdit>(res::kIdMqttSite)->text(), QStringLiteral("bench-2"));
    QCOMPARE(again.item<QComboBox>(res::kIdMqttQos)->currentIndex(), 1);
    // The password is read back from the file, so the dialog shows it again.
    QCOMPARE(again.item<QLineEdit>(res::kIdMqttPassword)->text(), QStringLiteral("s3cret"));
    QVERIFY(again.item<QCheckBox>(res::kIdMetricsEnable)->isChecked());
    // Cancel changes nothing.
    again.show();
    setText(&again, res::kIdMqttSite, QStringLiteral("other"));
    again.command(res::kIdCancel);
    // An edited field and then Cancel leave the INI byte for byte as it was.
    QCOMPARE(iniText(), text);
}

void TestPublish::passwordFileOthersCanReadIsSaid()
{
    QFile pw(passwordFile());
    QVERIFY(pw.open(QIODevice::WriteOnly));
    pw.write("s3cret\n");
    pw.close();
    // Mode 0644 makes the existing file readable by group and others before the dialog opens.
    QVERIFY(::chmod(passwordFile().toLocal8Bit().constData(), 0644) == 0);
    CDlgMqtt d(ini_);
    // Run blocks modally, so the Cancel is scheduled first; the message about the file is expected
    // before that Cancel, as the only one.
    onPublishDialog([](CDlgMqtt* up) { up->command(res::kIdCancel); });
    QVERIFY(!d.Run());
    QCOMPARE(fixture_.shell->messages.size(), 1);
    const QString said = fixture_.shell->messages.first().text;
    QVERIFY2(said.startsWith(ui::displayText(str::kMqttPasswordFile)) &&
                 said.contains("readable by others (mode 0644)"),
             qPrintable(said));
    QCOMPARE(d.item<QLineEdit>(res::kIdMqttPassword)->text(), QString()); // not shown, not used
    QCOMPARE(modeOf(passwordFile()), mode_t(0644));                       // the user's file, left for the user to mend
}

void TestPublish::readingsArriveOnTheBroker()
{
    Broker broker;
    QVERIFY(broker.start());
    auto w = fixture_.startMain();
    QVERIFY(setUpThroughMenu(*w, broker.port(), QStringLiteral("e2e")));
    QVERIFY2(fixture_.shell->messages.isEmpty(), qPrintable(fixture_.shell->texts().join('|')));
    // The debug window is opened before the unit connects, so its log can show the connection.
    w->command(res::kIdDebug);
    QPointer<clsDlgDebug> debug = w->debugWindow();
    QVERIFY(debug);

    Emulator sim({"101:COM245"});
    QPointer<CFrmQmx> m = connectPort(*w, 245);
    QVERIFY(m);
    QVERIFY(ProgramPublisher::instance().publishing(245));
    // Topics are the prefix, site, model and port; a QMX-101 publishes one channel, CH1, and a
    // status topic.
    const QString base = QStringLiteral("qmx/e2e/QMX-101/COM245");
    QTRY_VERIFY_WITH_TIMEOUT(broker.payloadsOf(base + "/CH1").size() >= 5, 10000);
    // value(0) is the first status payload in arrival order; the close later must add "offline" as
    // value(1).
    QTRY_COMPARE_WITH_TIMEOUT(broker.payloadsOf(base + "/status").value(0), QStringLiteral("online"), 5000);
    QString previous;
    for (const QString& payload : broker.payloadsOf(base + "/CH1")) {
        const QJsonObject o = QJsonDocument::fromJson(payload.toUtf8()).object();
        QVERIFY2(!o.isEmpty(), qPrintable(payload));
        QCOMPARE(o.value("unit").toString(), QStringLiteral("V"));
        QVERIFY2(o.value("value").isDouble() || o.value("status").toString() != "ok", qPrintable(payload));
        // previous starts empty, so the first payload passes; times are compared as strings.
        QVERIFY2(o.value("time").toString() >= previous, qPrintable(payload)); // in order
        previous = o.value("time").toString();
    }
    // Nothing else of the unit went anywhere else: one channel, its status.
    for (const QString& line : broker.lines())
        if (line.contains("COM245"))
            QVERIFY2(line.startsWith(base + "/CH1 ") || line.startsWith(base + "/status "), qPrintable(line));
    // The debug window tells of the connection (the main window's tick passes the news on).
    QTRY_VERIFY_WITH_TIMEOUT(debug->log()->toPlainText().contains("MQTT COM245: connected to 127.0.0.1"), 5000);
    // With a broker that answers, not one reading was dropped.
    QCOMPARE(ProgramPublisher::instance().dropped(245), 0ull);
    // The monitor window closed: its publisher marks the unit offline.
    m->requestClose();
    QTRY_COMPARE_WITH_TIMEOUT(broker.payloadsOf(base + "/status").value(1), QStringLiteral("offline"), 5000);
    QVERIFY(!ProgramPublisher::instance().publishing(245));
    // The INI path is taken before the exit command ends the main window.
    const std::string ini = w->location().appIni;
    w->command(res::kCmdExit);
    // The program's own settings, written at the end, leave the section as the dialog wrote it.
    const PublishSettings kept = loadPublishSettings(ini);
    // The program's own save at exit must keep the section the dialog wrote: enabled, URL with the
    // broker's port, and site.
    QVERIFY(kept.enabled);
    QCOMPARE(kept.url, "mqtt://127.0.0.1:" + std::to_string(broker.port()));
    QCOMPARE(kept.site, std::string("e2e"));
}

void TestPublish::acquisitionGoesOnWhileTheBrokerIsMute()
{
    MuteBroker mute;
    QVERIFY(mute.port() > 0);
    // A small queue of 50 makes drops show up quickly; the scope guard sets the capacity back to
    // 4096 even when a QVERIFY returns early.
    constexpr int kQueue = 50;
    ProgramPublisher::instance().setQueueCapacity(kQueue);
    const auto restore = qScopeGuard([] { ProgramPublisher::instance().setQueueCapacity(4096); });
    auto w = fixture_.startMain();
    QVERIFY(setUpThroughMenu(*w, mute.port(), QStringLiteral("mute")));
    w->command(res::kIdDebug);
    QPointer<clsDlgDebug> debug = w->debugWindow();
    QVERIFY(debug);
    Emulator sim({"106:COM246"});
    std::atomic<int> sent{0};
    // The callback counts every reading the emulated unit sends; the counter is atomic so it can
    // be bumped from whatever thread the emulator sends on.
    unitOn(sim, 246)->onReading([&sent](const proto::Reading&) { ++sent; });
    QPointer<CFrmQmx> m = connectPort(*w, 246);
    QVERIFY(m);
    // An interval of 10 makes the unit send fast enough that 300 readings arrive within the 15 s
    // wait.
    m->item<CEditInt>(res::kIdInterval)->SetValue(10);
    m->command(res::kIdSet);
    QTRY_COMPARE_WITH_TIMEOUT(unitOn(sim, 246)->interval(), 10, 3000);
    const int before = sent;
    QTRY_VERIFY_WITH_TIMEOUT(sent - before >= 300, 15000);
    // Every reading the unit sent was taken and handed over: still waiting (at most the queue)
    // or dropped and counted; a hand-off that waited for the broker would have fallen behind.
    const unsigned long long dropped = ProgramPublisher::instance().dropped(246);
    const int sentNow = sent;
    // With 320 sent, at most 50 waiting and a margin of 30, at least 240 must have been counted as
    // dropped; fewer means readings were held back by the hand-off.
    QVERIFY2(dropped + kQueue + 30 >= static_cast<unsigned long long>(sentNow),
             qPrintable(QStringLiteral("%1 sent, %2 dropped").arg(sentNow).arg(dropped)));
    qInfo("mute broker: %d readings sent, %llu dropped", sentNow, dropped);
    // The mute broker never answers, so the publisher never counts as connected.
    QVERIFY(!ProgramPublisher::instance().connected(246));
    QTRY_VERIFY_WITH_TIMEOUT(debug->log()->toPlainText().contains(QRegularExpression(
                                 QStringLiteral("MQTT COM246: [0-9]+ readings dropped so far \\(not connected\\)"))),
                             7000);
    w->command(res::kCmdExit);
}

// A request to end the program while the dialog is up: it ends as "cancel", nothing is saved, and
// the program closes.
void TestPublish::endsAsCancelWhenTheProgramIsToEnd()
{
    // A termination request comes from inside the modal dialog after the fields are filled and
    // publishing switched on; the window must close and the INI must not end up with publishing
    // enabled.
    auto w = fixture_.startMain();
    QAction* item = publishItem(*w);
    QVERIFY(item);
    const QString ini = QString::fromStdString(w->location().appIni);
    bool up = false;
    onPublishDialog([&](CDlgMqtt* d) {
        up = true;
        fillIn(d, 1883, QStringLiteral("never"));
        w->terminationRequest();
    });
    item->trigger();
    QVERIFY(up);
    QTRY_VERIFY(w->closed());
    QVERIFY(!loadPublishSettings(ini.toStdString()).enabled);
    // Port 1 is no unit's port here, so no publisher may be running for it.
    QVERIFY(!ProgramPublisher::instance().publishing(1));
}

// The Prometheus option: served from the same hand-off, on the address and port chosen.
void TestPublish::metricsServedFromTheSameHandOver()
{
    // Only Prometheus is switched on; the INI of this test has no MQTT setup, so MQTT stays off.
    const int port = freePort();
    QVERIFY(port > 0);
    auto w = fixture_.startMain();
    QAction* item = publishItem(*w);
    QVERIFY(item);
    bool filled = false;
    onPublishDialog([&](CDlgMqtt* d) {
        d->item<QCheckBox>(res::kIdMetricsEnable)->setChecked(true);
        setText(d, res::kIdMetricsPort, QString::number(port));
        filled = true;
        d->command(res::kIdOk);
    });
    item->trigger();
    QVERIFY(filled);
    QVERIFY2(fixture_.shell->messages.isEmpty(), qPrintable(fixture_.shell->texts().join('|')));
    QCOMPARE(ProgramPublisher::instance().metricsPort(), port);
    Emulator sim({"101:COM247"});
    QPointer<CFrmQmx> m = connectPort(*w, 247);
    QVERIFY(m);
    QVERIFY(!ProgramPublisher::instance().publishing(247)); // MQTT stays off
    const QString reading =
        QStringLiteral("qmx_reading{model=\"QMX-101\",port=\"COM247\",channel=\"CH1\",unit=\"V\"} ");
    // The reading line's labels name model, port, channel and unit; the trailing space separates
    // them from the value.
    QTRY_VERIFY_WITH_TIMEOUT(scrape("127.0.0.1", port).contains(reading), 5000);
    const QString text = scrape("127.0.0.1", port);
    QVERIFY2(text.contains(QStringLiteral("qmx_unit_up{model=\"QMX-101\",port=\"COM247\"} 1")), qPrintable(text));
    // [1-9] as the first digit means at least one reading was counted.
    QVERIFY2(text.contains(
                 QRegularExpression(QStringLiteral("qmx_readings_total\\{model=\"QMX-101\",port=\"COM247\"\\} [1-9]"))),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("qmx_mqtt_dropped_total")), qPrintable(text)); // no MQTT, no drops family
    // The monitor window closed: the unit leaves the metrics.
    m->requestClose();
    // Closing the monitor window must remove every series of the unit from the scrape.
    QTRY_VERIFY_WITH_TIMEOUT(!scrape("127.0.0.1", port).contains(QStringLiteral("COM247")), 5000);
    // A port that another program holds: refused, with the reason.
    MuteBroker holder;
    onPublishDialog([&](CDlgMqtt* d) {
        setText(d, res::kIdMetricsPort, QString::number(holder.port()));
        d->command(res::kIdOk);
    });
    item->trigger();
    // Waits up to 3 s for the single message, which must say the metrics server did not start, and
    // the metrics port is then 0.
    QTRY_COMPARE_WITH_TIMEOUT(fixture_.shell->messages.size(), 1, 3000);
    QVERIFY2(fixture_.shell->messages.first().text.startsWith(ui::displayText(str::kMqttMetricsNotStarted)),
             qPrintable(fixture_.shell->messages.first().text));
    QCOMPARE(ProgramPublisher::instance().metricsPort(), 0);
    w->command(res::kCmdExit);
}

// QTEST_MAIN provides main and runs each private slot as a test; the moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestPublish)
#include "test_publish.moc"
