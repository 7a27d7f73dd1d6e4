#pragma once
// The alarms of one monitor window: its rules loaded from the INI file, fed by the unit's
// acquisition thread, and what a change of state does: the red frame, a line in the unit's
// events, a marker on the graph, a row in alarms.csv, the rule's command and a desktop
// notification.

#include <QObject>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "alarm/UnitAlarms.h"
#include "qmx/alarm_log.h"

namespace qmx {

class AlarmFrame;
class AlarmNotify;

class AlarmController : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 200; // hold times and no-data rules are looked at this often
    static constexpr const char* kLogName = "alarms.csv";

    // The frame is made inside @p frameParent.
    explicit AlarmController(QWidget* frameParent, QObject* parent = nullptr);
    ~AlarmController() override;

    // A unit was attached: its rules are read from the INI file and fed from now on.
    // @p valueDisplay is what the frame surrounds.
    void start(int handle, int modelCode, int graphSource, const std::string& saveFolder, QWidget* valueDisplay);
    // The unit is released: nothing more is fed; raised alarms are let go.
    void stop();
    // New rules for the unit (the dialog saved them); their alarms start from normal.
    void setRules(const std::vector<alarm::Rule>& rules);
    std::vector<alarm::Rule> rules() const { return alarms_->rules(); }

    // The user acknowledges every raised alarm (menu, a click on the frame).
    void acknowledgeAll();
    // The user acknowledges one alarm (a notification's action).
    void acknowledge(int generation, int index);

    UnitAlarms& alarms() { return *alarms_; }
    AlarmFrame* frame() const { return frame_; }
    AlarmNotify* notifier() const { return notify_; }
    int modelCode() const { return modelCode_; }
    int port() const { return handle_; }
    // The alarm log of the save folder ("" before the first start).
    std::string logPath() const;

signals:
    // A change of state was shown, logged and told (for whoever watches, the tests).
    void handled(const AlarmNotice& notice);

protected:
    void customEvent(QEvent* event) override;

private:
    void handle(const std::vector<AlarmNotice>& notices);
    void tell(const AlarmNotice& notice);

    std::shared_ptr<UnitAlarms> alarms_ = std::make_shared<UnitAlarms>();
    AlarmFrame* frame_;
    AlarmNotify* notify_;
    QTimer timer_;
    int handle_ = -1;
    int modelCode_ = 0;
    int graphSource_ = 0;
    std::string saveFolder_;
    alarm::AlarmLog log_;
    std::string logOpenPath_; // the path log_ has open
    bool logFailed_ = false;  // said once per folder
};

} // namespace qmx
