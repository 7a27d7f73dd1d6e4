#include "device/MainWindow.h"

#include "qmx/catalog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/Desktop.h"
#include "app/DriverCheck.h"
#include "controls/CEdit.h"
#include "device/CComboFocus.h"
#include "device/Connection.h"
#include "diag/AboutDialog.h"
#include "diag/DebugWindow.h"
#include "graph.h"
#include "monitor/CFrmQmx.h"
#include "monitor/CSheet.h"
#include "monitor/WaitWindows.h"
#include "platform/DialogTemplate.h"
#include "platform/Shell.h"
#include "platform/Termination.h"
#include "platform/Ticks.h"
#include "platform/Waits.h"
#include "publish/ProgramPublisher.h"
#include "publish/PublishDialog.h"
#include "qmx.h"
#include "qmx/graph_state.h"
#include "relay/RelayIdentify.h"
#include "res/Icons.h"
#include "res/Strings.h"
#include "res/Templates.h"

namespace qmx {

namespace {

template <class T>
dlg::DialogForm::Factory make()
{
    return [](QWidget* parent) -> QWidget* { return new T(parent); };
}

constexpr int kFirstTickMs = 100;
constexpr int kTickMs = 1000;
constexpr int kGraphChannels = 10;
constexpr int kDebugTextBuffer = 1024;
constexpr int kCloseRetryMs = 10;
// At the end, the publishers send what waits and say "offline" within this time.
constexpr int kPublishStopMs = 3000;

} // namespace

bool PortTable::anyConnected() const
{
    for (int flag : connected)
        if (flag)
            return true;
    return false;
}

CQmxControlDlg::CQmxControlDlg(MainWindowEnv env, QWidget* parent)
    : CDialogLp2(res::kDlgMain, parent,
                 {{res::kIdUnitList, make<CComboFocus>()}, {res::kIdInterval, make<CEditInt>()}}),
      env_(std::move(env))
{
    if (!env_.driverCheck)
        env_.driverCheck = [] { return checkLinuxDriver(ModuleInfoPaths{}); };
    folders_ = env_.folders([this](const std::string& text) { showMessage(text); });
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &CQmxControlDlg::onTimer);
    closeTimer_.setInterval(kCloseRetryMs);
    connect(&closeTimer_, &QTimer::timeout, this, &CQmxControlDlg::closeWhenUnwound);
    makeApplicationWindow();       // its own taskbar entry
    setWindowClosingProgram(this); // its close ends a wait at once
    initDialog();
    addReconnectMenu();
    addPublishMenu();
    startPublishing();
}

CQmxControlDlg::~CQmxControlDlg()
{
    closeSequence(0);
    // CDialogLp2 stores the window's place after this.
}

CComboFocus* CQmxControlDlg::unitList() const { return item<CComboFocus>(res::kIdUnitList); }

void CQmxControlDlg::showMessage(const std::string& text) { ui::messageBox(this, QString::fromStdString(text)); }

void CQmxControlDlg::initDialog()
{
    // 1. Where the settings files live.
    location_ = locateSettings(env_.exePath, folders_);
    // 2. The window's stored place.
    restorePosition(location_.appIni, env_.exePath);
    // 3. Icons.
    setWindowIcon(res::appIcon());
    // 4. The hidden interval field.
    item<CEditInt>(res::kIdInterval)->SetValue(100);
    // 5. The graph state file.
    if (!createGraphStateFile(location_.graphState))
        ui::messageBox(this, QString::fromUtf8(str::kCreateFileError)
                                 .replace(QStringLiteral("%s"), QString::fromStdString(location_.graphState)));
    // 6. Settings.
    loadSettings(location_.appIni, settings_, [this] { return defaultSaveFolder(folders_); });
    // 7. Driver check.
    if (const auto message = env_.driverCheck())
        ui::appMessageBox(this, QString::fromStdString(*message), ui::Icon::None);
    // 8. Device library.
    QmxInitialize();
    // 9. No debug window yet.
    debugWindow_ = nullptr;
    // 10. Graph library, when its settings file is there.
    if (location_.graphIniPresent)
        graphInitialised_ = GraphInitialize(kGraphChannels, kIntervalMinCommon, kIntervalMax, location_.appIni.c_str(),
                                            location_.graphIni.c_str()) == 0;
    // 11. The port table is a member bound to the list and the saved settings.
    // 12. Timer: first tick after 100 ms, then every second.
    firstTick_ = true;
    timer_.start(kFirstTickMs);
    // 13. Debug messages.
    QWidget* debugButton = control(res::kIdDebug);
    if (settings_.debugFlag == 1) {
        debugButton->show();
        QmxDebMesSet(static_cast<QObject*>(this), kMsgDebug);
    } else {
        debugButton->hide();
    }
    // 14. The please-wait notice, hidden.
    waitNotice_ = new clsDlgWaiteForModless(this);
    waitNotice_->hide();
}

