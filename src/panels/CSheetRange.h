#pragma once
// The range-button panel (template 133) of the QMX-101, 102, 103, 104, 105
// and 107: one large value with its unit, "AUTO", "▲", "▼", the digit cut
// "＜", "＞" and two radio buttons, as the model's row of RangePanels says.

#include "monitor/CSheet.h"
#include "panels/RangePanels.h"

namespace qmx {

class CStaticEx;

class CSheetRange : public CSheet {
    Q_OBJECT
public:
    CSheetRange(const RangePanelSpec& spec, CFrmQmx* monitor);
    void ShowReading(const ReadingRecord& reading) override;

    const RangePanelSpec& spec() const { return spec_; }
    const RangeState& state() const { return state_; }
    int rangeSelection() const { return state_.selection; }
    int digitCut() const { return state_.digitCut; }
    CStaticEx* valueDisplay() const;
    CStaticEx* unitLabel() const;

protected:
    void initPanel() override;
    int resetPanel() override;
    void enableControls() override;
    void showUnitLost(bool lost) override;
    void onCommand(int id) override;

private:
    void setChecks(int range);

    const RangePanelSpec& spec_;
    RangeState state_;
};

} // namespace qmx
