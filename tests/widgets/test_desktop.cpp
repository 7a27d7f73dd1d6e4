// The program on a Linux desktop: Qt's own texts in Japanese, the version dialog's caption,
// help that says when it cannot open, more than 16 units, and new monitor windows placed in
// free space on the main window's screen. Runs on an offscreen desktop of two screens.
#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "ConnectPort.h"
#include "Emulator.h"
#include "MainWindowFixture.h"
#include "WidgetTestSupport.h"
#include "app/Desktop.h"
#include "device/CComboFocus.h"
#include "device/MainWindow.h"
#include "diag/AboutDialog.h"
#include "monitor/CFrmQmx.h"
#include "platform/Shell.h"
#include "res/Strings.h"
#include "res/Templates.h"

using namespace qmx;

namespace {

// Everything the widgets under @p root show as text.
QStringList textsOf(const QWidget* root)
{
    // The window title comes first, then every label and every button found anywhere below root,
    // since findChildren searches recursively; texts are collected in that order and duplicates
    // are kept.
    QStringList texts{root->windowTitle()};
    for (const QLabel* l : root->findChildren<QLabel*>())
        texts << l->text();
    for (const QAbstractButton* b : root->findChildren<QAbstractButton*>())
        texts << b->text();
    return texts;
}

// The two screens of the offscreen desktop (see main()).
const QRect kLeftScreen(0, 0, 1920, 1080);
// Starts at x 1920, where the left screen ends, and is only 1024 high against the left screen's
// 1080; both rectangles must match the screens written in main().
const QRect kRightScreen(1920, 0, 1280, 1024);

} // namespace

// init() and cleanup() run around every test function and every data row, so each test gets a
// fresh main window fixture.
class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void qtTextsAreJapanese();
    void versionCaptionShownWhole();
    void helpThatCannotOpenIsTold_data();
    void helpThatCannotOpenIsTold();
    void fortyUnitsListed();
    void newMonitorsGoToFreePlaces_data();
    void newMonitorsGoToFreePlaces();

private:
    MainWindowFixture fixture_;
};

// A failing setUp fails the current test before its body runs.
void TestDesktop::init() { QVERIFY(fixture_.setUp()); }

// Runs after each test even when that test failed, so one failure does not leave state for the
// next.
void TestDesktop::cleanup() { fixture_.tearDown(); }

void TestDesktop::qtTextsAreJapanese()
{
    // The standard buttons take their texts from the Qt translator installed in main(); the "(&Y)"
    // and "(&N)" forms carry the mnemonic after the Japanese word.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Yes | QDialogButtonBox::No);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
    QCOMPARE(buttons.button(QDialogButtonBox::Yes)->text(), QStringLiteral("はい(&Y)"));
    QCOMPARE(buttons.button(QDialogButtonBox::No)->text(), QStringLiteral("いいえ(&N)"));
    QLineEdit edit;
    // createStandardContextMenu hands the new menu to the caller, so the unique_ptr deletes it at
    // the end of the test.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList actions;
    for (const QAction* a : menu->actions())
        actions << a->text();
    // Checked with contains on the joined texts rather than exact matches, so mnemonics and
    // shortcut suffixes in the action texts do not matter.
    QVERIFY2(actions.join(' ').contains(QStringLiteral("コピー")), qPrintable(actions.join(' ')));
    QVERIFY2(actions.join(' ').contains(QStringLiteral("貼り付け")), qPrintable(actions.join(' ')));
    // What Qt's translations leave out: the kind of a folder in the chooser's list.
    QCOMPARE(QAbstractFileIconProvider().type(QFileInfo(QDir::tempPath())), QStringLiteral("フォルダ"));

    // The save-folder chooser of the main window, as the program shows it.
    ui::resetShell();
    auto w = fixture_.startMain();
    w->show();
    QStringList seen;
    // The chooser runs its own event loop: looked for until it is there, then closed.
    QTimer look;
    // command() below blocks in the chooser's modal loop, and this timer still fires inside that
    // loop; rejecting the chooser is what lets command() return. Tying the connection to the
    // window drops it if the window goes away.
    connect(&look, &QTimer::timeout, w.get(), [&seen] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* chooser = qobject_cast<QFileDialog*>(top); chooser && chooser->isVisible()) {
                seen = textsOf(chooser);
                chooser->reject();
            }
    });
    look.start(100);
    // If the chooser never appears, seen stays empty and the next check fails instead of the test
    // hanging.
    w->command(res::kCmdSaveFolder);
    QVERIFY2(!seen.isEmpty(), "the folder chooser did not open");
    QVERIFY2(seen.contains(QString::fromUtf8(str::kChooseFolderTitle)), qPrintable(seen.join('|')));
    QVERIFY2(seen.contains(QStringLiteral("キャンセル")), qPrintable(seen.join('|')));
    // These are Qt's untranslated defaults; finding any of them means part of the chooser was left
    // in English.
    for (const char* english : {"Cancel", "&Choose", "Choose", "Directory:", "Look in:"})
        QVERIFY2(!seen.contains(QString::fromLatin1(english)), english);
    w->command(res::kCmdExit);
}