void CQmxControlDlg::onTimer()
{
    if (firstTick_) {
        firstTick_ = false;
        timer_.start(kTickMs);
    }
    refreshUnitList();
    followPublishing();
}

int CQmxControlDlg::portOfItem(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= ports_.listToPort.size())
        return -1;
    return ports_.listToPort[static_cast<std::size_t>(index)];
}

void CQmxControlDlg::refreshUnitList()
{
    ++refreshCount_;
    CComboFocus* list = unitList();
    // The user is choosing an item: leave the list alone this tick.
    if (list->hasFocusFlag())
        return;
    // The ports of lost units count as free for discovery: their units may be back.
    const std::vector<LostUnit> lost = lostUnits();
    std::array<int, PortTable::kPorts> busy = ports_.connected;
    for (const LostUnit& l : lost)
        busy[static_cast<std::size_t>(l.port)] = 0;
    const ReconnectPlan plan = planReconnects(
        autoReconnect_, lost, env_.discover ? env_.discover(busy) : std::vector<ListedUnit>{}, refusedPorts_);
    refusedPorts_ = plan.refused;
    std::vector<ListedUnit> units = plan.shown;
    const bool same = units.size() == listed_.size() &&
                      std::equal(units.begin(), units.end(), listed_.begin(),
                                 [](const auto& a, const auto& b) { return a.text == b.text && a.device == b.device; });
    if (!same) {
        // Rebuilt from scratch; the selection keeps its position, not its text.
        const int selected = list->currentIndex();
        const QSignalBlocker block(list);
        list->clear();
        ports_.listToPort.clear();
        for (std::size_t i = 0; i < units.size(); ++i) {
            QString text = QString::fromStdString(units[i].text);
            // The item's own text ends in a line feed; the box shows it without.
            list->addItem(text.endsWith('\n') ? text.chopped(1) : text, text);
            list->setItemData(static_cast<int>(i), QString::fromStdString(units[i].device), Qt::ToolTipRole);
            ports_.listToPort.push_back(static_cast<int16_t>(units[i].port));
        }
        listed_ = std::move(units);
        int index = std::min(selected, list->count() - 1);
        if (index < 0)
            index = 0;
        list->setCurrentIndex(list->count() > 0 ? index : -1);
        dlg::fitText(list); // the box shows its entries whole: "QMX-101(COM201)"
        if (list->lineEdit())
            list->lineEdit()->setCursorPosition(0);
    } else if (list->currentIndex() < 0 && list->count() > 0) {
        list->setCurrentIndex(0);
    }
    // Monitor windows the user closed (hidden) free their ports: place and interval are kept.
    for (int port = 0; port < PortTable::kPorts; ++port) {
        CFrmQmx* monitor = ports_.monitors[static_cast<std::size_t>(port)];
        if (ports_.connected[static_cast<std::size_t>(port)] && monitor && !monitor->isVisible()) {
            recordMonitor(port);
            ports_.connected[static_cast<std::size_t>(port)] = 0;
        }
    }
    reconnect(plan);
}

