// The main window's start, commands and close sequence on a temporary home,
// and the program as a process: one instance per user and executable name.
#include <QAbstractItemView>
#include <QDir>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

#include "Emulator.h"
#include "WidgetTestSupport.h"
#include "app/Settings.h"
#include "device/CComboFocus.h"
#include "device/MainWindow.h"
#include "monitor/WaitWindows.h"
#include "platform/DialogTemplate.h"
#include "qmx.h"
#include "qmx/graph_state.h"
#include "res/Strings.h"
#include "res/Templates.h"
#include <QPlainTextEdit>

using namespace qmx;

namespace {

// Creates the parent folders first, so a test can place an ini file in a folder that does not
// exist yet. Opening WriteOnly truncates any existing file. A failed QVERIFY returns only from
// this helper, so the calling test carries on but is marked failed.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// An unreadable or missing file yields an empty array, so a missing file and an empty file compare
// equal; tests that must tell them apart use QFileInfo::exists.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsOnFreshHome();
    void startsWithSettingsBesideExecutable();
    void missingGraphSettingsFile();
    void driverMessageUsesApplicationCaption();
    void saveFolderChooser();
    void closeSequenceRunsOnce();
    void helpOpensPageBesideExecutable();
    void positionRoundTripAndOffScreen();
    void secondStartExitsAndRenamedCopyRuns();
    void unitListFollowsDiscovery();
    void unitListLeftAloneWhileChoosing();
    void unitListFollowsPluggingOfRealPorts();
    void debugMessagesReachTheDebugWindow();

private:
    // By default no driver message is reported and discovery finds no units, so the unit list
    // stays empty unless a test passes its own discover function. That function receives the port
    // connection array.
    std::unique_ptr<CQmxControlDlg> start(
        std::optional<std::string> driverMessage = std::nullopt,
        std::function<std::vector<ListedUnit>(const std::array<int, 255>&)> discover = [](const std::array<int, 255>&) {
            return std::vector<ListedUnit>{};
        });
    // The executable folder under the temporary root: start() puts the program path here, so the
    // window looks beside it for its ini files and help page.
    QString exeDir() const { return root_->path() + "/opt"; }
    QString home() const { return root_->path() + "/home"; }
    // The per-user settings folder under the XDG_CONFIG_HOME that init() sets, with a trailing
    // slash so file names can be appended directly.
    QString userFolder() const { return home() + "/.config/Nortavisk/QmxControl/"; }

    // Owns the whole temporary tree; resetting it deletes every file a test wrote, so nothing
    // carries over to the next slot.
    std::unique_ptr<QTemporaryDir> root_;
    // Records what the window asks the shell for; tests read messages, texts(), folderTitles and
    // opened, and set folderAnswer to script the folder chooser.
    std::unique_ptr<RecordedShell> shell_;
};

void TestMainWindow::init()
{
    // A fresh temporary root for every slot keeps settings written by one test from being read by
    // the next.
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    QDir().mkpath(exeDir());
    QDir().mkpath(home());
    // HOME and XDG_CONFIG_HOME both point into the temporary home, so per-user settings and the
    // Documents save folder land there rather than in the real home.
    qputenv("HOME", home().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home() + "/.config").toUtf8());
    // The graph settings file beside the executable is present by default;
    // missingGraphSettingsFile removes it to exercise that branch.
    writeFile(exeDir() + "/GraDataIni.ini", "[Graph]\nChannels=10\n");
    shell_ = std::make_unique<RecordedShell>();
}

void TestMainWindow::cleanup()
{
    // The shell is released before the temporary tree is removed. Windows a test made are already
    // gone by then, destroyed by their unique_ptr at the end of the slot.
    shell_.reset();
    root_.reset();
}

std::unique_ptr<CQmxControlDlg>
TestMainWindow::start(std::optional<std::string> driverMessage,
                      std::function<std::vector<ListedUnit>(const std::array<int, 255>&)> discover)
{
    MainWindowEnv env;
    env.exePath = (exeDir() + "/QmxControl").toStdString();
    // driverMessage is captured by value, so every driver check the window makes returns the same
    // message or nullopt.
    env.driverCheck = [driverMessage] { return driverMessage; };
    env.discover = std::move(discover);
    return std::make_unique<CQmxControlDlg>(env);
}

