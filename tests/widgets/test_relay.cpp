// The wireless relay unit through the main window, as a user meets it: the
// identification's outcomes, the settings dialog and its sequences against the
// emulated relay unit, and windows that keep painting while the program waits.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <algorithm>

#include "ConnectPort.h"
#include "Emulator.h"
#include "MainWindowFixture.h"
#include "controls/CStaticEx.h"
#include "device/MainWindow.h"
#include "monitor/CFrmQmx.h"
#include "monitor/WaitWindows.h"
#include "platform/DialogTemplate.h"
#include "qmx/catalog.h"
#include "relay/CDlgRf.h"
#include "relay/SerialPort.h"
#include "res/Strings.h"
#include "res/Templates.h"

using namespace qmx;

class TestRelay : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(fixture_.setUp());
        shell_ = fixture_.shell.get();
    }
    void cleanup() { fixture_.tearDown(); }
    void relayIdentificationOutcomes_data();
    void relayIdentificationOutcomes();
    void relaySettingsDialog();
    void relayTypedEntriesAreRefused();
    void relaySettingFails();
    void relayInHouseMode();
    void noticePaintsDuringTheTypeWait();

private:
    std::unique_ptr<CQmxControlDlg> startMain() { return fixture_.startMain(); }
    MainWindowFixture fixture_;
    RecordedShell* shell_ = nullptr;
};

namespace {

// Runs @p act once on the settings dialog when it is up (it runs modally inside "接続").
void onRelayDialog(std::function<void(CDlgRf*)> act)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* d = qobject_cast<CDlgRf*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(d);
        }
    });
    timer->start(50);
}

QString labelText(CDlgRf* d, int id) { return d->item<QLabel>(id)->text(); }

} // namespace

void TestRelay::relayIdentificationOutcomes_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("message");
    QTest::newRow("normal") << "801/101:COM231" << 231 << true << "";
    QTest::newRow("relay only in set mode")
        << "801/101:COM232,mode=relayset" << 232 << false << QString::fromUtf8(str::kRelayOnlySet);
    QTest::newRow("E00") << "801/101:COM233,mode=e00" << 233 << false << QStringLiteral("接続エラー\r\n");
    QTest::newRow("E02") << "801/101:COM234,mode=e02" << 234 << false << QStringLiteral("接続エラー\r\n");
}