void TestDesktop::versionCaptionShownWhole()
{
    CDlgAbout about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    // Uses the bold application font, which must match the font the dialog uses to measure its
    // caption, or the exact width comparison below fails.
    const int needed = captionFitWidth(QFontMetrics(titleFont), about.windowTitle());
    const QSize templateSize = about.form().clientSize();
    // This precondition makes the next comparison meaningful: only a caption wider than the
    // template proves that the dialog was widened for it.
    QVERIFY2(needed > templateSize.width(), "the caption is longer than the template is wide");
    QCOMPARE(about.width(), needed); // just enough
    QCOMPARE(about.height(), templateSize.height());
    // Every control where the template puts it.
    TemplateDialog plain(res::kDlgAbout, nullptr);
    const auto& mine = about.form().controls();
    const auto& theirs = plain.form().controls();
    QCOMPARE(mine.size(), theirs.size());
    for (std::size_t i = 0; i < mine.size(); ++i)
        QCOMPARE(mine[i].second->pos(), theirs[i].second->pos());
}

void TestDesktop::helpThatCannotOpenIsTold_data()
{
    // With an empty launcher no script is written, so PATH holds only an empty folder and no
    // xdg-open is found at all.
    QTest::addColumn<QString>("launcher"); // the xdg-open on PATH; empty: none
    QTest::addColumn<bool>("told");
    QTest::newRow("no xdg-open") << QString() << true;
    // Any nonzero exit status of the launcher must be reported; only status 0, in the last row,
    // must stay silent.
    QTest::newRow("no handler") << QStringLiteral("exit 3") << true;
    QTest::newRow("no such file") << QStringLiteral("exit 2") << true;
    QTest::newRow("opened") << QStringLiteral("exit 0") << false;
}

void TestDesktop::helpThatCannotOpenIsTold()
{
    QFETCH(QString, launcher);
    QFETCH(bool, told);
    QTemporaryDir path;
    const QString opened = path.path() + "/opened";
    if (!launcher.isEmpty()) {
        QFile script(path.path() + "/xdg-open");
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script records its first argument in the file "opened" and then runs the launcher
        // line, whose exit status becomes the script's. printf '%s' writes no newline, so the file
        // holds exactly the page.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n%2\n").arg(opened, launcher).toUtf8());
        script.close();
        // Without ExeOwner the shell could not run the script, and the rows would test a missing
        // launcher instead.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray oldPath = qgetenv("PATH");
    // PATH is reduced to the temporary folder, so only the fake launcher can be found; the scope
    // guard restores it on every way out, including a failing QVERIFY.
    qputenv("PATH", path.path().toUtf8());
    const auto restorePath = qScopeGuard([&oldPath] { qputenv("PATH", oldPath); });
    // The desktop's own launcher, messages recorded.
    ui::resetShell();
    QList<RecordedShell::Message> messages;
    // Replaces the message box with a recorder, so the test can read what the user would be told
    // without a modal box blocking it.
    ui::shell().message = [&messages](QWidget*, const QString& text, const QString& caption, ui::Icon icon) {
        messages.append({text, caption, icon});
    };
    auto w = fixture_.startMain();
    const QString page = QString::fromStdString(w->location().helpFile);
    w->command(res::kCmdHelp);
    if (!launcher.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 5000); // the launcher ran
    if (told) {
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
        QCOMPARE(messages[0].text, QStringLiteral("ヘルプを開けませんでした。\n") + page);
        QCOMPARE(messages[0].icon, ui::Icon::Stop);
        QCOMPARE(messages[0].caption, ui::applicationName());
    } else {
        // A silent success can only be shown by waiting; 500 ms gives a late message time to
        // arrive before the count is checked.
        QTest::qWait(500);
        QCOMPARE(messages.size(), 0);
    }
    if (!launcher.isEmpty()) {
        QFile arg(opened);
        QVERIFY(arg.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(arg.readAll()), page);
    }
    w->command(res::kCmdExit);
}

void TestDesktop::fortyUnitsListed()
{
    // Forty units, well over sixteen, on ports COM201 to COM240; the expected list texts below are
    // built from the same port numbers.
    std::vector<std::string> specs;
    for (int i = 0; i < 40; ++i)
        specs.push_back("101:COM" + std::to_string(201 + i));
    Emulator sim(specs);
    QCOMPARE(QString::fromStdString(sim.error()), QString());
    auto w = fixture_.startMain();
    w->refreshUnitList();
    QCOMPARE(w->unitList()->count(), 40);
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(w->unitList()->itemText(i), QStringLiteral("QMX-101(COM%1)").arg(201 + i));
        // portOfItem maps a list index back to its port number; index 40 is past the end and gives
        // -1.
        QCOMPARE(w->portOfItem(i), 201 + i);
    }
    QCOMPARE(w->portOfItem(40), -1);
    // The last item connects its own unit.
    CFrmQmx* m = connectPort(*w, 240);
    QVERIFY(m);
    QVERIFY(m->isVisible());
    QCOMPARE(m->unitHandle(), 240);
    w->refreshUnitList();
    QCOMPARE(w->unitList()->count(), 39);

    // qmxctl lists them all too, in the same order (COM240 is held by the program).
    QProcess ctl;
    // The helper is looked up in the folder named by QMX_TEST_BIN_DIR; the wait allows up to 30 s.
    ctl.start(qEnvironmentVariable("QMX_TEST_BIN_DIR") + "/qmxctl", {QStringLiteral("list")});
    QVERIFY(ctl.waitForFinished(30000));
    QCOMPARE(ctl.exitCode(), 0);
    // SkipEmptyParts drops the empty piece after the final newline, so exactly one entry per unit
    // is counted.
    const QStringList lines = QString::fromUtf8(ctl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 40);
    for (int i = 0; i < 40; ++i)
        QVERIFY2(lines[i].startsWith(QStringLiteral("QMX-101(COM%1)\t").arg(201 + i)), qPrintable(lines[i]));
    w->command(res::kCmdExit);
}

