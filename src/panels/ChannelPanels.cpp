#include "panels/ChannelPanels.h"

#include <cmath>

#include "controls/NumericText.h"
#include "res/Templates.h"

namespace qmx {

namespace {

using F = ValueFormat;
using res::kIdChLabel;
using res::kIdChUnit;
using res::kIdChValue;

constexpr std::array<int, 6> kValues = {kIdChValue[0], kIdChValue[1], kIdChValue[2],
                                        kIdChValue[3], kIdChValue[4], kIdChValue[5]};
constexpr std::array<int, 6> kUnits = {kIdChUnit[0], kIdChUnit[1], kIdChUnit[2],
                                       kIdChUnit[3], kIdChUnit[4], kIdChUnit[5]};
constexpr std::array<int, 6> kLabels = {kIdChLabel[0], kIdChLabel[1], kIdChLabel[2],
                                        kIdChLabel[3], kIdChLabel[4], kIdChLabel[5]};

// clang-format off
const ChannelPanelSpec kSpecs[] = {
    // type values format valueIds unitIds labelIds label unit value fonts
    {9, 4, F::WholeNumber, kValues, kUnits, kLabels, 16, 28, 16, 32, 26, 52},  // QMX-106
    {5, 2, F::OneDecimal, kValues, kUnits, kLabels, 16, 28, 16, 32, 26, 52},   // QMX-111
    {6, 4, F::OneDecimal, kValues, kUnits, kLabels, 16, 28, 16, 32, 26, 52},   // QMX-112
    {10, 6, F::OneDecimal, kValues, kUnits, kLabels, 16, 28, 16, 32, 26, 52},  // QMX-113
    // QMX-121: the humidity on the right beside "％", the temperature on the left beside "℃".
    {7, 2, F::OneDecimal, {res::kIdHumValue, res::kIdTempValue}, {res::kIdHumUnit, res::kIdTempUnit}, {}, 0, 0, 15, 30, 29, 58},
};
// clang-format on

} // namespace

std::span<const ChannelPanelSpec> channelPanelSpecs() { return kSpecs; }

const ChannelPanelSpec* channelPanelSpec(int type)
{
    for (const ChannelPanelSpec& s : kSpecs)
        if (s.type == type)
            return &s;
    return nullptr;
}

std::optional<QString> channelValueText(ValueFormat format, double value, int status)
{
    switch (status) {
    case 1:
        if (format == ValueFormat::WholeNumber) {
            // Truncated toward zero; a value beyond an int is held at its end, never undefined.
            const double t = std::isnan(value) ? 0.0 : std::trunc(value);
            return QString::number(static_cast<long long>(std::clamp(t, -2147483648.0, 2147483647.0)));
        }
        return QString::fromStdString(printfText("%.1f", value));
    case 2:
        return QStringLiteral("------");
    case 3:
        return QStringLiteral("-0.R--");
    case 4:
        return QStringLiteral("      ");
    default:
        return std::nullopt;
    }
}

} // namespace qmx
