// The program's main window run as the program runs it (CQmxControlApp::exec, with its signal
// routing), against units emulated on real pseudo-terminals. It connects the QMX-101 on COM201,
// starts its log, opens one window and, once that window is up, asks the program to end:
// a real signal sent to this process, the close of the main window as the toolkit hands it to
// the window (CLOSE), or the window manager's close of the main window (WMCLOSE, on X11 only).
//
//   termination_app WINDOW TERM|INT|HUP|CLOSE|WMCLOSE DIR [HOLD_MS]
//
// HOLD_MS keeps the window up that long before the request (to look at it with xprop).
// WINDOW is one of the names that --list prints. The program's folder is DIR/opt, its data
// folder DIR/data. Prints "up: WINDOW" when the request is made, then "ini: PATH" and
// "log: PATH" once the program has ended; the exit status is the program's. Exit 3 when the
// window did not come up.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <unistd.h>
#include <xcb/xcb.h>

#include "ConnectPort.h"
#include "Emulator.h"
#include "app/QmxControlApp.h"
#include "controls/CEdit.h"
#include "device/MainWindow.h"
#include "graph.h"
#include "monitor/CFrmQmx.h"
#include "monitor/WaitWindows.h"
#include "platform/Termination.h"
#include "relay/CDlgRf.h"
#include "res/Templates.h"

namespace {

using qmx::CQmxControlDlg;

constexpr int kLogPort = 201;
constexpr int kSilentPort = 202;
constexpr int kRelayPort = 203;

// How one window is brought up, and how the driver knows that it is.
struct Window {
    std::function<void(CQmxControlDlg&)> open; // run from the event loop; may run a modal loop
    std::function<bool(CQmxControlDlg&)> up;
};

template <class T>
bool modalIs()
{
    return qobject_cast<T*>(QApplication::activeModalWidget()) != nullptr;
}

QElapsedTimer g_setPressed; // since "Set" of the relay dialog was pressed

void pressRelaySetSoon()
{
    QTimer::singleShot(300, [] {
        if (auto* d = qobject_cast<qmx::CDlgRf*>(QApplication::activeModalWidget())) {
            g_setPressed.start();
            d->command(qmx::res::kIdRfSet); // returns once the commands are sent
        }
    });
}

void clickGraphButton(const QString& text)
{
    GraphOpen();
    for (QWidget* top : QApplication::topLevelWidgets())
        for (auto* b : top->findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible()) {
                b->click();
                return;
            }
}

bool graphDialogUp(const QString& title)
{
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->windowTitle().contains(title);
}

std::map<std::string, Window> windows()
{
    std::map<std::string, Window> t;
    t["wait-notice"] = {[](CQmxControlDlg& w) { connectPort(w, kSilentPort); },
                        [](CQmxControlDlg& w) { return w.waitNotice() && w.waitNotice()->isVisible(); }};
    t["relay-dialog"] = {[](CQmxControlDlg& w) { connectPort(w, kRelayPort); },
                         [](CQmxControlDlg&) { return modalIs<qmx::CDlgRf>(); }};
    // "Set" on a relay unit that answers every command only on its third try: the commands
    // are being sent when the request comes.
    t["relay-set"] = {[](CQmxControlDlg& w) {
                          pressRelaySetSoon();
                          connectPort(w, kRelayPort);
                      },
                      [](CQmxControlDlg&) { return g_setPressed.isValid() && g_setPressed.elapsed() > 300; }};
    t["relay-settle-wait"] = {[](CQmxControlDlg& w) {
                                  pressRelaySetSoon();
                                  connectPort(w, kRelayPort);
                              },
                              [](CQmxControlDlg&) { return modalIs<qmx::CDlgWait>(); }};
    t["monitor-message"] = {[](CQmxControlDlg& w) {
                                qmx::CFrmQmx* m = w.ports().monitors[kLogPort];
                                m->item<qmx::CEditInt>(qmx::res::kIdInterval)->SetValue(5);
                                m->command(qmx::res::kIdSet); // "インターバル値が不正です。"
                            },
                            [](CQmxControlDlg&) { return modalIs<QMessageBox>(); }};
    t["main-message"] = {[](CQmxControlDlg& w) { w.command(qmx::res::kCmdSaveFolder); }, // a unit is connected
                         [](CQmxControlDlg&) { return modalIs<QMessageBox>(); }};
    t["about"] = {[](CQmxControlDlg& w) { w.command(qmx::res::kCmdAbout); },
                  [](CQmxControlDlg&) { return QApplication::activeModalWidget() != nullptr; }};
    t["graph-settings"] = {[](CQmxControlDlg&) { clickGraphButton(QStringLiteral("設定")); },
                           [](CQmxControlDlg&) { return QApplication::activeModalWidget() != nullptr; }};
    t["graph-csv"] = {[](CQmxControlDlg&) { clickGraphButton(QStringLiteral("CSV保存")); },
                      [](CQmxControlDlg&) { return graphDialogUp(QStringLiteral("CSV")); }};
    t["graph-png"] = {[](CQmxControlDlg&) { clickGraphButton(QStringLiteral("PNG保存")); },
                      [](CQmxControlDlg&) { return graphDialogUp(QStringLiteral("PNG")); }};
    return t;
}

// The window manager's close of @p window, from another connection to the X server, as a
// window manager sends it (WM_DELETE_WINDOW).
void sendWindowManagerClose(QWidget& window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    };
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = static_cast<xcb_window_t>(window.winId());
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_send_event_checked(c, 0, e.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e)));
    if (error || xcb_connection_has_error(c))
        std::fprintf(stderr, "termination_app: the close was not sent (error %d)\n", error ? error->error_code : -1);
    std::free(error);
    xcb_disconnect(c);
}

