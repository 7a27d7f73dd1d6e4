// The graph window: opened through the C interface, and its parts on a store of the test's own.
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <thread>

#include "GraphWindow.h"
#include "LogFollow.h"
#include "LogImport.h"
#include "LogViewer.h"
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
    void closeWhileADialogIsUp_data();
    void closeWhileADialogIsUp();
    void legendBindsUnitsOnOtherPorts();
    void cursorKeepsTheWindowAndFollowsTheChart();
    void exportsStartInTheSaveFolder();
    void pngHasLegendAndSpan();
    void dimCurvesGetAHalo();
    void statisticsTable();
    void wallClockAxis();
    void viewerShowsALog();
    void viewerFollowsAGrowingFile();
    void legendMenuRebindsWithClicks();

private:
    void feed(int source, int channels, int samples, double value);
    // A shown 800 x 400 window of one QMX-101 on COM201 with half a second of 10 ms samples.
    std::unique_ptr<GraphWindow> showOneUnit();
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

std::unique_ptr<GraphWindow> TestGraphWindow::showOneUnit()
{
    store_->setParameter({1, 201, channelNames("QMX-101", 1), 10, 1});
    feed(1, 1, 50, 3.0);
    auto w = std::make_unique<GraphWindow>(*store_, stateFile_);
    w->resize(800, 400);
    w->show();
    return w;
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

    // The axis follows the first bound channel: a QMX-101 at 1 s with no sample in the last
    // 100 ms keeps it from a QMX-106 whose samples are there.
    Store slow;
    slow.setParameter({1, 201, channelNames("QMX-101", 1), 1000, 1});
    slow.setParameter({2, 206, channelNames("QMX-106", 1), 10, 1});
    const double one = 1.5;
    slow.put(1, &one, 1, 1);
    QTest::qWait(300);
    std::vector<double> fast(50, 2.5);
    slow.put(2, fast.data(), 50, 1);
    GraphSettings s = w.settings();
    assignChannels(s.channels, {slow.source(1)->info(), slow.source(2)->info()});
    QCOMPARE(s.channels[0].source, 1);
    View live;
    live.t1 = slow.source(2)->newest();
    live.span = 0.1;
    QPainter q(&image);
    QCOMPARE(drawFrame(q, image.rect(), slow, s, live), 0);
    live.axisChannel = 1; // the user's pick
    QCOMPARE(drawFrame(q, image.rect(), slow, s, live), 1);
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
    // The new unit takes the places of the one that is gone, then the free ones.
    QCOMPARE(w.legend()->item(2)->text(), QStringLiteral("CH3 QMX-113 (COM206)"));
    QCOMPARE(w.legend()->item(7)->text(), QStringLiteral("CH8 QMX-113 CH6 (COM206)"));
    QCOMPARE(w.legend()->item(8)->text(), QStringLiteral("CH9"));
    // The legend is built again on each such change; a colour keeps its one swatch, so that a
    // long run with units coming and going does not fill the toolkit's pixmap cache.
    const qint64 swatch = w.legend()->item(0)->icon().cacheKey();
    store_->setParameter({4, 206, channelNames("QMX-106", 4), 10, 4});
    w.tick();
    QCOMPARE(w.legend()->item(2)->text(), QStringLiteral("CH3 QMX-106 (COM206)"));
    QCOMPARE(w.legend()->item(0)->icon().cacheKey(), swatch);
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
    const auto window = showOneUnit();
    GraphWindow& w = *window;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.tick();
    auto* plot = w.findChild<PlotWidget*>();
    QTest::mouseMove(plot, QPoint(plot->width() - 2, 50));
    QVERIFY(w.cursorText().contains(QStringLiteral("CH1 ")));
    QVERIFY(w.cursorText().contains(QStringLiteral(" V"))); // with the channel's unit
    const QString csv = dir_->path() + "/view.csv";
    QVERIFY(w.exportCsv(csv));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines[0], QByteArray("time,elapsed_s,QMX-101 COM201 CH1 [V]\r"));
    QVERIFY(lines.size() >= 10);        // the last 100 ms of 10 ms data
    QVERIFY(lines[1].contains(",0.0")); // seconds since the span's start
    QVERIFY(lines[1].endsWith("\r"));
    const QString png = dir_->path() + "/view.png";
    QVERIFY(w.exportPng(png));
    QImage image(png);
    QCOMPARE(image.width(), plot->width());
    QVERIFY(image.height() > plot->height());             // the legend and the span below the chart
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