std::vector<LostUnit> CQmxControlDlg::lostUnits() const
{
    std::vector<LostUnit> lost;
    if (!autoReconnect_)
        return lost;
    for (int port = 0; port < PortTable::kPorts; ++port) {
        const CFrmQmx* monitor = ports_.monitors[static_cast<std::size_t>(port)];
        if (ports_.connected[static_cast<std::size_t>(port)] && monitor && monitor->isVisible() && monitor->lost())
            lost.push_back({port, monitor->type()});
    }
    return lost;
}

void CQmxControlDlg::reconnect(const ReconnectPlan& plan)
{
    for (int port : plan.otherModel)
        if (CFrmQmx* monitor = ports_.monitors[static_cast<std::size_t>(port)])
            monitor->addEvent(kEventOtherModel, true);
    for (const ListedUnit& unit : plan.tries) {
        CFrmQmx* monitor = ports_.monitors[static_cast<std::size_t>(unit.port)];
        if (closed_ || !monitor || !monitor->lost() || !autoReconnect_)
            continue;
        const UserSetup kept = monitor->userSetup();
        const Connected result = connectUnit(unit.port, QString::fromStdString(unit.text), &kept);
        if (result == Connected::Yes)
            continue;
        // Tried again once the unit has left the list and come back.
        refusedPorts_.insert(unit.port);
        if (CFrmQmx* still = ports_.monitors[static_cast<std::size_t>(unit.port)])
            still->addEvent(result == Connected::OtherModel ? kEventOtherModel : kEventReconnectFailed, true);
    }
}

void CQmxControlDlg::setAutoReconnect(bool on)
{
    autoReconnect_ = on;
    if (reconnectItem_ && reconnectItem_->isChecked() != on)
        reconnectItem_->setChecked(on);
    for (const auto& monitor : ports_.monitors)
        if (monitor)
            monitor->setQuietLoss(on);
    if (!on)
        refusedPorts_.clear();
}

void CQmxControlDlg::addReconnectMenu()
{
    autoReconnect_ = loadAutoReconnect(location_.appIni);
    QMenu* menu = settingsMenu();
    if (!menu)
        return;
    reconnectItem_ = menu->addAction(QString::fromUtf8("自動再接続"));
    reconnectItem_->setCheckable(true);
    reconnectItem_->setChecked(autoReconnect_);
    connect(reconnectItem_, &QAction::toggled, this, [this](bool on) {
        setAutoReconnect(on);
        saveAutoReconnect(location_.appIni, on);
    });
}

QMenu* CQmxControlDlg::settingsMenu() const
{
    if (menuBar())
        for (QAction* a : menuBar()->actions())
            if (a->menu() && a->text() == QString::fromUtf8("設定(&S)"))
                return a->menu();
    return nullptr;
}

void CQmxControlDlg::addPublishMenu()
{
    if (QMenu* menu = settingsMenu()) {
        publishItem_ = menu->addAction(QString::fromUtf8(str::kMqttMenu));
        connect(publishItem_, &QAction::triggered, this, &CQmxControlDlg::publishDialog);
    }
}

void CQmxControlDlg::startPublishing()
{
    const PublishSettings saved = loadPublishSettings(location_.appIni);
    PublishSettings settings = saved;
    std::string password;
    std::string error;
    if (saved.enabled) {
        const auto refusal = checkPublishSettings(saved, std::string());
        if (refusal)
            error = refusal->reason;
        else if (!saved.user.empty() && !loadPasswordFile(passwordFilePath(location_.appIni), password, error))
            error = std::string(str::kMqttPasswordFile) + error;
        if (!error.empty()) {
            // Nothing goes out until the user mends the settings (the dialog says what is wrong).
            settings.enabled = false;
            ui::messageBox(this, QString::fromUtf8(str::kMqttNotStarted) + QString::fromStdString(error));
        }
    }
    showMetricsRefusal(ProgramPublisher::instance().configure(settings, password));
}

void CQmxControlDlg::showMetricsRefusal(const std::string& error)
{
    if (!error.empty())
        ui::messageBox(this, QString::fromUtf8(str::kMqttMetricsNotStarted) + QString::fromStdString(error));
}

