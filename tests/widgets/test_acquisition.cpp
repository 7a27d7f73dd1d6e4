// The acquisition thread against an emulated unit: readings by value, the change gate, closing.
#include <QtTest>

#include <vector>

#include "Emulator.h"
#include "SimUnit.h"
#include "monitor/CThreadGet.h"
#include "qmx.h"
#include "qmx/PostEvent.h"
#include "qmx/catalog.h"

using namespace qmx;

namespace {

// Collects what the thread posts, as a panel would receive it.
class Sink : public QObject {
public:
    std::vector<ReadingRecord> readings;
    int settled = 0;
    int closing = 0;

protected:
    void customEvent(QEvent* e) override
    {
        acceptPosted(this);
        if (e->type() != kLpMessageEvent)
            return;
        const auto* m = static_cast<LpMessage*>(e);
        if (m->message != kMsgSheet)
            return;
        if (m->wparam == kSheetReading)
            readings.push_back(m->reading);
        else if (m->wparam == kSheetChangeSettled)
            ++settled;
        else if (m->wparam == kSheetClosing)
            ++closing;
    }
};

int connectUnit(int port)
{
    const int h = QmxStart(port, 57600, 500);
    if (h < 0)
        return h;
    for (int i = 0; i < 300 && QmxGetType(h) == QMX_TYPE_PENDING; ++i)
        QTest::qWait(10);
    return h;
}

} // namespace

class TestAcquisition : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QmxInitialize(); }
    void cleanupTestCase() { QmxTerminate(); }
    void readingsArriveByValue();
    void changesAreGatedAndSettle();
    void closingIsRelayed();
    void graphChannelsComeFromTheCatalogue();
    void aUsersIntervalIsNeverUndoneByTheStartOne();
};

void TestAcquisition::readingsArriveByValue()
{
    Emulator sim({"101:COM201"});
    QCOMPARE(QString::fromStdString(sim.error()), QString());
    const int h = connectUnit(201);
    QCOMPARE(h, 201);
    Sink sink;
    CThreadGet thread;
    thread.Prepare(h, 1, &sink, "QMX-101", modelByCode(101));
    QTest::qWait(50);
    QVERIFY(sink.readings.empty()); // waits at its gate
    thread.Release(0, 100);
    QTest::qWait(1100);
    // At most one reading per 100 ms poll.
    QVERIFY2(sink.readings.size() >= 3 && sink.readings.size() <= 12,
             qPrintable(QString::number(sink.readings.size())));
    for (const ReadingRecord& r : sink.readings) {
        QCOMPARE(r.channels, 1);
        QCOMPARE(r.range, 2);
        QVERIFY(std::fabs(r.values[0] - 3.3) < 1.0);
    }
    thread.StopAndWait();
    QVERIFY(thread.ended());
    QmxStop(h);
}

void TestAcquisition::changesAreGatedAndSettle()
{
    Emulator sim({"101:COM202"});
    const int h = connectUnit(202);
    QCOMPARE(h, 202);
    Sink sink;
    CThreadGet thread;
    thread.Prepare(h, 2, &sink, "QMX-101", modelByCode(101));
    thread.Release(-1, 100);
    QVERIFY(thread.RequestRange(4));
    QVERIFY(thread.changePending());
    QVERIFY(!thread.RequestRange(1));        // a second change while one is pending is dropped
    QCOMPARE(thread.ChangeInterval(200), 0); // so is an interval change
    QTRY_COMPARE_WITH_TIMEOUT(sink.settled, 1, 5000);
    QVERIFY(!thread.changePending());
    QCOMPARE(thread.ChangeInterval(200), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sink.settled, 2, 5000);
    // The range reached the unit.
    QTRY_VERIFY_WITH_TIMEOUT(!sink.readings.empty() && sink.readings.back().range == 4, 2000);
    thread.StopAndWait();
    QmxStop(h);
}

void TestAcquisition::closingIsRelayed()
{
    Emulator sim({"131:COM203"});
    const int h = connectUnit(203);
    QCOMPARE(h, 203);
    Sink sink;
    CThreadGet thread;
    thread.Prepare(h, 3, &sink, "QMX-131", modelByCode(131));
    QVERIFY(!thread.graphFeeding()); // the counter feeds no graph
    thread.Release(0, 100);
    QTest::qWait(150);
    QCOMPARE(sink.closing, 0);
    thread.setClosing();
    QTRY_VERIFY_WITH_TIMEOUT(sink.closing >= 3, 5000); // every pass until stopped
    thread.StopAndWait();
    QmxStop(h);
}

void TestAcquisition::graphChannelsComeFromTheCatalogue()
{
    // Before the first reading the graph gets the model's own channel count, never a guess:
    // a one-channel unit whose samples come first must not take four display channels.
    // Each model's channels as its unit sends them, written out here rather than read back from
    // the catalogue that the thread itself consults.
    const struct {
        int code;
        int channels;
    } cases[] = {{101, 1}, {106, 4}, {107, 2}, {113, 6}};
    for (const auto& c : cases) {
        CThreadGet thread;
        Sink sink;
        thread.Prepare(-1, 9, &sink, graphChannelName(*modelByCode(c.code)), modelByCode(c.code));
        QVERIFY2(thread.graphChannels() == c.channels, qPrintable(QStringLiteral("QMX-%1").arg(c.code)));
        thread.StopAndWait();
    }
    Emulator sim({"107:COM204"});
    const int h = connectUnit(204);
    Sink sink;
    CThreadGet thread;
    thread.Prepare(h, 4, &sink, "QMX-107C,QMX-107L", modelByCode(107));
    thread.Release(-1, 100);
    QTRY_VERIFY_WITH_TIMEOUT(!sink.readings.empty(), 3000);
    QTest::qWait(200);
    QCOMPARE(thread.graphChannels(), 2);
    thread.StopAndWait();
    QmxStop(h);
}

void TestAcquisition::aUsersIntervalIsNeverUndoneByTheStartOne()
{
    // "SET" before the thread has sent its start interval and confirmed it with the first block
    // of samples: the unit keeps the user's interval.
    Emulator sim({"101:COM205"});
    const int h = connectUnit(205);
    QCOMPARE(h, 205);
    auto* unit = dynamic_cast<sim::SimUnit*>(sim.host().device(205));
    QVERIFY(unit);
    Sink sink;
    CThreadGet thread;
    thread.Prepare(h, 5, &sink, "QMX-101", modelByCode(101));
    QCOMPARE(thread.ChangeInterval(700), 1);
    thread.Release(-1, 500);
    QTRY_COMPARE_WITH_TIMEOUT(unit->interval(), 700, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!sink.readings.empty(), 3000); // the first block comes with it
    QTest::qWait(300);
    QCOMPARE(unit->interval(), 700);
    thread.StopAndWait();
    QmxStop(h);
}

QTEST_MAIN(TestAcquisition)
#include "test_acquisition.moc"
