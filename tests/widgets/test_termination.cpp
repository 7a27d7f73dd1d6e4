// A request to end the program while a wait or a modal dialog is up, and the window kinds of the
// program's windows. The whole program under real signals: tests/e2e/termination.sh.
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "MainWindowFixture.h"
#include "device/MainWindow.h"
#include "diag/AboutDialog.h"
#include "monitor/CFrmQmx.h"
#include "monitor/WaitWindows.h"
#include "platform/Shell.h"
#include "platform/Termination.h"
#include "platform/Waits.h"
#include "relay/CDlgRf.h"
#include "relay/RelayIdentify.h"
#include "res/Templates.h"

using namespace qmx;

namespace {

// A relay unit that answers everything with @p reply after the usual wait.
class ReplyLink : public relay::RelayLink {
public:
    explicit ReplyLink(std::string reply = "OK0\r\n") : answer_(std::move(reply)) {}
    void purge() override { reply_.clear(); }
    bool write(const std::string& text) override
    {
        sent.push_back(text);
        reply_ = answer_;
        return true;
    }
    int readByte() override
    {
        if (reply_.empty())
            return 0;
        const int b = 0x100 | static_cast<unsigned char>(reply_.front());
        reply_.erase(0, 1);
        return b;
    }
    void sleepMs(int ms) override { waitKeepingWindowsPainted(ms); }
    std::vector<std::string> sent;

private:
    std::string answer_;
    std::string reply_;
};

const std::string kSetModeReply = "OK0,QMX-801, 1.02,10500AB,0820FFF\r\n";

// Runs @p request once @p up says that the window is there; whether it came.
struct WhenUp {
    QTimer timer;
    bool came = false;
    WhenUp(std::function<bool()> up, std::function<void()> request)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, up, request] {
            if (came || !up())
                return;
            came = true;
            request();
        });
        timer.start(10);
    }
};

template <class T>
bool modalIs()
{
    return qobject_cast<T*>(QApplication::activeModalWidget()) != nullptr;
}

} // namespace

class TestTermination : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        resetClosing();
        QVERIFY(fixture.setUp());
    }
    void cleanup()
    {
        resetClosing();
        fixture.tearDown();
    }
    void modalDialogsEndAsCancel_data();
    void modalDialogsEndAsCancel();
    void relayDialogEndedFromOutsideStopsTheConnection();
    void relayIdentificationStopsOnRequest_data();
    void relayIdentificationStopsOnRequest();
    void waitsEndEarlyAndNothingMoreIsSaid();
    void inputIsHeldUntilTheWaitIsOver();
    void closeSequenceWaitsForTheDialogBelow();
    void windowKinds();

private:
    MainWindowFixture fixture;
};

void TestTermination::modalDialogsEndAsCancel_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("message box") << "message";
    QTest::newRow("wait dialog") << "wait";
    QTest::newRow("relay dialog (no close box)") << "relay";
    QTest::newRow("version dialog") << "about";
}

// Each modal window that can be up when the request comes ends at once, as "cancel".
void TestTermination::modalDialogsEndAsCancel()
{
    QFETCH(QString, window);
    fixture.shell.reset(); // the program's own message boxes
    ReplyLink link;
    int result = -2;
    WhenUp when([] { return QApplication::activeModalWidget() != nullptr; }, [] { requestClosing(); });
    QElapsedTimer t;
    t.start();
    if (window == "message") {
        ui::messageBox(nullptr, QStringLiteral("text"));
        result = 0;
    } else if (window == "wait") {
        CDlgWait wait(60000, nullptr);
        result = wait.ShowFor(60000);
    } else if (window == "relay") {
        CDlgRf dialog(link, kSetModeReply, false);
        result = dialog.Run();
    } else {
        CDlgAbout about(nullptr);
        result = about.ShowVersion(QStringLiteral("QmxControl"), QStringLiteral("1.35"));
    }
    QVERIFY(when.came);
    QVERIFY(closingRequested());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY2(t.elapsed() < 30000, "the window did not end"); // the wait dialog's own end is a minute away
    if (window == "relay")
        QCOMPARE(result, 1); // not "written"
}

// "Set" is under way when the request comes: the dialog says "stop", not "written", and the
// commands after the one in flight are not sent.
void TestTermination::relayDialogEndedFromOutsideStopsTheConnection()
{
    ReplyLink link;
    CDlgRf dialog(link, kSetModeReply, false);
    WhenUp press([] { return modalIs<CDlgRf>(); }, [&dialog] { dialog.command(res::kIdRfSet); });
    WhenUp request([&link] { return !link.sent.empty(); }, [] { requestClosing(); });
    QCOMPARE(dialog.Run(), 1);
    QVERIFY(press.came);
    QVERIFY(request.came);
    QVERIFY2(link.sent.size() < 4, "the whole sequence was sent after the request");
}

void TestTermination::relayIdentificationStopsOnRequest_data()
{
    QTest::addColumn<bool>("duringDialog");
    QTest::newRow("during the settings dialog") << true;
    QTest::newRow("during the wait after setting") << false;
}

