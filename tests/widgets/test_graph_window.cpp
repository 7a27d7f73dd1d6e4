// The graph window: opened through the C interface, and its parts on a store of the test's own.
#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <thread>

#include "GraphWindow.h"
#include "graph.h"
#include "qmx/graph_state.h"

using namespace graphlib;

class TestGraphWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void openedThroughTheLibrary();
    void legendShowsEveryChannel();
    void redrawsOnlyWhenSomethingChanged();
    void pauseZoomAndPan();
    void cursorAndExport();
    void assignmentSurvivesARestart();
    void axesCanBeRead();

private:
    void feed(int source, int channels, int samples, double value);
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Store> store_;
    std::string stateFile_;
};

void TestGraphWindow::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    stateFile_ = (dir_->path() + "/QmxControlg.ini").toStdString();
    QVERIFY(qmx::createGraphStateFile(stateFile_));
    store_ = std::make_unique<Store>();
}

void TestGraphWindow::feed(int source, int channels, int samples, double value)
{
    std::vector<double> block(static_cast<std::size_t>(samples * channels));
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c)
            block[static_cast<std::size_t>(i * channels + c)] = value + c + std::sin(i / 10.0);
    store_->put(source, block.data(), static_cast<int>(block.size()), channels);
}

void TestGraphWindow::axesCanBeRead()
{
    // Labels take a colour that reads on the background, whatever the channel's colour.
    QCOMPARE(readableOn(QColor(51, 51, 51)), QColor(235, 235, 235));
    QCOMPARE(readableOn(QColor(255, 255, 255)), QColor(20, 20, 20));
    QCOMPARE(readableOn(QColor(0, 0, 160)), QColor(235, 235, 235));

    store_->setParameter({1, 201, channelNames("QMX-101", 1), 10, 1});
    feed(1, 1, 200, 3.3);
    GraphWindow w(*store_, stateFile_);
    w.tick();
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter p(&image);
    View v;
    v.t1 = store_->source(1)->newest();
    v.span = 5;
    drawFrame(p, image.rect(), *store_, w.settings(), v);
    p.end();
    // Tick labels stand left of the plot and below it, in the readable colour.
    const QRect area = plotArea(image.rect(), QFontMetrics(QFont()));
    const QColor label = readableOn(w.settings().back);
    auto labelPixels = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += QColor(image.pixel(x, y)).lightness() > 180 && label.lightness() > 180;
        return n;
    };
    QVERIFY(labelPixels(QRect(0, area.top(), area.left() - 2, area.height())) > 40);    // Y values
    QVERIFY(labelPixels(QRect(area.left(), area.bottom() + 2, area.width(), 14)) > 40); // times

    // A white channel's legend swatch has a frame that shows on a white legend.
    const QIcon icon = w.legend()->item(0)->icon();
    const QImage swatch = icon.pixmap(12, 12).toImage();
    QVERIFY(QColor(swatch.pixel(0, 0)).lightness() < 128);
}

void TestGraphWindow::openedThroughTheLibrary()
{
    const QString appIni = dir_->path() + "/QmxControl.ini";
    QCOMPARE(GraphOpen(), -1); // not initialised
    QCOMPARE(GraphInitialize(10, 100, 60000, appIni.toUtf8().constData(), "/nonexistent/GraDataIni.ini"), 0);
    QCOMPARE(GraphOpen(), 0);
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("グラフ表示") && w->isVisible())
            window = w;
    QVERIFY(window);
    QCOMPARE(GraphOpen(), 0); // a second call raises the same window
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        count += w->windowTitle() == QStringLiteral("グラフ表示") && w->isVisible();
    QCOMPARE(count, 1);
    // Producers on other threads while the window draws.
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int i = 0; i < 4; ++i)
        producers.emplace_back([i, &stop] {
            GraphSetParameter(100 + i, 201 + i, i == 3 ? "QMX-107C,QMX-107L" : "QMX-101", 10, i == 3 ? 2 : 1);
            double samples[20] = {};
            while (!stop)
                GraphPutData(100 + i, samples, 20, i == 3 ? 2 : 1);
        });
    QTest::qWait(300);
    stop = true;
    for (auto& t : producers)
        t.join();
    GraphPutData(999, nullptr, 5, 1); // unknown source and no buffer: ignored
    GraphClose();
    GraphTerminate();
    QFile state(dir_->path() + "/QmxControlg.ini");
    QVERIFY(state.open(QIODevice::ReadOnly));
    const QByteArray text = state.readAll();
    QVERIFY(text.contains("QmxName=QMX-107L")); // the window kept its assignment
    QVERIFY(text.contains("Width="));
}