void CQmxControlDlg::publishDialog()
{
    CDlgMqtt dialog(location_.appIni, this);
    if (!dialog.Run() || closingRequested())
        return;
    showMetricsRefusal(ProgramPublisher::instance().configure(dialog.settings(), dialog.password()));
}

void CQmxControlDlg::followPublishing()
{
    std::set<int> running;
    std::set<int> lost;
    for (int port = 0; port < PortTable::kPorts; ++port) {
        const CFrmQmx* monitor = ports_.monitors[static_cast<std::size_t>(port)];
        if (ports_.connected[static_cast<std::size_t>(port)] && monitor && monitor->isVisible() &&
            monitor->unitHandle() >= 0)
            (monitor->lost() ? lost : running).insert(monitor->unitHandle());
    }
    ProgramPublisher& publisher = ProgramPublisher::instance();
    publisher.keepOnly(running, lost);
    publisher.refreshMetrics();
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    for (const std::string& line : publisher.takeStatusLines(now))
        if (debugWindow_)
            debugWindow_->AppendMessage(QStringLiteral("MQTT ") + QString::fromStdString(line));
}

void CQmxControlDlg::recordMonitor(int port)
{
    CFrmQmx* monitor = ports_.monitors[static_cast<std::size_t>(port)];
    if (!monitor)
        return;
    const int type = ports_.unitTypes[static_cast<std::size_t>(port)];
    QPoint place = placeToStore(*monitor);
    // Where the window system keeps places to itself (Wayland), the saved place stays as it was.
    const int saved = settings_.saved.find(type, port);
    if (!windowPlacesKept() && saved >= 0)
        place = {settings_.saved.entries()[static_cast<std::size_t>(saved)].left,
                 settings_.saved.entries()[static_cast<std::size_t>(saved)].top};
    settings_.saved.addOrReplace(type, port, place.x(), place.y(), monitor->interval());
}

void CQmxControlDlg::placeNew(CFrmQmx* monitor)
{
    auto rect = [](const QRect& r) { return Rect{r.x(), r.y(), r.width(), r.height()}; };
    std::vector<Rect> ours;
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != monitor && w->isVisible() && !w->isMinimized() && w->windowType() != Qt::Popup &&
            w->windowType() != Qt::ToolTip)
            ours.push_back(rect(w->frameGeometry()));
    std::vector<Rect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back(rect(screen->availableGeometry()));
    // A window never shown has no frame yet: it will get one like the main window's.
    QSize size = monitor->frameGeometry().size().expandedTo(monitor->sizeHint());
    if (monitor->frameGeometry() == monitor->geometry())
        size += frameGeometry().size() - geometry().size();
    const Point p = placeNewWindow(screens, rect(frameGeometry()), ours, size.width(), size.height());
    monitor->move(p.x, p.y);
}

void CQmxControlDlg::failConnection(int port)
{
    QmxStop(port);
    ui::messageBox(this, QString::fromUtf8(str::kConnectFailed), QString(), ui::Icon::Stop);
    ports_.connected[static_cast<std::size_t>(port)] = 0;
}

void CQmxControlDlg::connectSelected()
{
    const int item = unitList()->currentIndex();
    if (item < 0 || closingRequested())
        return;
    const int port = portOfItem(item);
    if (port < 0 || port >= PortTable::kPorts || ports_.connected[static_cast<std::size_t>(port)])
        return;
    ports_.connected[static_cast<std::size_t>(port)] = 1;
    switch (connectUnit(port, unitList()->itemData(item).toString(), nullptr)) {
    case Connected::Yes:
        break;
    case Connected::Stopped:
        ports_.connected[static_cast<std::size_t>(port)] = 0;
        break;
    default:
        failConnection(port);
        break;
    }
}