// A dialog or wait that a request ended never lets the connection go on, whatever it returned.
void TestTermination::relayIdentificationStopsOnRequest()
{
    QFETCH(bool, duringDialog);
    int waits = 0;
    RelayUi ui;
    ui.message = [](const QString&) {};
    ui.settingsDialog = [duringDialog](relay::RelayLink&, const std::string&, bool) {
        if (duringDialog)
            requestClosing();
        return 0; // as a dialog whose loop was ended from outside may
    };
    ui.waitAfterSetting = [&waits] {
        ++waits;
        requestClosing();
    };
    ReplyLink setMode(kSetModeReply);
    QVERIFY(!relayIdentification(setMode, false, ui));
    QCOMPARE(waits, duringDialog ? 0 : 1);
}

// The waits of the user interface thread end once the request is there, and no new message is
// shown to a user who has gone.
void TestTermination::waitsEndEarlyAndNothingMoreIsSaid()
{
    QTimer::singleShot(50, [] { requestClosing(); });
    QElapsedTimer t;
    t.start();
    waitKeepingWindowsPainted(60000);
    QVERIFY(closingRequested());
    QVERIFY(t.elapsed() < 30000);
    ui::messageBox(nullptr, QStringLiteral("after the request"));
    QVERIFY(fixture.shell->messages.isEmpty());
}

// The user's keys and clicks during a wait reach their window once the wait is over, in the
// order they came.
void TestTermination::inputIsHeldUntilTheWaitIsOver()
{
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("button"), &window);
    button->move(0, 40);
    button->setFocusPolicy(Qt::NoFocus); // the keys stay with the line
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QStringList order;
    QObject::connect(edit, &QLineEdit::textChanged, [&](const QString& text) { order << text; });
    QObject::connect(button, &QPushButton::clicked, [&] { order << QStringLiteral("click"); });
    const QPoint onButton = button->geometry().center();
    bool sent = false;
    QStringList duringWait;
    QTimer::singleShot(30, [&] {
        QTest::keyClick(window.windowHandle(), 'a');
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onButton);
        QTest::keyClick(window.windowHandle(), 'b');
        sent = true;
    });
    QTimer::singleShot(150, [&] { duringWait = order; });
    waitKeepingWindowsPainted(300);
    QVERIFY(sent);
    QCOMPARE(duringWait, QStringList());
    QTRY_COMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("click"), QStringLiteral("ab")}));
}

// The request comes while a monitor window's message box is up: the box ends, and only then
// are the windows taken down and the settings saved.
void TestTermination::closeSequenceWaitsForTheDialogBelow()
{
    auto w = fixture.startMain();
    auto* monitor = new CFrmQmx(1);
    monitor->setAttribute(Qt::WA_DeleteOnClose, false);
    w->ports().monitors[5] = monitor;
    w->ports().unitTypes[5] = 0;
    w->show();
    bool monitorAliveAfterBox = false;
    fixture.shell->messages.clear();
    ui::shell().message = [&](QWidget* owner, const QString&, const QString&, ui::Icon) {
        QMessageBox box(owner);
        QTimer::singleShot(20, [&w] { w->terminationRequest(); });
        box.exec();
        // The owner still stands when its box returns.
        monitorAliveAfterBox = !w->closed();
    };
    ui::messageBox(monitor, QStringLiteral("box"));
    QVERIFY(monitorAliveAfterBox);
    QTRY_VERIFY(w->closed());
    QVERIFY(w->ports().monitors[5].isNull());
    QSettings ini(QString::fromStdString(w->location().appIni), QSettings::IniFormat);
    QCOMPARE(ini.value("Monitor0/Com").toInt(), 5);
}

// The main window and the monitor windows are top-level windows of the normal type (their own
// taskbar entries), on top of nothing; the title-bar buttons are those of their templates.
void TestTermination::windowKinds()
{
    auto w = fixture.startMain();
    auto* monitor = new CFrmQmx(1);
    monitor->setAttribute(Qt::WA_DeleteOnClose, false);
    const std::unique_ptr<CFrmQmx> ownMonitor(monitor);
    ReplyLink link;
    CDlgRf relayDialog(link, kSetModeReply, false);
    struct Row {
        const char* name;
        QWidget* window;
        Qt::WindowType type;
        Qt::WindowFlags present, absent;
    } rows[] = {
        {"main window", w.get(), Qt::Window, Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint,
         Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint},
        {"monitor window", monitor, Qt::Window, Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint,
         Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint},
        {"relay dialog", &relayDialog, Qt::Dialog, Qt::WindowTitleHint,
         Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint},
    };
    for (const Row& row : rows) {
        row.window->show(); // the flags as the window system gets them
        const Qt::WindowFlags f = row.window->windowFlags();
        QVERIFY2(row.window->isWindow(), row.name);
        QVERIFY2(row.window->windowType() == row.type, row.name);
        QVERIFY2((f & row.present) == row.present, row.name);
        QVERIFY2(!(f & row.absent), row.name);
        QVERIFY2(!row.window->parentWidget(), row.name);
        row.window->hide();
    }
    // The program's own message box, as it comes up: a close box, nothing to minimise or maximise.
    fixture.shell.reset();
    Qt::WindowFlags boxFlags;
    WhenUp when([] { return modalIs<QMessageBox>(); },
                [&boxFlags] {
                    boxFlags = QApplication::activeModalWidget()->windowFlags();
                    requestClosing();
                });
    ui::messageBox(w.get(), QStringLiteral("text"));
    QVERIFY(when.came);
    QVERIFY(boxFlags & Qt::WindowCloseButtonHint);
    QVERIFY(!(boxFlags & Qt::WindowMinMaxButtonsHint));
}

QTEST_MAIN(TestTermination)
#include "test_termination.moc"