void TestMainWindow::startsOnFreshHome()
{
    auto w = start();
    QCOMPARE(shell_->messages.size(), 0);
    // Neither QmxControl.ini nor QmxControlg.ini is beside the executable here, so the window
    // chooses the per-user location. It writes the graph state template there and creates the
    // default save folder.
    QVERIFY(w->location().perUser);
    QCOMPARE(QString::fromStdString(w->location().appIni), userFolder() + "QmxControl.ini");
    QCOMPARE(readFile(userFolder() + "QmxControlg.ini"), QByteArray::fromStdString(graphStateTemplate()));
    QCOMPARE(QString::fromStdString(w->settings().saveFolder), home() + "/Documents/Nortavisk/QmxControl/");
    QVERIFY(QFileInfo(home() + "/Documents/Nortavisk/QmxControl").isDir());
    QVERIFY(w->graphInitialised());
    QVERIFY(w->control(res::kIdDebug)->isHidden());
    // The timer runs at 100 ms until the first refresh after show(). QTRY waits for that refresh,
    // after which the interval is 1000 ms.
    QCOMPARE(w->timerInterval(), 100);
    QVERIFY(w->waitNotice() && !w->waitNotice()->isVisible());
    w->show();
    QTRY_COMPARE(w->refreshCount(), 1);
    QCOMPARE(w->timerInterval(), 1000);
    QCOMPARE(w->unitList()->count(), 0);

    // Nothing selected: "接続" does nothing.
    w->command(res::kIdConnect);
    QCOMPARE(shell_->messages.size(), 0);

    w->command(res::kCmdExit);
    // Exit closes the window and stops its timer. The ini file is read only after w.reset(), so
    // whatever is written at exit or on destruction is on disk.
    QVERIFY(w->closed());
    QVERIFY(!w->timerActive());
    w.reset();
    const QByteArray ini = readFile(userFolder() + "QmxControl.ini");
    QVERIFY(ini.contains("[Option]\nSaveFolder=" + (home() + "/Documents/Nortavisk/QmxControl/").toUtf8()));
    QVERIFY(ini.contains("[System]\nLeft="));
    QVERIFY(!QFileInfo::exists(exeDir() + "/QmxControl.ini")); // nothing is written beside the executable
}

void TestMainWindow::startsWithSettingsBesideExecutable()
{
    // A QmxControl.ini beside the executable makes that folder the settings location. The test
    // checks that SaveFolder comes back as "/srv/data/", without the trailing space and ";shared".
    // It also checks that Nortavisk=yes sets inHouse and that the single Monitor section gives one
    // saved entry.
    writeFile(exeDir() + "/QmxControl.ini",
              "[System]\nLeft=50\nTop=60\n[Option]\nSaveFolder=/srv/data/ ;shared\nNortavisk=yes\n"
              "[Monitor0]\nType=0\nCom=3\nX=10\nY=20\nInterVal=250\n[Debug]\nDebMesFlg=1\n");
    writeFile(exeDir() + "/QmxControlg.ini", "[Graph]\nLeft=1\n");
    auto w = start();
    QCOMPARE(shell_->messages.size(), 0);
    QVERIFY(!w->location().perUser);
    QVERIFY(!QDir(userFolder()).exists()); // no per-user folder is made
    QCOMPARE(w->pos(), QPoint(50, 60));
    QCOMPARE(w->settings().saveFolder, std::string("/srv/data/"));
    QVERIFY(w->settings().inHouse);
    QCOMPARE(w->settings().saved.size(), std::size_t(1));
    // An existing graph settings file beside the executable is not overwritten with the template.
    QCOMPARE(readFile(exeDir() + "/QmxControlg.ini"), QByteArray("[Graph]\nLeft=1\n")); // left as it is

    // The debug button and its one window.
    QVERIFY(!w->control(res::kIdDebug)->isHidden());
    QVERIFY(!w->debugWindow());
    // Pressing the debug button twice keeps a single window. The QPointer lets the test see that
    // window destroyed after close(), and a later press makes a new one.
    w->command(res::kIdDebug);
    QPointer<clsDlgDebug> debug = w->debugWindow();
    QVERIFY(debug);
    w->command(res::kIdDebug);
    QCOMPARE(w->debugWindow(), debug.data());
    // A debug message whose text is gone adds nothing.
    postMessage(w.get(), kMsgDebug, 1, 2);
    QCoreApplication::processEvents();
    QCOMPARE(debug->messageCount(), 0);
    debug->close();
    QTRY_VERIFY(!w->debugWindow());
    w->command(res::kIdDebug);
    QVERIFY(w->debugWindow() && w->debugWindow() != debug.data());
}

