#pragma once
// The QMX-131 universal counter panel (template 137): the mode list, the
// mode's choice buttons, the prescaler, DC/AC, the UNDER/OVER limits, and the
// count, frequency or time in green digits.

#include "monitor/CSheet.h"
#include "panels/CounterPanel.h"

namespace qmx {

class CStaticEx;

class CSheet131 : public CSheet {
    Q_OBJECT
public:
    explicit CSheet131(CFrmQmx* monitor);
    void ShowReading(const ReadingRecord& reading) override;

    const CounterSelection& selection() const { return selection_; }
    int remembered() const { return remembered_; }
    bool limitFlag() const { return limitFlag_; }
    CStaticEx* valueDisplay() const;
    CStaticEx* unitLabel() const;
    // Chooses a mode as the user does in the list.
    void chooseMode(int mode);

protected:
    void initPanel() override;
    int resetPanel() override;
    void enableControls() override;
    void showUnitLost(bool lost) override;
    void onCommand(int id) override;
    void onSelectionChange(int id) override;

private:
    void resetSelection();
    void layoutForMode();
    void setControls(bool on);
    void request(int range);
    void sendCommand(const std::string& text);
    void postRangeText();

    CounterSelection selection_;
    int remembered_ = -1;
    bool limitFlag_ = false;
};

} // namespace qmx