namespace {

QPushButton* buttonOf(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

void TestGraphWindow::closeWhileADialogIsUp_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("settings") << QStringLiteral("設定");
    QTest::newRow("csv") << QStringLiteral("CSV保存");
    QTest::newRow("png") << QStringLiteral("PNG保存");
    QTest::newRow("log") << QStringLiteral("記録を開く");
}

void TestGraphWindow::closeWhileADialogIsUp()
{
    // A termination request closes the graph while one of its dialogs runs: the dialog ends as
    // "cancel", it is deleted once, and the window goes after the dialog has returned.
    QFETCH(QString, button);
    const QString appIni = dir_->path() + "/QmxControl.ini";
    QCOMPARE(GraphInitialize(10, 100, 60000, appIni.toUtf8().constData(), "/nonexistent/GraDataIni.ini"), 0);
    GraphSetParameter(1, 201, "QMX-101", 10, 1);
    QCOMPARE(GraphOpen(), 0);
    QPointer<QWidget> window;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("グラフ表示") && w->isVisible())
            window = w;
    QVERIFY(window);
    QPushButton* open = buttonOf(window, button);
    QVERIFY(open);
    QPointer<QWidget> dialog;
    bool closed = false;
    QTimer::singleShot(100, [&] {
        dialog = QApplication::activeModalWidget();
        if (auto* settings = qobject_cast<GraphSettingsDialog*>(dialog.data())) {
            // A change that must not be applied: the dialog is cancelled.
            for (QCheckBox* box : settings->findChildren<QCheckBox*>())
                box->setChecked(false);
        }
        GraphClose();
        closed = true;
    });
    open->click(); // runs the dialog until the close request ends it
    QVERIFY(closed);
    QVERIFY(dialog.isNull()); // it was up, and is deleted
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());
    GraphTerminate();
    QFile state(dir_->path() + "/QmxControlg.ini");
    QVERIFY(state.open(QIODevice::ReadOnly));
    const QByteArray text = state.readAll();
    QVERIFY(text.contains("QmxName=QMX-101"));
    QVERIFY(!text.contains("Disp=0")); // the settings dialog's change was not applied
}

void TestGraphWindow::legendBindsUnitsOnOtherPorts()
{
    // The last session had its units on COM1 and COM2.
    {
        GraphSettings old = loadSettings(stateFile_);
        old.channels[0].name = "QMX-101";
        old.channels[0].com = 1;
        old.channels[1].name = "QMX-102";
        old.channels[1].com = 2;
        QVERIFY(saveSettings(stateFile_, old));
    }
    store_->setParameter({1, 205, channelNames("QMX-101", 1), 10, 1});
    store_->setParameter({2, 206, channelNames("QMX-107C,QMX-107L", 2), 500, 2});
    GraphWindow w(*store_, stateFile_);
    QCOMPARE(w.legend()->item(0)->text(), QStringLiteral("CH1 QMX-101 (COM205)"));
    QCOMPARE(w.legend()->item(1)->text(), QStringLiteral("CH2 QMX-107C (COM206)"));
    QCOMPARE(w.legend()->item(2)->text(), QStringLiteral("CH3 QMX-107L (COM206)"));
    for (int i = 0; i < kDisplayChannels; ++i)
        QVERIFY(!w.legend()->item(i)->text().contains(QStringLiteral("未接続")));
    // The user moves the inductance to CH1 from the legend: the two swap.
    w.bindChannel(0, "QMX-107L", 206);
    QCOMPARE(w.legend()->item(0)->text(), QStringLiteral("CH1 QMX-107L (COM206)"));
    QCOMPARE(w.legend()->item(2)->text(), QStringLiteral("CH3 QMX-101 (COM205)"));
    QCOMPARE(w.settings().channels[0].source, 2);
    // The user's pick of the Y axis channel is kept for the next run.
    w.legend()->setCurrentRow(2);
    QCOMPARE(w.view().axisChannel, 2);
    w.saveState();
    GraphWindow next(*store_, stateFile_);
    QCOMPARE(next.view().axisChannel, 2);
    QCOMPARE(next.legend()->currentRow(), 2);
    QCOMPARE(next.legend()->item(0)->text(), QStringLiteral("CH1 QMX-107L (COM206)"));
}