CQmxControlDlg::Connected CQmxControlDlg::connectUnit(int port, const QString& entry, const UserSetup* kept)
{
    QPointer<CFrmQmx>& monitor = ports_.monitors[static_cast<std::size_t>(port)];
    // The waits below run the event loop (windows keep painting); the list's refresh holds still
    // meanwhile, or its sweep would take the reused, still hidden window for one the user
    // closed and free the port being connected.
    const bool ticking = timer_.isActive();
    timer_.stop();
    const auto resume = qScopeGuard([this, ticking] {
        if (ticking && !closed_)
            timer_.start(kTickMs);
    });
    // The lost unit's window lets go of the port: the unit starts afresh on it.
    if (kept && monitor)
        monitor->stopAcquisition();
    // A wireless relay unit is asked for its mode first, over its own port, closed again
    // before the device library opens it. Unattended, nothing is shown and nothing is set.
    RelayUi relayUi = relayUi_.message ? relayUi_ : programRelayUi(this);
    if (kept) {
        relayUi.message = [](const QString&) {};
        relayUi.settingsDialog = [](relay::RelayLink&, const std::string&, bool) { return 1; };
    }
    if (!relayIdentification(entry, port, kUnitBaud, settings_.inHouse, relayUi) || closingRequested())
        // the identification said why, if anything; a program that is ending goes no further
        return kept && !closingRequested() ? Connected::Failed : Connected::Stopped;
    const int handle = QmxStart(port, kUnitBaud, kStartInterval);
    if (handle < 0)
        return Connected::Failed;
    TypeWait wait;
    // A termination request ends the wait at once, as a failure.
    wait.getType = [handle] { return closingRequested() ? -1 : QmxGetType(handle); };
    wait.step = [this, kept](int n) {
        if (!kept && waitNotice_)
            waitNotice_->SetStep(n);
    };
    wait.now = [] { return tickCount(); };
    // The windows keep painting through the wait (the notice shows its text and progress);
    // the user's input waits until the unit has answered.
    wait.sleep = [] { waitStepKeepingWindowsPainted(); };
    if (!kept) {
        waitNotice_->show();
        waitNotice_->repaint();
    }
    const int type = waitForUnitType(wait);
    if (closed_ || closingRequested()) { // the program is ending: the unit is let go without a word
        if (!closed_ && !kept)
            waitNotice_->hide();
        QmxStop(handle);
        return Connected::Stopped;
    }
    if (!kept)
        waitNotice_->hide();
    if (type < 0 || (kept && (!monitor || monitor->type() != type))) {
        QmxStop(handle);
        return type < 0 ? Connected::Failed : Connected::OtherModel;
    }
    char version[260] = {};
    QmxGetVersion(handle, version, sizeof version);
    const Placement place = placementFor(settings_.saved, type, port);
    ++ports_.windowCounter;
    if (monitor && monitor->type() != type) {
        delete monitor.data();
        monitor = nullptr;
    }
    if (!monitor) {
        monitor = new CFrmQmx(ports_.windowCounter);
        monitor->setAttribute(Qt::WA_DeleteOnClose, false);
        if (place.havePosition)
            monitor->move(place.left, place.top);
    }
    monitor->setQuietLoss(autoReconnect_);
    monitor->Setup(handle, type, version, kUnitBaud, kept ? kept->interval : place.interval, settings_.saveFolder);
    if (kept) {
        monitor->restoreUserSetup(*kept);
    } else {
        if (!place.havePosition && !monitor->isVisible() && windowPlacesKept())
            placeNew(monitor);
        monitor->showNormal();
    }
    ports_.unitTypes[static_cast<std::size_t>(port)] = static_cast<int16_t>(type);
    if (const ModelInfo* model = modelByType(type))
        ProgramPublisher::instance().unitStarted(handle, *model);
    return Connected::Yes;
}

void CQmxControlDlg::onCommand(int id)
{
    switch (id) {
    case res::kIdConnect:
        connectSelected();
        break;
    case res::kIdShowGraph:
        GraphSetSaveFolder(settings_.saveFolder.c_str()); // the export dialogs start there
        GraphOpen();
        break;
    case res::kIdDebug:
        if (!debugWindow_) {
            debugWindow_ = new clsDlgDebug(nullptr);
            debugWindow_->show();
        }
        break;
    case res::kCmdExit:
        closeSequence(0);
        break;
    case res::kCmdSaveFolder:
        chooseSaveFolder();
        break;
    case res::kCmdHelp:
        openHelp();
        break;
    case res::kCmdAbout: {
        CDlgAbout about(nullptr);
        about.ShowVersion(QStringLiteral("QmxControl"), QString::fromUtf8(str::kAppVersion));
        break;
    }
    default:
        break;
    }
}