// Whether a log in @p folder has a row of readings (a line that starts with its time).
bool logHasRows(const QString& folder)
{
    for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("*.csv")}, QDir::Files)) {
        QFile file(f.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd())
            if (const QByteArray line = file.readLine(); !line.isEmpty() && line[0] >= '0' && line[0] <= '9')
                return true;
    }
    return false;
}

int usage()
{
    std::fprintf(stderr, "usage: termination_app WINDOW TERM|INT|HUP|CLOSE|WMCLOSE DIR [HOLD_MS] | --list\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const auto table = windows();
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& [name, window] : table)
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc < 4 || argc > 5 || !table.count(argv[1]))
        return usage();
    const std::string name = argv[1];
    const std::string request = argv[2];
    const int holdMs = argc == 5 ? std::atoi(argv[4]) : 0;
    const std::map<std::string, int> stopSignals = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
    if (request != "CLOSE" && request != "WMCLOSE" && !stopSignals.count(request))
        return usage();
    const QString dir = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(dir + "/opt");
    QDir().mkpath(dir + "/data");
    QDir().mkpath(dir + "/home");
    QFile(dir + "/opt/GraDataIni.ini").open(QIODevice::WriteOnly);
    qputenv("HOME", (dir + "/home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (dir + "/home/.config").toLocal8Bit());

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // COM203's relay unit answers each command on its third try (about 1 s each).
    const std::string relay = name == "relay-set" ? "801/101:COM203,mode=set,retry=2" : "801/101:COM203,mode=set";
    Emulator emulator({"101:COM201", "101:COM202,silent", relay});
    if (!emulator.error().empty()) {
        std::fprintf(stderr, "%s", emulator.error().c_str());
        return 2;
    }
    const Window& window = table.at(name);
    bool requested = false;
    bool wentDown = false;
    std::string appIni;
    QTimer watch;
    QTimer logged;
    const int status = qmx::CQmxControlApp::exec(app, [&] {
        qmx::MainWindowEnv env;
        env.exePath = (dir + "/opt/QmxControl").toStdString();
        env.driverCheck = [] { return std::nullopt; };
        auto w = std::make_unique<CQmxControlDlg>(env);
        w->settings().saveFolder = (dir + "/data/").toStdString();
        appIni = w->location().appIni;
        CQmxControlDlg* main = w.get();
        QTimer::singleShot(0, main, [&, main] {
            qmx::CFrmQmx* m = connectPort(*main, kLogPort);
            if (!m || !m->isVisible()) {
                std::fprintf(stderr, "termination_app: COM%d did not connect\n", kLogPort);
                std::exit(3);
            }
            m->command(qmx::res::kCmdSave);
            if (!m->saving()) {
                std::fprintf(stderr, "termination_app: COM%d does not log\n", kLogPort);
                std::exit(3);
            }
            QObject::connect(&watch, &QTimer::timeout, main, [&, main] {
                // The window goes because of the request, not by itself (a wait that ran out).
                if (requested && !wentDown && (main->closed() || !window.up(*main))) {
                    wentDown = true;
                    std::printf("down: closing=%d\n", qmx::closingRequested() ? 1 : 0);
                    std::fflush(stdout);
                }
                if (requested || !window.up(*main))
                    return;
                requested = true;
                std::printf("up: %s\n", name.c_str());
                std::fflush(stdout);
                QTimer::singleShot(holdMs, main, [&, main] {
                    if (request == "CLOSE")
                        main->close(); // the close as the toolkit hands it to the window
                    else if (request == "WMCLOSE")
                        sendWindowManagerClose(*main);
                    else
                        ::kill(::getpid(), stopSignals.at(request));
                });
            });
            watch.start(20);
            // Gives up when the window never comes.
            QTimer::singleShot(20000, main, [&] {
                if (!requested) {
                    std::fprintf(stderr, "termination_app: %s did not come up\n", name.c_str());
                    std::exit(3);
                }
            });
            // The window comes once the log has rows.
            QObject::connect(&logged, &QTimer::timeout, main, [&, main] {
                if (!logHasRows(dir + "/data"))
                    return;
                logged.stop();
                window.open(*main);
            });
            logged.start(100);
        });
        return w;
    });
    watch.stop();
    if (requested && !wentDown) // the windows went with the main window
        std::printf("down: closing=%d\n", qmx::closingRequested() ? 1 : 0);
    std::printf("ini: %s\nlog: %s\n", appIni.c_str(), (dir + "/data").toLocal8Bit().constData());
    return requested ? status : 3;
}