void TestRelay::relayIdentificationOutcomes()
{
    QFETCH(QString, spec);
    QFETCH(int, port);
    QFETCH(bool, connects);
    QFETCH(QString, message);
    Emulator sim({spec.toStdString()});
    auto w = startMain();
    CFrmQmx* m = connectPort(*w, port);
    QCOMPARE(m != nullptr, connects);
    QCOMPARE(w->ports().connected[static_cast<std::size_t>(port)], connects ? 1 : 0);
    if (message.isEmpty()) {
        QVERIFY(shell_->messages.isEmpty());
    } else {
        QCOMPARE(shell_->messages.size(), 1);
        QCOMPARE(shell_->messages[0].text, QString(message).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCOMPARE(shell_->messages[0].icon, ui::Icon::None);
    }
    auto* relay = dynamic_cast<sim::SimRelay*>(sim.host().device(port));
    QVERIFY(relay);
    QVERIFY(!relay->lines().empty());
    QCOMPARE(QString::fromStdString(relay->lines()[0]), QStringLiteral("T"));
    // The port was closed again: the library, or another try, can open it.
    if (!connects) {
        SerialPort again(port, kUnitBaud);
        QVERIFY(again.isOpen());
    }
    w->command(res::kCmdExit);
}

void TestRelay::relaySettingsDialog()
{
    // Both units in set mode: the user pairs them, waits, and the unit behind connects.
    Emulator sim({"801/101:COM235,mode=set"});
    auto w = startMain();
    auto* relay = dynamic_cast<sim::SimRelay*>(sim.host().device(235));
    bool seen = false;
    onRelayDialog([&](CDlgRf* d) {
        seen = true;
        QCOMPARE(d->windowTitle(), QStringLiteral("無線ユニット設定"));
        QVERIFY(d->control(res::kIdRfFactory)->isHidden());
        QVERIFY(!(d->windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(labelText(d, res::kIdRfVersion), QStringLiteral("V1.00"));
        QCOMPARE(labelText(d, res::kIdRfRelayType), QStringLiteral("66モード"));
        QCOMPARE(labelText(d, res::kIdRfRelayChannel), QStringLiteral("CH05"));
        QCOMPARE(labelText(d, res::kIdRfBodyId), QStringLiteral("1A2B"));
        for (const auto& [id, c] : d->form().controls())
            QVERIFY2(c->isHidden() || dlg::textFits(c), qPrintable(QStringLiteral("control %1").arg(id)));
        // Enter and Escape never end it.
        QTest::keyClick(d, Qt::Key_Escape);
        QTest::keyClick(d, Qt::Key_Return);
        QVERIFY(d->isVisible());
        // A typed value that is in neither list is refused, and the dialog stays.
        d->item<QComboBox>(res::kIdRfChannel)->setEditText(QStringLiteral("CH99"));
        d->command(res::kIdRfSet);
        QCOMPARE(shell_->messages.size(), 1);
        QCOMPARE(shell_->messages[0].text,
                 QString::fromUtf8(str::kRelayNotListed).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QVERIFY(d->isVisible());
        d->item<QComboBox>(res::kIdRfType)->setCurrentIndex(1);
        d->item<QComboBox>(res::kIdRfChannel)->setCurrentIndex(81);
        d->command(res::kIdRfSet);
    });
    CFrmQmx* m = connectPort(*w, 235);
    QVERIFY(seen);
    QVERIFY(m);
    QCOMPARE(m->windowTitle().left(7), QStringLiteral("QMX-101"));
    std::vector<std::string> want = {"T", "C 801 0 01", "C 801 1 82", "C 801 2 --", "C 801 4 --"};
    auto lines = relay->lines();
    QVERIFY(lines.size() >= want.size());
    lines.resize(want.size());
    QCOMPARE(lines, want);
    QCOMPARE(relay->frequencyType(), 1);
    QCOMPARE(relay->channel(), 82);
    QVERIFY(!relay->setMode());
    w->command(res::kCmdExit);
}

void TestRelay::relayTypedEntriesAreRefused()
{
    // Entries typed as a user types them, Enter included: only a listed one is taken; any other
    // is refused with the program's message, the last listed entry comes back and nothing is sent.
    Emulator sim({"801/101:COM240,mode=set"});
    auto w = startMain();
    auto* relay = dynamic_cast<sim::SimRelay*>(sim.host().device(240));
    const QString refusal =
        QString::fromUtf8(str::kRelayNotListed).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    bool seen = false;
    onRelayDialog([&](CDlgRf* d) {
        seen = true;
        auto* type = d->item<QComboBox>(res::kIdRfType);
        auto* channel = d->item<QComboBox>(res::kIdRfChannel);
        auto typeInto = [&](QComboBox* box, const QString& text) {
            box->lineEdit()->setFocus();
            QTest::keyClick(box->lineEdit(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box->lineEdit(), text);
        };
        // Enter in the channel box with an unlisted channel.
        typeInto(channel, QStringLiteral("CH99"));
        QCOMPARE(channel->currentText(), QStringLiteral("CH99"));
        QTest::keyClick(channel->lineEdit(), Qt::Key_Return);
        QCOMPARE(shell_->messages.size(), 1);
        QCOMPARE(shell_->messages[0].text, refusal);
        QCOMPARE(channel->count(), qmx::relay::kChannels); // nothing was added to the list
        QCOMPARE(channel->currentIndex(), 0);
        QCOMPARE(channel->currentText(), QStringLiteral("CH01"));
        QVERIFY(d->isVisible());
        // A listed channel typed with Enter is taken, and becomes the last valid entry.
        typeInto(channel, QStringLiteral("CH05"));
        QTest::keyClick(channel->lineEdit(), Qt::Key_Return);
        QCOMPARE(shell_->messages.size(), 1);
        QCOMPARE(channel->currentIndex(), 4);
        // An unlisted channel typed, then "Set": refused, CH05 back, nothing sent.
        typeInto(channel, QStringLiteral("CH83"));
        QCOMPARE(channel->currentText(), QStringLiteral("CH83"));
        d->item<QPushButton>(res::kIdRfSet)->click();
        QCOMPARE(shell_->messages.size(), 2);
        QCOMPARE(shell_->messages[1].text, refusal);
        QCOMPARE(channel->currentText(), QStringLiteral("CH05"));
        QCOMPARE(channel->count(), qmx::relay::kChannels);
        // The frequency type likewise, with Enter and with "Set".
        typeInto(type, QStringLiteral("99"));
        QTest::keyClick(type->lineEdit(), Qt::Key_Return);
        QCOMPARE(shell_->messages.size(), 3);
        QCOMPARE(type->currentText(), QStringLiteral("66モード"));
        typeInto(type, QStringLiteral("99"));
        d->item<QPushButton>(res::kIdRfSet)->click();
        QCOMPARE(shell_->messages.size(), 4);
        QCOMPARE(type->count(), 2);
        QVERIFY(d->isVisible());
        QCOMPARE(relay->lines().size(), 1u); // only the identification's "T"
        d->command(res::kIdRfCancel);
    });
    QVERIFY(!connectPort(*w, 240));
    QVERIFY(seen);
    const std::vector<std::string> want = {"T"};
    QCOMPARE(relay->lines(), want);
    w->command(res::kCmdExit);
}

void TestRelay::relaySettingFails()
{
    // The channel step always fails: three attempts, the message names it, nothing more is sent.
    Emulator sim({"801/101:COM236,mode=set,fail=1"});
    auto w = startMain();
    auto* relay = dynamic_cast<sim::SimRelay*>(sim.host().device(236));
    onRelayDialog([](CDlgRf* d) { d->command(res::kIdRfSet); });
    QVERIFY(!connectPort(*w, 236));
    QCOMPARE(w->ports().connected[236], 0);
    QCOMPARE(shell_->messages.size(), 1);
    QVERIFY(shell_->messages[0].text.contains(QStringLiteral("(周波数の設定)")));
    const std::vector<std::string> want = {"T", "C 801 0 00", "C 801 1 01", "C 801 1 01", "C 801 1 01"};
    QCOMPARE(relay->lines(), want);
    // Cancel sends nothing and stops the connection too.
    shell_->messages.clear();
    onRelayDialog([](CDlgRf* d) { d->command(res::kIdRfCancel); });
    QVERIFY(!connectPort(*w, 236));
    QCOMPARE(relay->lines().size(), want.size() + 1); // only the new "T"
    QVERIFY(shell_->messages.isEmpty());
    w->command(res::kCmdExit);
}

void TestRelay::relayInHouseMode()
{
    // Commands answered on their third attempt still succeed; the check and the factory settings.
    Emulator sim({"801/101:COM237,mode=set,retry=2"});
    auto w = startMain();
    w->settings().inHouse = true;
    auto* relay = dynamic_cast<sim::SimRelay*>(sim.host().device(237));
    onRelayDialog([&](CDlgRf* d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("無線ユニット設定(社内モード)"));
        QVERIFY(!d->control(res::kIdRfFactory)->isHidden());
        QVERIFY(!d->control(res::kIdRfCheck)->isHidden());
        // Still in set mode: the check asks the unit and shows its settings again, no message.
        // The label is emptied first, so only the check's own reply can put "CH05" back.
        d->item<QLabel>(res::kIdRfBodyChannel)->clear();
        const std::size_t asked = relay->lines().size();
        d->command(res::kIdRfCheck);
        QVERIFY(shell_->messages.isEmpty());
        QVERIFY(relay->lines().size() > asked);
        QCOMPARE(relay->lines()[asked], std::string("T"));
        QCOMPARE(labelText(d, res::kIdRfBodyChannel), QStringLiteral("CH05"));
        d->command(res::kIdRfFactory);
    });
    CFrmQmx* m = connectPort(*w, 237);
    QVERIFY(m);
    const auto lines = relay->lines();
    QCOMPARE(std::count(lines.begin(), lines.end(), std::string("C 801 3 --")), 3);
    QCOMPARE(std::count(lines.begin(), lines.end(), std::string("C 801 4 --")), 3);
    w->command(res::kCmdExit);
}

void TestRelay::noticePaintsDuringTheTypeWait()
{
    // A unit that never answers: for five seconds the notice must show its text, and the
    // program's timers and repaints go on, while the user's input waits.
    Emulator sim({"101:COM238,silent"});
    auto w = startMain();
    bool probed = false, visible = false;
    QString text;
    QTimer::singleShot(1200, [&] {
        probed = true;
        visible = w->waitNotice()->isVisible();
        text = w->waitNotice()->textControl()->text();
    });
    QVERIFY(!connectPort(*w, 238));
    QVERIFY(probed); // the event loop ran during the wait
    QVERIFY(visible);
    QVERIFY(text.startsWith(QStringLiteral("接続中")));
    w->command(res::kCmdExit);
}

QTEST_MAIN(TestRelay)
#include "test_relay.moc"
