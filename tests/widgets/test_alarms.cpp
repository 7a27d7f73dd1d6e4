// The program's alarms on the screen: the alarm dialog's refusals and its saving beside the other
// INI sections, the red frame as an alarm is raised, acknowledged and cleared, and a whole run
// against an emulated QMX-101 through the main window.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

#include "ConnectPort.h"
#include "Emulator.h"
#include "GraphStore.h"
#include "GraphWindow.h"
#include "MainWindowFixture.h"
#include "WidgetTestSupport.h"
#include "alarm/AlarmController.h"
#include "alarm/AlarmFrame.h"
#include "alarm/AlarmHook.h"
#include "alarm/AlarmSite.h"
#include "alarm/CDlgAlarm.h"
#include "alarm/RuleForm.h"
#include "controls/CStaticEx.h"
#include "graph.h"
#include "monitor/CFrmQmx.h"
#include "monitor/CSheet.h"
#include "qmx/catalog.h"
#include "res/Strings.h"
#include "res/Templates.h"

using namespace qmx;

namespace {

// An unreadable or missing file reads as an empty array.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY here returns only from this helper, so a failed open records the failure but the calling
// test goes on.
void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Sections belonging to others: the dialog must leave these bytes in place, and the Alarm0 rule
// for model 112 on port 9 must still load after the dialog saves rules for model 101 on port 5.
const QByteArray kOtherSections = "[Option]\nSaveFolder=/data/\n[Monitor0]\nType=0\nCom=5\nX=10\nY=20\nInterVal=500\n"
                                  "[Alarm0]\nModel=112\nPort=9\nRule=CH2 above 30\n";

} // namespace

class TestAlarms : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void dialogRefusesBadInput();
    void dialogSavesBesideTheOtherSections();
    void frameFollowsTheAlarm();
    void markerIsDrawnOnTheGraph();
    void alarmAgainstTheEmulatedUnit();

private:
    // Sets a line edit of the dialog by control id, so one field can be spoiled after the form is
    // filled.
    void setField(CDlgAlarm& d, int id, const QString& text) { d.item<QLineEdit>(id)->setText(text); }

    MainWindowFixture fixture_;
    QStringList debug_;
};

// The fixture makes a new private root for each test, with HOME and the config folder inside it.
void TestAlarms::init()
{
    QVERIFY(fixture_.setUp());
    debug_.clear();
}

void TestAlarms::cleanup()
{
    // The alarm site is reset before the root goes, since its hooks may still point at an INI
    // under it.
    resetAlarmSite();
    fixture_.tearDown();
}

void TestAlarms::dialogRefusesBadInput()
{
    const QString ini = fixture_.root->path() + "/app.ini";
    writeAll(ini, kOtherSections);
    CDlgAlarm d(*modelByCode(101), 5, {}, ini.toStdString());
    // Built for model 101 on port 5 with no rules, so nothing is picked yet.
    QCOMPARE(d.picked(), -1);
    struct Case {
        const char* field;
        int id;
        const char* text;
        const char* refusal;
    };
    // The unit case puts a bad unit in the level field and checks for a literal refusal text.
    const Case cases[] = {
        {"level", res::kIdAlarmLevel, "abc", str::kAlarmBadLevel},
        {"unit", res::kIdAlarmLevel, "3 A", "単位が不正です。"},
        {"hysteresis", res::kIdAlarmHysteresis, "-0.1", str::kAlarmBadHysteresis},
        {"hold", res::kIdAlarmHold, "soon", str::kAlarmBadHold},
        {"command", res::kIdAlarmCommand, "say \"hi", str::kAlarmBadCommand},
    };
    for (const Case& c : cases) {
        // Each case starts from a valid rule, CH1 above 3.3, and spoils one field: Add must give
        // exactly one Stop message and add no rule, then OK gives a second message, rejects the
        // dialog and leaves the INI byte for byte as written.
        d.setForm(RuleForm{1, alarm::Condition::Above, "3.3"});
        setField(d, c.id, QString::fromUtf8(c.text));
        const auto before = fixture_.shell->messages.size();
        d.command(res::kIdAlarmAdd);
        QVERIFY2(fixture_.shell->messages.size() == before + 1, c.field);
        QVERIFY2(fixture_.shell->messages.last().text.startsWith(ui::displayText(c.refusal)), c.field);
        QCOMPARE(fixture_.shell->messages.last().icon, ui::Icon::Stop);
        QVERIFY2(d.rules().empty(), c.field);
        // "OK" with the bad field refuses too, and nothing is saved.
        d.command(res::kIdOk);
        QVERIFY2(fixture_.shell->messages.size() == before + 2, c.field);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(readAll(ini), kOtherSections);
    }
    // The fields that the condition does not use are off.
    d.item<QComboBox>(res::kIdAlarmCondition)->setCurrentIndex(3);
    // The selection change is sent directly after setting condition index 3, which must disable
    // the level field and enable the no-data field.
    d.selectionChange(res::kIdAlarmCondition);
    QVERIFY(!d.control(res::kIdAlarmLevel)->isEnabled());
    QVERIFY(d.control(res::kIdAlarmNoData)->isEnabled());
}