void TestMainWindow::missingGraphSettingsFile()
{
    // Without the graph settings file, start-up shows kNoGraphIni as its only message and leaves
    // the graph uninitialised. Showing the graph afterwards adds no second message.
    QFile::remove(exeDir() + "/GraDataIni.ini");
    auto w = start();
    QCOMPARE(shell_->texts(), QStringList{QString::fromUtf8(str::kNoGraphIni)});
    QVERIFY(!w->graphInitialised());
    w->command(res::kIdShowGraph); // the graph library refuses quietly
    QCOMPARE(shell_->messages.size(), 1);
}

void TestMainWindow::driverMessageUsesApplicationCaption()
{
    // The driver check's message is shown once, with its stored line break, under the application
    // name as caption.
    auto w = start(std::string(str::kDriverNotInstalled));
    QCOMPARE(shell_->messages.size(), 1);
    QCOMPARE(shell_->messages[0].text,
             QStringLiteral("ドライバーがインストールされていないか\n計測機が接続されていません"));
    QCOMPARE(shell_->messages[0].caption, ui::applicationName());
}

void TestMainWindow::saveFolderChooser()
{
    auto w = start();
    const std::string before = w->settings().saveFolder;

    // With any unit marked connected (port 7 here), the chooser only reports kUnitsConnected and
    // never opens the folder dialog.
    w->ports().connected[7] = 1;
    w->command(res::kCmdSaveFolder);
    QCOMPARE(shell_->texts(), QStringList{ui::displayText(str::kUnitsConnected)});
    QVERIFY(shell_->folderTitles.isEmpty());
    w->ports().connected[7] = 0;

    // An empty answer counts as cancelling: the dialog was shown with its title, but the save
    // folder is unchanged.
    shell_->folderAnswer.clear(); // cancelled
    w->command(res::kCmdSaveFolder);
    QCOMPARE(shell_->folderTitles, QStringList{QStringLiteral("ディレクトリの選択")});
    QCOMPARE(w->settings().saveFolder, before);

    // A folder that does not exist is reported with a Stop icon as not writable, and the previous
    // folder is kept.
    shell_->folderAnswer = root_->path() + "/no/such/folder";
    w->command(res::kCmdSaveFolder);
    QCOMPARE(shell_->messages.last().text,
             QStringLiteral("書込みが許されていないフォルダです\n") + shell_->folderAnswer);
    QCOMPARE(shell_->messages.last().icon, ui::Icon::Stop);
    QCOMPARE(w->settings().saveFolder, before);

    // An existing folder is stored with a trailing slash added. It is still empty afterwards, so
    // any write check leaves no file behind, and the choice is saved on exit.
    shell_->folderAnswer = root_->path() + "/data";
    QDir().mkpath(shell_->folderAnswer);
    w->command(res::kCmdSaveFolder);
    QCOMPARE(QString::fromStdString(w->settings().saveFolder), root_->path() + "/data/");
    QCOMPARE(QDir(root_->path() + "/data").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
    w->command(res::kCmdExit);
    QVERIFY(readFile(userFolder() + "QmxControl.ini").contains("SaveFolder=" + (root_->path() + "/data/").toUtf8()));
}

void TestMainWindow::closeSequenceRunsOnce()
{
    auto w = start();
    w->show();
    // finished is emitted once for the close box; the later Exit command and second close() do not
    // emit it again.
    QSignalSpy finished(w.get(), &QDialog::finished);
    w->close(); // the close box
    QCOMPARE(finished.count(), 1);
    w->command(res::kCmdExit);
    w->close();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!w->isVisible());
    // Enter and Escape on a running main window end nothing.
    auto w2 = start();
    w2->show();
    QSignalSpy finished2(w2.get(), &QDialog::finished);
    // Escape and Return would normally reject or accept a QDialog; here neither ends the main
    // window.
    QTest::keyClick(w2.get(), Qt::Key_Escape);
    QTest::keyClick(w2.get(), Qt::Key_Return);
    QCOMPARE(finished2.count(), 0);
}

