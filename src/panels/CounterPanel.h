#pragma once
// The QMX-131 universal counter's panel as logic: its six modes with their
// choices, the range number and range text of a selection, the formatting of
// a count, frequency or time, and which controls are enabled.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qmx {

struct CounterChoice {
    int button; // the choice button's control id
    const char* label;
    const char* text; // in the range text
};

struct CounterMode {
    const char* listText;
    const char* name; // in the range text
    int rangeBase;
    const char* unit; // the unit label when the mode is chosen
    bool prescaler;   // the prescale buttons show
    bool limits;      // the UNDER/OVER group shows
    bool ac;          // "AC" can be chosen
    std::span<const CounterChoice> choices;
};

inline constexpr int kCounterModes = 6;
inline constexpr int kModeCounter = 0;
inline constexpr int kModeUpDown = 2;
inline constexpr int kModeFrequency = 3;
inline constexpr int kModeTimeBase1 = 4;
inline constexpr int kModeTimeBase2 = 5;

const CounterMode& counterMode(int mode);
extern const std::array<const char*, 3> kPrescaleTexts;

// What the user chose.
struct CounterSelection {
    int mode = 0;
    int choice = 0;   // position in the mode's choice list
    int prescale = 0; // 0 AUTO, 1 "1/1φ", 2 "1/64φ"
};

// The range number that asks the unit for a selection.
int counterRangeNumber(const CounterSelection& s);
// The range text of a selection, with what the unit reports in @p reported (AUTO gate time
// or prescaler in use).
QString counterRangeText(const CounterSelection& s, int reported);

// The value text and unit of a reading's first value; @p reported is the range number in force
// before this reading (it tells the prescaler). Status 2-4 give their replacement texts and
// leave the unit; nullopt value: leave the field.
struct CounterShown {
    std::optional<QString> value;
    std::optional<QString> unit;
};
CounterShown counterReading(int mode, double value, int status, int reported);

// Which controls are enabled: everything but the mode list follows @p on; the limit fields
// and their SET also need the limit flag; "AC" also needs a mode that has it.
struct CounterEnables {
    bool choices, prescale, group, useLimits, limitFields, dc, ac;
};
CounterEnables counterEnables(int mode, bool on, bool limitFlag);

// The largest UNDER or OVER limit: both travel as signed 32-bit numbers ("L %d %d").
inline constexpr uint32_t kLimitMax = 2147483647u;

// The command "設定" sends: "L under over" with the limits on, "L 0 0" with them off;
// nullopt when the limits are on and UNDER is not below OVER (nothing is sent).
std::optional<std::string> limitCommand(bool limitFlag, int32_t under, int32_t over);

} // namespace qmx
