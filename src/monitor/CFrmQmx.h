#pragma once
// The monitor window of one connected unit: the model panel on top; below it
// HOLD/RUN, the interval field with "SET", the status, port, baud and range
// texts, the newest unit event and a fold-out list of the last ten events.
// Closing it stops acquisition and hides it; the main window reuses it.

#include <QTimer>

#include <array>
#include <ctime>
#include <string>

#include "device/Reconnect.h"

#include "platform/TemplateDialog.h"
#include "qmx.h"

namespace qmx {

class AlarmController;
class CSheet;
class CEditInt;
class CButtonEx;
class CStaticEx;

// Accepted interval of a unit type on "SET": 10-60000 ms for the QMX-106, 100-60000 ms otherwise.
bool intervalAccepted(int type, int interval);
// Which event entry each of the ten rows shows, top to bottom: the newest first, then older ones, wrapping.
std::array<int, 10> eventRowOrder(int newest);
// Data file path: folder + model name + "_YYMMDDhhmmss.csv".
std::string dataFilePath(const std::string& folder, const std::string& modelName, const struct tm& local);

class CFrmQmx : public CDialogLp {
    Q_OBJECT
public:
    explicit CFrmQmx(int graphSource, QWidget* owner = nullptr);
    ~CFrmQmx() override;

    // Attaches a started unit and starts acquisition; the panel is made on the first set-up only.
    int Setup(int handle, int type, const std::string& version, int baud, int interval, const std::string& saveFolder);
    // The set-up of a reused window, before its acquisition starts again: not held, the range
    // line cleared and the panel as a fresh one (CSheet::resetToFresh); what the user had
    // chosen on the panel is not kept.
    void resetReusedWindow();
    // Stops acquisition and releases the unit (code 5, and before the window is destroyed).
    void stopAcquisition();
    // The main window's stop request: acquisition winds down and the window hides.
    void requestClose();
    void fitAroundPanel(int panelHeight);

    // What the panel tells its window.
    void showStatus(const QString& text);    // status line, black
    void showRangeText(const QString& text); // the range line
    void changeSettled();                    // a range or interval change settled: "SET" comes back
    void stopAndHide();                      // the window is closing: stop acquisition and hide
    void unitLost();                         // the unit's port has gone
    bool lost() const { return lost_; }

    // Automatic reconnect: what the user had set (taken before the unit is started again), and
    // bringing it back after the set-up: hold, range, the log resumed in its file, and the
    // events of the unit leaving and coming back.
    UserSetup userSetup() const;
    void restoreUserSetup(const UserSetup& setup);
    // The unit left at this local time (0: not lost).
    std::time_t lostAt() const { return lostAt_; }
    // Adds an event of the program's to the event list.
    void addEvent(const char* text, bool alarm, std::time_t when = 0);
    // With the automatic reconnect on, the library's message on the unit's loss is not shown
    // in a box: the status, the event list and the reconnect tell it.
    void setQuietLoss(bool quiet) { quietLoss_ = quiet; }
    // The data file being logged to; empty when not logging.
    const std::string& logPath() const { return logPath_; }

    int unitHandle() const { return handle_; }
    int type() const { return type_; }
    int interval() const { return interval_; }
    int graphSource() const { return graphSource_; }
    bool saving() const { return saving_; }
    bool holding() const { return hold_; }
    bool expanded() const { return expanded_; }
    CSheet* panel() const { return panel_; }
    AlarmController* alarms() const { return alarms_; }
    QString statusText() const;
    QString rangeText() const;
    QString saveMenuText() const;
    // One refresh of the events (what the 500 ms timer does).
    void refreshEvents();

protected:
    void onCommand(int id) override;
    void closeEvent(QCloseEvent* event) override;
    void OnOK() override {}
    void OnCancel() override { requestClose(); }

private:
    void refreshHold();
    void applyInterval();
    void toggleSave();
    void setSaving(bool on);
    void resetEvents();
    void openAlarmSettings();
    void setStatus(const QString& text, const QColor& colour);
    int foldHeight() const;

    int graphSource_;
    int handle_ = -1;
    int type_ = -1;
    int interval_ = 100;
    bool hold_ = false;
    bool saving_ = false;
    bool expanded_ = false;
    bool fitted_ = false;
    bool lost_ = false;
    bool quietLoss_ = false;
    int messageDeferred_ = 0; // refreshes a message has waited
    std::time_t lostAt_ = 0;
    std::string logPath_;       // the file of the running log
    long long logEndedMs_ = -1; // when the library ended the log by itself
    std::string resumePath_;    // the log to go on with after a reconnect
    std::string saveFolder_;
    CSheet* panel_ = nullptr;
    AlarmController* alarms_ = nullptr;
    QTimer timer_;
    QmxErrMesBlock block_{};
    QmxErrMesBlock shown_{};
};

} // namespace qmx
