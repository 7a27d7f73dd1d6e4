// The automatic reconnect of a unit that was unplugged, through the main window, with the real
// device library and emulated units on pseudo-terminals: the window connects it by itself when
// it is listed again, with what the user had set, and its log goes on in the same file.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenuBar>
#include <QPointer>
#include <QtTest>

#include "ConnectPort.h"
#include "DataFile.h"
#include "Emulator.h"
#include "MainWindowFixture.h"
#include "WidgetTestSupport.h"
#include "controls/CEdit.h"
#include "controls/CStaticEx.h"
#include "device/MainWindow.h"
#include "device/Reconnect.h"
#include "monitor/CFrmQmx.h"
#include "monitor/CSheet.h"
#include "panels/CSheetRange.h"
#include "res/Templates.h"

using namespace qmx;

namespace {

// The rows of a log (after the column line).
std::size_t rowCount(const std::string& path) { return DataFile::read(path).rows().size(); }

sim::SimUnit* unitOn(Emulator& sim, int port) { return dynamic_cast<sim::SimUnit*>(sim.host().device(port)); }

QString newestEvent(CFrmQmx* m) { return m->item<CStaticEx>(res::kIdNewestEvent)->text(); }

// The event list, newest first.
QStringList events(CFrmQmx* m)
{
    QStringList e;
    for (int row = 0; row < 10; ++row)
        e.append(m->item<CStaticEx>(res::kIdContentCells[row])->text());
    return e;
}

QAction* reconnectItem(CQmxControlDlg& w)
{
    for (QAction* menu : w.menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == QStringLiteral("自動再接続"))
                    return a;
    return nullptr;
}

} // namespace

class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(fixture_.setUp()); }
    void cleanup() { fixture_.tearDown(); }
    void comesBackWithWhatTheUserSet();
    void anotherModelIsNotConnected();
    void turnedOffInTheSettingsMenu();

private:
    MainWindowFixture fixture_;
};

