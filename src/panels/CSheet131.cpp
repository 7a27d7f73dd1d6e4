/*
 * Runs the universal counter panel. The mode list picks a catalog CounterMode, and layoutForMode
 * shows and captions that mode's choice buttons, prescaler and limit controls. A change of mode,
 * choice or prescale rebuilds the range number with counterRangeNumber and requests it, disabling
 * the controls until enableControls turns them back on. DC/AC and the limits are sent as text
 * commands instead. Readings are formatted by counterReading against remembered_, the last range
 * the unit reported, and a change of that range refreshes the range line.
 */
#include "panels/CSheet131.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>

#include "controls/CEdit.h"
#include "controls/CStaticEx.h"
#include "platform/DialogTemplate.h"
#include "platform/Shell.h"
#include "qmx/catalog.h"
#include "res/Strings.h"
#include "res/Templates.h"

namespace qmx {

namespace {

// Green for live digits; the grey below is used while the unit is lost.
const QColor kDigits(0, 255, 0);
const QColor kLostDigits(96, 96, 96);

std::map<int, dlg::DialogForm::Factory> counterControls()
{
    auto staticEx = [](QWidget* p) -> QWidget* { return new CStaticEx(p); };
    return {
        {res::kIdCounterValue, staticEx},
        {res::kIdCounterUnit, staticEx},
        {res::kIdUnder, [](QWidget* p) -> QWidget* { return new CEditDword(0, 10, p); }},
        {res::kIdOver, [](QWidget* p) -> QWidget* { return new CEditDword(0, 10, p); }},
    };
}

// Linear search returning the position of id in ids, or -1; it tells which button array a command
// id belongs to.
int indexOf(const int* ids, int count, int id)
{
    for (int i = 0; i < count; ++i)
        if (ids[i] == id)
            return i;
    return -1;
}

} // namespace

// The panel template comes from the catalog entry for code 131.
CSheet131::CSheet131(CFrmQmx* monitor) : CSheet(modelByCode(131)->panelTemplate, monitor, counterControls()) {}

CStaticEx* CSheet131::valueDisplay() const { return item<CStaticEx>(res::kIdCounterValue); }
CStaticEx* CSheet131::unitLabel() const { return item<CStaticEx>(res::kIdCounterUnit); }

void CSheet131::initPanel()
{
    const QString gothic = QStringLiteral("ＭＳ ゴシック");
    unitLabel()->SetFontFace(gothic, 12, 24);
    valueDisplay()->SetFontFace(gothic, 27, 54).SetBackColour(QColor(0, 0, 0)).SetTextColour(kDigits);
    auto* modes = item<QComboBox>(res::kIdMode);
    // Entries are added in mode order, so the list index equals the mode number, which
    // onSelectionChange relies on.
    for (int m = 0; m < kCounterModes; ++m)
        modes->addItem(QString::fromUtf8(counterMode(m).listText));
    dlg::fitText(modes);
    // The group's frame runs through the middle of its title, as the template was drawn for,
    // and so above the labels inside it, not through them.
    auto* group = item<QGroupBox>(res::kIdLimitGroup);
    // The top margin is half the font height, so the frame's top edge lies level with the middle
    // of the title.
    group->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px;"
                                        " margin-top: %1px; }"
                                        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                                        " left: 6px; padding: 0 2px; }")
                             .arg(group->fontMetrics().height() / 2));
    // The limits travel as signed 32-bit numbers: a larger value is refused as it is typed.
    for (int id : {res::kIdUnder, res::kIdOver})
        item<CEditDword>(id)->SetLimits(0, kLimitMax);
}

int CSheet131::resetPanel()
{
    item<QComboBox>(res::kIdMode)->setCurrentIndex(0);
    // remembered_ is set to -1 so that the first reading's range always differs from it and posts
    // the range line.
    selection_ = {};
    remembered_ = -1;
    limitFlag_ = false;
    item<QAbstractButton>(res::kIdLimitUse)->setChecked(false);
    restoreTemplateText(res::kIdCounterValue);
    for (int id : res::kIdChoice)
        restoreTemplateText(id); // the hidden ones keep the template's captions, as at the start
    unitLabel()->setText(QString::fromUtf8(counterMode(0).unit));
    // Checks the first of all eight choice buttons and the first prescaler button; layoutForMode
    // then checks the mode's own first choice.
    resetSelection();
    item<CEditDword>(res::kIdUnder)->SetValue(0);
    item<CEditDword>(res::kIdOver)->SetValue(0);
    postRangeText();
    layoutForMode();
    setControls(true);
    // The range number for mode 0 with choice 0 and prescale 0.
    return counterRangeNumber(selection_); // pulse counter, rising edge
}

void CSheet131::resetSelection()
{
    selection_.choice = 0;
    selection_.prescale = 0;
    for (int i = 0; i < 8; ++i)
        item<QAbstractButton>(res::kIdChoice[i])->setChecked(i == 0);
    for (int i = 0; i < 3; ++i)
        item<QAbstractButton>(res::kIdPrescale[i])->setChecked(i == 0);
    item<QAbstractButton>(res::kIdDc)->setChecked(true);
    item<QAbstractButton>(res::kIdAc)->setChecked(false);
    // AC can be pressed only in a mode whose entry allows AC.
    control(res::kIdAc)->setEnabled(counterMode(selection_.mode).ac);
}

