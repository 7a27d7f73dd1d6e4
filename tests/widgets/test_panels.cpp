// The model panels as a user meets them again and again: a window reused after a reconnect
// starts as a fresh one and then follows its unit, the LC meter's mode marks, the counter's
// limit fields and group, and the event list's time cells.
#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QtTest>

#include "ConnectPort.h"
#include "Emulator.h"
#include "MainWindowFixture.h"
#include "controls/CEdit.h"
#include "controls/CStaticEx.h"
#include "device/MainWindow.h"
#include "monitor/CFrmQmx.h"
#include "panels/CSheet131.h"
#include "panels/CSheetChannels.h"
#include "panels/CSheetRange.h"
#include "panels/CounterPanel.h"
#include "platform/DialogTemplate.h"
#include "qmx/catalog.h"
#include "res/Templates.h"

using namespace qmx;

class TestPanels : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(fixture_.setUp()); }
    void cleanup() { fixture_.tearDown(); }
    void reusedWindowStartsAsNewThenFollowsItsUnit_data();
    void reusedWindowStartsAsNewThenFollowsItsUnit();
    void lcModeMarksClearBeyondTheTwoModes();
    void counterLimitsStayWithinSigned32Bits();
    void counterLimitGroupFrameClearsItsLabels();
    void eventTimesFitTheirCells();

private:
    MainWindowFixture fixture_;
};

namespace {

// What a window shows of its state: per control its text, check mark, enabled and shown state.
QStringList snapshot(const CFrmQmx& m)
{
    QStringList out;
    out << QStringLiteral("hold=%1 status=%2 range=%3").arg(m.holding()).arg(m.statusText(), m.rangeText());
    auto add = [&out](const char* form, const dlg::DialogForm& f) {
        for (const auto& [id, w] : f.controls()) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(w))
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                text = button->text() + (button->isCheckable() ? (button->isChecked() ? " [x]" : " [ ]") : "");
            else if (auto* combo = qobject_cast<QComboBox*>(w))
                text = QString::number(combo->currentIndex());
            else if (auto* edit = qobject_cast<QLineEdit*>(w))
                text = edit->text();
            out << QStringLiteral("%1 %2: '%3' %4 %5")
                       .arg(form)
                       .arg(id)
                       .arg(text)
                       .arg(w->isEnabled() ? "enabled" : "disabled")
                       .arg(w->isHidden() ? "hidden" : "shown");
        }
    };
    add("window", m.form());
    add("panel", m.panel()->form());
    return out;
}

bool settled(const CFrmQmx& m) { return m.panel()->thread() && !m.panel()->thread()->changePending(); }

CStaticEx* valueOf(CSheet* panel)
{
    if (auto* r = qobject_cast<CSheetRange*>(panel))
        return r->valueDisplay();
    if (auto* c = qobject_cast<CSheet131*>(panel))
        return c->valueDisplay();
    if (auto* ch = qobject_cast<CSheetChannels*>(panel))
        return ch->valueField(0);
    return nullptr;
}

// A reading with one value on @p range.
ReadingRecord reading(double value, int range, int status = 1)
{
    ReadingRecord r;
    r.values[0] = value;
    r.status[0] = status;
    r.status[1] = 4;
    r.range = range;
    r.channels = 2;
    return r;
}

} // namespace

