/*
 * Turns a QMX-101 reading into its value, unit and range texts by looking its range number up in a
 * five-row table whose row 0 is never used.
 */
#include "panels/Format101.h"

#include <algorithm>

namespace qmx {

// Scale turns the reading, in volts, into the row's unit: range 1 multiplies by 1000 to show mV.
const RangeRow kRanges101[5] = {
    {0, 0, "", ""},
    {1000, 1, "mV", "   ±1V：レンジ番号１：0V～±1V       ：入力インピーダンス30MΩ"},
    {1, 3, "V", "  ±10V：レンジ番号２：±1V～±10V    ：入力インピーダンス30MΩ"},
    {1, 2, "V", " ±100V：レンジ番号３：±10V～±100V  ：入力インピーダンス30MΩ"},
    {1, 1, "V", "±1000V：レンジ番号４：±100V～±1000V：入力インピーダンス30MΩ"},
};

std::optional<Shown101> format101(double firstValue, int range, int digitCut, int rangeSelection)
{
    // A range number beyond the table is as meaningless as 0: nothing is shown for it.
    if (range <= 0 || range > 4)
        return std::nullopt;
    const RangeRow& row = kRanges101[range];
    // Each digit cut drops one decimal, never below zero: range 2 with cut 1 shows 2 decimals, and
    // with cut 5 it shows none.
    const int decimals = std::max(row.decimals - digitCut, 0);
    Shown101 s;
    // 0.5 on range 1 becomes 500.0 and shows "500.0".
    s.value = QString::asprintf("%.*f", decimals, firstValue * row.scale);
    s.unit = QString::fromUtf8(row.unit);
    // Selection 0 is automatic ranging.
    s.rangeText = (rangeSelection == 0 ? QStringLiteral("AUTO ") : QString()) + QString::fromUtf8(row.text);
    return s;
}

} // namespace qmx