void TestAlarms::dialogSavesBesideTheOtherSections()
{
    const QString ini = fixture_.root->path() + "/app.ini";
    writeAll(ini, kOtherSections);
    {
        CDlgAlarm d(*modelByCode(101), 5, {}, ini.toStdString());
        // The fields after the level, hysteresis 0.1 and hold 2, come back in the saved rule text
        // as "hysteresis 0.1 hold 2".
        d.setForm(RuleForm{1, alarm::Condition::Above, "3.3", "", "0.1", "2"});
        d.command(res::kIdAlarmAdd);
        QCOMPARE(d.rules().size(), std::size_t(1));
        QCOMPARE(d.picked(), 0);
        // A second one typed in as a new rule is taken by "OK".
        d.pick(-1);
        // The true flag comes back as "latch" in the rule text, and the command is stored apart
        // from it.
        d.setForm(RuleForm{1, alarm::Condition::Below, "250 mV", "", "", "", "", true, "logger -t qmx"});
        d.command(res::kIdOk);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(fixture_.shell->messages.isEmpty());
    }
    const QByteArray saved = readAll(ini);
    // The other sections stay at the head of the file, unchanged.
    QVERIFY2(saved.startsWith("[Option]\nSaveFolder=/data/\n[Monitor0]\nType=0\nCom=5\nX=10\nY=20\nInterVal=500\n"),
             saved.constData());
    std::vector<std::string> messages;
    auto rules = loadUnitRules(ini.toStdString(), 101, 5, messages);
    QCOMPARE(rules.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(rules[0].text), QStringLiteral("CH1 above 3.3 hysteresis 0.1 hold 2"));
    QCOMPARE(QString::fromStdString(rules[1].text), QStringLiteral("CH1 below 250 mV latch"));
    QCOMPARE(QString::fromStdString(rules[1].command), QStringLiteral("logger -t qmx"));
    // Model 101 on port 5 gives only the two new rules, while model 112 on port 9 still finds its
    // one.
    QCOMPARE(loadUnitRules(ini.toStdString(), 112, 9, messages).size(), std::size_t(1));
    QVERIFY(messages.empty());

    // Loaded again: edit the first, remove the second.
    CDlgAlarm d(*modelByCode(101), 5, rules, ini.toStdString());
    // Reopened with the loaded rules: the first is picked, its hold shows 2 and its level becomes
    // 3.5 through Update, then the second is picked and removed before OK saves.
    d.pick(0);
    QCOMPARE(d.item<QLineEdit>(res::kIdAlarmHold)->text(), QStringLiteral("2"));
    setField(d, res::kIdAlarmLevel, QStringLiteral("3.5"));
    d.command(res::kIdAlarmUpdate);
    d.pick(1);
    d.command(res::kIdAlarmRemove);
    d.command(res::kIdOk);
    QCOMPARE(d.result(), int(QDialog::Accepted));
    rules = loadUnitRules(ini.toStdString(), 101, 5, messages);
    QCOMPARE(rules.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(rules[0].text), QStringLiteral("CH1 above 3.5 hysteresis 0.1 hold 2"));
    QCOMPARE(loadUnitRules(ini.toStdString(), 112, 9, messages).size(), std::size_t(1));
}