void TestGraphWindow::cursorKeepsTheWindowAndFollowsTheChart()
{
    for (int s = 0; s < 6; ++s)
        store_->setParameter({s + 1, 201 + s, channelNames("QMX-106", 4), 10, 4});
    for (int s = 0; s < 6; ++s)
        feed(s + 1, 4, 300, 123456.0 + s);
    GraphWindow w(*store_, stateFile_);
    w.setGeometry(100, 100, 700, 420);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.tick();
    const QRect before = w.geometry();
    PlotWidget* plot = w.plot();
    const int x = plot->area().left() + plot->area().width() / 2;
    QTest::mouseMove(plot, QPoint(x, 60));
    w.tick();
    QApplication::processEvents();
    QVERIFY(w.cursorText().contains(QStringLiteral("CH10 "))); // a long read-out...
    QCOMPARE(w.geometry(), before);                            // ...keeps the window's size and place
    // The cursor line is drawn.
    const QImage image = plot->grab().toImage();
    const QColor ink = readableOn(w.settings().back);
    int inked = 0;
    for (int y = plot->area().top() + 2; y < plot->area().bottom() - 2; ++y)
        inked += QColor(image.pixel(x, y)) == ink;
    QVERIFY2(inked > 10, qPrintable(QString::number(inked)));
    // Paused, then later: the read-out is of the time under the cursor, half a span before the edge.
    w.setPaused(true);
    w.tick();
    const QString paused = w.cursorText();
    QVERIFY(paused.startsWith(QStringLiteral("時刻 -0.05")));
    feed(1, 4, 100, 5.0);
    w.tick();
    QCOMPARE(w.cursorText(), paused);
    QTest::qWait(300);
    feed(1, 4, 10, 7.0);
    w.setPaused(false);
    w.tick();
    // The chart moved on 300 ms: the line's time moved with it.
    QCOMPARE(w.cursorText().section(' ', 0, 1), paused.section(' ', 0, 1));
}

void TestGraphWindow::exportsStartInTheSaveFolder()
{
    GraphWindow w(*store_, stateFile_);
    QCOMPARE(w.exportFolder(), QString());
    const QString save = dir_->path() + "/データ";
    QVERIFY(QDir().mkpath(save));
    w.setSaveFolder(save);
    QCOMPARE(w.exportFolder(), save);
    // Through the library, before the window is opened.
    QCOMPARE(GraphSetSaveFolder(nullptr), -1);
    QCOMPARE(GraphSetSaveFolder(save.toUtf8().constData()), 0);
    // The file dialog: it starts there, and a name typed without an extension gets the filter's.
    store_->setParameter({1, 201, channelNames("QMX-101", 1), 10, 1});
    feed(1, 1, 50, 3.0);
    w.tick();
    QString started;
    QTimer::singleShot(100, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            qWarning() << "no file dialog:" << QApplication::activeModalWidget();
            return;
        }
        started = dialog->directory().absolutePath();
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(QStringLiteral("run")); // typed without an extension
        QMetaObject::invokeMethod(dialog, "accept");
        QTimer::singleShot(100, dialog, [dialog] { dialog->reject(); }); // not accepted: the checks below fail
    });
    buttonOf(&w, QStringLiteral("CSV保存"))->click();
    QCOMPARE(started, save);
    QVERIFY(QFile::exists(save + "/run.csv"));
    QVERIFY(!QFile::exists(save + "/run"));
    // The next dialog starts in the last folder used, also in the next run.
    const QString other = dir_->path() + "/other";
    QVERIFY(QDir().mkpath(other));
    w.settings().exportFolder = other;
    QCOMPARE(w.exportFolder(), other);
}

void TestGraphWindow::pngHasLegendAndSpan()
{
    const auto window = showOneUnit();
    GraphWindow& w = *window;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.tick();
    const QImage image = w.exportImage();
    const int top = w.plot()->height();
    QVERIFY(image.height() > top + 2 * QFontMetrics(w.font()).height());
    // Below the chart: text in the readable colour (the span, the entry) and the channel's swatch.
    const QColor colour = w.settings().channels[0].colour;
    int swatch = 0, ink = 0;
    for (int y = top; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            swatch += c == colour;
            ink += c.lightness() > 180;
        }
    QVERIFY2(swatch > 20, qPrintable(QString::number(swatch)));
    QVERIFY2(ink > 100, qPrintable(QString::number(ink)));
}

