#pragma once
// The base of every model panel: a child dialog inside its monitor window
// that owns the unit's acquisition thread, receives its messages and shows
// its readings.

#include <memory>
#include <string>

#include "monitor/CThreadGet.h"
#include "platform/TemplateDialog.h"

namespace qmx {

class CFrmQmx;

class CSheet : public CDialogLp {
    Q_OBJECT
public:
    CSheet(int templateId, CFrmQmx* monitor, const std::map<int, dlg::DialogForm::Factory>& factories = {});
    ~CSheet() override;

    // Runs the panel's initialisation: reports its size to the monitor window, then the model part.
    void initialise();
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
    // A range or interval change has settled: "SET" comes back; a panel re-enables its own controls.
    virtual void RangeChangeDone();

protected:
    // The model part of the initialisation.
    virtual void initPanel() {}
    void onMessage(const LpMessage& message) override;
    CFrmQmx* monitor() const { return monitor_; }

private:
    CFrmQmx* monitor_;
    std::unique_ptr<CThreadGet> thread_;
};

// A model whose panel is not built yet: says so plainly; readings go to the graph and the data file.
class CSheetPending : public CSheet {
    Q_OBJECT
public:
    CSheetPending(CFrmQmx* monitor, const QString& modelName);
    void ShowReading(const ReadingRecord&) override {}

protected:
    void initPanel() override;

private:
    QString modelName_;
};

// The panel of a unit type (the catalogue's panel class).
CSheet* createPanel(int type, CFrmQmx* monitor);

} // namespace qmx