void TestPanels::reusedWindowStartsAsNewThenFollowsItsUnit_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("port");
    QTest::addColumn<QList<int>>("clicks"); // panel controls the user clicks before closing
    QTest::addColumn<int>("mode");          // QMX-131: the mode chosen before; -1 none
    QTest::addColumn<int>("unitRange");     // the unit's range after the clicks; -1: not looked at
    QTest::addColumn<int>("rangeAfter");    // the unit's range after the reconnect; -1: not looked at
    QTest::addColumn<QString>("follows");   // what the unit's readings then bring (see below)
    using L = QList<int>;
    const int up = res::kIdUp, right = res::kIdRight, b = res::kIdSelB;
    QTest::newRow("101") << "101:COM241" << 241 << L{up, right} << -1 << 1 << 0 << "range text AUTO";
    QTest::newRow("102") << "102:COM242" << 242 << L{b, right} << -1 << 4 << 0 << "range text AUTO";
    QTest::newRow("103") << "103:COM243" << 243 << L{up, up, right} << -1 << 2 << 0 << "range text AUTO";
    QTest::newRow("104") << "104:COM244" << 244 << L{b} << -1 << 2 << 0 << "";
    QTest::newRow("105") << "105:COM245" << 245 << L{b} << -1 << 2 << 0 << "";
    QTest::newRow("107") << "107:COM246" << 246 << L{b, right} << -1 << 2 << 2 << "checked B";
    QTest::newRow("131") << "131:COM247" << 247 << L{res::kIdAc, res::kIdLimitUse} << kModeFrequency << 200 << 0
                         << "counting";
    QTest::newRow("131 AC in the same mode")
        << "131:COM200" << 200 << L{res::kIdAc, res::kIdLimitUse} << -1 << 0 << 0 << "counting";
    QTest::newRow("106") << "106:COM248" << 248 << L{} << -1 << -1 << -1 << "";
    QTest::newRow("111") << "111:COM249" << 249 << L{} << -1 << -1 << -1 << "";
    QTest::newRow("112") << "112:COM250" << 250 << L{} << -1 << -1 << -1 << "";
    QTest::newRow("113") << "113:COM251" << 251 << L{} << -1 << -1 << -1 << "";
    QTest::newRow("121") << "121:COM252" << 252 << L{} << -1 << -1 << -1 << "";
    QTest::newRow("relay with a 101") << "801/101:COM253" << 253 << L{up} << -1 << 1 << 0 << "range text AUTO";
}