void TestGraphWindow::dimCurvesGetAHalo()
{
    // A black channel (CH10 of the template) on the dark background: light pixels run along it.
    GraphSettings s = loadSettings(stateFile_);
    for (auto& d : s.channels)
        d.visible = false;
    DisplayChannel& black = s.channels[9];
    black.visible = true;
    black.source = 1;
    black.channel = 0;
    black.autoY = false;
    black.yMin = 0;
    black.yMax = 10;
    store_->setParameter({1, 201, channelNames("QMX-101", 1), 10, 1});
    std::vector<double> flat(200, 5.0);
    store_->put(1, flat.data(), 200, 1);
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter p(&image);
    View v;
    v.t1 = store_->source(1)->newest();
    v.span = 1;
    drawFrame(p, image.rect(), *store_, s, v);
    p.end();
    const QRect area = plotArea(image.rect(), QFontMetrics(QFont()));
    const int y = area.bottom() - area.height() / 2;
    const int x = area.left() + area.width() / 2;
    int dark = 0, light = 0;
    for (int dy = -3; dy <= 3; ++dy) {
        const QColor c(image.pixel(x, y + dy));
        dark += c.lightness() < 20;
        light += c.lightness() > 180;
    }
    QVERIFY(dark >= 1);  // the curve itself
    QVERIFY(light >= 2); // its rim, above and below
}

void TestGraphWindow::statisticsTable()
{
    store_->setParameter({1, 201, channelNames("QMX-101", 1), 10, 1});
    std::vector<double> ramp;
    for (int i = 0; i < 50; ++i)
        ramp.push_back(i);
    store_->put(1, ramp.data(), 50, 1);
    GraphWindow w(*store_, stateFile_);
    w.resize(900, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(!w.statisticsTable()->isVisible());
    buttonOf(&w, QStringLiteral("統計"))->click();
    w.tick();
    QVERIFY(w.statisticsTable()->isVisible());
    QCOMPARE(w.statisticsTable()->rowCount(), 1);
    // The last 100 ms of 10 ms samples: 40 ... 49 (and one before the span is left out).
    QCOMPARE(w.statisticsTable()->item(0, 1)->text(), QStringLiteral("V"));
    const int count = w.statisticsTable()->item(0, 2)->text().toInt();
    QVERIFY(count >= 10 && count <= 11);
    QCOMPARE(w.statisticsTable()->item(0, 4)->text(), QStringLiteral("49"));
    QCOMPARE(w.statisticsTable()->item(0, 8)->text(), QStringLiteral("49"));
    buttonOf(&w, QStringLiteral("コピー"))->click();
    const QStringList lines = QApplication::clipboard()->text().split('\n');
    QVERIFY(lines[0].startsWith(QStringLiteral("チャンネル\t単位\t個数\t最小")));
    QVERIFY(lines[1].startsWith(QStringLiteral("CH1 QMX-101 (COM201)\tV\t")));
    // Two marks bound the span: the whole ramp from 10 to 20.
    PlotWidget* plot = w.plot();
    w.setPaused(true);
    View v = plot->view();
    v.span = 1;
    plot->setView(v);
    const double newest = store_->source(1)->newest();
    for (double t : {newest - 0.395, newest - 0.295}) {
        const QPoint at(plot->xAt(t), 50);
        QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, at);
    }
    QCOMPARE(plot->marks().size(), std::size_t(2));
    QCOMPARE(w.statisticsTable()->item(0, 2)->text(), QStringLiteral("10"));
    QCOMPARE(w.statisticsTable()->item(0, 7)->text(), QStringLiteral("10"));
    // Kept for the next run.
    w.saveState();
    QVERIFY(loadSettings(stateFile_).statistics);
}

void TestGraphWindow::wallClockAxis()
{
    const auto window = showOneUnit();
    GraphWindow& w = *window;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.setWallClock(true);
    w.tick();
    const QRect elapsed = plotArea(w.plot()->rect(), w.plot()->fontMetrics());
    QVERIFY(w.plot()->area().height() < elapsed.height()); // room for the date under the times
    QTest::mouseMove(w.plot(), QPoint(w.plot()->area().right() - 1, 50));
    // The read-out in local time of day: "時刻 14:05:09.123".
    const QString text = w.cursorText();
    QVERIFY2(QRegularExpression(QStringLiteral("^時刻 \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ")).match(text).hasMatch(),
             qPrintable(text));
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
    const QString soon = QDateTime::currentDateTime().addSecs(-60).toString(QStringLiteral("HH:mm"));
    QVERIFY(text.mid(3, 5) == now || text.mid(3, 5) == soon);
    QCOMPARE(timeOfDayText(QDateTime(QDate(2026, 12, 13), QTime(14, 5, 9, 123)).toMSecsSinceEpoch() / 1000.0, 0.01),
             QStringLiteral("14:05:09.12"));
    w.saveState();
    QVERIFY(loadSettings(stateFile_).wallClock);
}