void TestReconnect::comesBackWithWhatTheUserSet()
{
    auto w = fixture_.startMain();
    QVERIFY(w->autoReconnect());
    QPointer<CFrmQmx> m;
    std::string log;
    std::size_t before = 0;
    {
        Emulator sim({"101:COM231"});
        m = connectPort(*w, 231);
        QVERIFY(m);
        auto* panel = qobject_cast<CSheetRange*>(m->panel());
        QTRY_VERIFY_WITH_TIMEOUT(panel->valueDisplay()->text() != QStringLiteral("0"), 3000);
        panel->command(res::kIdUp); // AUTO -> range 1
        QTRY_VERIFY_WITH_TIMEOUT(panel->control(res::kIdAuto)->isEnabled(), 5000);
        m->item<CEditInt>(res::kIdInterval)->SetValue(300);
        m->command(res::kIdSet);
        QTRY_VERIFY_WITH_TIMEOUT(m->control(res::kIdSet)->isEnabled(), 5000);
        m->command(res::kIdHold);
        QVERIFY(m->holding());
        m->command(res::kCmdSave);
        QVERIFY(m->saving());
        log = m->logPath();
        QVERIFY(!log.empty());
        QTRY_COMPARE_WITH_TIMEOUT(unitOn(sim, 231)->rangeSelection(), 1, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(unitOn(sim, 231)->interval(), 300, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(rowCount(log) >= 3, 5000);
    } // unplugged
    QTRY_VERIFY_WITH_TIMEOUT(m->lost(), 5000);
    QCOMPARE(m->statusText(), QStringLiteral("切断"));
    QTRY_VERIFY_WITH_TIMEOUT(!m->saving(), 3000);
    QTest::qWait(1200); // the library's message on the loss: not in a box, the window reconnects by itself
    QVERIFY2(fixture_.shell->messages.isEmpty(), qPrintable(fixture_.shell->texts().join('|')));
    before = rowCount(log);

    Emulator again({"101:COM231"});
    w->refreshUnitList();
    QVERIFY(!m->lost());
    QCOMPARE(w->ports().monitors[231].data(), m.data());
    QCOMPARE(m->statusText(), QStringLiteral("HOLD"));
    QVERIFY(m->holding());
    QCOMPARE(m->interval(), 300);
    QVERIFY(m->saving());
    QCOMPARE(m->logPath(), log);
    QCOMPARE(w->unitList()->count(), 0); // connected: not listed
    // The unit gets back the range and the interval the user had set.
    QTRY_COMPARE_WITH_TIMEOUT(unitOn(again, 231)->interval(), 300, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(unitOn(again, 231)->rangeSelection(), 1, 3000);
    // The log goes on in the same file: a gap row, then the unit's rows.
    QTRY_VERIFY_WITH_TIMEOUT(rowCount(log) >= before + 3, 5000);
    const DataFile file = DataFile::read(log);
    QVERIFY(file.header());
    QCOMPARE(file.columnLines(), 1);
    const auto& rows = file.rows();
    QVERIFY(rows.size() >= before + 3);
    const DataFile::Row& gap = rows[before];
    QVERIFY(gap.whole);
    QVERIFY(!file.time(gap).empty());
    // The elapsed seconds go on from the rows before; the values empty, their status 0, no range.
    const auto elapsed = [&file](const DataFile::Row& row) { return DataFile::number(file.elapsed(row)); };
    QVERIFY(elapsed(gap) >= elapsed(rows[before - 1]));
    QVERIFY(elapsed(rows[before + 1]) >= elapsed(gap));
    QVERIFY(file.gap(gap));
    for (int c = 1; c <= file.channels(); ++c)
        QCOMPARE(file.status(gap, c), std::string("0"));
    QCOMPARE(file.range(gap), std::string());
    QVERIFY(!file.gap(rows[before + 1]));
    QVERIFY(QDir(fixture_.root->path() + "/data").entryList(QDir::Files).size() == 1);
    // The events say when the unit left and when it came back.
    QTRY_VERIFY_WITH_TIMEOUT(events(m).contains(QString::fromUtf8(kEventUnitBack)), 2000);
    const qsizetype back = events(m).indexOf(QString::fromUtf8(kEventUnitBack));
    QCOMPARE(events(m).value(back + 1), QString::fromUtf8(kEventUnitLeft));
    QVERIFY(!m->item<CStaticEx>(res::kIdTimeCells[back + 1])->text().isEmpty());
    w->command(res::kCmdExit);
}

void TestReconnect::anotherModelIsNotConnected()
{
    auto w = fixture_.startMain();
    QPointer<CFrmQmx> m;
    {
        Emulator sim({"106:COM232"});
        m = connectPort(*w, 232);
        QVERIFY(m);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m->lost(), 5000);
    {
        Emulator other({"102:COM232"});
        w->refreshUnitList();
        QVERIFY(m->lost());
        QCOMPARE(m->type(), typeOfCode(106));
        QCOMPARE(w->unitList()->count(), 0); // the port is still the lost window's
        QTRY_COMPARE_WITH_TIMEOUT(newestEvent(m), QString::fromUtf8(kEventOtherModel), 2000);
        w->refreshUnitList(); // still not connected on the next refresh
        QVERIFY(m->lost());
        QVERIFY(!unitOn(other, 232)->streaming()); // never started
    }
    w->refreshUnitList(); // the other model has gone: the refusal ends with it
    Emulator back({"106:COM232"});
    w->refreshUnitList();
    QVERIFY(!m->lost());
    QTRY_VERIFY_WITH_TIMEOUT(unitOn(back, 232)->streaming(), 3000);
    w->command(res::kCmdExit);
}

void TestReconnect::turnedOffInTheSettingsMenu()
{
    auto w = fixture_.startMain();
    QAction* item = reconnectItem(*w);
    QVERIFY(item);
    QVERIFY(item->isCheckable());
    QVERIFY(item->isChecked());
    item->trigger();
    QVERIFY(!w->autoReconnect());
    QPointer<CFrmQmx> m;
    {
        Emulator sim({"121:COM233"});
        m = connectPort(*w, 233);
        QVERIFY(m);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m->lost(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!fixture_.shell->messages.isEmpty(), 3000); // the loss, in a box as before
    Emulator again({"121:COM233"});
    w->refreshUnitList();
    QVERIFY(m->lost());
    QCOMPARE(w->unitList()->count(), 0);
    // The choice is kept for the next start, in a section of its own.
    const QString iniPath = QString::fromStdString(w->location().appIni);
    w->command(res::kCmdExit);
    w.reset();
    QFile ini(iniPath);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    QVERIFY2(text.contains(QStringLiteral("[AutoReconnect]")), qPrintable(text));
    auto next = fixture_.startMain();
    QVERIFY(!next->autoReconnect());
    QVERIFY(!reconnectItem(*next)->isChecked());
    reconnectItem(*next)->trigger();
    QVERIFY(next->autoReconnect());
    next->command(res::kCmdExit);
}

QTEST_MAIN(TestReconnect)
#include "test_reconnect.moc"