void TestMainWindow::helpOpensPageBesideExecutable()
{
    auto w = start();
    w->command(res::kCmdHelp);
    // Help opens help/index.html from the executable folder through the shell.
    QCOMPARE(shell_->opened, QStringList{exeDir() + "/help/index.html"});
}

void TestMainWindow::positionRoundTripAndOffScreen()
{
    {
        auto w = start();
        w->show();
        w->move(120, 130);
        w->command(res::kCmdExit);
    }
    const QByteArray ini = readFile(userFolder() + "QmxControl.ini");
    QVERIFY2(ini.contains("Left=120") && ini.contains("Top=130"), ini.constData());
    {
        auto w = start();
        QCOMPARE(w->pos(), QPoint(120, 130));
    }
    // A stored place far off the screen comes back, centred along the axis that was out.
    writeFile(userFolder() + "QmxControl.ini", "[System]\nLeft=20\nTop=99999\n");
    auto w = start();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(w->pos().x(), 20);
    QCOMPARE(w->pos().y(), area.y() + (area.height() - w->frameGeometry().height()) / 2);
}

void TestMainWindow::secondStartExitsAndRenamedCopyRuns()
{
    // This slot runs the built program as real processes, so it is skipped unless QMX_TEST_BIN_DIR
    // names a folder that holds it.
    const QString binDir = qEnvironmentVariable("QMX_TEST_BIN_DIR");
    if (binDir.isEmpty() || !QFileInfo::exists(binDir + "/QmxControl"))
        QSKIP("the program is not built beside the tests");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home());
    env.insert("XDG_CONFIG_HOME", home() + "/.config");
    // The runtime folder and home are inside the temporary root, so every process started here
    // shares them with each other but not with the rest of the machine. The offscreen platform
    // lets them run without a display.
    env.insert("XDG_RUNTIME_DIR", root_->path() + "/run");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QDir().mkpath(root_->path() + "/run");

    auto launch = [&](const QString& program) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProgram(program);
        p->start();
        return p;
    };
    auto first = launch(binDir + "/QmxControl");
    QVERIFY(first->waitForStarted());
    // The per-user graph state file appearing, within 10 seconds, is taken as the sign that the
    // first instance has started up.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(userFolder() + "QmxControlg.ini"), 10000);

    // A second start under the same name ends normally with code 0, while the first keeps running.
    auto second = launch(binDir + "/QmxControl");
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);

    // A renamed copy has a lock of its own.
    const QString copyDir = root_->path() + "/copy";
    QDir().mkpath(copyDir);
    // The renamed copy gets the libqmx shared libraries and the graph settings file beside it in
    // its own folder.
    for (const QString& f : QDir(binDir).entryList({"libqmx*.so*"}, QDir::Files))
        QVERIFY(QFile::copy(binDir + "/" + f, copyDir + "/" + f));
    QVERIFY(QFile::copy(binDir + "/QmxControl", copyDir + "/QmxControl2"));
    QVERIFY(QFile::copy(binDir + "/GraDataIni.ini", copyDir + "/GraDataIni.ini"));
    auto renamed = launch(copyDir + "/QmxControl2");
    QVERIFY(renamed->waitForStarted());
    // After 1.5 seconds the renamed copy is still running, so the first instance did not turn it
    // away.
    QTest::qWait(1500);
    QCOMPARE(renamed->state(), QProcess::Running);
    renamed->kill();
    renamed->waitForFinished();

    // A crashed first instance does not block the next start.
    first->kill();
    first->waitForFinished();
    auto next = launch(binDir + "/QmxControl");
    QVERIFY(next->waitForStarted());
    QTest::qWait(1500);
    QCOMPARE(next->state(), QProcess::Running);
    // SIGTERM closes it as the close box does: a normal exit, and the session's settings saved.
    QFile::remove(userFolder() + "QmxControl.ini");
    next->terminate();
    QVERIFY(next->waitForFinished(10000));
    QCOMPARE(next->exitStatus(), QProcess::NormalExit);
    QCOMPARE(next->exitCode(), 0);
    QVERIFY(QFileInfo::exists(userFolder() + "QmxControl.ini"));
}