void TestGraphWindow::viewerShowsALog()
{
    // A log of the device library: 1000 rows of two channels, one value not a number.
    std::string text = "model,QMX-106\r\nport,COM205\r\nfirmware,1.0\r\ninterval_ms,10\r\n\r\n"
                       "time,elapsed_s,CH1 [mA],status1,CH2 [mA],status2,range\r\n";
    for (int i = 0; i < 1000; ++i)
        text += QStringLiteral("2026-12-12T14:05:%1.%2+09:00,%3,%4,1,%5,1,3\r\n")
                    .arg(9 + i / 100, 2, 10, QChar('0'))
                    .arg(i % 100 * 10, 3, 10, QChar('0'))
                    .arg(i * 0.01, 0, 'f', 3)
                    .arg(i)
                    .arg(i == 500 ? QStringLiteral("nan") : QString::number(-i))
                    .toStdString();
    LogImporter importer;
    importer.feed(text);
    importer.finish();
    QVERIFY(importer.usable());
    LogViewer v(importer.take(), importer.messages(), QStringLiteral("log.csv"));
    v.resize(1000, 600);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QCOMPARE(v.legend()->count(), 2);
    QCOMPARE(v.legend()->item(0)->text(), QStringLiteral("CH1 [mA]"));
    QVERIFY2(v.messageText().startsWith(QStringLiteral("行 507: CH2 の値 \"nan\"")), qPrintable(v.messageText()));
    // The whole file is in view, drawn in the channels' colours.
    QCOMPARE(v.plot()->view().span, 9.99);
    const QImage image = v.plot()->grab().toImage();
    const QColor ch2 = loadSettings(std::string()).channels[1].colour;
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += QColor(image.pixel(x, y)) == ch2;
    QVERIFY2(drawn > 200, qPrintable(QString::number(drawn)));
    // The read-out at the middle: row 499 or so, with the unit.
    const QRect area = v.plot()->area();
    QTest::mouseMove(v.plot(), QPoint(area.left() + area.width() / 2, 50));
    QVERIFY2(QRegularExpression(QStringLiteral("^時刻 4\\.9\\d\\d s   CH1 49\\d mA   CH2 -49\\d mA$"))
                 .match(v.cursorText())
                 .hasMatch(),
             qPrintable(v.cursorText()));
    // Statistics of the whole file: the value that is not a number is left out.
    v.setStatisticsShown(true);
    QTableWidget* table = v.statistics()->table();
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("1000"));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("999"));
    QCOMPARE(table->item(1, 2)->text(), QStringLiteral("999"));
    QCOMPARE(table->item(1, 3)->text(), QStringLiteral("-999"));
    // Zoomed in with the wheel: a tenth of the file or so, around the mouse.
    QWheelEvent wheel(QPointF(area.center()), v.plot()->mapToGlobal(QPointF(area.center())), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    for (int i = 0; i < 10; ++i)
        QApplication::sendEvent(v.plot(), &wheel);
    QVERIFY(v.plot()->view().span < 1.2);
    QVERIFY(table->item(0, 2)->text().toInt() < 120);
    // The time of day of the file's rows.
    v.setWallClock(true);
    QTest::mouseMove(v.plot(), QPoint(area.left() + 1, 50));
    QVERIFY2(
        QRegularExpression(QStringLiteral("^時刻 \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ")).match(v.cursorText()).hasMatch(),
        qPrintable(v.cursorText()));
}