void TestPanels::reusedWindowStartsAsNewThenFollowsItsUnit()
{
    QFETCH(QString, spec);
    QFETCH(int, port);
    QFETCH(QList<int>, clicks);
    QFETCH(int, mode);
    QFETCH(int, unitRange);
    QFETCH(int, rangeAfter);
    QFETCH(QString, follows);
    Emulator sim({spec.toStdString()});
    QCOMPARE(QString::fromStdString(sim.error()), QString());
    auto w = fixture_.startMain();
    QPointer<CFrmQmx> m = connectPort(*w, port);
    QVERIFY(m);
    const QStringList fresh = snapshot(*m); // as the set-up leaves a new window, before any reading
    CStaticEx* value = valueOf(m->panel());
    QVERIFY(value);
    const QString templateValue = value->text();
    QTRY_VERIFY_WITH_TIMEOUT(value->text() != templateValue, 5000);

    // The user changes what there is to change, and holds the display.
    auto* unit = dynamic_cast<sim::SimUnit*>(sim.host().device(port));
    if (auto* relay = dynamic_cast<sim::SimRelay*>(sim.host().device(port)))
        unit = dynamic_cast<sim::SimUnit*>(relay->inner());
    QVERIFY(unit);
    if (mode >= 0) {
        QTRY_VERIFY_WITH_TIMEOUT(settled(*m), 3000);
        qobject_cast<CSheet131*>(m->panel())->chooseMode(mode);
    }
    for (int id : clicks) {
        QTRY_VERIFY_WITH_TIMEOUT(settled(*m) && m->panel()->control(id)->isEnabled(), 3000);
        m->panel()->item<QAbstractButton>(id)->click();
    }
    if (unitRange >= 0)
        QTRY_COMPARE_WITH_TIMEOUT(unit->rangeSelection(), unitRange, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(*m), 3000);
    m->command(res::kIdHold);
    QVERIFY(m->holding());
    QVERIFY(snapshot(*m) != fresh);

    // Closed, and connected again: the same window.
    m->close();
    QTRY_VERIFY_WITH_TIMEOUT(!m->isVisible(), 3000);
    w->refreshUnitList();
    w->refreshUnitList();
    QCOMPARE(connectPort(*w, port), m.data());
    const QStringList reused = snapshot(*m);
    for (int i = 0; i < std::min(fresh.size(), reused.size()); ++i)
        QCOMPARE(reused[i], fresh[i]);
    QCOMPARE(reused.size(), fresh.size());
    QCOMPARE(m->panel()->hold, 0);

    // Then the unit's readings bring it to the unit's state.
    QTRY_VERIFY_WITH_TIMEOUT(value->text() != templateValue, 5000);
    if (rangeAfter >= 0)
        QTRY_COMPARE_WITH_TIMEOUT(unit->rangeSelection(), rangeAfter, 3000);
    if (follows == QStringLiteral("range text AUTO")) {
        QTRY_VERIFY_WITH_TIMEOUT(m->rangeText().startsWith(QStringLiteral("AUTO ")), 3000);
    } else if (follows == QStringLiteral("checked B")) {
        // The LC meter keeps its mode: the unit still measures inductance.
        QTRY_VERIFY_WITH_TIMEOUT(m->panel()->item<QAbstractButton>(res::kIdSelB)->isChecked(), 3000);
        QVERIFY(!m->panel()->item<QAbstractButton>(res::kIdSelA)->isChecked());
        const QString unitText = qobject_cast<CSheetRange*>(m->panel())->unitLabel()->text();
        QVERIFY2(unitText == QStringLiteral("uH") || unitText == QStringLiteral("mH"), qPrintable(unitText));
    } else if (follows == QStringLiteral("counting")) {
        // A counter again, on DC coupling as the panel shows it: the mode change set it back.
        QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(QStringLiteral("^[0-9]{10}$")).match(value->text()).hasMatch(),
                                 3000);
        QCOMPARE(qobject_cast<CSheet131*>(m->panel())->unitLabel()->text(), QString());
        QCOMPARE(m->rangeText(), QStringLiteral("カウンタ：立上がりエッジ"));
        QVERIFY(m->panel()->item<QAbstractButton>(res::kIdDc)->isChecked());
        QVERIFY(!unit->acCoupling());
    }
    QCOMPARE(m->statusText(), QStringLiteral("RUN"));
    w->command(res::kCmdExit);
}

void TestPanels::lcModeMarksClearBeyondTheTwoModes()
{
    CFrmQmx m(0);
    auto* panel = qobject_cast<CSheetRange*>(createPanel(modelByCode(107)->type, &m));
    QVERIFY(panel);
    panel->initialise();
    auto* a = panel->item<QAbstractButton>(res::kIdSelA);
    auto* b = panel->item<QAbstractButton>(res::kIdSelB);
    QVERIFY(a->isChecked());
    const struct {
        int range;
        bool a, b;
    } steps[] = {{2, false, true}, {3, false, false}, {1, true, false}, {7, false, false}, {2, false, true}};
    for (const auto& s : steps) {
        panel->ShowReading(reading(0.47, s.range));
        QCOMPARE(a->isChecked(), s.a);
        QCOMPARE(b->isChecked(), s.b);
    }
    // With both cleared the two still work as one group for the user.
    panel->ShowReading(reading(0.47, 3));
    a->click();
    QVERIFY(a->isChecked());
    b->click();
    QVERIFY(b->isChecked());
    QVERIFY(!a->isChecked());
    b->click();
    QVERIFY(b->isChecked()); // a checked mode button stays checked when clicked again
    delete panel;
}

