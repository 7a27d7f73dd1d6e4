#pragma once
// The range-button panel family (QMX-101, 102, 103, 104, 105 and 107) as data:
// one row per model says what differs, and the pure functions below say what
// a reading shows and what a button does. The widgets only apply the results.

#include <QString>

#include <array>
#include <optional>
#include <span>

namespace qmx {

struct RangeRow {
    double scale;
    int decimals;
    const char* unit;
    const char* text; // range text of the monitor window
};

// How a reading's status code is treated.
enum class ReadingRule {
    Plain,          // the value is shown whatever its status (QMX-101)
    Replace,        // status 2-4 show a replacement text; only status 1 posts the range text (QMX-102)
    ReplaceOverRun, // as Replace, and an over-range reading still posts the range text (QMX-103)
    FollowUnit,     // the radio buttons follow the range the unit reports (QMX-104, 105)
    Lc,             // the first valid of two values, in pF/uF or uH/mH (QMX-107)
};

// What the two radio buttons (1025, 1026) do.
enum class RadioRole {
    None,      // hidden
    InputSide, // the QMX-102's 200 mA (range selection) and 10 A (range 4) inputs
    Range,     // range 1 and range 2, following the unit (QMX-104, 105)
    Mode,      // capacitance (range 1) and inductance (range 2), following the unit (QMX-107)
};

enum class Button { Auto, Up, Down, Left, Right, SelA, SelB };

struct RangePanelSpec {
    int type;                       // the catalogue's type number
    std::span<const RangeRow> rows; // by range number; row 0 is used only by FollowUnit
    ReadingRule rule;
    int topRange;      // "▲" does nothing at this range selection
    int upEnableBelow; // a settled change enables "▲" below this selection
    int digitCutMax;
    std::array<const char*, 3> statusTexts; // replacement texts for status 2, 3, 4
    bool rangeButtons;                      // "AUTO", "▲", "▼" shown
    bool digitButtons;                      // "＜", "＞" shown
    RadioRole radios;
    std::array<const char*, 2> radioCaptions;
    int radioBShiftPx; // 1026 moved right by this many pixels
    int startRange;    // the range the acquisition thread sets when it starts; -1: none
    int valueFontW, valueFontH;
    const char* startUnit; // the unit label before the first reading; nullptr: the template's
};

// The row of a unit type; nullptr when the type has no range-button panel.
const RangePanelSpec* rangePanelSpec(int type);
std::span<const RangePanelSpec> rangePanelSpecs();

// What the user has chosen, and what the panel last learnt from the unit.
struct RangeState {
    int selection = 0; // 0 AUTO, 1 ... top: fixed range (QMX-101, 102, 103)
    int digitCut = 0;
    int side = 0;        // QMX-102: 0 the 200 mA input, 1 the 10 A input
    int current = 0;     // FollowUnit and Lc: the range last reported or chosen (Lc: -1 before the first reading)
    int lastPosted = -1; // Lc: the range for which the check marks were last set
    QString shownValue;  // Lc: the texts last put on the screen (redrawn only when they change)
    QString shownUnit;
};

// What one reading changes on the panel; an empty field leaves its text as it is.
struct RangeView {
    std::optional<QString> value;
    std::optional<QString> unit;
    std::optional<QString> rangeText; // posted to the monitor window
    int check = 0; // 1 or 2: the radio button to check (the other is cleared); -1: clear both; 0: leave them
};

// Shows a reading (status of the first value, first value, range number) and updates the state.
// A range number outside the model's table changes nothing.
RangeView rangeReading(const RangePanelSpec& spec, RangeState& state, const double* values, const int* status,
                       int range);

// The QMX-107's value and unit texts: x in uF (range 1) or uH (any other range), d decimals.
struct LcText {
    QString value;
    QString unit;
};
LcText FormatLcValue(double x, int range, int decimals);

// What a button press does.
struct Press {
    bool disableRangeButtons = false;
    std::optional<int> request;       // the range to ask the unit for
    std::optional<QString> rangeText; // posted at once (QMX-104, 105)
};
Press pressButton(const RangePanelSpec& spec, RangeState& state, Button button);

// Which of "▲", "▼", "AUTO" a settled change enables; nullopt: they stay disabled (QMX-102 10 A input).
struct Enables {
    bool up, down, autoButton;
};
std::optional<Enables> settledEnables(const RangePanelSpec& spec, const RangeState& state);

} // namespace qmx