void CSheet131::layoutForMode()
{
    const CounterMode& m = counterMode(selection_.mode);
    // All eight are hidden first, so no button left over from the previous mode stays visible.
    for (int id : res::kIdChoice)
        control(id)->hide();
    for (const CounterChoice& c : m.choices) {
        auto* button = item<QAbstractButton>(c.button);
        // Catalog labels break lines with CRLF; only "\n" is kept for the button caption.
        button->setText(QString::fromUtf8(c.label).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        button->show();
        dlg::fitText(button);
    }
    // The first choice is checked after a reset, wherever it sits.
    if (!m.choices.empty())
        item<QAbstractButton>(m.choices[0].button)->setChecked(true);
    for (int id : res::kIdPrescale)
        control(id)->setVisible(m.prescaler);
    for (int id : {res::kIdLimitGroup, res::kIdUnderLabel, res::kIdOverLabel, res::kIdUnder, res::kIdOver,
                   res::kIdLimitUse, res::kIdLimitSet})
        control(id)->setVisible(m.limits);
}

void CSheet131::setControls(bool on)
{
    // Every enable here comes from counterEnables, for the mode, the on flag and limitFlag_.
    const CounterEnables e = counterEnables(selection_.mode, on, limitFlag_);
    for (int id : res::kIdChoice)
        control(id)->setEnabled(e.choices);
    for (int id : res::kIdPrescale)
        control(id)->setEnabled(e.prescale);
    control(res::kIdLimitGroup)->setEnabled(e.group);
    control(res::kIdLimitUse)->setEnabled(e.useLimits);
    for (int id : {res::kIdUnderLabel, res::kIdOverLabel, res::kIdUnder, res::kIdOver, res::kIdLimitSet})
        control(id)->setEnabled(e.limitFields);
    control(res::kIdDc)->setEnabled(e.dc);
    control(res::kIdAc)->setEnabled(e.ac);
}

void CSheet131::enableControls() { setControls(true); }

void CSheet131::request(int range)
{
    // The controls go off before the request, so the user cannot pile up a second change.
    setControls(false);
    // During a pending change nothing is sent; the controls come back when it settles.
    requestRange(range, false);
}

void CSheet131::sendCommand(const std::string& text)
{
    setControls(false);
    requestCommand(text);
}

void CSheet131::chooseMode(int mode)
{
    item<QComboBox>(res::kIdMode)->setCurrentIndex(mode);
    // Goes through the same path as a selection in the list.
    onSelectionChange(res::kIdMode);
}

void CSheet131::onSelectionChange(int id)
{
    if (id != res::kIdMode)
        return;
    const int mode = item<QComboBox>(res::kIdMode)->currentIndex();
    // currentIndex() is -1 for an empty list; anything out of range is ignored.
    if (mode < 0 || mode >= kCounterModes)
        return;
    selection_.mode = mode;
    // A new mode starts again from choice 0 and prescale 0 before its range number is built.
    resetSelection();
    unitLabel()->setText(QString::fromUtf8(counterMode(mode).unit));
    layoutForMode();
    request(counterRangeNumber(selection_));
}

void CSheet131::onCommand(int id)
{
    const CounterMode& m = counterMode(selection_.mode);
    // selection_.choice is the button's position in the mode's choices, not in kIdChoice. If the
    // mode's choices are kIdChoice[2] and kIdChoice[5], pressing kIdChoice[5] gives choice 1. A
    // button the mode does not list leaves the choice unchanged but still sends a request.
    if (const int choice = indexOf(res::kIdChoice, 8, id); choice >= 0) {
        for (std::size_t i = 0; i < m.choices.size(); ++i)
            if (m.choices[i].button == id)
                selection_.choice = static_cast<int>(i);
        request(counterRangeNumber(selection_));
    } else if (const int prescale = indexOf(res::kIdPrescale, 3, id); prescale >= 0) {
        // The prescale is the button's position among the three, 0 to 2.
        selection_.prescale = prescale;
        request(counterRangeNumber(selection_));
    } else if (id == res::kIdDc || id == res::kIdAc) {
        // DC sends "A 1" and AC sends "A 0".
        sendCommand(id == res::kIdDc ? "A 1" : "A 0");
    } else if (id == res::kIdLimitUse) {
        // Toggling only flips the flag and the enables of the limit fields; nothing is sent until
        // the limits are set.
        limitFlag_ = !limitFlag_;
        for (int c : {res::kIdUnderLabel, res::kIdOverLabel, res::kIdUnder, res::kIdOver, res::kIdLimitSet})
            control(c)->setEnabled(limitFlag_);
    } else if (id == res::kIdLimitSet) {
        // The fields are held to 0..kLimitMax by SetLimits, so the cast to int32_t keeps the
        // value.
        const auto under = static_cast<int32_t>(item<CEditDword>(res::kIdUnder)->GetValue());
        const auto over = static_cast<int32_t>(item<CEditDword>(res::kIdOver)->GetValue());
        // limitCommand gives nullopt for limits it refuses; in that case the controls stay enabled
        // because sendCommand is never reached.
        const auto text = limitCommand(limitFlag_, under, over);
        if (!text) {
            // Nothing is sent, and the user learns why.
            ui::messageBox(this, QString::fromUtf8(str::kBadLimits), ui::applicationName(), ui::Icon::Stop);
            return;
        }
        sendCommand(*text);
    }
}

void CSheet131::ShowReading(const ReadingRecord& r)
{
    // counterReading sees the range remembered from the previous reading, before it is updated
    // below.
    const CounterShown shown = counterReading(selection_.mode, r.values[0], r.status[0], remembered_);
    if (shown.value)
        valueDisplay()->setText(*shown.value);
    if (shown.unit)
        unitLabel()->setText(*shown.unit);
    // The range line is posted only when the reported range changes.
    if (r.range != remembered_) {
        remembered_ = r.range;
        postRangeText();
    }
}

void CSheet131::postRangeText() { showRangeText(counterRangeText(selection_, remembered_)); }

void CSheet131::showUnitLost(bool lost) { valueDisplay()->SetTextColour(lost ? kLostDigits : kDigits); }

} // namespace qmx
