/*
 * Shows several channel values as one ChannelPanelSpec lays them out. Each value, unit and
 * optional label control is built as a CStaticEx, styled once in initPanel, and filled from each
 * reading by channelValueText. The spec is held by reference, so it must outlive the sheet; the
 * spec table is static. Only fields whose text changes are rewritten. When the unit is lost,
 * values and units turn grey.
 */
#include "panels/CSheetChannels.h"

#include <algorithm>

#include "controls/CStaticEx.h"
#include "platform/DialogTemplate.h"
#include "qmx/catalog.h"

namespace qmx {

namespace {

const QColor kValueText(255, 0, 0);
const QColor kLostText(96, 96, 96);

std::map<int, dlg::DialogForm::Factory> staticsOf(const ChannelPanelSpec& spec)
{
    auto staticEx = [](QWidget* p) -> QWidget* { return new CStaticEx(p); };
    std::map<int, dlg::DialogForm::Factory> f;
    for (int i = 0; i < spec.values; ++i) {
        const auto n = static_cast<std::size_t>(i);
        f[spec.valueIds[n]] = staticEx;
        f[spec.unitIds[n]] = staticEx;
        // A label id of 0 means the channel has no label; the QMX-121 row leaves all of its label
        // ids at zero.
        if (spec.labelIds[n])
            f[spec.labelIds[n]] = staticEx;
    }
    return f;
}

} // namespace

CSheetChannels::CSheetChannels(const ChannelPanelSpec& spec, CFrmQmx* monitor)
    : CSheet(modelByType(spec.type)->panelTemplate, monitor, staticsOf(spec)), spec_(spec)
{}

CStaticEx* CSheetChannels::valueField(int index) const
{
    return item<CStaticEx>(spec_.valueIds[static_cast<std::size_t>(index)]);
}

void CSheetChannels::initPanel()
{
    const QString gothic = QStringLiteral("ＭＳ ゴシック");
    for (int i = 0; i < spec_.values; ++i) {
        const auto n = static_cast<std::size_t>(i);
        if (spec_.labelIds[n])
            item<CStaticEx>(spec_.labelIds[n])->SetFontFace(gothic, spec_.labelFontW, spec_.labelFontH);
        auto* unit = item<CStaticEx>(spec_.unitIds[n]);
        unit->SetFontFace(gothic, spec_.unitFontW, spec_.unitFontH).SetTextColour(kValueText);
        valueField(i)
            ->SetFontFace(gothic, spec_.valueFontW, spec_.valueFontH)
            .SetBackColour(QColor(0, 0, 0))
            .SetTextColour(kValueText);
    }
    // Every control of the form is fitted to its text, the template's own captions included.
    for (const auto& [id, w] : form().controls())
        dlg::fitText(w);
}

int CSheetChannels::resetPanel()
{
    for (int i = 0; i < spec_.values; ++i)
        restoreTemplateText(spec_.valueIds[static_cast<std::size_t>(i)]);
    showRangeText(QString()); // these models have no range: the window's range line is cleared
    // -1: these panels have no range to start from.
    return -1;
}

void CSheetChannels::ShowReading(const ReadingRecord& r)
{
    // Only the values the reading carries: a short reading is never read past its end.
    const int n = std::min({spec_.values, r.channels, kMaxChannels});
    for (int i = 0; i < n; ++i) {
        const auto text = channelValueText(spec_.format, r.values[i], r.status[i]);
        // An unknown status, or text equal to what is shown, leaves the field alone and spares a
        // repaint and a refit.
        if (!text || *text == valueField(i)->text())
            continue;
        // It is true for any change of length, shorter as well as longer.
        const bool longer = text->size() != valueField(i)->text().size();
        valueField(i)->setText(*text);
        // "------" takes more room than "55.0": a text that changes its length is fitted again.
        if (longer)
            dlg::fitText(valueField(i));
    }
}

void CSheetChannels::showUnitLost(bool lost)
{
    for (int i = 0; i < spec_.values; ++i) {
        valueField(i)->SetTextColour(lost ? kLostText : kValueText);
        item<CStaticEx>(spec_.unitIds[static_cast<std::size_t>(i)])->SetTextColour(lost ? kLostText : kValueText);
    }
}

} // namespace qmx