void TestGraphWindow::viewerFollowsAGrowingFile()
{
    // A log that another program still writes: rows appended show at the viewer's next look at
    // the file, half a line waits for its end, and a file cut short is read again.
    QTemporaryDir dir;
    const QString path = dir.path() + "/log.csv";
    auto rows = [](int from, int to) {
        QByteArray text;
        for (int i = from; i < to; ++i)
            text +=
                QStringLiteral("2026-12-12T14:05:09.000+09:00,%1,%2,1\r\n").arg(i * 0.01, 0, 'f', 3).arg(i).toUtf8();
        return text;
    };
    auto write = [&](const QByteArray& text, QIODevice::OpenMode mode) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | mode));
        QCOMPARE(f.write(text), text.size());
    };
    const QByteArray head = "time,elapsed_s,CH1 [mA],status1\r\n";
    write(head + rows(0, 100), QIODevice::Truncate);
    auto follower = std::make_unique<LogFollower>(path.toStdString());
    QVERIFY(follower->open());
    LogViewer v(std::move(follower), QStringLiteral("log.csv"));
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QCOMPARE(v.rows(), std::size_t{100});
    QCOMPARE(v.plot()->view().span, 0.99);

    write(rows(100, 150) + "2026-12-12T14:05:09.000+09:00,1.5", QIODevice::Append);
    QTRY_COMPARE_WITH_TIMEOUT(v.rows(), std::size_t{150}, 10000);
    QVERIFY2(v.messageText().startsWith(QStringLiteral("行 152: 行が途中で終わっています")),
             qPrintable(v.messageText()));
    QCOMPARE(v.plot()->view().span, 1.49); // the whole file stays in view
    const QImage image = v.plot()->grab().toImage();
    const QColor ch1 = loadSettings(std::string()).channels[0].colour;
    int drawnAtTheEnd = 0; // the curve reaches the right edge of the chart
    const QRect area = v.plot()->area();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.right() - 20; x <= area.right(); ++x)
            drawnAtTheEnd += QColor(image.pixel(x, y)) == ch1;
    QVERIFY2(drawnAtTheEnd > 0, "no curve at the chart's right edge");

    write("00,150,1\r\n", QIODevice::Append);
    QTRY_COMPARE_WITH_TIMEOUT(v.rows(), std::size_t{151}, 10000);
    QVERIFY2(v.messageText().isEmpty(), qPrintable(v.messageText()));

    // Emptied first, as a writer that starts the file again does, and written later.
    write(QByteArray(), QIODevice::Truncate);
    QTRY_COMPARE_WITH_TIMEOUT(v.rows(), std::size_t{0}, 10000);
    QVERIFY2(v.messageText().contains(QStringLiteral("始めから読み直しました")), qPrintable(v.messageText()));
    write(head + rows(0, 10), QIODevice::Append);
    QTRY_COMPARE_WITH_TIMEOUT(v.rows(), std::size_t{10}, 10000);
    QCOMPARE(v.plot()->view().span, 0.09);
    QCOMPARE(v.legend()->count(), 1);
    QCOMPARE(v.legend()->item(0)->text(), QStringLiteral("CH1 [mA]"));
}

void TestGraphWindow::legendMenuRebindsWithClicks()
{
    // A right-click on CH1's legend entry, and a click on the inductance in the menu that opens.
    store_->setParameter({1, 205, channelNames("QMX-101", 1), 10, 1});
    store_->setParameter({2, 206, channelNames("QMX-107C,QMX-107L", 2), 500, 2});
    GraphWindow w(*store_, stateFile_);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.legend()->item(0)->text(), QStringLiteral("CH1 QMX-101 (COM205)"));
    QStringList offered;
    bool clicked = false;
    QTimer picker;
    connect(&picker, &QTimer::timeout, &w, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible() || clicked)
            return;
        QAction* inductance = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || a->text().isEmpty())
                continue;
            offered << a->text();
            if (a->text() == QStringLiteral("QMX-107L (COM206)"))
                inductance = a;
        }
        clicked = true;
        if (inductance)
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(inductance).center());
        else
            menu->close();
    });
    picker.start(20);
    const QRect entry = w.legend()->visualItemRect(w.legend()->item(0));
    // The right button's press, as the window system delivers it (the test's own mouse clicks
    // give no context menu event on this platform).
    QWidget* viewport = w.legend()->viewport();
    QContextMenuEvent press(QContextMenuEvent::Mouse, entry.center(), viewport->mapToGlobal(entry.center()));
    QApplication::sendEvent(viewport, &press);
    QTRY_VERIFY_WITH_TIMEOUT(clicked, 10000);
    picker.stop();
    QCOMPARE(offered, QStringList({QStringLiteral("QMX-101 (COM205)"), QStringLiteral("QMX-107C (COM206)"),
                                   QStringLiteral("QMX-107L (COM206)")}));
    QTRY_COMPARE(w.legend()->item(0)->text(), QStringLiteral("CH1 QMX-107L (COM206)"));
    QCOMPARE(w.legend()->item(2)->text(), QStringLiteral("CH3 QMX-101 (COM205)"));
    QCOMPARE(w.settings().channels[0].source, 2);
    QVERIFY(!QApplication::activePopupWidget());
}

QTEST_MAIN(TestGraphWindow)
#include "test_graph_window.moc"
