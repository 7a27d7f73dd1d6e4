// Connecting a unit and monitoring it, through the main window, with the real device library and
// emulated units on pseudo-terminals.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <ctime>

#include "ConnectPort.h"
#include "DataFile.h"
#include "Emulator.h"
#include "MainWindowFixture.h"
#include "WidgetTestSupport.h"
#include "controls/CEdit.h"
#include "controls/CStaticEx.h"
#include "device/CComboFocus.h"
#include "device/Connection.h"
#include "device/MainWindow.h"
#include "monitor/CFrmQmx.h"
#include "monitor/WaitWindows.h"
#include "panels/CSheet131.h"
#include "panels/CSheetChannels.h"
#include "panels/CSheetRange.h"
#include "platform/DialogTemplate.h"
#include "qmx/catalog.h"
#include "relay/CDlgRf.h"
#include "relay/SerialPort.h"
#include "res/Icons.h"
#include "res/Strings.h"
#include "res/Templates.h"

using namespace qmx;

// Qt Test runs each private slot as one test function, calling init before it and cleanup after
// it. The tests share the fixture, which starts the main window over a temporary root. They also
// share a recorded shell, where the messages the application shows are collected so a test can
// check how many there were and what they said.
class TestMonitor : public QObject {
    Q_OBJECT
private slots:
    // The fixture is set up again for each test function. A failed setup aborts that test before
    // any emulator or window exists.
    void init();
    void cleanup();
    void monitorHelpers();
    void typeWaitAndPlacement();
    void connectShowsReadings();
    void rangeButtonsReachTheUnit();
    void windowsWithoutAPlaceCascade();
    void refreshHoldsStillWhileConnecting();
    void rangePanelsByModel_data();
    void rangePanelsByModel();
    void requestDuringAPendingChangeFollowsLater();
    void counterPanel();
    void channelPanelsByModel_data();
    void channelPanelsByModel();
    void holdAndInterval();
    void eventsAndBattery();
    void closeReuseAndReplace();
    void loggingWritesTheUnitsRows();
    void loggingStateFollowsTheLibrary();
    void unplugMidStream();
    void failingUnitGivesTheMessage();

private:
    std::unique_ptr<CQmxControlDlg> startMain();
    // The fixture holds the temporary root, the recorded shell and the main-window factory for the
    // current test.
    MainWindowFixture fixture_;
    // The temporary root is used to build the paths of the data folder and the settings file that
    // tests read back.
    QTemporaryDir* root_ = nullptr;
    // Each test counts the shell's messages from zero. Index 0 is therefore the first message
    // shown during that test.
    RecordedShell* shell_ = nullptr;
};

void TestMonitor::init()
{
    QVERIFY(fixture_.setUp());
    // These are raw views into objects that the fixture owns. They are refreshed on every init
    // because tearDown may free what they pointed at.
    root_ = fixture_.root.get();
    shell_ = fixture_.shell.get();
}

// tearDown runs even when a test fails part way, so the temporary root and shell from one test do
// not leak into the next.
void TestMonitor::cleanup() { fixture_.tearDown(); }

// This gives each test its own main window. Tests end it with kCmdExit, and the returned owner
// disposes of it when the test returns.
std::unique_ptr<CQmxControlDlg> TestMonitor::startMain() { return fixture_.startMain(); }

