#pragma once
// The channel panel (templates 135, 136, 139, 162 and 163) of the QMX-106, 111,
// 112, 113 and 121: each channel's latest value with its fixed unit, as the
// model's row of ChannelPanels says. No controls; the unit's range is left alone.

#include "monitor/CSheet.h"
#include "panels/ChannelPanels.h"

namespace qmx {

class CStaticEx;

class CSheetChannels : public CSheet {
    Q_OBJECT
public:
    CSheetChannels(const ChannelPanelSpec& spec, CFrmQmx* monitor);
    void ShowReading(const ReadingRecord& reading) override;

    const ChannelPanelSpec& spec() const { return spec_; }
    CStaticEx* valueField(int index) const;

protected:
    void initPanel() override;
    int resetPanel() override;
    void showUnitLost(bool lost) override;

private:
    const ChannelPanelSpec& spec_;
};

} // namespace qmx