void TestPanels::counterLimitsStayWithinSigned32Bits()
{
    CFrmQmx m(0);
    auto* panel = qobject_cast<CSheet131*>(createPanel(modelByCode(131)->type, &m));
    QVERIFY(panel);
    panel->initialise();
    panel->show();
    panel->item<QAbstractButton>(res::kIdLimitUse)->click();
    for (int id : {res::kIdUnder, res::kIdOver}) {
        auto* field = panel->item<CEditDword>(id);
        QVERIFY(field->isEnabled());
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("2147483647"));
        QCOMPARE(field->text(), QStringLiteral("2147483647"));
        QCOMPARE(field->GetValue(), 2147483647u);
        // A larger last digit, or one more digit, is refused as it is typed.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QStringLiteral("8"));
        QCOMPARE(field->text(), QStringLiteral("214748364"));
        QCOMPARE(field->GetValue(), 214748364u);
        QTest::keyClicks(field, QStringLiteral("70"));
        QCOMPARE(field->text(), QStringLiteral("2147483647"));
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("4294967295"));
        QCOMPARE(field->text(), QStringLiteral("429496729"));
        QCOMPARE(field->GetValue(), 429496729u);
    }
    delete panel;
}

void TestPanels::counterLimitGroupFrameClearsItsLabels()
{
    CFrmQmx m(0);
    auto* panel = qobject_cast<CSheet131*>(createPanel(modelByCode(131)->type, &m));
    QVERIFY(panel);
    panel->initialise();
    m.show();
    panel->show();
    QVERIFY(panel->control(res::kIdLimitGroup)->isVisible());
    const QImage image = panel->grab().toImage();
    if (qEnvironmentVariableIsSet("QMX_TEST_SHOTS"))
        image.save(qEnvironmentVariable("QMX_TEST_SHOTS") + "/counter-panel.png");
    const QColor background = panel->palette().color(QPalette::Window);
    // A line of the group's frame through a label is a row that runs across the whole label;
    // a label's own text never does.
    int rows = 0;
    for (int id : {res::kIdUnderLabel, res::kIdOverLabel, res::kIdLimitUse}) {
        QWidget* label = panel->control(id);
        const QRect r(label->mapTo(panel, QPoint(0, 0)), label->size());
        for (int y = r.top(); y <= r.bottom(); ++y, ++rows) {
            int marked = 0;
            for (int x = r.left() + 1; x < r.right(); ++x)
                marked += image.pixelColor(x, y) != background ? 1 : 0;
            QVERIFY2(marked < (r.width() - 2) * 9 / 10,
                     qPrintable(QStringLiteral("control %1: a line at y %2 (%3 of %4 pixels)")
                                    .arg(id)
                                    .arg(y - r.top())
                                    .arg(marked)
                                    .arg(r.width() - 2)));
        }
    }
    QVERIFY(rows > 0);
    delete panel;
}

void TestPanels::eventTimesFitTheirCells()
{
    Emulator sim({"121:COM254,events_ms=300"});
    auto w = fixture_.startMain();
    CFrmQmx* m = connectPort(*w, 254);
    QVERIFY(m);
    m->command(res::kIdFold);
    auto* cell = m->item<CStaticEx>(res::kIdTimeCells[0]);
    QTRY_VERIFY_WITH_TIMEOUT(!cell->text().isEmpty(), 3000);
    QVERIFY2(QRegularExpression(QStringLiteral("^[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]$"))
                 .match(cell->text())
                 .hasMatch(),
             qPrintable(cell->text()));
    // The whole text in the template's cell, for the widest day and time too.
    const QRect templateCell = dlg::toPixels(QRect(6, 66, 48, 12), m->form().base());
    QCOMPARE(cell->width(), templateCell.width());
    QVERIFY2(dlg::textFits(cell), qPrintable(cell->text()));
    for (const char* text : {"12/31 23:59:59", "08/08 08:08:08", "11/11 11:11:11", "10/20 20:00:00"}) {
        cell->setText(QString::fromLatin1(text));
        QVERIFY2(dlg::textFits(cell), text);
    }
    w->command(res::kCmdExit);
}

QTEST_MAIN(TestPanels)
#include "test_panels.moc"
