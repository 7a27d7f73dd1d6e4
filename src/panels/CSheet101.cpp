/*
 * Drives the single-value voltmeter panel. Each reading is formatted by format101 with the current
 * digit cut and range selection. A range button first disables all three range buttons and then
 * asks the thread for the new selection. RangeChangeDone enables the buttons again to suit the
 * selection. The digit cut only changes local state, held between 0 and 3.
 */
#include "panels/CSheet101.h"

#include <QPushButton>

#include "controls/CStaticEx.h"
#include "monitor/CFrmQmx.h"
#include "panels/Format101.h"
#include "res/Templates.h"

namespace qmx {

namespace {

dlg::DialogForm::Factory staticEx()
{
    return [](QWidget* p) -> QWidget* { return new CStaticEx(p); };
}

} // namespace

CSheet101::CSheet101(CFrmQmx* monitor)
    : CSheet(res::kDlgPanelRange, monitor, {{res::kIdValue, staticEx()}, {res::kIdUnit, staticEx()}})
{}

CStaticEx* CSheet101::valueDisplay() const { return item<CStaticEx>(res::kIdValue); }
CStaticEx* CSheet101::unitLabel() const { return item<CStaticEx>(res::kIdUnit); }

void CSheet101::initPanel()
{
    const QString gothic = QStringLiteral("ＭＳ ゴシック");
    unitLabel()->SetFontFace(gothic, 16, 32).SetTextColour(QColor(255, 0, 0));
    valueDisplay()->SetFontFace(gothic, 27, 54).SetBackColour(QColor(0, 0, 0)).SetTextColour(QColor(255, 0, 0));
    digitCut_ = 0;
    rangeSelection_ = 0;
    initialRange = 0; // automatic ranging when acquisition starts
    initialisedFlag = 1;
    // Sends the monitor window a kMsgFrame message with wparam 1 and the text RUN; this is skipped
    // when the sheet has no monitor.
    if (monitor())
        postMessage(monitor(), kMsgFrame, 1, 0, QStringLiteral("RUN"));
}

void CSheet101::ShowReading(const ReadingRecord& r)
{
    const auto shown = format101(r.values[0], r.range, digitCut_, rangeSelection_);
    // A reading that format101 cannot show leaves the value, unit and range line as they were.
    if (!shown)
        return;
    valueDisplay()->setText(shown->value);
    unitLabel()->setText(shown->unit);
    if (monitor())
        postMessage(monitor(), kMsgFrame, 2, 0, shown->rangeText);
}

void CSheet101::setRangeButtons(bool enabled)
{
    for (int id : {res::kIdUp, res::kIdDown, res::kIdAuto})
        control(id)->setEnabled(enabled);
}

void CSheet101::rangeRequest()
{
    // While a change is pending the selection has moved but the unit is not told.
    if (thread())
        thread()->RequestRange(rangeSelection_);
}

void CSheet101::onCommand(int id)
{
    switch (id) {
    case res::kIdUp:
        // Selection 4 is the top. Up at 4 returns before the buttons are disabled, so they stay
        // usable.
        if (rangeSelection_ == 4)
            return;
        setRangeButtons(false);
        ++rangeSelection_;
        rangeRequest();
        break;
    case res::kIdDown:
        // Down at 0 does nothing; going down from 1 reaches 0, the same selection that AUTO sets.
        if (rangeSelection_ < 1)
            return;
        setRangeButtons(false);
        --rangeSelection_;
        rangeRequest();
        break;
    case res::kIdAuto:
        setRangeButtons(false);
        rangeSelection_ = 0;
        rangeRequest();
        break;
    case res::kIdLeft:
        // The digit cut is clamped to 0..3: Left at 0 stays 0, Right at 3 stays 3.
        digitCut_ = std::max(digitCut_ - 1, 0);
        break;
    case res::kIdRight:
        digitCut_ = std::min(digitCut_ + 1, 3);
        break;
    default:
        break;
    }
}

void CSheet101::RangeChangeDone()
{
    CSheet::RangeChangeDone();
    // Up stays enabled below 4 and Down only above 1, so from selection 1 or 0 Down stays
    // disabled.
    control(res::kIdUp)->setEnabled(rangeSelection_ < 4);
    control(res::kIdDown)->setEnabled(rangeSelection_ > 1);
    control(res::kIdAuto)->setEnabled(true);
}

} // namespace qmx
