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
#include <string>

#include "app/CDialogLp2.h"
#include "app/Folders.h"
#include "app/Settings.h"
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
    static constexpr int kListMap = 16;
    int windowCounter = 0;
    std::array<int16_t, kListMap> listToPort{};
    std::array<int16_t, kPorts> unitTypes{};
    std::array<int, kPorts> connected{};
    std::array<QPointer<CFrmQmx>, kPorts> monitors{};

    PortTable()
    {
        listToPort.fill(-1);
        unitTypes.fill(-1);
    }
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
    void failConnection(int port);
    // Places a monitor window that has no saved place clear of the others.
    void cascade(CFrmQmx* monitor);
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
    QPointer<clsDlgDebug> debugWindow_;
    clsDlgWaiteForModless* waitNotice_ = nullptr;
};

} // namespace qmx