void TestGraphWindow::legendShowsEveryChannel()
{
    store_->setParameter({1, 203, channelNames("QMX-107C,QMX-107L", 2), 500, 2});
    store_->setParameter({2, 206, channelNames("QMX-106", 4), 10, 4});
    GraphWindow w(*store_, stateFile_);
    QCOMPARE(w.legend()->count(), kDisplayChannels);
    QCOMPARE(w.legend()->item(0)->text(), QStringLiteral("CH1 QMX-107C (COM203)"));
    QCOMPARE(w.legend()->item(1)->text(), QStringLiteral("CH2 QMX-107L (COM203)"));
    QCOMPARE(w.legend()->item(5)->text(), QStringLiteral("CH6 QMX-106 CH4 (COM206)"));
    // Every entry is read whole.
    QVERIFY(w.legend()->minimumWidth() > w.legend()->sizeHintForColumn(0));
    QCOMPARE(w.legend()->item(6)->text(), QStringLiteral("CH7"));
    // Hiding a channel through its legend entry.
    w.legend()->item(1)->setCheckState(Qt::Unchecked);
    QVERIFY(!w.settings().channels[1].visible);
    // Another model on the same port replaces the source: the window follows, although the
    // number of sources stays the same.
    w.tick();
    store_->setParameter({3, 206, channelNames("QMX-113", 6), 100, 6});
    w.tick();
    // The old unit keeps its places (it may come back); the new one takes the free ones.
    QCOMPARE(w.legend()->item(6)->text(), QStringLiteral("CH7 QMX-113 (COM206)"));
    QCOMPARE(w.legend()->item(9)->text(), QStringLiteral("CH10 QMX-113 CH4 (COM206)"));
}

void TestGraphWindow::redrawsOnlyWhenSomethingChanged()
{
    store_->setParameter({1, 201, channelNames("QMX-101", 1), 10, 1});
    GraphWindow w(*store_, stateFile_);
    w.tick();
    const int frames = w.frames();
    w.tick();
    w.tick();
    QCOMPARE(w.frames(), frames); // no new data: no frame
    feed(1, 1, 10, 3.0);
    w.tick();
    QCOMPARE(w.frames(), frames + 1);
}

void TestGraphWindow::pauseZoomAndPan()
{
    store_->setParameter({1, 201, channelNames("QMX-101", 1), 10, 1});
    feed(1, 1, 500, 3.0);
    GraphWindow w(*store_, stateFile_);
    w.resize(800, 400);
    w.show();
    w.tick();
    const View live = w.view();
    QCOMPARE(live.span, 0.1); // the template's default: 100 ms
    auto* plot = w.findChild<PlotWidget*>();
    QVERIFY(plot);
    // Live, the wheel does nothing.
    QWheelEvent wheel(QPointF(400, 100), plot->mapToGlobal(QPointF(400, 100)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &wheel);
    QCOMPARE(w.view().span, 0.1);
    w.setPaused(true);
    feed(1, 1, 100, 5.0); // data keeps arriving, the view stays
    w.tick();
    QCOMPARE(w.view().t1, live.t1);
    QApplication::sendEvent(plot, &wheel);
    QVERIFY(w.view().span < 0.1); // zoomed in
    const double t1 = w.view().t1;
    QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, QPoint(400, 100));
    QTest::mouseMove(plot, QPoint(300, 100));
    QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, QPoint(300, 100));
    QVERIFY(w.view().t1 > t1); // dragged left: later times come into view
    w.setPaused(false);
    w.tick();
    QCOMPARE(w.view().span, 0.1);
    QVERIFY(w.view().t1 > live.t1); // caught up with the newest data
}

void TestGraphWindow::cursorAndExport()
{
    store_->setParameter({1, 201, channelNames("QMX-101", 1), 10, 1});
    feed(1, 1, 50, 3.0);
    GraphWindow w(*store_, stateFile_);
    w.resize(800, 400);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.tick();
    auto* plot = w.findChild<PlotWidget*>();
    QTest::mouseMove(plot, QPoint(plot->width() - 2, 50));
    QVERIFY(w.cursorText().contains(QStringLiteral("CH1 ")));
    const QString csv = dir_->path() + "/view.csv";
    QVERIFY(w.exportCsv(csv));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines[0], QByteArray("channel,name,port,time_s,value\r"));
    QVERIFY(lines.size() >= 10); // the last 100 ms of 10 ms data
    QVERIFY(lines[1].startsWith("CH1,QMX-101,COM201,-0."));
    const QString png = dir_->path() + "/view.png";
    QVERIFY(w.exportPng(png));
    QImage image(png);
    QCOMPARE(image.size(), plot->size());
    QCOMPARE(image.pixelColor(1, 1), QColor(51, 51, 51)); // the background colour of the state file
}

void TestGraphWindow::assignmentSurvivesARestart()
{
    store_->setParameter({1, 202, channelNames("QMX-102", 1), 10, 1});
    store_->setParameter({2, 201, channelNames("QMX-101", 1), 10, 1});
    {
        GraphWindow w(*store_, stateFile_);
        QCOMPARE(w.settings().channels[0].name, std::string("QMX-102"));
        QCOMPARE(w.settings().channels[1].name, std::string("QMX-101"));
    }
    // Next run: the QMX-101 on COM201 arrives first, and still goes to CH2.
    Store next;
    next.setParameter({1, 201, channelNames("QMX-101", 1), 10, 1});
    GraphWindow w(next, stateFile_);
    QCOMPARE(w.settings().channels[1].source, 1);
    QCOMPARE(w.settings().channels[0].source, -1);
    QVERIFY(w.legend()->item(0)->text().endsWith(QStringLiteral("未接続")));
}

QTEST_MAIN(TestGraphWindow)
#include "test_graph_window.moc"
