/*
 * Runs the range-button panel for the models listed in RangePanels. The spec decides which buttons
 * and radios show, the value font, and the rule by which rangeReading and pressButton turn
 * readings and presses into changes. The sheet keeps a RangeState and hands it to those functions
 * along with each reading or press. It then applies whatever they return: value, unit, radio
 * marks, range text, range requests and button disabling. enableControls restores the range
 * buttons from settledEnables once a change has settled.
 */
#include "panels/CSheetRange.h"

#include <QAbstractButton>
#include <QButtonGroup>

#include "controls/CStaticEx.h"
#include "platform/DialogTemplate.h"
#include "qmx/catalog.h"
#include "res/Templates.h"

namespace qmx {

namespace {

const QColor kValueText(255, 0, 0);
const QColor kLostText(96, 96, 96);

dlg::DialogForm::Factory staticEx()
{
    return [](QWidget* p) -> QWidget* { return new CStaticEx(p); };
}

// Maps the panel's button ids to Button values; any other id gives nullopt, and onCommand ignores
// it.
std::optional<Button> buttonOf(int id)
{
    switch (id) {
    case res::kIdAuto:
        return Button::Auto;
    case res::kIdUp:
        return Button::Up;
    case res::kIdDown:
        return Button::Down;
    case res::kIdLeft:
        return Button::Left;
    case res::kIdRight:
        return Button::Right;
    case res::kIdSelA:
        return Button::SelA;
    case res::kIdSelB:
        return Button::SelB;
    default:
        return std::nullopt;
    }
}

} // namespace

CSheetRange::CSheetRange(const RangePanelSpec& spec, CFrmQmx* monitor)
    : CSheet(modelByType(spec.type)->panelTemplate, monitor, {{res::kIdValue, staticEx()}, {res::kIdUnit, staticEx()}}),
      spec_(spec)
{}

CStaticEx* CSheetRange::valueDisplay() const { return item<CStaticEx>(res::kIdValue); }
CStaticEx* CSheetRange::unitLabel() const { return item<CStaticEx>(res::kIdUnit); }

void CSheetRange::initPanel()
{
    // The spec shows or hides each group; a hidden button still keeps its id and place.
    for (int id : {res::kIdAuto, res::kIdUp, res::kIdDown})
        control(id)->setVisible(spec_.rangeButtons);
    for (int id : {res::kIdLeft, res::kIdRight})
        control(id)->setVisible(spec_.digitButtons);
    if (spec_.radios != RadioRole::None) {
        auto* a = item<QAbstractButton>(res::kIdSelA);
        auto* b = item<QAbstractButton>(res::kIdSelB);
        a->setText(QString::fromUtf8(spec_.radioCaptions[0]));
        b->setText(QString::fromUtf8(spec_.radioCaptions[1]));
        a->show();
        b->show();
        // Button B is moved right by radioBShiftPx from its template position, to make room for
        // the captions.
        b->move(b->x() + spec_.radioBShiftPx, b->y());
    }
    const QString gothic = QStringLiteral("ＭＳ ゴシック");
    unitLabel()->SetFontFace(gothic, 16, 32).SetTextColour(kValueText);
    valueDisplay()
        ->SetFontFace(gothic, spec_.valueFontW, spec_.valueFontH)
        .SetBackColour(QColor(0, 0, 0))
        .SetTextColour(kValueText);
}

int CSheetRange::resetPanel()
{
    restoreTemplateText(res::kIdValue);
    if (spec_.startUnit)
        unitLabel()->setText(QString::fromUtf8(spec_.startUnit));
    else
        restoreTemplateText(res::kIdUnit);
    // setChecks(1) marks radio A and clears B.
    if (spec_.radios != RadioRole::None)
        setChecks(1);
    for (int id : {res::kIdAuto, res::kIdUp, res::kIdDown})
        control(id)->setEnabled(true);
    for (int id : {res::kIdSelA, res::kIdSelB, res::kIdUnit})
        dlg::fitText(control(id));
    state_ = RangeState{};
    // Under the Lc rule the current range starts at -1, and under every other rule at 0.
    state_.current = spec_.rule == ReadingRule::Lc ? -1 : 0;
    if (spec_.rule == ReadingRule::FollowUnit)
        showRangeText(QString::fromUtf8(spec_.rows[0].text)); // the range line is cleared until the unit tells
    // The spec's starting range is returned to the caller.
    return spec_.startRange;
}

void CSheetRange::setChecks(int range)
{
    auto* a = item<QAbstractButton>(res::kIdSelA);
    auto* b = item<QAbstractButton>(res::kIdSelB);
    // An exclusive group never lets its checked button go: for a range beyond the two
    // buttons (neither checked) the group lets go while the marks are set.
    QButtonGroup* group = a->group();
    if (group)
        group->setExclusive(false);
    // Range 1 marks A, range 2 marks B, and any other range leaves both clear.
    a->setChecked(range == 1);
    b->setChecked(range == 2);
    if (group)
        group->setExclusive(true);
}

void CSheetRange::ShowReading(const ReadingRecord& r)
{
    // Each field of the view that is empty leaves its part of the display unchanged.
    const RangeView v = rangeReading(spec_, state_, r.values, r.status, r.range);
    if (v.value)
        valueDisplay()->setText(*v.value);
    // The unit is refitted only when its text actually changes.
    if (v.unit && *v.unit != unitLabel()->text()) {
        unitLabel()->setText(*v.unit);
        dlg::fitText(unitLabel()); // "MΩ" takes more room than the template gave "mV"
    }
    // A check of 0 leaves the radio marks as they are.
    if (v.check)
        setChecks(v.check);
    if (v.rangeText)
        showRangeText(*v.rangeText);
}

void CSheetRange::onCommand(int id)
{
    const auto button = buttonOf(id);
    if (!button)
        return;
    const Press p = pressButton(spec_, state_, *button);
    // The range buttons stay disabled until enableControls turns them on again.
    if (p.disableRangeButtons)
        for (int b : {res::kIdUp, res::kIdDown, res::kIdAuto})
            control(b)->setEnabled(false);
    if (p.request)
        requestRange(*p.request, true);
    if (p.rangeText)
        showRangeText(*p.rangeText);
}

void CSheetRange::showUnitLost(bool lost)
{
    // The last value stays for reading off, dimmed: it is no longer live.
    const QColor colour = lost ? kLostText : kValueText;
    valueDisplay()->SetTextColour(colour);
    unitLabel()->SetTextColour(colour);
}

void CSheetRange::enableControls()
{
    const auto e = settledEnables(spec_, state_);
    // nullopt from settledEnables leaves the three buttons as they are.
    if (!e)
        return;
    control(res::kIdUp)->setEnabled(e->up);
    control(res::kIdDown)->setEnabled(e->down);
    control(res::kIdAuto)->setEnabled(e->autoButton);
}

} // namespace qmx