void TestAlarms::frameFollowsTheAlarm()
{
    const QString ini = fixture_.root->path() + "/app.ini";
    // Port 7 gets one good rule and one whose level is not a number; Alarm0 belongs to model 112
    // on port 9 and is not loaded here.
    writeAll(ini, kOtherSections + "[Alarm1]\nModel=101\nPort=7\nRule=CH1 above 3.3\n"
                                   "[Alarm2]\nModel=101\nPort=7\nRule=CH1 above volts\n");
    alarmSite().iniPath = [ini] { return ini.toStdString(); };
    alarmSite().debug = [this](const QString& line) {
        debug_.append(line);
        return true;
    };
    QWidget window;
    window.resize(300, 120);
    auto* display = new QLabel(QStringLiteral("3.4000"), &window);
    display->setGeometry(10, 10, 280, 60);
    display->setAutoFillBackground(true);
    QPalette pal = display->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::red);
    display->setPalette(pal);
    AlarmController alarms(&window);
    const QString folder = fixture_.root->path() + "/data/";
    alarms.start(7, 101, 3, folder.toStdString(), display);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The bad rule is skipped and said with its section; the good one is fed.
    QVERIFY2(debug_.filter(QStringLiteral("Alarm2")).size() == 1, qPrintable(debug_.join('\n')));
    QCOMPARE(alarms.rules().size(), std::size_t(1));
    AlarmFrame* frame = alarms.frame();
    QVERIFY(!frame->isVisible());

    // Sends a one-channel reading with status 1 on port 7, where the controller was started.
    auto feed = [](double v) {
        ReadingRecord r;
        r.values[0] = v;
        r.status[0] = 1;
        r.channels = 1;
        alarmhook::feedReading(7, r); // as the acquisition thread does
    };
    feed(3.4);
    QTRY_COMPARE_WITH_TIMEOUT(frame->show(), AlarmShow::Blinking, 2000);
    QVERIFY(frame->isVisible());
    // The frame lies exactly over the display label.
    QCOMPARE(frame->geometry(), display->geometry());
    // Blinking: on and off in turn; when on, the band is red and the digits keep their black ground.
    QTRY_VERIFY_WITH_TIMEOUT(frame->lit(), 2000);
    const QImage lit = window.grab().toImage();
    // One pixel in from the display's corner lies inside the band; kWidth + 1 pixels in lies past
    // it, on the label's own black.
    QCOMPARE(lit.pixelColor(display->x() + 1, display->y() + 1), QColor(255, 0, 0));
    QCOMPARE(lit.pixelColor(display->x() + AlarmFrame::kWidth + 1, display->y() + AlarmFrame::kWidth + 1),
             QColor(Qt::black));
    QTRY_VERIFY_WITH_TIMEOUT(!frame->lit(), 2000);
    QVERIFY(window.grab().toImage().pixelColor(display->x() + 1, display->y() + 1) != QColor(255, 0, 0));
    QTRY_VERIFY_WITH_TIMEOUT(frame->lit(), 2000);

    // A click on the frame acknowledges: steady from then on.
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(1, 1));
    QCOMPARE(frame->show(), AlarmShow::Steady);
    // Six waits of half a blink period cover three full periods, and the frame must be lit at
    // each, since an acknowledged alarm stays steady.
    for (int i = 0; i < 6; ++i) {
        QTest::qWait(AlarmFrame::kBlinkMs / 2);
        QVERIFY(frame->lit());
    }
    // 3.2 is under the 3.3 level: the alarm returns to normal and the frame hides.
    feed(3.2);
    QTRY_COMPARE_WITH_TIMEOUT(frame->show(), AlarmShow::None, 2000);
    QVERIFY(!frame->isVisible());

    // Each change of state is a row of the alarm log in the save folder.
    const QList<QByteArray> rows = readAll(folder + "alarms.csv").trimmed().split('\n');
    // Four rows: the header, the raise at 3.4, the acknowledgement, and the return to normal at
    // 3.2.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QByteArray(alarm::kLogHeader));
    QVERIFY2(rows[1].endsWith(",QMX-101 COM7,CH1,CH1 above 3.3,raised,3.4"), rows[1].constData());
    QVERIFY2(rows[2].contains(",acknowledged,"), rows[2].constData());
    QVERIFY2(rows[3].endsWith(",normal,3.2"), rows[3].constData());
    // Stop detaches the controller from port 7, so 3.5, which would raise an attached alarm,
    // leaves the frame at None.
    alarms.stop();
    feed(3.5); // not attached any more: nothing
    QTest::qWait(300);
    QCOMPARE(frame->show(), AlarmShow::None);
}

