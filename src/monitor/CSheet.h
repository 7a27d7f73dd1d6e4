#pragma once
// The base of every model panel: a child dialog inside its monitor window
// that owns the unit's acquisition thread, receives its messages and shows
// its readings. It does what every panel must: report its size, set the
// range the thread starts with, the initialised flag and "RUN", and send
// device requests through the thread's change-pending gate.

#include <memory>
#include <string>

#include "monitor/CThreadGet.h"
#include "platform/TemplateDialog.h"

namespace qmx {

class CFrmQmx;
struct ModelInfo;

class CSheet : public CDialogLp {
    Q_OBJECT
public:
    CSheet(int templateId, CFrmQmx* monitor, const std::map<int, dlg::DialogForm::Factory>& factories = {});
    ~CSheet() override;

    // Runs the panel's initialisation: reports its size to the monitor window, then the model part,
    // then the range the thread starts with, the initialised flag and "RUN".
    void initialise();
    // Brings a reused panel back to the state of a fresh one: the model part as its
    // initialisation leaves it, not held, no change kept, the range the thread starts with.
    // The unit's readings then bring it to the unit's state. The monitor window's set-up of a
    // reused window calls it before acquisition starts again.
    void resetToFresh();
    // Starts the unit's acquisition thread (nothing when one runs already).
    void StartAcquisition(int handle, int type, int graphSource, const std::string& graphName);
    void StopAcquisition();

    CThreadGet* thread() const { return thread_.get(); }
    int initialRange = -1;
    int interval = 500;
    int initialisedFlag = 0;
    int startedFlag = 0;
    int hold = 0;

    // Shows one reading (model part).
    virtual void ShowReading(const ReadingRecord& reading) = 0;
    // A range or interval change has settled: "SET" comes back, and the panel's own controls.
    virtual void RangeChangeDone();
    // A range request that met a pending change and waits for it to settle; -1: none.
    int deferredRange() const { return deferredRange_; }
    // The last range asked for since acquisition started; -1: none.
    int userRange() const { return userRange_; }
    // Asks the unit for @p range once acquisition runs (after the range the thread starts with),
    // as a range request of the panel.
    void reapplyRange(int range) { reapplyRange_ = range; }

protected:
    // The model part of the initialisation that is done once (fonts, captions, layout).
    virtual void initPanel() {}
    // The model part of the state a fresh panel has, set at the initialisation and again on a
    // reused window; returns the range the thread sets when it starts (-1: none).
    virtual int resetPanel() { return -1; }
    // Puts the text of the panel's template back into a static or a button.
    void restoreTemplateText(int id);
    // The panel's own controls after a change has settled (and on a new start).
    virtual void enableControls() {}
    // The unit is gone (true) or attached again (false): the last values must not look live.
    virtual void showUnitLost(bool lost) { (void)lost; }
    void onMessage(const LpMessage& message) override;
    CFrmQmx* monitor() const { return monitor_; }
    // Asks the unit for a range unless a change is pending. With @p deferWhilePending the
    // request is kept and sent when the pending change settles, so that the panel and the
    // unit never stay apart; without it a request during a pending change is dropped.
    // Returns true when the request went to the unit now.
    bool requestRange(int range, bool deferWhilePending);
    // Sends a text command unless a change is pending; returns true when sent.
    bool requestCommand(const std::string& text);
    void showStatus(const QString& text);
    void showRangeText(const QString& text);

private:
    CFrmQmx* monitor_;
    std::unique_ptr<CThreadGet> thread_;
    int deferredRange_ = -1;
    int userRange_ = -1;
    int reapplyRange_ = -1;
};

// The panel of a unit type (the catalogue's panel kind), or nullptr for an unknown type.
CSheet* createPanel(int type, CFrmQmx* monitor);

} // namespace qmx