void TestMainWindow::unitListFollowsDiscovery()
{
    // Both ports carry the same vendor ID. The test shows the list ordered by COM number, not by
    // their order here: ttyUSB2 is listed first as COM3 and ttyUSB6 second as COM7.
    std::vector<SerialPortFact> system = {{"/dev/ttyUSB6", true, 0x1B78, 0x0100},
                                          {"/dev/ttyUSB2", true, 0x1B78, 0x0110}};
    auto w = start(std::nullopt,
                   [&system](const std::array<int, 255>& connected) { return discoverUnits(system, {}, connected); });
    CComboFocus* list = w->unitList();
    QCOMPARE(list->count(), 0);
    // The list is filled only when refreshUnitList runs; constructing the window alone leaves it
    // empty.
    w->refreshUnitList();
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(0), QStringLiteral("QMX-801(COM3)"));
    // The item's data is its display text followed by a newline, and its tooltip is the device
    // path.
    QCOMPARE(list->itemData(0).toString(), QStringLiteral("QMX-801(COM3)\n")); // the item's own text
    QCOMPARE(list->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB6"));
    QCOMPARE(w->portOfItem(0), 3);
    QCOMPARE(w->portOfItem(1), 7);
    // An index past the last item gives port -1.
    QCOMPARE(w->portOfItem(2), -1);
    QCOMPARE(list->currentIndex(), 0); // nothing was selected: the first item is

    // The second is selected, the first is unplugged: the one left is selected.
    list->setCurrentIndex(1);
    system.erase(system.begin() + 1);
    w->refreshUnitList();
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(w->portOfItem(0), 7);
    QCOMPARE(w->portOfItem(1), -1);

    // A connected unit drops out; it comes back once its port is free.
    w->ports().connected[7] = 1;
    w->refreshUnitList();
    QCOMPARE(list->count(), 0);
    QCOMPARE(list->currentIndex(), -1);
    w->ports().connected[7] = 0;
    w->refreshUnitList();
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->currentIndex(), 0);
}