// A 640 by 400 frame is drawn, and a column counts as red when more than 200 of its pixels are
// pure red, so only a line across most of the chart counts.
void TestAlarms::markerIsDrawnOnTheGraph()
{
    graphlib::Store store;
    graphlib::GraphSettings settings;
    settings.back = Qt::black;
    settings.grid = Qt::darkGray;
    graphlib::View view;
    view.t1 = graphlib::nowSeconds();
    view.span = 10;
    const auto redColumns = [&] {
        QImage image(640, 400, QImage::Format_RGB32);
        QPainter p(&image);
        graphlib::drawFrame(p, image.rect(), store, settings, view);
        p.end();
        int columns = 0;
        for (int x = 0; x < image.width(); ++x) {
            int red = 0;
            for (int y = 0; y < image.height(); ++y)
                red += image.pixelColor(x, y) == QColor(255, 0, 0) ? 1 : 0;
            columns += red > image.height() / 2 ? 1 : 0;
        }
        return columns;
    };
    QCOMPARE(redColumns(), 0);
    // At t1 - 5 the marker lies inside the 10 second span ending at t1, so one red column appears.
    store.addMarker(1, view.t1 - 5, "アラーム発生 CH1 3.4V above 3.3");
    QCOMPARE(store.markerCount(1), 1);
    QCOMPARE(store.markerCount(2), 0);
    QCOMPARE(redColumns(), 1);                 // a red line across the chart at its time
    store.addMarker(1, view.t1 - 20, "older"); // before the span: not drawn
    QCOMPARE(redColumns(), 1);
    // Adding kMaxMarkers markers on channel 2 empties channel 1, so the limit is shared by all
    // channels and the oldest markers are evicted first.
    for (std::size_t i = 0; i < graphlib::kMaxMarkers; ++i)
        store.addMarker(2, view.t1 - 30, "x");
    QCOMPARE(store.markerCount(1), 0); // the oldest go first
}

void TestAlarms::alarmAgainstTheEmulatedUnit()
{
    Emulator sim({"101:COM242"});
    QCOMPARE(QString::fromStdString(sim.error()), QString());
    auto w = fixture_.startMain();
    const QString ini = QString::fromStdString(w->location().appIni);
    // The sine of the emulated unit runs around 3.3 V: the level is crossed both ways.
    {
        // The rule names its model and port as QMX-101 and COM242, and it is appended to the main
        // window's INI before the port is connected, so the new panel loads it.
        std::ofstream out(ini.toStdString(), std::ios::app);
        out << "\n[Alarm0]\nModel=QMX-101\nPort=COM242\nRule=CH1 above 3.3\n";
    }
    CFrmQmx* m = connectPort(*w, 242);
    QVERIFY(m);
    QCOMPARE(m->alarms()->rules().size(), std::size_t(1));
    QStringList seen;
    // Each event the controller handles is recorded by its event name, so the waits below can look
    // for raise and clear.
    connect(m->alarms(), &AlarmController::handled, this,
            [&seen](const AlarmNotice& n) { seen.append(QString::fromUtf8(alarm::eventName(n.event.kind))); });
    // The timeouts are long because the raise waits on the emulated signal crossing 3.3.
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("raise")), 25000);
    AlarmFrame* frame = m->alarms()->frame();
    QCOMPARE(frame->show(), AlarmShow::Blinking);
    QVERIFY(frame->isVisible());
    // Around the panel as the window laid it out, drawn red over its edge when lit.
    QCOMPARE(frame->geometry(), m->panel()->geometry());
    QTRY_VERIFY_WITH_TIMEOUT(frame->lit(), 2000);
    // A point one pixel inside the panel's left edge at half its height, in the window's
    // coordinates, must be red when the frame is lit.
    const QPoint corner = m->panel()->mapTo(m, QPoint(1, m->panel()->height() / 2));
    QCOMPARE(m->grab().toImage().pixelColor(corner), QColor(255, 0, 0));
    // The raise is a red line in the unit's events and a marker on the graph.
    auto* newest = m->item<CStaticEx>(res::kIdNewestEvent);
    QTRY_VERIFY_WITH_TIMEOUT(newest->text().startsWith(QString::fromUtf8(str::kAlarmRaised) + " CH1 "), 3000);
    QVERIFY(GraphMarkerCount(m->graphSource()) >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("clear")), 25000);
    QCOMPARE(m->alarms()->frame()->show(), AlarmShow::None);
    QTRY_VERIFY_WITH_TIMEOUT(newest->text().startsWith(QString::fromUtf8(str::kAlarmCleared) + " CH1 "), 3000);
    const QString log = QString::fromStdString(w->settings().saveFolder) + "alarms.csv";
    const QByteArray rows = readAll(log);
    QVERIFY2(rows.contains(",QMX-101 COM242,CH1,CH1 above 3.3,raised,"), rows.constData());
    QVERIFY2(rows.contains(",QMX-101 COM242,CH1,CH1 above 3.3,normal,"), rows.constData());
    // The menu has the alarm items.
    const auto menus = m->menuBar()->actions();
    // There are two top-level menus, and the second starts with the alarm settings item.
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[1]->menu()->actions()[0]->text(), QStringLiteral("アラーム設定…"));
    w->command(res::kCmdExit);
}

QTEST_MAIN(TestAlarms)
#include "test_alarms.moc"
