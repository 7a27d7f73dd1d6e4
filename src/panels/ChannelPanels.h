#pragma once
// The channel panels (QMX-106, 111, 112, 113 and 121) as data: each channel's
// latest value in large digits with a fixed unit, one row per model.

#include <QString>

#include <array>
#include <optional>
#include <span>

namespace qmx {

enum class ValueFormat {
    WholeNumber, // "%d" of the value truncated toward zero (mA)
    OneDecimal,  // "%.1f" (℃, ％)
};

struct ChannelPanelSpec {
    int type;   // the catalogue's type number
    int values; // values shown
    ValueFormat format;
    std::array<int, 6> valueIds; // value fields, in value order
    std::array<int, 6> unitIds;  // unit labels, in value order
    std::array<int, 6> labelIds; // channel labels ("CH1" ...); 0: none
    int labelFontW, labelFontH;
    int unitFontW, unitFontH;
    int valueFontW, valueFontH;
};

// The row of a unit type; nullptr when the type has no channel panel.
const ChannelPanelSpec* channelPanelSpec(int type);
std::span<const ChannelPanelSpec> channelPanelSpecs();

// The text of one value by its status code: the formatted value (1), "------" (2),
// "-0.R--" (3), six blanks (4); nullopt leaves the field as it is.
std::optional<QString> channelValueText(ValueFormat format, double value, int status);

} // namespace qmx