void TestMainWindow::unitListLeftAloneWhileChoosing()
{
    std::vector<SerialPortFact> system = {{"/dev/ttyUSB0", true, 0x1B78, 0x0100}};
    auto w = start(std::nullopt,
                   [&system](const std::array<int, 255>& connected) { return discoverUnits(system, {}, connected); });
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->refreshUnitList();
    QCOMPARE(w->unitList()->count(), 1);
    w->activateWindow();
    w->unitList()->setFocus();
    QTRY_COMPARE(w->unitList()->keyboardFocus(), 1);
    // Keyboard focus alone does not set hasFocusFlag; only an open drop-down does, and while it is
    // set, refreshUnitList leaves the items as they are.
    QCOMPARE(w->unitList()->hasFocusFlag(), 0); // the focus alone does not stop the refresh
    w->unitList()->showPopup();
    QCOMPARE(w->unitList()->hasFocusFlag(), 1);
    system.clear();
    w->refreshUnitList();
    QCOMPARE(w->unitList()->count(), 1); // not rebuilt while the user chooses
    w->unitList()->hidePopup();
    QCOMPARE(w->unitList()->hasFocusFlag(), 0);
    w->refreshUnitList();
    QCOMPARE(w->unitList()->count(), 0);
    // Qt may close the drop-down without hidePopup(): the refresh goes on all the same.
    system = {{"/dev/ttyUSB0", true, 0x1B78, 0x0100}, {"/dev/ttyUSB11", true, 0x1B78, 0x010B}};
    w->refreshUnitList();
    w->unitList()->showPopup();
    QCOMPARE(w->unitList()->hasFocusFlag(), 1);
    // The box and its drop-down show each entry whole.
    QVERIFY(dlg::textFits(w->unitList()));
    const QFontMetrics fm(w->unitList()->view()->font());
    QVERIFY(w->unitList()->view()->width() > fm.horizontalAdvance(QStringLiteral("QMX-107(COM12)")));
    // Hiding the popup window directly bypasses hidePopup(), yet the flag still clears and the
    // next refresh empties the list.
    w->unitList()->view()->window()->hide();
    QCOMPARE(w->unitList()->hasFocusFlag(), 0);
    system.clear();
    w->refreshUnitList();
    QCOMPARE(w->unitList()->count(), 0);
}

void TestMainWindow::unitListFollowsPluggingOfRealPorts()
{
    // A live emulator with two units; an empty error() means it started. No discover function is
    // set, so the window's own discovery finds the units on its timer ticks without any
    // refreshUnitList call.
    auto sim = std::make_unique<Emulator>(std::vector<std::string>{"101:COM201", "801/101:COM203"});
    QCOMPARE(QString::fromStdString(sim->error()), QString());
    MainWindowEnv env;
    env.exePath = (exeDir() + "/QmxControl").toStdString();
    env.driverCheck = [] { return std::nullopt; };
    CQmxControlDlg w(env);
    w.show();
    // Listed within a second or so of the timer's ticks.
    QTRY_COMPARE_WITH_TIMEOUT(w.unitList()->count(), 2, 5000);
    QCOMPARE(w.unitList()->itemText(0), QStringLiteral("QMX-101(COM201)"));
    QCOMPARE(w.unitList()->itemText(1), QStringLiteral("QMX-801(COM203)"));
    // The emulated ports appear as pseudo-terminals under /dev/pts.
    QVERIFY(w.unitList()->itemData(0, Qt::ToolTipRole).toString().startsWith("/dev/pts/"));
    // Unplugged: gone from the list within about a second. (Only these two: once the emulator's
    // runtime folder is gone, units that this machine serves itself may be listed.)
    sim.reset();
    auto listed = [&w] {
        QStringList texts;
        for (int i = 0; i < w.unitList()->count(); ++i)
            texts << w.unitList()->itemText(i);
        return texts.filter(QRegularExpression(QStringLiteral("\\(COM20[13]\\)$")));
    };
    QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList(), 5000);
}

void TestMainWindow::debugMessagesReachTheDebugWindow()
{
    writeFile(exeDir() + "/QmxControl.ini", "[Debug]\nDebMesFlg=1\n");
    writeFile(exeDir() + "/QmxControlg.ini", "[Graph]\n");
    // QmxStart on the emulated port returns 201 as its handle here. The log lines show the
    // library's messages arriving in the open debug window.
    Emulator sim({"101:COM201"});
    QCOMPARE(QString::fromStdString(sim.error()), QString());
    auto w = start();
    w->command(res::kIdDebug);
    QVERIFY(w->debugWindow());
    // The device library announces its messages to the main window, which fetches them.
    const int h = QmxStart(201, 57600, 100);
    QCOMPARE(h, 201);
    QTRY_VERIFY_WITH_TIMEOUT(w->debugWindow()->log()->toPlainText().contains("COM201: opened"), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(w->debugWindow()->log()->toPlainText().contains("unit QMX-101"), 3000);
    QmxStop(h);
    // Exit runs before the window is destroyed, so the announcements stop while the window still
    // exists.
    w->command(res::kCmdExit); // stops the announcements before the window goes
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
