#pragma once
// The QMX-101 DC voltmeter panel: one large value, its unit and range, the
// range buttons ("AUTO", "▲", "▼") and the digit cut ("＜", "＞").

#include "monitor/CSheet.h"

namespace qmx {

class CStaticEx;

class CSheet101 : public CSheet {
    Q_OBJECT
public:
    explicit CSheet101(CFrmQmx* monitor);
    void ShowReading(const ReadingRecord& reading) override;
    void RangeChangeDone() override;

    int rangeSelection() const { return rangeSelection_; }
    int digitCut() const { return digitCut_; }
    CStaticEx* valueDisplay() const;
    CStaticEx* unitLabel() const;

protected:
    void initPanel() override;
    void onCommand(int id) override;

private:
    void rangeRequest();
    void setRangeButtons(bool enabled);

    int rangeSelection_ = 0;
    int digitCut_ = 0;
};

} // namespace qmx