void TestDesktop::newMonitorsGoToFreePlaces_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("mainPlace");
    QTest::newRow("left screen") << kLeftScreen << QPoint(0, 0);
    // The main window is placed 100 px inside the right screen's left edge and 50 px down, so
    // monitors must stay on that screen rather than drift back to the left one.
    QTest::newRow("right screen") << kRightScreen << QPoint(kRightScreen.x() + 100, 50);
}

void TestDesktop::newMonitorsGoToFreePlaces()
{
    QFETCH(QRect, screen);
    QFETCH(QPoint, mainPlace);
    // Fails if the offscreen configuration written in main() was not applied.
    QCOMPARE(QGuiApplication::screens().size(), 2);
    Emulator sim({"101:COM211", "121:COM212", "102:COM213", "106:COM214", "103:COM215", "111:COM216"});
    auto w = fixture_.startMain();
    w->move(mainPlace);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The main window's frame is placed first, so no monitor may cover it either.
    std::vector<QRect> placed{w->frameGeometry()};
    for (int port = 211; port <= 216; ++port) {
        CFrmQmx* m = connectPort(*w, port);
        QVERIFY(m);
        QVERIFY(QTest::qWaitForWindowExposed(m));
        const QRect r = m->frameGeometry();
        QVERIFY2(screen.contains(r), qPrintable(QStringLiteral("COM%1 at %2,%3").arg(port).arg(r.x()).arg(r.y())));
        for (const QRect& other : placed)
            QVERIFY2(!other.intersects(r), qPrintable(QStringLiteral("COM%1 overlaps").arg(port)));
        placed.push_back(r);
    }
    // The first one stands right beside the main window, at its top.
    QCOMPARE(placed[1].topLeft(), QPoint(placed[0].right() + 1, screen.top()));
    w->command(res::kCmdExit);
}

int main(int argc, char** argv)
{
    // Two screens side by side: 1920 x 1080 and, to its right, 1280 x 1024.
    QTemporaryDir dir;
    const QString config = dir.path() + "/screens.json";
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    // Both screens at 96 logical DPI and a device pixel ratio of 1, so pixel positions in the
    // tests map one to one onto the screen rectangles.
    file.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1},
        {"name": "right", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "dpr": 1}]})");
    file.close();
    // Must be set before QApplication is built, because the platform plugin and its screens are
    // chosen when the application is constructed.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    QApplication app(argc, argv);
    // Missing translations only warn here; qtTextsAreJapanese then fails on its own checks.
    if (!installQtJapanese(app))
        qWarning("Qt's Japanese translations are missing");
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_desktop.moc"
