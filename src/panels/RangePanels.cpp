/*
 * The range-button panels as data plus pure functions. Each model's row in kSpecs points at its
 * range table and replacement texts and chooses a ReadingRule and a RadioRole. rangeReading picks
 * its path by rule, and pressButton changes the shared RangeState and says which range to request.
 * settledEnables re-enables the buttons once a change is confirmed. The caller keeps one
 * RangeState per panel across readings and presses; the Lc path also stores the texts last shown
 * there, so only changed texts are redrawn.
 */
#include "panels/RangePanels.h"

#include <algorithm>
#include <cmath>

#include "controls/NumericText.h"

namespace qmx {

namespace {

// clang-format off
const RangeRow k101[] = {
    {0, 0, "", ""},
    {1000, 1, "mV", "   ±1V：レンジ番号１：0V～±1V       ：入力インピーダンス30MΩ"},
    {1, 3, "V", "  ±10V：レンジ番号２：±1V～±10V    ：入力インピーダンス30MΩ"},
    {1, 2, "V", " ±100V：レンジ番号３：±10V～±100V  ：入力インピーダンス30MΩ"},
    {1, 1, "V", "±1000V：レンジ番号４：±100V～±1000V：入力インピーダンス30MΩ"},
};
// Range 4 is the 10 A input, reached only through tenAmpRange (topRange 3 + 1), never by "▲".
const RangeRow k102[] = {
    {0, 0, "", ""},
    {1000000, 1, "uA", "  ±1mA：レンジ番号１：0mA～±1mA     ：入力抵抗100Ω"},
    {1000, 3, "mA", " ±10mA：レンジ番号２：±1mA～±10mA  ：入力抵抗10Ω"},
    {1000, 2, "mA", "±200mA：レンジ番号３：±10mA～±200mA：入力抵抗200mΩ"},
    {1, 3, "A", "  ±10A：レンジ番号４：0A～±10A      ：入力抵抗2.5mΩ"},
};
// Scales below 1 turn the reading, in ohms, into KΩ or MΩ.
const RangeRow k103[] = {
    {0, 0, "", ""},
    {1.0, 2, "Ω", " 100Ω：レンジ番号１：0～100Ω     ：測定電流10mA"},
    {1.0, 1, "Ω", "  1KΩ：レンジ番号２：100Ω～1KΩ  ：測定電流1mA"},
    {0.001, 3, "KΩ", "100KΩ：レンジ番号３：1KΩ～100KΩ ：測定電流10uA"},
    {0.000001, 3, "MΩ", " 10MΩ：レンジ番号４：100KΩ～10MΩ：測定電流100nA"},
};
// Rows 0 of the QMX-104 and 105 carry a scale and unit because FollowUnit shows readings of range
// 0 too, with no range text.
const RangeRow k104[] = {
    {1.0, 2, "MΩ", ""},
    {1.0, 2, "MΩ", " 50V/10MΩ：レンジ番号１：0.00～10.00MΩ：測定条件 DC50V 1mA以下"},
    {1.0, 2, "MΩ", "100V/20MΩ：レンジ番号２：0.00～20.00MΩ：測定条件 DC100V 1mA以下"},
};
const RangeRow k105[] = {
    {1.0, 0, "MΩ", ""},
    {1.0, 0, "MΩ", " 500V/1000MΩ：レンジ番号１：0～1000MΩ：測定条件 DC500V 0.5mA以下"},
    {1.0, 0, "MΩ", "1000V/2000MΩ：レンジ番号２：0～2000MΩ：測定条件 DC1000V 0.5mA以下"},
};
// The QMX-107 shows its mode in the radio buttons: its range texts are empty.
const RangeRow k107[] = {
    {0, 0, "", ""},
    {1, 0, "uF", ""},
    {1, 0, "uH", ""},
};

// Indexed by status - 2.
constexpr std::array<const char*, 3> kReplace = {"------------", "----0.R-----", "            "};
// The QMX-107's over-range text has a capital O.
constexpr std::array<const char*, 3> kReplace107 = {"------------", "----O.R-----", "            "};

using R = ReadingRule;
using Role = RadioRole;

// topRange is the highest fixed selection; digitCutMax 0 leaves the QMX-104 and 105 at their
// table's decimals.
const RangePanelSpec kSpecs[] = {
    // type rows rule top upBelow cutMax texts rangeButtons digitButtons radios captions shiftB start fontW fontH startUnit
    {0, k101, R::Plain, 4, 4, 3, kReplace, true, true, Role::None, {"SelA", "SelB"}, 0, 0, 27, 54, nullptr},
    {1, k102, R::Replace, 3, 4, 3, kReplace, true, true, Role::InputSide, {"200mA", "10A"}, 0, 0, 27, 54, nullptr},
    {2, k103, R::ReplaceOverRun, 4, 4, 3, kReplace, true, true, Role::None, {"SelA", "SelB"}, 0, 0, 27, 54, nullptr},
    {3, k104, R::FollowUnit, 2, 2, 0, kReplace, false, false, Role::Range, {"50V", "100V"}, 0, 0, 27, 54, nullptr},
    {4, k105, R::FollowUnit, 2, 2, 0, kReplace, false, false, Role::Range, {"500V", "1000V"}, 0, 0, 26, 52, nullptr},
    {11, k107, R::Lc, 2, 2, 4, kReplace107, false, true, Role::Mode, {"ｷｬﾊﾟｼﾀﾝｽ", "ｲﾝﾀﾞｸﾀﾝｽ"}, 10, -1, 27, 54, "uF"},
};
// clang-format on

QString fixed(double v, int decimals) { return QString::fromStdString(printfText("%.*f", std::max(decimals, 0), v)); }

// lowest is 0 only for FollowUnit, the one rule that shows row 0.
bool inTable(const RangePanelSpec& spec, int range, int lowest)
{
    return range >= lowest && range < static_cast<int>(spec.rows.size());
}

QString withAuto(const RangePanelSpec& spec, const RangeState& state, int range)
{
    const QString text = QString::fromUtf8(spec.rows[static_cast<std::size_t>(range)].text);
    return state.selection == 0 ? QStringLiteral("AUTO ") + text : text;
}

// Null for status 1 or an unknown code, which callers take as leaving the value as it is.
const char* replacement(const RangePanelSpec& spec, int status)
{
    return (status >= 2 && status <= 4) ? spec.statusTexts[static_cast<std::size_t>(status - 2)] : nullptr;
}

RangeView lcReading(const RangePanelSpec& spec, RangeState& state, const double* values, const int* status, int r)
{
    RangeView v;
    // Below range 1 the unit's mode is not known yet, and nothing is shown.
    if (r < 1)
        return v;
    // digitCut 0 to 4 gives 4 down to 0 decimals.
    const int d = std::max(4 - state.digitCut, 0);
    QString value = state.shownValue;
    QString unit = state.shownUnit;
    // The first value with status 1 wins and ends the loop. When neither is valid the second
    // replacement text overrides the first, and the unit stays as last shown.
    for (int i = 0; i < 2; ++i) {
        if (status[i] == 1) {
            const LcText t = FormatLcValue(values[i], r, d);
            value = t.value;
            unit = t.unit;
            break;
        }
        if (const char* text = replacement(spec, status[i]))
            value = QString::fromUtf8(text);
    }
    // Only what changed is redrawn.
    if (value != state.shownValue)
        v.value = state.shownValue = value;
    if (unit != state.shownUnit)
        v.unit = state.shownUnit = unit;
    state.current = r;
    if (r != state.lastPosted) {
        state.lastPosted = r;
        // Range 1 checks capacitance and range 2 checks inductance; any other range clears both
        // buttons.
        v.check = r == 1 || r == 2 ? r : -1;
        // Range numbers beyond the table have no text of their own: the line is cleared as for the others.
        v.rangeText = inTable(spec, r, 1) ? QString::fromUtf8(spec.rows[static_cast<std::size_t>(r)].text) : QString();
    }
    return v;
}

// The QMX-102's 10 A input is the range above those of its 200 mA input.
int tenAmpRange(const RangePanelSpec& spec) { return spec.topRange + 1; }

} // namespace

std::span<const RangePanelSpec> rangePanelSpecs() { return kSpecs; }

// A linear search; the first row with the type wins.
const RangePanelSpec* rangePanelSpec(int type)
{
    for (const RangePanelSpec& s : kSpecs)
        if (s.type == type)
            return &s;
    return nullptr;
}

LcText FormatLcValue(double x, int range, int d)
{
    // Capacitance below 0.01 uF is shown as whole pF: 0.0047 uF gives 4700. The clamp keeps the
    // product inside int before the cast.
    if (range == 1) {
        if (x < 0.01)
            return {QString::fromStdString(
                        printfText("%d", static_cast<int>(std::clamp(x * 1000000.0, -2147483648.0, 2147483647.0)))),
                    QStringLiteral("pF")};
        return {fixed(x, d), QStringLiteral("uF")};
    }
    // Inductance above 1000 uH is shown in mH: 2500 with 4 decimals gives "2.5000" mH. Smaller
    // values keep at most one decimal in uH.
    if (x > 1000)
        return {fixed(x / 1000, d), QStringLiteral("mH")};
    return {fixed(x, std::min(d, 1)), QStringLiteral("uH")};
}

RangeView rangeReading(const RangePanelSpec& spec, RangeState& state, const double* values, const int* status, int r)
{
    RangeView v;
    const int s = status[0];
    switch (spec.rule) {
    case ReadingRule::Lc:
        return lcReading(spec, state, values, status, r);
    case ReadingRule::FollowUnit: {
        if (!inTable(spec, r, 0))
            return v;
        // Only ranges 1 to topRange move the radio buttons and the state, so a reading of range 0
        // leaves the last choice checked.
        if (r != state.current && r >= 1 && r <= spec.topRange) {
            state.current = r;
            v.rangeText = QString::fromUtf8(spec.rows[static_cast<std::size_t>(r)].text);
            v.check = r;
        }
        const RangeRow& row = spec.rows[static_cast<std::size_t>(r)];
        if (s == 1) {
            v.value = fixed(values[0] * row.scale, row.decimals - state.digitCut);
            v.unit = QString::fromUtf8(row.unit);
        } else if (const char* text = replacement(spec, s)) {
            v.value = QString::fromUtf8(text);
            v.unit = QString::fromUtf8(row.unit);
        }
        return v;
    }
    case ReadingRule::Plain:
    case ReadingRule::Replace:
    case ReadingRule::ReplaceOverRun:
        break;
    }
    // A range number outside the table, 0 and negative ones included, shows nothing:
    // the unit label and the range text never come from beyond the table.
    if (!inTable(spec, r, 1))
        return v;
    const RangeRow& row = spec.rows[static_cast<std::size_t>(r)];
    // Under Plain an invalid status still shows the scaled value.
    if (s == 1 || spec.rule == ReadingRule::Plain) {
        v.value = fixed(values[0] * row.scale, row.decimals - state.digitCut);
        v.unit = QString::fromUtf8(row.unit);
        v.rangeText = withAuto(spec, state, r);
    } else if (const char* text = replacement(spec, s)) {
        v.value = QString::fromUtf8(text);
        v.unit = QString::fromUtf8(row.unit);
        // Under ReplaceOverRun an over-range reading (status 3) still posts the range text; under
        // Replace no replacement posts it.
        if (s == 3 && spec.rule == ReadingRule::ReplaceOverRun)
            v.rangeText = withAuto(spec, state, r);
    }
    return v;
}

Press pressButton(const RangePanelSpec& spec, RangeState& state, Button b)
{
    Press p;
    auto rangeChange = [&](int selection) {
        p.disableRangeButtons = true;
        state.selection = selection;
        // On the 10 A input a fixed selection waits for the return to the 200 mA input.
        p.request = state.side == 1 ? tenAmpRange(spec) : selection;
    };
    switch (b) {
    case Button::Up:
        if (spec.rangeButtons && state.selection < spec.topRange)
            rangeChange(state.selection + 1);
        break;
    case Button::Down:
        // "▼" from selection 1 requests 0, automatic ranging.
        if (spec.rangeButtons && state.selection >= 1)
            rangeChange(state.selection - 1);
        break;
    case Button::Auto:
        if (spec.rangeButtons)
            rangeChange(0);
        break;
    case Button::Left:
        // Digit cuts only change state; they take effect with the next reading.
        state.digitCut = std::max(state.digitCut - 1, 0);
        break;
    case Button::Right:
        state.digitCut = std::min(state.digitCut + 1, spec.digitCutMax);
        break;
    case Button::SelA:
    case Button::SelB: {
        const int k = b == Button::SelA ? 1 : 2;
        switch (spec.radios) {
        case RadioRole::None:
            break;
        case RadioRole::InputSide:
            // SelA is the 200 mA input (side 0), SelB the 10 A input (side 1).
            state.side = k - 1;
            p.disableRangeButtons = true;
            p.request = state.side == 1 ? tenAmpRange(spec) : state.selection;
            break;
        case RadioRole::Range:
            state.current = k;
            p.request = k;
            // Row k exists, since the QMX-104 and 105 tables have rows 0 to 2.
            p.rangeText = QString::fromUtf8(spec.rows[static_cast<std::size_t>(k)].text);
            break;
        case RadioRole::Mode:
            // Only a switch to the other mode, and only once the unit's mode is known.
            if (state.current == 3 - k) {
                state.current = k;
                p.request = k;
            }
            break;
        }
        break;
    }
    }
    return p;
}

std::optional<Enables> settledEnables(const RangePanelSpec& spec, const RangeState& state)
{
    if (spec.radios == RadioRole::InputSide && state.side == 1)
        return std::nullopt;
    // For the QMX-101 (upEnableBelow 4), selection 4 disables "▲". "▼" is enabled only above
    // selection 1, and AUTO is always enabled.
    return Enables{state.selection<spec.upEnableBelow, state.selection> 1, true};
}

} // namespace qmx
