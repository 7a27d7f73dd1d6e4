/*
 * Pure logic behind the universal counter's panel. A table of six modes, each pointing at its own
 * list of choice buttons, drives every other function here. Those functions derive the range
 * number sent to the unit, the range text shown, the formatted reading, the enabled controls and
 * the limit command. counterMode falls back to the first mode for any number outside the table, so
 * the table itself is never indexed out of bounds by mode. counterReading needs the range number
 * in force before the reading, so the caller must keep the last reported number to know whether
 * the 1/64 prescaler applies.
 */
#include "panels/CounterPanel.h"

#include <cmath>
#include <cstdint>

#include "controls/NumericText.h"

namespace qmx {

namespace {

// clang-format off
constexpr CounterChoice kEdges[] = {{1030, "↑", "立上がりエッジ"}, {1031, "↓", "立下りエッジ"}, {1034, "↑↓", "両エッジ"}};
constexpr CounterChoice kMultiply[] = {{1030, "4", "４逓倍"}, {1031, "2", "２逓倍"}};
constexpr CounterChoice kGates[] = {{1030, "AUTO", "AUTO"}, {1031, "100ms", "100msec"}, {1032, "1s", "1sec"}};
constexpr CounterChoice kPulses[] = {{1030, "HIGH", "HIGHパルス"}, {1031, "LOW", "LOWパルス"}};
// The position of an entry, not its button id, is the choice number used in range numbers. For the
// two-phase time base, entry 2 (A-B LOW-LOW) with prescale 1 gives 100 * 4 + 3 * 2 + 1 = 407.
constexpr CounterChoice kPhases[] = {
    {1030, "A-B\r\nHIGH-HIGH", "A-B:HIGH-HIGH"}, {1031, "A-B\r\nHIGH-LOW", "A-B:HIGH-LOW"},
    {1032, "A-B\r\nLOW-LOW", "A-B:LOW-LOW"},     {1033, "A-B\r\nLOW-HIGH", "A-B:LOW_HIGH"},
    {1034, "B-A\r\nHIGH-LOW", "B-A:HIGH-LOW"},   {1035, "B-A\r\nHIGH-HIGH", "B-A:HIGH-HIGH"},
    {1036, "B-A\r\nLOW-HIGH", "B-A:LOW-HIGH"},   {1037, "B-A\r\nLOW-LOW", "B-A:LOW_LOW"},
};

// Indexed by mode number, in the order of the kMode constants. rangeBase becomes the hundreds of
// the range number. The UP/DOWN counter has an empty choice list, so its range text is its name
// alone.
const CounterMode kModes[kCounterModes] = {
    // list text, name, base, unit, prescaler, limits, ac, choices
    {"カウンタ", "カウンタ", 0, "", false, true, true, kEdges},
    {"エンコーダカウンタ", "エンコーダ", 1, "", false, true, false, kMultiply},
    {"UP/DOWNカウンタ", "UP/DOWNカウンタ", 1, "", false, true, false, {}},
    {"周波数カウンタ", "周波数カウンタ", 2, "Hz", false, false, true, kGates},
    {"単相タイムベースカウンタ", "単相タイムベースカウンタ", 3, "ns", true, false, false, kPulses},
    {"２相タイムベースカウンタ", "２相タイムベースカウンタ", 4, "ns", true, false, false, kPhases},
};
// clang-format on

QString u(const char* text) { return QString::fromUtf8(text); }

} // namespace

const std::array<const char*, 3> kPrescaleTexts = {"AUTO", "1/1φ", "1/64φ"};

// Any mode outside 0 to 5 is read as mode 0, the plain counter.
const CounterMode& counterMode(int mode) { return kModes[mode >= 0 && mode < kCounterModes ? mode : 0]; }

// Hundreds come from the mode's base. Prescaler modes pack three prescale values per choice:
// single-phase time base, LOW pulse (choice 1), 1/64 (prescale 2) gives 300 + 3 + 2 = 305. Other
// modes add the choice alone: frequency with the 1 s gate gives 302. UP/DOWN is always 102.
int counterRangeNumber(const CounterSelection& s)
{
    const CounterMode& m = counterMode(s.mode);
    if (s.mode == kModeUpDown)
        return 100 * m.rangeBase + 2;
    if (m.prescaler)
        return 100 * m.rangeBase + 3 * s.choice + s.prescale;
    return 100 * m.rangeBase + s.choice;
}

QString counterRangeText(const CounterSelection& s, int r)
{
    const CounterMode& m = counterMode(s.mode);
    // Empty when the mode has no choices.
    const QString choice = m.choices.empty() ? QString() : u(m.choices[static_cast<std::size_t>(s.choice)].text);
    // The last two digits of the reported number, kept non-negative: -3 gives 97.
    const int last2 = ((r % 100) + 100) % 100;
    switch (s.mode) {
    case kModeUpDown:
        return u(m.name);
    case kModeFrequency: {
        QString t = u(m.name) + QStringLiteral(":ゲート時間：") + choice;
        // With the AUTO gate the text adds the gate the unit reports: 301 adds " 100msec", 302
        // adds " 1sec", and 300 adds nothing.
        if (s.choice == 0)
            t += last2 == 1 ? QStringLiteral(" 100msec") : last2 == 2 ? QStringLiteral(" 1sec") : QString();
        return t;
    }
    case kModeTimeBase1:
    case kModeTimeBase2: {
        QString t = u(m.name) + QStringLiteral("：") + choice + QStringLiteral("：") +
                    u(kPrescaleTexts[static_cast<std::size_t>(s.prescale)]);
        // With AUTO prescale, last2 % 3 recovers the prescale part of the reported number: 305
        // gives 2, so " 1/64φ" is added; 304 gives 1, so " 1/1φ".
        if (s.prescale == 0)
            t += last2 % 3 == 1 ? QStringLiteral(" 1/1φ") : last2 % 3 == 2 ? QStringLiteral(" 1/64φ") : QString();
        return t;
    }
    default:
        return u(m.name) + QStringLiteral("：") + choice;
    }
}

// Status 2 to 4 return a ten-character replacement with no unit. Any status other than 1 to 4
// returns both fields empty, so nothing changes.
CounterShown counterReading(int mode, double value, int status, int reported)
{
    CounterShown shown;
    switch (status) {
    case 1:
        break;
    case 2:
        shown.value = QStringLiteral("----------");
        return shown;
    case 3:
        shown.value = QStringLiteral("---0.R----");
        return shown;
    case 4:
        shown.value = QStringLiteral("          ");
        return shown;
    default:
        return shown;
    }
    // Truncated toward zero, then taken modulo 2^32 (-1 is 4294967295); a value beyond
    // 64 bits, or not a number, is held at a defined end instead of undefined behaviour.
    const double t = std::isnan(value) ? 0.0 : std::trunc(value);
    // 9.2e18 lies just below INT64_MAX, so every value that reaches the cast fits in 64 bits.
    const int64_t whole = t >= 9.2e18 ? INT64_MAX : t <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(t);
    uint32_t v = static_cast<uint32_t>(static_cast<uint64_t>(whole));
    switch (mode) {
    // v = 123456 (12345.6 Hz) passes the 10000 test and shows "12.3456" KHz; v = 10000000 shows
    // "1.0000000" MHz.
    case kModeFrequency: // 0.1 Hz units
        if (v >= 10000000u) {
            shown.value = QString::fromStdString(printfText("%u.%07u", v / 10000000u, v % 10000000u));
            shown.unit = QStringLiteral("MHz");
        } else if (v >= 10000u) {
            shown.value = QString::fromStdString(printfText("%u.%04u", v / 10000u, v % 10000u));
            shown.unit = QStringLiteral("KHz");
        } else {
            shown.value = QString::fromStdString(printfText("%u.%01u", v / 10u, v % 10u));
            shown.unit = QStringLiteral("Hz");
        }
        break;
    case kModeTimeBase1:
    case kModeTimeBase2: // nanoseconds; with the 1/64 prescaler in hundreds of them
        // A reported prescale part of 2 (1/64) means the count is in 100 ns steps. 12345 under 305
        // becomes 1234500 ns and shows "1.234500" msec.
        if (((reported % 100) + 100) % 100 % 3 == 2)
            v = v * 100u;
        if (v >= 1000000000u) {
            shown.value = QString::fromStdString(printfText("%u.%09u", v / 1000000000u, v % 1000000000u));
            shown.unit = QStringLiteral("sec");
        } else if (v >= 1000000u) {
            shown.value = QString::fromStdString(printfText("%u.%06u", v / 1000000u, v % 1000000u));
            shown.unit = QStringLiteral("msec");
        } else if (v >= 1000u) {
            shown.value = QString::fromStdString(printfText("%u.%03u", v / 1000u, v % 1000u));
            shown.unit = QStringLiteral("usec");
        } else {
            // Below a microsecond the whole count is shown right-aligned in ten characters.
            shown.value = QString::fromStdString(printfText("%10u", v));
            shown.unit = QStringLiteral("nsec");
        }
        break;
    default:
        // Counting modes show ten zero-padded digits, so -1 shows as 4294967295.
        shown.value = QString::fromStdString(printfText("%010u", v));
        break;
    }
    return shown;
}

CounterEnables counterEnables(int mode, bool on, bool limitFlag)
{
    // Fields in declaration order: choices, prescale, group, useLimits, limitFields, dc, ac.
    return {on, on, on, on, on && limitFlag, on, on && counterMode(mode).ac};
}

std::optional<std::string> limitCommand(bool limitFlag, int32_t under, int32_t over)
{
    // With the limits off the values are ignored and zeros are sent.
    if (!limitFlag)
        return std::string("L 0 0");
    // Equal limits are refused as well, since UNDER must be strictly below OVER.
    if (under >= over)
        return std::nullopt;
    return "L " + std::to_string(under) + " " + std::to_string(over);
}

} // namespace qmx
