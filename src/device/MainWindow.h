#pragma once
// The main window: the unit list, "接続", "グラフ表示" and the menu. It
// settles the settings files, loads the settings, checks the driver, starts
// the device and graph libraries, refreshes the unit list every second and,
// on close, stops everything in order and saves the settings.

#include <QPointer>
#include <QTimer>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/CDialogLp2.h"
#include "app/Folders.h"
#include "app/Settings.h"
#include "device/Reconnect.h"
#include "diag/DebugWindow.h"
#include "qmx/discovery.h"
#include "relay/RelayIdentify.h"

namespace qmx {

class CComboFocus;
class CFrmQmx;
class CEditInt;
class clsDlgWaiteForModless;

// What the main window needs from its surroundings; tests hand in their own.
struct MainWindowEnv {
    std::string exePath;
    // Folder library and file system; its message hook is set by the window.
    std::function<FolderEnv(std::function<void(const std::string&)>)> folders = systemFolderEnv;
    // The driver check: the message to show, or nullopt.
    std::function<std::optional<std::string>()> driverCheck;
    // The attached units that are not connected.
    std::function<std::vector<ListedUnit>(const std::array<int, 255>& connected)> discover = discoverAttachedUnits;
};

// Connected units by COM port.
struct PortTable {
    static constexpr int kPorts = 255;
    int windowCounter = 0;
    // Entry i: the COM port of list item i; as long as the list.
    std::vector<int16_t> listToPort;
    std::array<int16_t, kPorts> unitTypes{};
    std::array<int, kPorts> connected{};
    std::array<QPointer<CFrmQmx>, kPorts> monitors{};

    PortTable() { unitTypes.fill(-1); }
    bool anyConnected() const;
};

class CQmxControlDlg : public CDialogLp2 {
    Q_OBJECT
public:
    explicit CQmxControlDlg(MainWindowEnv env, QWidget* parent = nullptr);
    ~CQmxControlDlg() override;

    // Start steps, in order; run once by the constructor.
    const SettingsLocation& location() const { return location_; }
    const AppSettings& settings() const { return settings_; }
    AppSettings& settings() { return settings_; }
    PortTable& ports() { return ports_; }
    bool graphInitialised() const { return graphInitialised_; }
    int timerInterval() const { return timer_.interval(); }
    bool timerActive() const { return timer_.isActive(); }
    CComboFocus* unitList() const;
    // COM port number of list item @p index, or -1.
    int portOfItem(int index) const;
    // Rebuilds the unit list (what the timer does every second).
    void refreshUnitList();
    clsDlgDebug* debugWindow() const { return debugWindow_; }
    clsDlgWaiteForModless* waitNotice() const { return waitNotice_; }
    int refreshCount() const { return refreshCount_; }
    bool closed() const { return closed_; }

    // The close sequence; runs once, whatever asks for it.
    void closeSequence(int result);
    // A request to end the program (a termination signal, the window manager's close): the
    // waits and modal dialogs that are up end as "cancel", and the close sequence runs as soon
    // as none is left below it.
    void terminationRequest();
    // "接続": connects the selected unit and opens (or reuses) its monitor window.
    void connectSelected();
    // "自動再接続": a unit that was unplugged connects by itself when it is listed again.
    bool autoReconnect() const { return autoReconnect_; }
    void setAutoReconnect(bool on);

protected:
    void onCommand(int id) override;
    void onMessage(const LpMessage& message) override;
    void closeEvent(QCloseEvent* event) override;
    void OnOK() override {}
    void OnCancel() override {}

    // What the relay identification shows (tests replace it); empty: the program's own.
    void setRelayUi(RelayUi ui) { relayUi_ = std::move(ui); }

private:
    void initDialog();
    void onTimer();
    void stopRequests();
    void closeWhenUnwound();
    void chooseSaveFolder();
    void openHelp();
    void failConnection(int port);
    // Stopped: the relay identification ended it (and said why), or the program closed meanwhile.
    enum class Connected { Yes, Failed, OtherModel, Stopped };
    // The connection of the unit on @p port, listed as @p entry, once its port is marked as
    // connecting: for "接続", or, with @p kept, the automatic reconnect of its lost monitor
    // window, which then gets back what the user had set and shows no message.
    Connected connectUnit(int port, const QString& entry, const UserSetup* kept);
    // Lost units' monitor windows, and their units listed again (a refresh's part).
    std::vector<LostUnit> lostUnits() const;
    void reconnect(const ReconnectPlan& plan);
    void addReconnectMenu();
    // The program's own "設定(&S)" menu; null without a menu bar.
    QMenu* settingsMenu() const;
    // MQTT publishing: its menu item, its start with the saved settings, and its dialog.
    void addPublishMenu();
    void startPublishing();
    void publishDialog();
    // Publishing follows the units that run; its news goes to the debug window.
    void followPublishing();
    void showMetricsRefusal(const std::string& error);
    // Places a monitor window that has no saved place in the first free spot beside ours.
    void placeNew(CFrmQmx* monitor);
    void recordMonitor(int port);
    void showMessage(const std::string& text);

    MainWindowEnv env_;
    FolderEnv folders_;
    SettingsLocation location_;
    AppSettings settings_;
    PortTable ports_;
    QTimer timer_;
    QTimer closeTimer_; // retries the close sequence of a termination request until no wait is left
    RelayUi relayUi_;
    bool firstTick_ = true;
    bool graphInitialised_ = false;
    bool closed_ = false;
    int refreshCount_ = 0;
    std::vector<ListedUnit> listed_;
    bool autoReconnect_ = true;
    std::set<int> refusedPorts_; // lost units' ports not reconnected until their unit leaves
    QAction* reconnectItem_ = nullptr;
    QAction* publishItem_ = nullptr;
    QPointer<clsDlgDebug> debugWindow_;
    clsDlgWaiteForModless* waitNotice_ = nullptr;
};

} // namespace qmx