// This test checks the pure helpers without a window or an emulator: event row order, interval
// checks and data file names.
void TestMonitor::monitorHelpers()
{
    // The order starts at the given row and counts down, wrapping from 0 to 9. For example, 3
    // yields 3, 2, 1, 0 and then 9 down to 4, which covers all ten rows once.
    QCOMPARE(eventRowOrder(3), (std::array<int, 10>{3, 2, 1, 0, 9, 8, 7, 6, 5, 4}));
    QCOMPARE(eventRowOrder(9), (std::array<int, 10>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    QCOMPARE(eventRowOrder(0), (std::array<int, 10>{0, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    // The same second argument, 10, passes with 9 and fails with 0, so the first argument takes
    // part in the decision. 60001 is refused in the case given here.
    QVERIFY(intervalAccepted(9, 10));
    QVERIFY(!intervalAccepted(0, 10));
    QVERIFY(intervalAccepted(11, 100)); // the QMX-107 shows 500 but takes 100
    QVERIFY(!intervalAccepted(0, 60001));
    // The struct is zero-initialised so that fields left unset, such as the day of week and the
    // DST flag, have a fixed value.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    // The expected name is the folder as given (its trailing slash included), then the model, an
    // underscore, a 12-digit stamp and ".csv". The month in the stamp is one above tm_mon because
    // tm_mon counts from zero. The year is tm_year past 1900, cut to two digits.
    QCOMPARE(QString::fromStdString(dataFilePath("/d/", "QMX-101", t)), QStringLiteral("/d/QMX-101_260303140509.csv"));
}

// The clock is injected, so a full five-second wait runs instantly. Each sleep moves the clock by
// 1 ms, and a timeout therefore takes 5000 sleeps.
void TestMonitor::typeWaitAndPlacement()
{
    // A unit that keeps answering "ask again": steps about every 500 ms, failure after 5 s.
    uint32_t clock = 1000;
    std::vector<int> steps;
    TypeWait w;
    // A pending code on every call makes the wait run to its limit. That limit should land the
    // clock exactly 5000 ms past its start.
    w.getType = [] { return QMX_TYPE_PENDING; };
    w.step = [&steps](int n) { steps.push_back(n); };
    w.now = [&clock] { return clock; };
    w.sleep = [&clock] { clock += 1; };
    QCOMPARE(waitForUnitType(w), -1);
    QCOMPARE(clock - 1000, 5000u);
    // Nine progress steps, numbered 0 to 8, over 5000 ms are consistent with one step about every
    // 500 ms, starting at once.
    QCOMPARE(steps.size(), std::size_t(9));
    QCOMPARE(steps.front(), 0);
    QCOMPARE(steps.back(), 8);
    int calls = 0;
    // The two unknown codes are not taken as an answer. The wait keeps asking until a known code
    // arrives, and the result asserted for code 106 is 9.
    w.getType = [&calls] { return ++calls < 3 ? 999 : 106; }; // unknown codes first, then the QMX-106
    QCOMPARE(waitForUnitType(w), 9);
    // A negative code other than the pending one also ends in -1.
    w.getType = [] { return -3; };
    QCOMPARE(waitForUnitType(w), -1);

    // The arguments are type, port, left, top and interval, with type 0 being the 101 model as
    // shown by closeReuseAndReplace.
    SavedSettingsList saved;
    saved.addOrReplace(0, 7, 10, 20, 5);
    saved.addOrReplace(9, 7, 30, 40, 5);
    saved.addOrReplace(1, 7, 0, 0, 70000);
    // Saved intervals are brought into range per type. A saved 5 rises to 100 for type 0 but to 10
    // for type 9, and a saved 70000 falls to 60000.
    QCOMPARE(placementFor(saved, 0, 7).interval, 100);
    QCOMPARE(placementFor(saved, 9, 7).interval, 10);
    QCOMPARE(placementFor(saved, 1, 7).interval, 60000);
    QVERIFY(placementFor(saved, 0, 7).havePosition);
    QCOMPARE(placementFor(saved, 0, 7).left, 10);
    // With nothing saved for the pair there is no position. The interval falls back per type: 500
    // for type 0 and 10 for type 9.
    QVERIFY(!placementFor(saved, 0, 8).havePosition);
    QCOMPARE(placementFor(saved, 9, 8).interval, 10);
    QCOMPARE(placementFor(saved, 0, 8).interval, 500);

    // Windows without a saved place cascade clear of each other and stay on the screen.
    const Rect area{0, 0, 1280, 800};
    // Each case lists the places already taken, the first place tried, and the place expected.
    struct {
        std::vector<Point> taken;
        Point start;
        int x, y;
    } cascades[] = {
        {{}, {300, 0}, 300, 0},
        {{{300, 0}}, {300, 0}, 332, 32},
        {{{300, 0}, {334, 30}}, {300, 0}, 364, 64}, // near counts as taken
        {{}, {1200, 0}, 0, 0},                      // the window would leave the screen
        {{{0, 0}, {32, 32}}, {0, 0}, 64, 64},
        {{{0, 352}}, {0, 352}, 128, 0}, // the column is full: a new one at the top
    };
    for (const auto& c : cascades) {
        const Point p = cascadePlace(c.taken, area, 400, 420, c.start);
        QCOMPARE(p.x, c.x);
        QCOMPARE(p.y, c.y);
    }
    // This places 40 windows in turn, each seeing all earlier ones as taken. Every result must lie
    // wholly on the screen however many columns have filled.
    std::vector<Point> all;
    for (int i = 0; i < 40; ++i) {
        const Point p = cascadePlace(all, area, 400, 420, {300, 0});
        QVERIFY(p.x >= 0 && p.y >= 0 && p.x + 400 <= 1280 && p.y + 420 <= 800);
        all.push_back(p);
    }
}

// This connects to an emulated 101 and checks that the window shows the version, port, baud rate,
// default interval, live values, unit and auto range.
void TestMonitor::connectShowsReadings()
{
    // The spec names the model code and pseudo-terminal port, plus options. An empty error means
    // the emulator started.
    Emulator sim({"101:COM201,version=Ver2.00"});
    QCOMPARE(QString::fromStdString(sim.error()), QString());
    auto w = startMain();
    // QPointer turns null if the window is deleted, so the checks below cannot touch a freed
    // window.
    QPointer<CFrmQmx> m = connectPort(*w, 201);
    QVERIFY(m);
    QVERIFY(m->isVisible());
    QCOMPARE(m->windowTitle(), QStringLiteral("QMX-101 直流電圧計 Ver2.00"));
    QCOMPARE(m->item<QLabel>(res::kIdPort)->text(), QStringLiteral("COM201"));
    QCOMPARE(m->item<QLabel>(res::kIdBaud)->text(), QStringLiteral("57600bps"));
    QCOMPARE(m->interval(), 500);
    // The port table counts connections by port number, and a live window holds one.
    QCOMPARE(w->ports().connected[201], 1);
    auto* panel = qobject_cast<CSheetRange*>(m->panel());
    QVERIFY(panel);
    // The display shows "0" until the first reading. Polling for up to 3 s lets the acquisition
    // deliver one through the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(panel->valueDisplay()->text() != QStringLiteral("0"), 3000);
    bool ok = false;
    panel->valueDisplay()->text().toDouble(&ok);
    QVERIFY(ok);
    QCOMPARE(panel->unitLabel()->text(), QStringLiteral("V"));
    QTRY_VERIFY(m->rangeText().startsWith(QStringLiteral("AUTO   ±10V")));
    QCOMPARE(m->statusText(), QStringLiteral("RUN"));
    // The connected unit leaves the list.
    w->refreshUnitList();
    QCOMPARE(w->unitList()->count(), 0);
    w->command(res::kCmdExit);
}

// This checks that range presses reach the unit, that buttons are disabled until a change settles,
// and that closing during the settle time still leaves the buttons restored when the window is
// reused.
void TestMonitor::rangeButtonsReachTheUnit()
{
    Emulator sim({"101:COM202"});
    auto w = startMain();
    CFrmQmx* m = connectPort(*w, 202);
    QVERIFY(m);
    auto* panel = qobject_cast<CSheetRange*>(m->panel());
    QTRY_VERIFY_WITH_TIMEOUT(panel->valueDisplay()->text() != QStringLiteral("0"), 3000);
    // From AUTO (selection 0), Up picks range 1. Up and AUTO are then disabled until the unit
    // confirms.
    panel->command(res::kIdUp); // AUTO -> range 1
    QCOMPARE(panel->rangeSelection(), 1);
    QVERIFY(!panel->control(res::kIdUp)->isEnabled());
    QVERIFY(!panel->control(res::kIdAuto)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(panel->control(res::kIdAuto)->isEnabled(), 5000); // settled
    QVERIFY(!panel->control(res::kIdDown)->isEnabled());                       // nothing below range 1
    QTRY_VERIFY_WITH_TIMEOUT(panel->unitLabel()->text() == QStringLiteral("mV"), 3000);
    // The range text reaches the window by a posted message, after the panel showed the reading.
    QTRY_VERIFY_WITH_TIMEOUT(m->rangeText().startsWith(QStringLiteral("   ±1V")), 3000); // no AUTO prefix now
    // Each Right press cuts one more digit, so two presses give a cut of 2.
    panel->command(res::kIdRight);
    panel->command(res::kIdRight);
    QCOMPARE(panel->digitCut(), 2);
    panel->command(res::kIdAuto);
    QCOMPARE(panel->rangeSelection(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m->rangeText().startsWith(QStringLiteral("AUTO ")), 3000);

    // Closed within the settle time of a range press: the reused window's buttons come back.
    QTRY_VERIFY_WITH_TIMEOUT(panel->control(res::kIdAuto)->isEnabled(), 5000);
    // Up is pressed and the window closed while AUTO is still disabled. This is the state that the
    // reused window must not keep.
    panel->command(res::kIdUp);
    QVERIFY(!panel->control(res::kIdAuto)->isEnabled());
    m->close();
    QTRY_VERIFY_WITH_TIMEOUT(!m->isVisible(), 2000);
    // Both refreshes are needed. The first sweeps the hidden window and frees the port, and the
    // second lists the unit again so connectPort can find it.
    w->refreshUnitList();
    w->refreshUnitList();
    QCOMPARE(connectPort(*w, 202), m);
    QVERIFY(panel->control(res::kIdAuto)->isEnabled());
    QVERIFY(panel->control(res::kIdUp)->isEnabled());
    QVERIFY(m->control(res::kIdSet)->isEnabled());
    w->command(res::kCmdExit);
}

// The emulator's delay option stretches the connection, so the main window's timer can fire during
// the waits.
void TestMonitor::refreshHoldsStillWhileConnecting()
{
    // The waits of a connection run the event loop; the main window's one-second refresh must
    // not sweep the reused, still hidden window meanwhile and free the port being connected.
    Emulator sim({"101:COM239,delay=1800"});
    auto w = startMain();
    QPointer<CFrmQmx> m = connectPort(*w, 239);
    QVERIFY(m);
    m->close();
    QTRY_VERIFY_WITH_TIMEOUT(!m->isVisible(), 3000);
    w->refreshUnitList();
    w->refreshUnitList();
    // This checks that the timer still runs. The test is about the refresh being held off while
    // connecting, not stopped.
    QVERIFY(w->timerActive());
    // The counter is read before connecting, so any extra refresh during the connection would show
    // as a difference above one.
    const int ticks = w->refreshCount();
    QCOMPARE(connectPort(*w, 239), m.data());
    QVERIFY(m->isVisible());
    QCOMPARE(w->ports().connected[239], 1);
    QCOMPARE(w->refreshCount(), ticks + 1); // only the refresh of connectPort itself
    QVERIFY(w->timerActive());
    // 1300 ms lets at least one more one-second tick pass after the connection.
    QTest::qWait(1300);
    QCOMPARE(w->ports().connected[239], 1); // and the next ticks leave it connected
    w->command(res::kCmdExit);
}

// This connects three models one after another to check that windows without a saved place open at
// distinct positions.
void TestMonitor::windowsWithoutAPlaceCascade()
{
    Emulator sim({"101:COM221", "103:COM222", "104:COM223"});
    auto w = startMain();
    // Moving the main window to the corner gives the cascade the same starting point on every run.
    w->move(0, 0);
    std::vector<QPoint> places;
    for (int port : {221, 222, 223}) {
        CFrmQmx* m = connectPort(*w, port);
        QVERIFY(m);
        QVERIFY(m->isVisible());
        places.push_back(m->pos());
    }
    QVERIFY(places[0] != places[1]);
    QVERIFY(places[1] != places[2]);
    QVERIFY(places[0] != places[2]);
    w->command(res::kCmdExit);
}

// Each row is a model spec, optionally a press and its effect on the unit, and optionally a check
// mark that the emulated unit's own switch moves.
void TestMonitor::rangePanelsByModel_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("code");      // the model the panel is for
    QTest::addColumn<QString>("units"); // the unit labels a live value may carry, '|' between
    QTest::addColumn<int>("press");     // a control to press; 0: none
    QTest::addColumn<int>("range");     // the range the unit is on after the press
    QTest::addColumn<QString>("after"); // the unit labels after the press
    QTest::addColumn<int>("checked");   // the radio button the unit's own switch checks; 0: none
    QTest::addColumn<QString>("value"); // the value text that must show; empty: any number
    QTest::newRow("102 10A") << "102:COM211" << 211 << 102 << "uA|mA" << res::kIdSelB << 4 << "A" << 0 << "";
    // With status=3 the emulator reports an over-range reading, so the display must show the
    // over-range text instead of a number.
    QTest::newRow("102 over range") << "102:COM212,status=3" << 212 << 102 << "uA|mA" << 0 << 0 << "" << 0
                                    << "----0.R-----";
    QTest::newRow("103 up") << "103:COM213" << 213 << 103 << "Ω|KΩ" << res::kIdUp << 1 << "Ω" << 0 << "";
    QTest::newRow("104 100V") << "104:COM214" << 214 << 104 << "MΩ" << res::kIdSelB << 2 << "MΩ" << 0 << "";
    // switch_ms=700 has the emulated unit flip its own selector at that interval. The panel must
    // follow it, and no press is made.
    QTest::newRow("105 switched on the unit")
        << "105:COM215,switch_ms=700" << 215 << 105 << "MΩ" << 0 << 0 << "" << res::kIdSelB << "";
    QTest::newRow("107 inductance") << "107:COM216" << 216 << 107 << "pF|uF" << res::kIdSelB << 2 << "uH|mH" << 0 << "";
    QTest::newRow("107 switched on the unit")
        << "107:COM217,switch_ms=700" << 217 << 107 << "pF|uF|uH|mH" << 0 << 0 << "" << res::kIdSelB << "";
    // "801/103" puts a relay in front of a 103. The panel must still be the 103's.
    QTest::newRow("relay with a 103") << "801/103:COM218" << 218 << 103 << "Ω|KΩ" << 0 << 0 << "" << 0 << "";
}

// This checks that the range panel matches the model, with the right icon, status, a live value
// with an allowed unit, and every text fitting. It then checks any press and any switch movement
// given by the row.
void TestMonitor::rangePanelsByModel()
{
    QFETCH(QString, spec);
    QFETCH(int, port);
    QFETCH(int, code);
    QFETCH(QString, units);
    QFETCH(int, press);
    QFETCH(int, range);
    QFETCH(QString, after);
    QFETCH(int, checked);
    QFETCH(QString, value);
    Emulator sim({spec.toStdString()});
    QCOMPARE(QString::fromStdString(sim.error()), QString());
    auto w = startMain();
    CFrmQmx* m = connectPort(*w, port);
    QVERIFY(m);
    const ModelInfo* model = modelByCode(code);
    auto* panel = qobject_cast<CSheetRange*>(m->panel());
    QVERIFY(panel);
    QCOMPARE(panel->spec().type, model->type);
    // Comparing cache keys checks that the window carries the model's own icon object rather than
    // a look-alike. The next line rules out the application icon.
    QCOMPARE(m->windowIcon().cacheKey(), res::modelIcon(model->icon).cacheKey());
    QVERIFY(m->windowIcon().cacheKey() != res::appIcon().cacheKey());
    QCOMPARE(m->statusText(), QStringLiteral("RUN"));
    const QStringList allowed = units.split('|');
    // The unit label must be one of the allowed ones before the value counts as live. This stops a
    // stale "0" with its default unit from passing.
    QTRY_VERIFY_WITH_TIMEOUT(
        panel->valueDisplay()->text() != QStringLiteral("0") && allowed.contains(panel->unitLabel()->text()), 5000);
    // Every text of the window and the panel is shown whole, the longest range texts too.
    for (const auto* form : {&m->form(), &panel->form()})
        for (const auto& [id, c] : form->controls())
            QVERIFY2(c->isHidden() || dlg::textFits(c), qPrintable(QStringLiteral("control %1").arg(id)));
    // Every range row's text is shown with the "AUTO " prefix, the longest form the window gives
    // it, and the range text control must hold each one whole.
    for (const RangeRow& row : panel->spec().rows) {
        m->showRangeText(QStringLiteral("AUTO ") + QString::fromUtf8(row.text));
        QVERIFY2(dlg::textFits(m->control(res::kIdRangeText)), row.text);
    }
    if (value.isEmpty()) {
        bool ok = false;
        panel->valueDisplay()->text().toDouble(&ok);
        QVERIFY2(ok, qPrintable(panel->valueDisplay()->text()));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(panel->valueDisplay()->text(), value, 3000);
    }
    if (press) {
        panel->command(press);
        // The emulator host gives access to the emulated unit on this port, so the test can read
        // the range it actually received, not just what the panel shows.
        auto* unit = dynamic_cast<sim::SimUnit*>(sim.host().device(port));
        QVERIFY(unit);
        QTRY_COMPARE_WITH_TIMEOUT(unit->rangeSelection(), range, 3000);
        const QStringList then = after.split('|');
        QTRY_VERIFY_WITH_TIMEOUT(then.contains(panel->unitLabel()->text()), 3000);
    }
    if (checked) {
        // The unit's own switch moves the check mark, and back again.
        auto* target = panel->item<QAbstractButton>(checked);
        QTRY_VERIFY_WITH_TIMEOUT(target->isChecked(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!target->isChecked(), 5000);
    }
    w->command(res::kCmdExit);
}

// An interval change is left pending and the 10 A input is chosen. The range is then held back,
// and after the change settles both the interval and the range reach the unit.
void TestMonitor::requestDuringAPendingChangeFollowsLater()
{
    // "10A" within the settle time of an interval change: the unit is asked once the change
    // settles, so panel and unit agree.
    Emulator sim({"102:COM219"});
    auto w = startMain();
    CFrmQmx* m = connectPort(*w, 219);
    auto* panel = qobject_cast<CSheetRange*>(m->panel());
    QVERIFY(panel);
    auto* unit = dynamic_cast<sim::SimUnit*>(sim.host().device(219));
    QTRY_VERIFY_WITH_TIMEOUT(panel->valueDisplay()->text() != QStringLiteral("0"), 5000);
    m->item<CEditInt>(res::kIdInterval)->setText(QStringLiteral("700"));
    m->command(res::kIdSet);
    // SET starts an interval change at once. Until it settles, the panel's thread reports a
    // pending change.
    QVERIFY(panel->thread()->changePending());
    panel->command(res::kIdSelB);
    // During the pending change the request is stored rather than sent, as range 4, the 10 A
    // input.
    QCOMPARE(panel->deferredRange(), 4);
    QVERIFY(!panel->control(res::kIdUp)->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(unit->rangeSelection(), 4, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(unit->interval(), 700, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->thread()->changePending(), 3000);
    // This short wait lets queued updates from the settling run before the buttons are checked
    // again.
    QTest::qWait(50);
    QVERIFY(!panel->control(res::kIdUp)->isEnabled()); // the 10 A input keeps them disabled
    QVERIFY(m->control(res::kIdSet)->isEnabled());
    // Going back to input A returns the unit to selection 0, which re-enables AUTO.
    panel->command(res::kIdSelA);
    QTRY_COMPARE_WITH_TIMEOUT(unit->rangeSelection(), 0, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(panel->control(res::kIdAuto)->isEnabled(), 3000);
    w->command(res::kCmdExit);
}

// This checks the counter panel for the 131. It walks through every mode's layout and range
// number, then choices and prescalers, a change made while one is pending, coupling, and the limit
// check.
void TestMonitor::counterPanel()
{
    Emulator sim({"131:COM224"});
    auto w = startMain();
    CFrmQmx* m = connectPort(*w, 224);
    QVERIFY(m);
    auto* panel = qobject_cast<CSheet131*>(m->panel());
    QVERIFY(panel);
    auto* unit = dynamic_cast<sim::SimUnit*>(sim.host().device(224));
    // The counter display starts as ten zeros. Any other text means a reading arrived.
    QTRY_VERIFY_WITH_TIMEOUT(panel->valueDisplay()->text() != QStringLiteral("0000000000"), 5000);
    QCOMPARE(panel->valueDisplay()->textColour(), QColor(0, 255, 0));
    QCOMPARE(m->rangeText(), QStringLiteral("カウンタ：立上がりエッジ"));
    // "Settled" means the DC button is enabled again and no change is pending. Each step waits for
    // it so that every change is sent on its own.
    auto settled = [&] { return panel->control(res::kIdDc)->isEnabled() && !panel->thread()->changePending(); };
    // Labels are gathered in kIdChoice order, skipping hidden buttons. The comparison with each
    // mode's list therefore checks both which choices show and their order.
    auto shownChoices = [&] {
        QStringList labels;
        for (int id : res::kIdChoice)
            if (!panel->control(id)->isHidden())
                labels << panel->item<QAbstractButton>(id)->text();
        return labels;
    };
    // Each mode: its layout, and its range number reaching the unit.
    struct Mode {
        int mode;
        QStringList choices;
        bool prescale, limits, ac;
        int range;
        QString unit;
    } modes[] = {
        {1, {"4", "2"}, false, true, false, 100, ""},
        {2, {}, false, true, false, 102, ""},
        {3, {"AUTO", "100ms", "1s"}, false, false, true, 200, "Hz"},
        {4, {"HIGH", "LOW"}, true, false, false, 300, "ns"},
        {5,
         {"A-B\nHIGH-HIGH", "A-B\nHIGH-LOW", "A-B\nLOW-LOW", "A-B\nLOW-HIGH", "B-A\nHIGH-LOW", "B-A\nHIGH-HIGH",
          "B-A\nLOW-HIGH", "B-A\nLOW-LOW"},
         true,
         false,
         false,
         400,
         "ns"},
        {0, {"↑", "↓", "↑↓"}, false, true, true, 0, ""},
    };
    // Mode 0 comes last, so the test leaves the loop in the pulse counter with its default range
    // 0.
    for (const Mode& mode : modes) {
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 3000);
        panel->chooseMode(mode.mode);
        // DC is disabled at once on choosing a mode, before the unit has answered.
        QVERIFY(!panel->control(res::kIdDc)->isEnabled()); // disabled until the change settles
        QCOMPARE(shownChoices(), mode.choices);
        QCOMPARE(!panel->control(res::kIdPrescale[0])->isHidden(), mode.prescale);
        QCOMPARE(!panel->control(res::kIdLimitGroup)->isHidden(), mode.limits);
        QCOMPARE(panel->unitLabel()->text(), mode.unit);
        QTRY_COMPARE_WITH_TIMEOUT(unit->rangeSelection(), mode.range, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 3000);
        QCOMPARE(panel->control(res::kIdAc)->isEnabled(), mode.ac);
        for (const auto& [id, c] : panel->form().controls())
            QVERIFY2(c->isHidden() || dlg::textFits(c), qPrintable(QStringLiteral("control %1").arg(id)));
    }
    // A choice and a prescaler: 400 + 3 x 5 + 2 = 417 on the two-phase time base.
    panel->chooseMode(5);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 3000);
    // 1035 is clicked as a raw id, then the prescaler at index 2. The range text then names B-A
    // HIGH-HIGH and 1/64.
    panel->item<QAbstractButton>(1035)->click();
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 3000);
    panel->item<QAbstractButton>(res::kIdPrescale[2])->click();
    QTRY_COMPARE_WITH_TIMEOUT(unit->rangeSelection(), 417, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(
        m->rangeText().startsWith(QStringLiteral("２相タイムベースカウンタ：B-A:HIGH-HIGH：1/64φ")), 3000);
    // A change within the pending window sends nothing. The buttons are disabled then, so the
    // second choice reaches the panel as a command, as a queued click would.
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 3000);
    // The click on 1030 starts a change. With the prescaler still at index 2, the expected number
    // is 402.
    panel->item<QAbstractButton>(1030)->click();
    QVERIFY(panel->thread()->changePending());
    QVERIFY(!panel->control(1031)->isEnabled());
    // The button is disabled, so a click could not reach it. Calling command directly stands in
    // for a click that was queued before the disable.
    panel->command(1031);
    QTRY_COMPARE_WITH_TIMEOUT(unit->rangeSelection(), 402, 3000); // 1030 with 1/64
    // The wait is long enough for a second send to have arrived had one been made.
    QTest::qWait(300);
    QCOMPARE(unit->rangeSelection(), 402); // the second choice was never sent

    // Coupling and limits in the pulse counter.
    panel->chooseMode(0);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 3000);
    panel->item<QAbstractButton>(res::kIdAc)->click();
    QTRY_VERIFY_WITH_TIMEOUT(unit->acCoupling(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 3000);
    // Limit SET stays disabled until the limit checkbox is ticked.
    QVERIFY(!panel->control(res::kIdLimitSet)->isEnabled());
    panel->item<QAbstractButton>(res::kIdLimitUse)->click();
    QVERIFY(panel->control(res::kIdLimitSet)->isEnabled());
    panel->item<CEditDword>(res::kIdUnder)->setText(QStringLiteral("100"));
    panel->item<CEditDword>(res::kIdOver)->setText(QStringLiteral("50"));
    // The command count taken here shows that the refused SET adds nothing.
    const auto before = unit->commands().size();
    panel->command(res::kIdLimitSet); // UNDER not below OVER: nothing is sent, the user is told
    QCOMPARE(shell_->messages.size(), 1);
    QCOMPARE(shell_->messages[0].text, QStringLiteral("UNDERはOVERより小さい値にしてください。"));
    // A refused SET leaves DC enabled, so no change was started.
    QVERIFY(panel->control(res::kIdDc)->isEnabled());
    QTest::qWait(200);
    QCOMPARE(unit->commands().size(), before);
    // With UNDER 10 below OVER 20 the limits are sent. The last command carries both values in
    // that order.
    panel->item<CEditDword>(res::kIdUnder)->setText(QStringLiteral("10"));
    panel->item<CEditDword>(res::kIdOver)->setText(QStringLiteral("20"));
    panel->command(res::kIdLimitSet);
    QTRY_VERIFY_WITH_TIMEOUT(unit->limitsOn(), 3000);
    QCOMPARE(QString::fromStdString(unit->commands().back()), QStringLiteral("L 10 20"));
    w->command(res::kCmdExit);
}

// Each row is a model spec with the unit label expected under each of its values, in value order,
// and optionally the exact text every value must show.
void TestMonitor::channelPanelsByModel_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("units"); // the unit labels, in value order
    QTest::addColumn<QString>("value");     // the text every value shows; empty: numbers
    QTest::newRow("106") << "106:COM225" << 225 << 106 << QStringList{"mA", "mA", "mA", "mA"} << "";
    QTest::newRow("111") << "111:COM226" << 226 << 111 << QStringList{"℃", "℃"} << "";
    // status=3 gives the over-range text on every channel.
    QTest::newRow("112 over range") << "112:COM227,status=3" << 227 << 112 << QStringList{"℃", "℃", "℃", "℃"}
                                    << "-0.R--";
    QTest::newRow("113") << "113:COM228" << 228 << 113 << QStringList(6, QStringLiteral("℃")) << "";
    QTest::newRow("121") << "121:COM229" << 229 << 121 << QStringList{"％", "℃"} << "";
    // status=2 gives the no-value text on both values of the 121.
    QTest::newRow("121 no value") << "121:COM230,status=2" << 230 << 121 << QStringList{"％", "℃"} << "------";
}

// This checks that a multi-channel model gets the channel panel, with one field and unit label per
// value, no range text, and every text fitting.
void TestMonitor::channelPanelsByModel()
{
    QFETCH(QString, spec);
    QFETCH(int, port);
    QFETCH(int, code);
    QFETCH(QStringList, units);
    QFETCH(QString, value);
    Emulator sim({spec.toStdString()});
    auto w = startMain();
    CFrmQmx* m = connectPort(*w, port);
    QVERIFY(m);
    auto* panel = qobject_cast<CSheetChannels*>(m->panel());
    QVERIFY(panel);
    QCOMPARE(panel->spec().type, modelByCode(code)->type);
    QCOMPARE(panel->spec().values, static_cast<int>(units.size()));
    QCOMPARE(m->windowIcon().cacheKey(), res::modelIcon(modelByCode(code)->icon).cacheKey());
    QCOMPARE(m->rangeText(), QString());
    for (int i = 0; i < panel->spec().values; ++i) {
        // Each field is waited on separately, because values may arrive at different times.
        QTRY_VERIFY_WITH_TIMEOUT(!panel->valueField(i)->text().isEmpty() && panel->valueField(i)->text() != "0", 5000);
        if (value.isEmpty()) {
            bool ok = false;
            panel->valueField(i)->text().toDouble(&ok);
            QVERIFY2(ok, qPrintable(panel->valueField(i)->text()));
        } else {
            QCOMPARE(panel->valueField(i)->text(), value);
        }
        // The unit label ids come from the panel's spec by value index, so the labels are compared
        // in the same order as the expected list.
        QCOMPARE(panel->item<QLabel>(panel->spec().unitIds[static_cast<std::size_t>(i)])->text(), units[i]);
    }
    for (const auto* form : {&m->form(), &panel->form()})
        for (const auto& [id, c] : form->controls())
            QVERIFY2(c->isHidden() || dlg::textFits(c), qPrintable(QStringLiteral("control %1").arg(id)));
    w->command(res::kCmdExit);
}

// This checks that HOLD freezes the display and RUN resumes it, that intervals out of range are
// refused with a message, and that an accepted interval reaches the unit after SET is re-enabled.
void TestMonitor::holdAndInterval()
{
    Emulator sim({"101:COM203"});
    auto w = startMain();
    CFrmQmx* m = connectPort(*w, 203);
    auto* panel = qobject_cast<CSheetRange*>(m->panel());
    QTRY_VERIFY_WITH_TIMEOUT(panel->valueDisplay()->text() != QStringLiteral("0"), 3000);
    m->command(res::kIdHold);
    QTRY_COMPARE(m->statusText(), QStringLiteral("HOLD"));
    // While holding, the button offers the opposite action, so its text reads "RUN".
    QCOMPARE(m->item<QPushButton>(res::kIdHold)->text(), QStringLiteral("RUN"));
    const QString held = panel->valueDisplay()->text();
    // 1200 ms at the default 500 ms interval covers at least two readings that would have changed
    // the display had they not been dropped.
    QTest::qWait(1200);
    QCOMPARE(panel->valueDisplay()->text(), held); // readings are dropped while holding
    m->command(res::kIdHold);
    QTRY_COMPARE(m->statusText(), QStringLiteral("RUN"));
    QTRY_VERIFY_WITH_TIMEOUT(panel->valueDisplay()->text() != held, 3000);

    auto* field = m->item<CEditInt>(res::kIdInterval);
    // 50 is refused by SET with a message, and the interval stays at 500.
    field->setText(QStringLiteral("50"));
    m->command(res::kIdSet);
    QCOMPARE(shell_->messages.size(), 1);
    QCOMPARE(shell_->messages[0].text, QStringLiteral("インターバル値が不正です。"));
    QCOMPARE(m->interval(), 500);
    field->setText(QStringLiteral("60001")); // the field takes it; "SET" refuses it with the message
    QCOMPARE(field->GetValue(), 60001);
    m->command(res::kIdSet);
    QCOMPARE(shell_->messages.size(), 2);
    QCOMPARE(shell_->messages[1].text, QStringLiteral("インターバル値が不正です。"));
    QCOMPARE(m->interval(), 500);
    field->setText(QStringLiteral("1000"));
    m->command(res::kIdSet);
    QCOMPARE(m->interval(), 1000);
    // SET stays disabled while the new interval is pending, then comes back once the change
    // settles.
    QVERIFY(!m->control(res::kIdSet)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(m->control(res::kIdSet)->isEnabled(), 5000);
    auto* unit = dynamic_cast<sim::SimUnit*>(sim.host().device(203));
    QTRY_COMPARE_WITH_TIMEOUT(unit->interval(), 1000, 2000);
    w->command(res::kCmdExit);
}

// This checks that low battery and events from the emulated 121 reach the status and event rows,
// and that the fold button enlarges the window.
void TestMonitor::eventsAndBattery()
{
    // battery=low makes the unit report a low battery. events_ms=300 makes it send an event at
    // that interval.
    Emulator sim({"121:COM204,battery=low,events_ms=300"});
    auto w = startMain();
    CFrmQmx* m = connectPort(*w, 204);
    QVERIFY(m);
    QVERIFY(qobject_cast<CSheetChannels*>(m->panel()));
    QTRY_COMPARE_WITH_TIMEOUT(m->statusText(), QStringLiteral("ﾊﾞｯﾃﾘ電圧低下"), 3000);
    auto* newest = m->item<CStaticEx>(res::kIdNewestEvent);
    QTRY_VERIFY_WITH_TIMEOUT(newest->text() == QStringLiteral("テストイベント"), 3000);
    QVERIFY(!m->item<CStaticEx>(res::kIdTimeCells[0])->text().isEmpty());
    // The height is taken while folded, so the expanded window can be shown to be taller.
    const int folded = m->height();
    QVERIFY(!m->expanded());
    m->command(res::kIdFold);
    QVERIFY(m->expanded());
    QVERIFY(m->height() > folded);
    QCOMPARE(m->item<QPushButton>(res::kIdFold)->text(), QStringLiteral("-"));
    w->command(res::kCmdExit);
}

// This checks that a closed window is swept by a refresh, its place kept and the unit listed
// again. Reconnecting the same model reuses the window, and another model on that port replaces
// it. Both places end up in the settings file.
void TestMonitor::closeReuseAndReplace()
{
    auto w = startMain();
    QPointer<CFrmQmx> first;
    {
        Emulator sim({"101:COM205"});
        first = connectPort(*w, 205);
        QVERIFY(first);
        first->move(150, 160);
        const int ticks = w->refreshCount();
        first->close(); // stops acquisition and hides
        QTRY_VERIFY_WITH_TIMEOUT(!first->isVisible(), 2000);
        // Closing releases the unit handle, shown as -1.
        QCOMPARE(first->unitHandle(), -1);
        // The main window's own one-second tick may have swept the window meanwhile.
        const bool tickedMeanwhile = w->refreshCount() != ticks;
        w->refreshUnitList(); // the sweep frees the port and keeps the place
        QCOMPARE(w->ports().connected[205], 0);
        QVERIFY(w->settings().saved.find(0, 205) >= 0);
        if (!tickedMeanwhile)
            QCOMPARE(w->unitList()->count(), 0); // the sweep comes after the list is rebuilt
        w->refreshUnitList();
        QCOMPARE(w->unitList()->count(), 1); // listed again one tick later
        // Reconnecting the same model reuses the window.
        QCOMPARE(connectPort(*w, 205), first.data());
        QVERIFY(first->isVisible());
        first->close();
        QTRY_VERIFY_WITH_TIMEOUT(!first->isVisible(), 2000);
        w->refreshUnitList();
    }
    // Another model on the same port replaces it.
    Emulator sim({"102:COM205"});
    CFrmQmx* second = connectPort(*w, 205);
    QVERIFY(second);
    // Connecting another model deletes the old window, which the QPointer shows by turning null.
    QVERIFY(first.isNull());
    // Type 1 is the 102 model.
    QCOMPARE(second->type(), 1);
    w->command(res::kCmdExit);
    // The places were saved.
    QFile ini(root_->path() + "/home/.config/Nortavisk/QmxControl/QmxControl.ini");
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    QVERIFY(text.contains("Type=0\nCom=205\n"));
    QVERIFY(text.contains("Type=1\nCom=205\n"));
}

// This checks that logging creates one file named by model and stamp, flushes rows while running,
// and ends lines. A missing folder keeps the state with a message, and a start that meets an
// existing file is refused and leaves that file intact.
void TestMonitor::loggingWritesTheUnitsRows()
{
    Emulator sim({"101:COM206"});
    auto w = startMain();
    CFrmQmx* m = connectPort(*w, 206);
    QCOMPARE(m->saveMenuText(), QStringLiteral("保存開始"));
    m->command(res::kCmdSave);
    QVERIFY(m->saving());
    QCOMPARE(m->saveMenuText(), QStringLiteral("保存停止"));
    const QStringList files = QDir(root_->path() + "/data").entryList({"QMX-101_*.csv"});
    QCOMPARE(files.size(), 1);
    QVERIFY(QRegularExpression("^QMX-101_\\d{12}\\.csv$").match(files[0]).hasMatch());
    // The file is read anew on each call, so every check sees what is on disk at that moment.
    const auto log = [&] { return DataFile::read((root_->path() + "/data/" + files[0]).toStdString()); };
    // Rows reach the disk at least once a second while logging.
    QTRY_VERIFY_WITH_TIMEOUT(log().rows().size() >= 2, 5000);
    m->command(res::kCmdSave);
    QVERIFY(!m->saving());
    QCOMPARE(m->saveMenuText(), QStringLiteral("保存開始"));
    // The header and the ended lines are checked after stopping, when the file is complete.
    QVERIFY(log().header());
    QCOMPARE(log().head("model"), std::string("QMX-101"));
    QVERIFY(log().linesEnded());

    // A missing folder: the message, and the state stays, whether starting or stopping.
    QTest::qWait(1000); // the next second, so a new file name
    m->command(res::kCmdSave);
    QVERIFY(m->saving());
    const QString data = root_->path() + "/data";
    // Moving the folder away makes the stop fail. The message is shown and logging is still
    // reported as running.
    QVERIFY(QDir().rename(data, data + ".away"));
    m->command(res::kCmdSave);
    QCOMPARE(shell_->messages.size(), 1);
    QVERIFY(shell_->messages[0].text.startsWith(QStringLiteral("保存先のフォルダが存在しましせん\n")));
    QVERIFY(m->saving());
    QCOMPARE(m->saveMenuText(), QStringLiteral("保存停止"));
    // With the folder restored the stop succeeds, and the messages are cleared so the next check
    // counts from zero.
    QVERIFY(QDir().rename(data + ".away", data));
    m->command(res::kCmdSave);
    QVERIFY(!m->saving());
    shell_->messages.clear();

    // Names are to the second and a file is never overwritten: a start that meets an existing file
    // (a restart within the same second) is refused with its own message, and the file is kept.
    QMap<QString, QByteArray> before;
    // Files are made for this second and the next four, so whatever second the start happens in,
    // its name is already taken. Files that already exist are recorded as they are.
    const std::time_t now = std::time(nullptr);
    for (int s = 0; s < 5; ++s) {
        const std::time_t when = now + s;
        std::tm local{};
        localtime_r(&when, &local);
        QFile taken(QString::fromStdString(dataFilePath(data.toStdString() + "/", "QMX-101", local)));
        if (!taken.exists())
            QVERIFY(taken.open(QIODevice::WriteOnly) && taken.write("kept\n") == 5);
        taken.close();
        QVERIFY(taken.open(QIODevice::ReadOnly));
        before[taken.fileName()] = taken.readAll();
    }
    m->command(res::kCmdSave);
    QVERIFY(!m->saving());
    QCOMPARE(m->saveMenuText(), QStringLiteral("保存開始"));
    QCOMPARE(shell_->messages.size(), 1);
    QVERIFY(shell_->messages[0].text.startsWith(QStringLiteral("同じ名前のデータファイルが既にあります。")));
    // The message ends with the path of the file it met, on its last line. That path must be one
    // of those prepared above, with its content unchanged.
    const QString named = shell_->messages[0].text.section('\n', -1);
    QVERIFY2(before.contains(named), qPrintable(named));
    QFile kept(named);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), before[named]);
    w->command(res::kCmdExit);
}

// This checks that closing a window stops its logging, so a reused window offers to start. It also
// checks that logging stopped by the library when its folder is removed updates the window and
// shows a message.
void TestMonitor::loggingStateFollowsTheLibrary()
{
    // A closed window's unit stops logging: the reused window says "保存開始", not "保存停止".
    Emulator sim({"101:COM220"});
    auto w = startMain();
    QPointer<CFrmQmx> m = connectPort(*w, 220);
    QVERIFY(m);
    m->command(res::kCmdSave);
    QVERIFY(m->saving());
    m->close();
    QTRY_VERIFY_WITH_TIMEOUT(!m->isVisible(), 2000);
    QVERIFY(!m->saving());
    QCOMPARE(m->saveMenuText(), QStringLiteral("保存開始"));
    w->refreshUnitList();
    // Two refreshes are needed: the first sweeps the hidden window, and the second lists the unit
    // again.
    w->refreshUnitList();
    QCOMPARE(connectPort(*w, 220), m.data());
    QVERIFY(!m->saving());
    QCOMPARE(m->saveMenuText(), QStringLiteral("保存開始"));

    // Logging ended by the library (its folder removed): the message, and the menu follows.
    const QString folder = root_->path() + "/data/sub";
    QVERIFY(QDir().mkpath(folder));
    // The save folder is changed to a sub-folder so that it can be removed while logging.
    w->settings().saveFolder = (folder + "/").toStdString();
    m->close();
    QTRY_VERIFY_WITH_TIMEOUT(!m->isVisible(), 2000);
    w->refreshUnitList();
    w->refreshUnitList();
    QCOMPARE(connectPort(*w, 220), m.data());
    m->command(res::kCmdSave);
    QVERIFY(m->saving());
    QVERIFY(QDir(folder).removeRecursively());
    // Nothing here tells the window to stop. The state must follow the library's own end of
    // logging within 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(!m->saving(), 5000);
    QCOMPARE(m->saveMenuText(), QStringLiteral("保存開始"));
    QTRY_VERIFY_WITH_TIMEOUT(!shell_->messages.isEmpty(), 3000);
    QVERIFY(shell_->messages.back().text.contains(QStringLiteral("保存を停止しました")));
    w->command(res::kCmdExit);
}

// This checks that a unit unplugged mid-stream shows as lost with a message naming its port, and
// that the window can still be closed. Plugged in again, the same window comes back live.
void TestMonitor::unplugMidStream()
{
    auto w = startMain();
    // The loss as told without the automatic reconnect (test_reconnect has it with).
    w->setAutoReconnect(false);
    QPointer<CFrmQmx> m;
    CSheetRange* panel = nullptr;
    {
        // disconnect_ms=1500 has the emulated unit drop off 1.5 s into the stream. Leaving this
        // scope removes it.
        Emulator sim({"101:COM207,disconnect_ms=1500"});
        m = connectPort(*w, 207);
        QVERIFY(m);
        panel = qobject_cast<CSheetRange*>(m->panel());
        QTRY_VERIFY_WITH_TIMEOUT(panel->valueDisplay()->text() != QStringLiteral("0"), 3000);
        // The live colour is taken before the loss, so the dimmed colour can be told apart from
        // it.
        const QColor live = panel->valueDisplay()->textColour();
        QTRY_VERIFY_WITH_TIMEOUT(
            m->item<CStaticEx>(res::kIdNewestEvent)->text() == QStringLiteral("接続が切断されました"), 4000);
        QTRY_VERIFY_WITH_TIMEOUT(!shell_->messages.isEmpty(), 2000);
        QVERIFY(shell_->messages.last().text.contains(QStringLiteral("COM207")));
        // The window says the unit is gone, and the last value no longer looks live.
        QTRY_COMPARE_WITH_TIMEOUT(m->statusText(), QStringLiteral("切断"), 2000);
        QVERIFY(m->lost());
        QVERIFY(panel->valueDisplay()->textColour() != live);
        // HOLD is pressed twice, so the window ends in the same hold state it had before.
        m->command(res::kIdHold); // not even holding brings "RUN" or "HOLD" back
        QCOMPARE(m->statusText(), QStringLiteral("切断"));
        m->command(res::kIdHold);
        m->close(); // still closable
        QTRY_VERIFY_WITH_TIMEOUT(!m->isVisible(), 2000);
        w->refreshUnitList();
        // Sweeping the closed window frees the port, so the same port can be connected again.
        QCOMPARE(w->ports().connected[207], 0);
    }
    // Plugged in again: the same window, live again.
    Emulator again({"101:COM207"});
    w->refreshUnitList();
    QCOMPARE(connectPort(*w, 207), m.data());
    QCOMPARE(m->statusText(), QStringLiteral("RUN"));
    QVERIFY(!m->lost());
    // A live 101 reading shows in red. The colour set on loss has been undone.
    QCOMPARE(panel->valueDisplay()->textColour(), QColor(255, 0, 0));
    w->command(res::kCmdExit);
}

// This checks that a unit that never answers makes connectPort give up after the five-second type
// wait. It shows a single stop message, leaves the port free and hides the wait notice.
void TestMonitor::failingUnitGivesTheMessage()
{
    // The silent option makes the emulated unit open its port but never reply.
    Emulator sim({"101:COM208,silent"});
    auto w = startMain();
    QElapsedTimer t;
    t.start();
    CFrmQmx* m = connectPort(*w, 208);
    // The connection may not return before the 5000 ms limit of the type wait.
    QVERIFY(t.elapsed() >= 5000);
    QVERIFY(!m);
    QCOMPARE(shell_->messages.size(), 1);
    QVERIFY(shell_->messages[0].text.startsWith(QStringLiteral("本体との接続ができません。")));
    QCOMPARE(shell_->messages[0].icon, ui::Icon::Stop);
    QCOMPARE(w->ports().connected[208], 0);
    QVERIFY(!w->waitNotice()->isVisible());
    w->command(res::kCmdExit);
}

// QTEST_MAIN creates the application object and runs every private slot. The moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestMonitor)
#include "test_monitor.moc"