void CQmxControlDlg::openHelp()
{
    // Nothing that opens is a failure the user must hear of, with the page to open by hand.
    const QString page = QString::fromStdString(location_.helpFile);
    ui::openWithDesktop(page, [owner = QPointer<CQmxControlDlg>(this), page] {
        ui::appMessageBox(owner, QString::fromUtf8(str::kHelpOpenFailed) + page, ui::Icon::Stop);
    });
}

void CQmxControlDlg::chooseSaveFolder()
{
    if (ports_.anyConnected()) {
        ui::messageBox(this, QString::fromUtf8(str::kUnitsConnected));
        return;
    }
    const QString chosen = ui::shell().chooseFolder(this, QString::fromUtf8(str::kChooseFolderTitle),
                                                    QString::fromStdString(settings_.saveFolder));
    if (chosen.isEmpty())
        return;
    const std::string path = chosen.toStdString();
    if (folderWriteTest(path) == 0)
        settings_.saveFolder = withSlash(path);
    else
        ui::appMessageBox(this, QString::fromUtf8(str::kNotWritable) + chosen, ui::Icon::Stop);
}

void CQmxControlDlg::onMessage(const LpMessage& message)
{
    if (message.message != kMsgDebug || !debugWindow_)
        return;
    char text[kDebugTextBuffer];
    // A message whose text the library no longer holds comes back empty: nothing to show.
    if (QmxDebMesDataGet(text, kDebugTextBuffer, message.wparam, message.lparam) > 0)
        debugWindow_->AppendMessage(QString::fromUtf8(text));
}

void CQmxControlDlg::stopRequests()
{
    for (const auto& monitor : ports_.monitors)
        if (monitor && monitor->unitHandle() >= 0 && monitor->panel() && monitor->panel()->thread())
            monitor->panel()->thread()->setClosing();
}

void CQmxControlDlg::closeEvent(QCloseEvent* event)
{
    if (insideWaitOrDialog() && !closed_) {
        // A wait or a dialog is up below: the close comes once they have ended.
        event->ignore();
        terminationRequest();
        return;
    }
    stopRequests();
    closeSequence(0);
    event->accept();
}

void CQmxControlDlg::terminationRequest()
{
    if (closed_)
        return;
    requestClosing();
    closeWhenUnwound();
    if (!closed_ && !closeTimer_.isActive())
        closeTimer_.start();
}

void CQmxControlDlg::closeWhenUnwound()
{
    if (closed_)
        return;
    if (insideWaitOrDialog()) {
        requestClosing(); // a dialog that came up meanwhile ends as well
        return;
    }
    closeTimer_.stop();
    stopRequests();
    closeSequence(0);
}

void CQmxControlDlg::closeSequence(int result)
{
    if (closed_)
        return;
    closed_ = true;
    closeTimer_.stop();
    // 1. Every monitor window's place and interval.
    for (int port = 0; port < PortTable::kPorts; ++port)
        recordMonitor(port);
    // 2. Graph library.
    GraphClose();
    GraphTerminate();
    graphInitialised_ = false;
    // 3. Monitor windows (each stops its unit).
    for (auto& monitor : ports_.monitors) {
        delete monitor.data();
        monitor = nullptr;
    }
    // The units' publishers send what waits and mark them "offline".
    ProgramPublisher::instance().stopAll(kPublishStopMs);
    // 4. Timer.
    timer_.stop();
    // 5. Device library.
    QmxDebMesSet(nullptr, 0);
    QmxTerminate();
    // 6. Settings.
    saveSettings(location_.appIni, settings_);
    // 7. Wait notice.
    delete waitNotice_;
    waitNotice_ = nullptr;
    if (debugWindow_)
        debugWindow_->close();
    // 8. End.
    done(result);
}

} // namespace qmx
